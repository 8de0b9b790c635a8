/// When a call sends its request again, and how long it waits first: the retry policy of
/// kora/TableStore.h as a value, for client objects (kora/Client.h). The free functions read
/// the same four settings from the host configuration ("tablestore.retry.*").
/// \file
#ifndef KORA_RETRYPOLICY_H_
#define KORA_RETRYPOLICY_H_

#include <chrono>

namespace kora {
namespace HttpClient {
namespace TableStore {

struct RetryPolicy {
  /// Attempts a call may make in all, 1 (no retry) to 100. (The transport may send an
  /// attempt's request once more on a new connection, when a kept one the service had
  /// closed met it; that second send is no attempt.)
  int maxAttempts = 1;
  /// The first wait's ceiling: the wait before attempt n+1 is uniform in
  /// [0, min(maxBackoff, initialBackoff * 2^(n-1))], and at least an answer's Retry-After.
  std::chrono::milliseconds initialBackoff{100};
  /// The largest wait; a Retry-After past it ends the call with that answer.
  std::chrono::milliseconds maxBackoff{10000};
  /// No attempt starts later than this after the call began; zero for no deadline.
  std::chrono::milliseconds deadline{0};
};

}  // namespace TableStore
}  // namespace HttpClient
}  // namespace kora

#endif  // KORA_RETRYPOLICY_H_
