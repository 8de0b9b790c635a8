// Internal: the thread's tally of requests that the transport sent again on its own, which
// kora/TransportResends.h counts from. The transport's adapter adds to it after each
// exchange.
#ifndef KORA_HOST_SOURCE_RESENDTALLY_H_
#define KORA_HOST_SOURCE_RESENDTALLY_H_

#include <cstdint>

namespace kora {
namespace KoraWebService {
namespace internal {

// Adds `resends` requests sent again to this thread's tally.
void addResends(int resends);

// This thread's tally since it began.
std::int64_t resendTally();

}  // namespace internal
}  // namespace KoraWebService
}  // namespace kora

#endif  // KORA_HOST_SOURCE_RESENDTALLY_H_
