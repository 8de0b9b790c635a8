// The retry policy of the operations (RetryPolicy.h).
#include "RetryPolicy.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>

#include <cpprest/asyncrt_utils.h>

#include "kora/ConfigManager.h"

namespace kora {
namespace internal {

namespace {

using std::chrono::milliseconds;

constexpr long kMaxAttempts = 100;
constexpr long kMaxMilliseconds = 24L * 60 * 60 * 1000;  // a day
// The longest wait a Retry-After can ask for, in milliseconds: far past any policy's
// largest wait, and small enough to be added to any clock's time without overflow.
constexpr uint64_t kForever =
    static_cast<uint64_t>(std::numeric_limits<int64_t>::max() / 2 / 1000000);

milliseconds configuredDuration(const wchar_t* key, milliseconds fallback, long lowest) {
  return milliseconds(GetConfigNumber(key, static_cast<long>(fallback.count()), lowest,
                                      kMaxMilliseconds,
                                      "a number of milliseconds from " + std::to_string(lowest) +
                                          " to " + std::to_string(kMaxMilliseconds)));
}

// A standard engine must not be used by two threads at once, so each thread seeds its own on first
// use and no lock is needed.
std::mt19937_64& randomBits() {
  thread_local std::mt19937_64 bits{std::random_device{}()};
  return bits;
}

}  // namespace

RetryPolicy configuredRetryPolicy(bool durationsToo) {
  RetryPolicy policy;
  policy.maxAttempts = static_cast<int>(
      GetConfigNumber(L"tablestore.retry.max_attempts", policy.maxAttempts, 1, kMaxAttempts,
                      "a number of attempts from 1 to " + std::to_string(kMaxAttempts)));
  // With a single attempt the duration keys are not read, so the defaults stay and a malformed
  // duration does not fail the call.
  if (policy.maxAttempts == 1 && !durationsToo) return policy;
  policy.initialBackoff =
      configuredDuration(L"tablestore.retry.initial_backoff_ms", policy.initialBackoff, 1);
  policy.maxBackoff = configuredDuration(L"tablestore.retry.max_backoff_ms", policy.maxBackoff, 1);
  policy.deadline = configuredDuration(L"tablestore.retry.deadline_ms", policy.deadline, 0);
  return policy;
}

void requireUsable(const RetryPolicy& policy) {
  auto refuse = [](const char* member, const std::string& range, long long value) {
    throw std::invalid_argument("the retry policy's " + std::string(member) + " must be " + range +
                                ", not " + std::to_string(value));
  };
  if (policy.maxAttempts < 1 || policy.maxAttempts > kMaxAttempts) {
    refuse("maxAttempts", "from 1 to " + std::to_string(kMaxAttempts), policy.maxAttempts);
  }
  const std::pair<const char*, milliseconds> durations[] = {
      {"initialBackoff", policy.initialBackoff},
      {"maxBackoff", policy.maxBackoff},
      {"deadline", policy.deadline}};
  // Checked in array order, so the first bad member is the one named. An initialBackoff above
  // maxBackoff passes, since jitteredBackoff caps it.
  for (const auto& [member, duration] : durations) {
    if (duration.count() < 0 || duration.count() > kMaxMilliseconds) {
      refuse(member, "from 0 to " + std::to_string(kMaxMilliseconds) + " ms", duration.count());
    }
  }
}

milliseconds jitteredBackoff(const RetryPolicy& policy, int failedAttempts) {
  // initial * 2^(n-1), without overflowing on the way to the ceiling.
  int64_t ceiling = std::max<int64_t>(policy.initialBackoff.count(), 0);
  const int64_t cap = std::max<int64_t>(policy.maxBackoff.count(), 0);
  // Stopping once the cap is reached keeps the value below twice the cap, however many attempts
  // failed. With initial 100, cap 1000 and 5 failures it goes 200, 400, 800, 1600, and the min
  // below makes it 1000.
  for (int n = 1; n < failedAttempts && ceiling < cap; ++n) ceiling *= 2;
  ceiling = std::min(ceiling, cap);
  // Both bounds are inclusive, so a wait of zero can be drawn; the clamps above keep the upper
  // bound from being negative.
  std::uniform_int_distribution<int64_t> wait(0, ceiling);
  return milliseconds(wait(randomBits()));
}

std::optional<milliseconds> parseRetryAfter(const std::string& value,
                                            std::chrono::system_clock::time_point now) {
  const auto first = value.find_first_not_of(" \t");
  if (first == std::string::npos) return std::nullopt;
  const std::string text = value.substr(first, value.find_last_not_of(" \t") - first + 1);
  if (std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c) != 0; })) {
    // delta-seconds; a value past what a wait can mean is as good as forever.
    if (text.size() > 9) return milliseconds(kForever);
    return milliseconds(std::stoll(text) * 1000);
  }
  const utility::datetime date = utility::datetime::from_string(text, utility::datetime::RFC_1123);
  if (!date.is_initialized()) return std::nullopt;
  // datetime counts 100 ns intervals since 1601-01-01; the system clock, since 1970-01-01.
  // Both are compared in those intervals, which hold any four-digit year; the wait is
  // saturated before it is made milliseconds, so that no date can overflow it.
  using Ticks = std::chrono::duration<int64_t, std::ratio<1, 10000000>>;
  constexpr uint64_t kTicksFrom1601To1970 = 116444736000000000ULL;
  const uint64_t at = date.to_interval();
  const int64_t nowTicks = std::chrono::duration_cast<Ticks>(now.time_since_epoch()).count();
  if (at <= kTicksFrom1601To1970) return milliseconds(0);
  const uint64_t sinceEpoch = at - kTicksFrom1601To1970;
  if (nowTicks >= 0 && sinceEpoch <= static_cast<uint64_t>(nowTicks)) return milliseconds(0);
  const uint64_t ahead = sinceEpoch - static_cast<uint64_t>(std::max<int64_t>(nowTicks, 0));
  constexpr uint64_t kTicksPerMs = 10000;
  const uint64_t aheadMs = ahead / kTicksPerMs + (ahead % kTicksPerMs != 0 ? 1 : 0);
  return milliseconds(static_cast<int64_t>(std::min<uint64_t>(aheadMs, kForever)));
}

}  // namespace internal
}  // namespace kora
