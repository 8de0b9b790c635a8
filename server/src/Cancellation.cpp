// The calling thread's cancellation flag.
#include "Cancellation.h"

namespace kora {
namespace local {
namespace internal {

namespace {
thread_local const std::atomic<bool>* currentFlag = nullptr;
}  // namespace

CancellationScope::CancellationScope(const std::atomic<bool>& cancelled) : outer_(currentFlag) {
  currentFlag = &cancelled;
}

CancellationScope::~CancellationScope() { currentFlag = outer_; }

bool CancellationScope::cancelled() {
  return currentFlag != nullptr && currentFlag->load(std::memory_order_relaxed);
}

}  // namespace internal
}  // namespace local
}  // namespace kora
