// The bytes of answers held at once, and the calling thread's share of them.
#include "AnswerBudget.h"

namespace kora {
namespace local {
namespace internal {

namespace {
thread_local AnswerBudgetScope* currentScope = nullptr;
}  // namespace

bool AnswerBudget::take(std::size_t bytes) {
  std::size_t held = held_.load(std::memory_order_relaxed);
  do {
    if (held > limit_ || bytes > limit_ - held) return false;
  } while (!held_.compare_exchange_weak(held, held + bytes, std::memory_order_relaxed));
  return true;
}

AnswerBudgetScope::AnswerBudgetScope(AnswerBudget& budget) : budget_(budget), outer_(currentScope) {
  currentScope = this;
}

AnswerBudgetScope::~AnswerBudgetScope() {
  budget_.give(taken_);
  currentScope = outer_;
}

bool AnswerBudgetScope::takeForRows(std::size_t bytes) {
  AnswerBudgetScope* scope = currentScope;
  if (scope == nullptr) return true;
  if (scope->exceeded_) return false;
  const std::size_t cost = bytes * kMakingCost;
  if (!scope->budget_.take(cost)) {
    scope->exceeded_ = true;
    return false;
  }
  scope->taken_ += cost;
  return true;
}

}  // namespace internal
}  // namespace local
}  // namespace kora
