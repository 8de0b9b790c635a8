// The call's retry decision (RetryDecision.h).
#include "RetryDecision.h"

#include <algorithm>

namespace kora {
namespace internal {

namespace {

constexpr int kStatusOk = 200;
constexpr int kTooManyRequests = 429;
constexpr int kRequestTimeout = 408;
constexpr int kServiceUnavailable = 503;

// Whether the request goes again, attempts and waits aside.
bool invitesRetry(const AttemptReport& report, CallOutcome outcome) {
  if (report.status == 0) {
    // No answer: a read always; a write only when the service cannot have had it whole.
    return report.access == Access::kRead || outcome == CallOutcome::NotSent;
  }
  if (report.access == Access::kRead) {
    return report.status == kRequestTimeout || report.status == kTooManyRequests ||
           isServerFailure(report.status);
  }
  return report.status == kTooManyRequests ||
         (report.status == kServiceUnavailable && isRefusalCode(report.code));
}

}  // namespace

bool isRefusalCode(const std::optional<int64_t>& code) {
  return code.has_value() && *code > kSuccessCode && *code <= 10999;
}

bool isServerFailure(int status) {
  switch (status) {
    case 500:
    case 502:
    case 503:
    case 504:
      return true;
    default:
      return false;
  }
}

CallOutcome outcomeOf(const AttemptReport& report) {
  if (report.status == 0) return report.sentWhole ? CallOutcome::Unknown : CallOutcome::NotSent;
  if (report.status == kStatusOk) {
    if (!report.code) return CallOutcome::Unknown;
    return *report.code == kSuccessCode ? CallOutcome::Done : CallOutcome::Refused;
  }
  if (isRefusalCode(report.code) || report.status == kTooManyRequests) return CallOutcome::Refused;
  const bool otherSuccess = report.status >= 200 && report.status < 300;
  if (otherSuccess || report.status >= 500) return CallOutcome::Unknown;
  return CallOutcome::Refused;
}

RetryDecision decideRetry(const AttemptReport& report, const RetryPolicy& policy,
                          const CallProgress& progress) {
  RetryDecision decision;
  decision.outcome = outcomeOf(report);
  const bool attemptLeft = progress.attemptsMade < policy.maxAttempts;
  if (!invitesRetry(report, decision.outcome)) {
    // Said for an answer; a lost answer's failure says it in its own message.
    const bool answered = report.status != 0 && report.status != kStatusOk;
    decision.reason = report.access == Access::kWrite && answered && attemptLeft &&
                              decision.outcome == CallOutcome::Unknown
                          ? StopReason::kMayBeCarriedOut
                          : StopReason::kFinal;
    return decision;
  }
  if (!attemptLeft) {
    decision.reason = StopReason::kNoAttemptLeft;
    return decision;
  }
  std::chrono::milliseconds wait = std::max(progress.backoff, std::chrono::milliseconds(0));
  if (report.retryAfter) {
    if (*report.retryAfter > policy.maxBackoff) {
      decision.reason = StopReason::kRetryAfterPastLongestWait;
      return decision;
    }
    wait = std::max(wait, *report.retryAfter);
  }
  // Both are at most a day or so (RetryPolicy's bounds), so the sum cannot overflow.
  if (policy.deadline.count() > 0 && progress.elapsed + wait > policy.deadline) {
    decision.reason = StopReason::kPastDeadline;
    return decision;
  }
  decision.step = Step::kRetry;
  decision.wait = wait;
  return decision;
}

}  // namespace internal
}  // namespace kora
