// Tests of the call's retry decision (RetryDecision.h) through its own interface: what comes
// after each attempt, and the outcome it leaves, from what the attempt met. The same rules on
// the wire are in RetryTest.cpp.
#include "RetryDecision.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace {

using kora::internal::Access;
using kora::internal::AttemptReport;
using kora::internal::CallOutcome;
using kora::internal::CallProgress;
using kora::internal::decideRetry;
using kora::internal::RetryDecision;
using kora::internal::RetryPolicy;
using kora::internal::Step;
using kora::internal::StopReason;
using std::chrono::milliseconds;

// Gives each reason the wording used in the decision column of the tables below. With no default
// case, a compiler that checks switches over enums can report a reason added without a name.
const char* nameOf(StopReason reason) {
  switch (reason) {
    case StopReason::kFinal:
      return "final";
    case StopReason::kMayBeCarriedOut:
      return "may be carried out";
    case StopReason::kNoAttemptLeft:
      return "no attempt left";
    case StopReason::kRetryAfterPastLongestWait:
      return "Retry-After past the longest wait";
    case StopReason::kPastDeadline:
      return "past the deadline";
  }
  // Reached only by a value without a case. No expected decision contains "?", so such a row fails
  // its check.
  return "?";
}

// What a decision is, as one text: "retry after 7 ms, Refused" or "stop (final), Done".
std::string said(const RetryDecision& decision) {
  const std::string outcome = kora::HttpClient::TableStore::toString(decision.outcome);
  // Only what matters for the step enters the text: a retry's reason and a stop's wait are left
  // out, so no table row checks them.
  if (decision.step == Step::kRetry) {
    return "retry after " + std::to_string(decision.wait.count()) + " ms, " + outcome;
  }
  return std::string("stop (") + nameOf(decision.reason) + "), " + outcome;
}

constexpr Access R = Access::kRead;
constexpr Access W = Access::kWrite;
// An answer in which no envelope code was found, as when a gateway sends a page of its own.
constexpr std::optional<int64_t> kNoCode = std::nullopt;
// A code that counts as the service's own refusal. With it a write's 503 may go again, while the
// codes 503, 10000 and 11000 in the table leave that write's outcome Unknown.
constexpr std::optional<int64_t> kRefusal = 10500;
// No Retry-After at all, which leaves the drawn backoff as the wait.
constexpr std::optional<milliseconds> kNoWait = std::nullopt;

// The report of an attempt that got a status. It leaves sentWhole at its default, so no row with a
// status sets that field.
AttemptReport answered(Access access, int status, std::optional<int64_t> code,
                       std::optional<milliseconds> retryAfter = kNoWait) {
  AttemptReport report;
  report.access = access;
  report.status = status;
  report.code = code;
  report.retryAfter = retryAfter;
  return report;
}

// The report of an attempt that got no status: status, code and retryAfter keep their defaults.
// What sentWhole says then decides: false gives NotSent, and even a write may go again; true gives
// Unknown, and a write stops while a read is still retried.
AttemptReport noAnswer(Access access, bool sentWhole) {
  AttemptReport report;
  report.access = access;
  report.sentWhole = sentWhole;
  return report;
}

// Three attempts, waits of at most a second, no deadline; the first attempt, with a drawn
// backoff of 7 ms.
RetryPolicy policy() {
  RetryPolicy policy;
  policy.maxAttempts = 3;
  // Differs from the 7 ms in first() on purpose of the check: the tables expect waits of 7 ms, so
  // the decision must use the backoff drawn for this attempt and not this starting value.
  policy.initialBackoff = milliseconds(5);
  policy.maxBackoff = milliseconds(1000);
  return policy;
}

CallProgress first() {
  CallProgress progress;
  // Counts the attempt that has just ended, so 1 of 3 leaves two more and 3 of 3 leaves none.
  progress.attemptsMade = 1;
  progress.backoff = milliseconds(7);
  return progress;
}

// Attempts are left, no deadline is set and no row has a Retry-After, so the access, the status,
// the code and sentWhole alone decide. A write shows the difference best: a 503 with a refusal
// code is retried, a bare 503 stops as possibly carried out, and a 500 with a refusal code is
// final because the service has answered.
TEST(RetryDecision, WhatComesAfterAnAttempt) {
  const struct {
    const char* name;
    AttemptReport report;
    // The expected decision in the words of said(), so one comparison covers the step, the wait or
    // reason, and the outcome.
    const char* decision;
  } cases[] = {
      // A 200 is never sent again: its envelope decides the outcome.
      {"read 200, 10000", answered(R, 200, 10000), "stop (final), Done"},
      {"write 200, 10000", answered(W, 200, 10000), "stop (final), Done"},
      {"write 200, 10409", answered(W, 200, 10409), "stop (final), Refused"},
      {"write 200, no code", answered(W, 200, kNoCode), "stop (final), Unknown"},
      {"read 200, no code", answered(R, 200, kNoCode), "stop (final), Unknown"},
      // Reads go again after every "not now" and every server failure.
      {"read 408", answered(R, 408, kNoCode), "retry after 7 ms, Refused"},
      {"read 429", answered(R, 429, kNoCode), "retry after 7 ms, Refused"},
      {"read 500", answered(R, 500, kRefusal), "retry after 7 ms, Refused"},
      {"read bare 500", answered(R, 500, kNoCode), "retry after 7 ms, Unknown"},
      {"read bare 502", answered(R, 502, kNoCode), "retry after 7 ms, Unknown"},
      {"read bare 503", answered(R, 503, kNoCode), "retry after 7 ms, Unknown"},
      {"read 503", answered(R, 503, kRefusal), "retry after 7 ms, Refused"},
      {"read bare 504", answered(R, 504, kNoCode), "retry after 7 ms, Unknown"},
      {"read 400", answered(R, 400, 10400), "stop (final), Refused"},
      {"read bare 404", answered(R, 404, kNoCode), "stop (final), Refused"},
      {"read bare 501", answered(R, 501, kNoCode), "stop (final), Unknown"},
      {"read 301", answered(R, 301, kNoCode), "stop (final), Refused"},
      {"read 204", answered(R, 204, kNoCode), "stop (final), Unknown"},
      {"read not sent whole", noAnswer(R, false), "retry after 7 ms, NotSent"},
      {"read sent whole, no answer", noAnswer(R, true), "retry after 7 ms, Unknown"},
      // Writes go again only when they are known not to have been carried out.
      {"write not sent whole", noAnswer(W, false), "retry after 7 ms, NotSent"},
      {"write sent whole, no answer", noAnswer(W, true), "stop (final), Unknown"},
      {"write 429", answered(W, 429, kNoCode), "retry after 7 ms, Refused"},
      {"write 429, envelope", answered(W, 429, kRefusal), "retry after 7 ms, Refused"},
      {"write 503, envelope", answered(W, 503, kRefusal), "retry after 7 ms, Refused"},
      {"write bare 503", answered(W, 503, kNoCode), "stop (may be carried out), Unknown"},
      {"write 503, a gateway's code", answered(W, 503, 503), "stop (may be carried out), Unknown"},
      {"write 503, code 10000", answered(W, 503, 10000), "stop (may be carried out), Unknown"},
      {"write 503, code 11000", answered(W, 503, 11000), "stop (may be carried out), Unknown"},
      {"write bare 500", answered(W, 500, kNoCode), "stop (may be carried out), Unknown"},
      {"write bare 502", answered(W, 502, kNoCode), "stop (may be carried out), Unknown"},
      {"write bare 504", answered(W, 504, kNoCode), "stop (may be carried out), Unknown"},
      {"write bare 501", answered(W, 501, kNoCode), "stop (may be carried out), Unknown"},
      {"write 500, envelope", answered(W, 500, kRefusal), "stop (final), Refused"},
      {"write 502, envelope", answered(W, 502, kRefusal), "stop (final), Refused"},
      {"write 408", answered(W, 408, kNoCode), "stop (final), Refused"},
      {"write 413, envelope", answered(W, 413, 10413), "stop (final), Refused"},
      {"write 201", answered(W, 201, kNoCode), "stop (may be carried out), Unknown"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(said(decideRetry(c.report, policy(), first())), c.decision) << c.name;
  }
}

// Attempts, Retry-After and the deadline bound what the rules above allow.
TEST(RetryDecision, AttemptsRetryAfterAndTheDeadline) {
  // Like policy(), but the whole call has 500 ms, counted against the elapsed time plus the next
  // wait.
  RetryPolicy withDeadline = policy();
  withDeadline.deadline = milliseconds(500);
  // Half of the nanoseconds an int64_t can count, given in milliseconds: about 4.6e12, or 146
  // years. It stays in range when converted to nanoseconds, with room left to add an elapsed time.
  const milliseconds kForever(INT64_MAX / 2 / 1000000);
  // The longer of backoff and Retry-After is the wait: 300 beats 7, but 2 does not. Both limits
  // are inclusive: a wait of 1000 ms is allowed and 1001 is not; 400 + 100 meets the 500 ms
  // deadline, while 400 + 101 and 495 + 7 pass it. A bare 503 write on its last attempt stops as
  // final, not as possibly carried out, since no retry was left to withhold.
  const struct {
    const char* name;
    AttemptReport report;
    RetryPolicy policy;
    int attemptsMade;
    // Time the call has already used when the decision is made. It matters only in the rows that
    // use withDeadline.
    milliseconds elapsed;
    const char* decision;
  } cases[] = {
      {"the last attempt", answered(R, 503, kRefusal), policy(), 3, milliseconds(0),
       "stop (no attempt left), Refused"},
      {"the last attempt, a write not sent", noAnswer(W, false), policy(), 3, milliseconds(0),
       "stop (no attempt left), NotSent"},
      {"the last attempt, a bare 503 write", answered(W, 503, kNoCode), policy(), 3,
       milliseconds(0), "stop (final), Unknown"},
      {"Retry-After longer than the backoff", answered(W, 503, kRefusal, milliseconds(300)),
       policy(), 1, milliseconds(0), "retry after 300 ms, Refused"},
      {"Retry-After shorter than the backoff", answered(R, 429, kNoCode, milliseconds(2)), policy(),
       1, milliseconds(0), "retry after 7 ms, Refused"},
      {"Retry-After at the longest wait", answered(R, 503, kRefusal, milliseconds(1000)), policy(),
       1, milliseconds(0), "retry after 1000 ms, Refused"},
      {"Retry-After past the longest wait", answered(R, 503, kRefusal, milliseconds(1001)),
       policy(), 1, milliseconds(0), "stop (Retry-After past the longest wait), Refused"},
      {"Retry-After saturated (a date in 9999)", answered(W, 503, kRefusal, kForever), policy(), 1,
       milliseconds(0), "stop (Retry-After past the longest wait), Refused"},
      {"Retry-After on a bare 503 write", answered(W, 503, kNoCode, milliseconds(1000)), policy(),
       1, milliseconds(0), "stop (may be carried out), Unknown"},
      {"within the deadline", answered(R, 503, kRefusal, milliseconds(100)), withDeadline, 1,
       milliseconds(400), "retry after 100 ms, Refused"},
      {"past the deadline", answered(R, 503, kRefusal, milliseconds(101)), withDeadline, 1,
       milliseconds(400), "stop (past the deadline), Refused"},
      {"past the deadline, no answer", noAnswer(R, true), withDeadline, 2, milliseconds(495),
       "stop (past the deadline), Unknown"},
  };
  for (const auto& c : cases) {
    // A fresh copy for each row keeps the 7 ms backoff and replaces only the attempt count and the
    // elapsed time.
    CallProgress progress = first();
    progress.attemptsMade = c.attemptsMade;
    progress.elapsed = c.elapsed;
    EXPECT_EQ(said(decideRetry(c.report, c.policy, progress)), c.decision) << c.name;
  }
}

}  // namespace
