// The bound on the bytes of answers that the service holds at once: every answer made and
// not yet written to its client, and the rows (or table names) of the getRow, scanRows
// and listTables answers being made. The HTTP server runs each request on a worker thread
// inside an AnswerBudgetScope; the storage charges each row or name it reads for an
// answer to the calling thread's scope, and stops reading once the budget would go
// beyond its bound. A thread outside any scope (a
// test or a fuzzer calling the handler) is never bounded.
#ifndef KORA_LOCAL_ANSWERBUDGET_H_
#define KORA_LOCAL_ANSWERBUDGET_H_

#include <atomic>
#include <cstddef>

namespace kora {
namespace local {
namespace internal {

// Safe to use from any thread.
class AnswerBudget {
 public:
  explicit AnswerBudget(std::size_t limit) : limit_(limit) {}

  // Takes `bytes`; false, taking nothing, when the bytes held would go beyond the limit.
  bool take(std::size_t bytes);
  // Takes `bytes` whatever the limit: an answer already made.
  void force(std::size_t bytes) { held_.fetch_add(bytes, std::memory_order_relaxed); }
  void give(std::size_t bytes) { held_.fetch_sub(bytes, std::memory_order_relaxed); }

  std::size_t held() const { return held_.load(std::memory_order_relaxed); }
  std::size_t limit() const { return limit_; }

 private:
  const std::size_t limit_;
  std::atomic<std::size_t> held_{0};
};

class AnswerBudgetScope {
 public:
  // What making an answer costs for each byte of the rows it is made of: the rows as
  // read, the JSON text as it is written, and the answer copied out of it.
  static constexpr std::size_t kMakingCost = 3;

  // `budget` must outlive the scope, which is the calling thread's until it ends.
  explicit AnswerBudgetScope(AnswerBudget& budget);
  // Gives back what the rows took.
  ~AnswerBudgetScope();
  AnswerBudgetScope(const AnswerBudgetScope&) = delete;
  AnswerBudgetScope& operator=(const AnswerBudgetScope&) = delete;

  // Charges rows (or table names) of `bytes` read for an answer to the calling thread's scope:
  // false when the budget cannot take them, and from then on for the rest of the scope; true
  // outside any scope.
  static bool takeForRows(std::size_t bytes);

  // Whether a row was refused within this scope.
  bool exceeded() const { return exceeded_; }

 private:
  AnswerBudget& budget_;
  AnswerBudgetScope* outer_;
  std::size_t taken_ = 0;
  bool exceeded_ = false;
};

}  // namespace internal
}  // namespace local
}  // namespace kora

#endif  // KORA_LOCAL_ANSWERBUDGET_H_
