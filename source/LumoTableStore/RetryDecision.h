// Internal: what a call does after each attempt - send its request again after a wait, or
// stop - and what became of it (kora/CallOutcome.h), from what the attempt met. Pure: the
// frame (TableStore.cpp) measures the time and draws the jittered backoff, this decides, so
// that the rules are tested as a table by themselves.
//
// The outcome of an attempt, for reads and writes alike:
//   - 200 with the envelope's "code" 10000: Done (the frame makes it Unknown when the
//     answer's "data" then cannot be read);
//   - 200 with another integer "code": Refused; 200 whose body is not an envelope with an
//     integer "code" (not JSON, no code): Unknown;
//   - any other status whose body is the service's envelope with a refusal code (an integer
//     from 10001 to 10999, the range of the service's codes): Refused;
//   - otherwise 429 and every status below 500 but the 2xx: Refused (the service, or a proxy
//     before it, answered and did not carry the request out); 2xx other than 200 and every
//     status from 500 (a gateway's 502 after forwarding, a bare 503): Unknown;
//   - no answer: NotSent when the request was not sent whole, Unknown when it was.
//
// Whether the request goes again:
//   - a read, after any attempt without an answer and after 408, 429 and the server
//     failures (500, 502, 503, 504);
//   - a write, only when it is known not to have been carried out: not sent whole, 429, or
//     503 with the service's refusal envelope. A bare 503, like 500, 502 and 504, leaves it
//     Unknown and is not sent again;
//   - and then only when an attempt is left, the answer's Retry-After is within the policy's
//     largest wait, and the next attempt starts within the deadline.
#ifndef LTS_SOURCE_RETRYDECISION_H_
#define LTS_SOURCE_RETRYDECISION_H_

#include <chrono>
#include <cstdint>
#include <optional>

#include "kora/CallOutcome.h"
#include "kora/RetryPolicy.h"

namespace kora {
namespace internal {

using HttpClient::TableStore::CallOutcome;
using HttpClient::TableStore::RetryPolicy;

// Whether the operation only reads, so that carrying it out twice changes nothing.
enum class Access { kRead, kWrite };

// The envelope's "code" of success.
constexpr int64_t kSuccessCode = 10000;

// Whether `code` is one of the service's refusals: an integer from 10001 to 10999. A
// gateway's own JSON ({"code":503}, say) is not the service's refusal.
bool isRefusalCode(const std::optional<int64_t>& code);

// The server failures after which a read goes again and a write's outcome is unknown.
bool isServerFailure(int status);

// What one attempt met.
struct AttemptReport {
  Access access = Access::kRead;
  // The answer's status; 0 when no answer came.
  int status = 0;
  // The envelope's "code", when the answer's body was read as JSON and holds an integer one.
  std::optional<int64_t> code;
  // No answer: whether the request was written whole before the failure.
  bool sentWhole = false;
  // The answer's Retry-After, as the time to wait.
  std::optional<std::chrono::milliseconds> retryAfter;
};

// The outcome of the attempt alone, by the rules above.
CallOutcome outcomeOf(const AttemptReport& report);

// Where the call stands after the attempt.
struct CallProgress {
  int attemptsMade = 1;                  // this attempt too
  std::chrono::milliseconds elapsed{0};  // since the call began
  std::chrono::milliseconds backoff{0};  // the jittered wait drawn for the next attempt
};

enum class Step {
  kRetry,  // wait `wait`, then send the request again
  kStop,   // the call ends with this attempt
};

// Why the call stops, for its log.
enum class StopReason {
  kFinal,            // the answer is not one that is sent again (a 200, a 400, ...)
  kMayBeCarriedOut,  // a write answered other than 200, outcome unknown, attempts left
  kNoAttemptLeft,
  kRetryAfterPastLongestWait,  // the service asked for a wait past policy.maxBackoff
  kPastDeadline,               // the next attempt would start past policy.deadline
};

struct RetryDecision {
  Step step = Step::kStop;
  std::chrono::milliseconds wait{0};           // kRetry only
  StopReason reason = StopReason::kFinal;      // kStop only
  CallOutcome outcome = CallOutcome::NotSent;  // this attempt's (the call's, on kStop)
};

RetryDecision decideRetry(const AttemptReport& report, const RetryPolicy& policy,
                          const CallProgress& progress);

}  // namespace internal
}  // namespace kora

#endif  // LTS_SOURCE_RETRYDECISION_H_
