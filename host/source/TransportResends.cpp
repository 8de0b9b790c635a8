// The transport's own resends, counted per thread (kora/TransportResends.h, ResendTally.h).
#include "kora/TransportResends.h"

#include "ResendTally.h"

namespace kora {
namespace KoraWebService {

namespace internal {

namespace {

thread_local std::int64_t tResends = 0;

}  // namespace

void addResends(int resends) { tResends += resends; }

std::int64_t resendTally() { return tResends; }

}  // namespace internal

TransportResends::TransportResends() : start_(internal::resendTally()) {}

int TransportResends::count() const { return static_cast<int>(internal::resendTally() - start_); }

}  // namespace KoraWebService
}  // namespace kora
