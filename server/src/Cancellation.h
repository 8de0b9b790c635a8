// A request's cancellation as the storage sees it: the HTTP server runs a request on a
// worker thread inside a CancellationScope whose flag it sets when the request's client
// has gone, and the database's statements on that thread then stop at their next check.
// A thread outside any scope (a reset, a test calling the handler) is never cancelled.
#ifndef KORA_LOCAL_CANCELLATION_H_
#define KORA_LOCAL_CANCELLATION_H_

#include <atomic>

namespace kora {
namespace local {
namespace internal {

class CancellationScope {
 public:
  // `cancelled` must outlive the scope; it may be set from any thread.
  explicit CancellationScope(const std::atomic<bool>& cancelled);
  ~CancellationScope();
  CancellationScope(const CancellationScope&) = delete;
  CancellationScope& operator=(const CancellationScope&) = delete;

  // Whether the request that the calling thread runs has been given up.
  static bool cancelled();

 private:
  const std::atomic<bool>* outer_;
};

}  // namespace internal
}  // namespace local
}  // namespace kora

#endif  // KORA_LOCAL_CANCELLATION_H_
