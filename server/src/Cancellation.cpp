// The calling thread's cancellation scopes, innermost first.
#include "Cancellation.h"

namespace kora {
namespace local {
namespace internal {

namespace {
thread_local CancellationScope* currentScope = nullptr;
}  // namespace

CancellationScope::CancellationScope(const std::atomic<bool>& cancelled)
    : outer_(currentScope), flag_(&cancelled) {
  currentScope = this;
}

CancellationScope::CancellationScope(Clock::time_point deadline)
    : outer_(currentScope), hasDeadline_(true), deadline_(deadline) {
  currentScope = this;
}

// Scopes must end in the reverse order of their making, on the thread that made them; otherwise
// currentScope would point at a scope already gone.
CancellationScope::~CancellationScope() { currentScope = outer_; }

bool CancellationScope::cancelled() {
  bool haveNow = false;
  Clock::time_point now;
  for (CancellationScope* scope = currentScope; scope != nullptr; scope = scope->outer_) {
    if (scope->flag_ != nullptr && scope->flag_->load(std::memory_order_relaxed)) return true;
    if (!scope->hasDeadline_) continue;
    // One reading of the clock serves every deadline met in this walk.
    if (!haveNow) {
      now = Clock::now();
      haveNow = true;
    }
    if (now >= scope->deadline_) {
      // Marks just the innermost scope whose deadline has passed: the walk stops here, so an outer
      // one stays unmarked.
      scope->stoppedByDeadline_ = true;
      return true;
    }
  }
  return false;
}

}  // namespace internal
}  // namespace local
}  // namespace kora
