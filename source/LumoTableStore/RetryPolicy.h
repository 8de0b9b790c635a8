// Internal: when a call sends its request again, and how long it waits first. The policy is
// read from the host configuration; the waits are exponential with full jitter, and an
// answer's Retry-After makes a wait at least as long as the service asked.
#ifndef LTS_SOURCE_RETRYPOLICY_H_
#define LTS_SOURCE_RETRYPOLICY_H_

#include <chrono>
#include <optional>
#include <string>

#include "kora/RetryPolicy.h"

namespace kora {
namespace internal {

using HttpClient::TableStore::RetryPolicy;

// Whether `policy` holds values a call can keep to; otherwise throws std::invalid_argument
// naming the member.
void requireUsable(const RetryPolicy& policy);

// "tablestore.retry.max_attempts" and, only when it allows more than one attempt or
// `durationsToo` asks for them, the three durations ("tablestore.retry.initial_backoff_ms",
// ".max_backoff_ms", ".deadline_ms"). A value that is not a number in its range throws
// std::invalid_argument naming the key.
RetryPolicy configuredRetryPolicy(bool durationsToo = false);

// The wait before the attempt after `failedAttempts` (1 or more) attempts failed: uniform in
// [0, min(maxBackoff, initialBackoff * 2^(failedAttempts - 1))].
std::chrono::milliseconds jitteredBackoff(const RetryPolicy& policy, int failedAttempts);

// A Retry-After value, delta-seconds ("120") or an HTTP-date ("Wed, 21 Oct 2026 07:28:00
// GMT"), as the time to wait from `now`: zero for a date that has passed; nullopt for any
// other text.
std::optional<std::chrono::milliseconds> parseRetryAfter(const std::string& value,
                                                         std::chrono::system_clock::time_point now);

}  // namespace internal
}  // namespace kora

#endif  // LTS_SOURCE_RETRYPOLICY_H_
