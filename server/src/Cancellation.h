// A request's cancellation as the storage sees it. A request runs on a worker thread
// inside CancellationScopes: the HTTP server's, whose flag it sets when the request's
// client has gone, and the request handler's, which holds the time by which the request
// must be done. The database's statements on that thread stop at their next check once
// either gives the request up (SQLITE_INTERRUPT, which fails the request and rolls its
// transaction back). A thread outside any scope (a reset) is never cancelled.
#ifndef KORA_LOCAL_CANCELLATION_H_
#define KORA_LOCAL_CANCELLATION_H_

#include <atomic>
#include <chrono>

namespace kora {
namespace local {
namespace internal {

class CancellationScope {
 public:
  using Clock = std::chrono::steady_clock;

  // Gives the request up once `cancelled` is set. `cancelled` must outlive the scope; it
  // may be set from any thread.
  explicit CancellationScope(const std::atomic<bool>& cancelled);
  // Gives the request up once `deadline` has passed.
  explicit CancellationScope(Clock::time_point deadline);
  ~CancellationScope();
  CancellationScope(const CancellationScope&) = delete;
  CancellationScope& operator=(const CancellationScope&) = delete;

  // Whether the request that the calling thread runs has been given up, by any scope
  // around the call.
  static bool cancelled();

  // Whether cancelled() has given the request up for this scope's deadline. Only the
  // thread that made the scope may ask.
  bool stoppedByDeadline() const { return stoppedByDeadline_; }

 private:
  CancellationScope* outer_;
  const std::atomic<bool>* flag_ = nullptr;
  bool hasDeadline_ = false;
  Clock::time_point deadline_;
  bool stoppedByDeadline_ = false;
};

}  // namespace internal
}  // namespace local
}  // namespace kora

#endif  // KORA_LOCAL_CANCELLATION_H_
