// The text form of a staged fault, as tablestore-local's --fault takes it: a kind, then
// NAME=VALUE settings separated by commas (see ParseFault in LocalTableService.h).
#include <charconv>
#include <limits>
#include <string>
#include <string_view>

#include "kora/local/LocalTableService.h"

namespace kora {
namespace local {
namespace {

// Turns one line of text into a Fault, reading left to right: the kind up to the first comma is
// looked up in a table, then a loop takes one setting off the front of the remaining text per
// pass. Numbers go through a shared strict reader before they are narrowed to their field's type.
// Results gather in a local Fault that reaches the caller only when the whole text has parsed.
struct KindName {
  std::string_view name;
  Fault::Kind kind;
};
constexpr KindName kKinds[] = {
    {"answer", Fault::Kind::kAnswer},
    {"delay", Fault::Kind::kDelay},
    {"drop-before-body", Fault::Kind::kDropBeforeBody},
    {"drop-after-applied", Fault::Kind::kDropAfterApplied},
};

// A whole decimal number of 0 or more, within a long long.
bool readCount(std::string_view text, long long* value) {
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, *value);
  // The end check refuses trailing text such as "5x", and the sign check is needed because
  // from_chars accepts "-1".
  return !text.empty() && error == std::errc() && stop == end && *value >= 0;
}

}  // namespace

// `error` may be null, but `fault` must not be; on failure it is left untouched. A setting given
// twice keeps its last value.
bool ParseFault(std::string_view text, Fault* fault, std::string* error) {
  auto fail = [&](std::string message) {
    if (error != nullptr) *error = std::move(message);
    return false;
  };
  Fault parsed;
  // Without a comma, substr(0, npos) yields the whole text, so a bare "delay" is a complete fault
  // with default settings.
  const std::size_t comma = text.find(',');
  const std::string_view kindName = text.substr(0, comma);
  bool known = false;
  for (const KindName& entry : kKinds) {
    if (entry.name == kindName) {
      parsed.kind = entry.kind;
      known = true;
    }
  }
  if (!known) {
    return fail("the fault \"" + std::string(text) + "\" does not start with its kind: answer, " +
                "delay, drop-before-body or drop-after-applied");
  }
  std::string_view rest =
      comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
  while (!rest.empty()) {
    const std::size_t equals = rest.find('=');
    if (equals == std::string_view::npos) {
      return fail("the fault's setting \"" + std::string(rest.substr(0, rest.find(','))) +
                  "\" is no NAME=VALUE");
    }
    const std::string_view name = rest.substr(0, equals);
    // Must come before the search for the next comma, which would cut the message short; settings
    // written after it become part of its text.
    if (name == "message") {  // the rest of the text, commas and all
      parsed.message = std::string(rest.substr(equals + 1));
      break;
    }
    // For "count=2,status=503", equals is 5 and end is 7, so the value is the one character "2"
    // and the rest starts at "status".
    const std::size_t end = rest.find(',', equals);
    const std::string_view value =
        rest.substr(equals + 1, end == std::string_view::npos ? end : end - equals - 1);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (name == "match") {
      parsed.match = std::string(value);
      continue;
    }
    const bool numeric = name == "count" || name == "status" || name == "code" ||
                         name == "delay-ms" || name == "retry-after";
    if (!numeric) {
      return fail("the fault's setting \"" + std::string(name) +
                  "\" is none of match, count, status, code, delay-ms, retry-after, message");
    }
    long long number = 0;
    if (!readCount(value, &number)) {
      return fail("the fault's setting " + std::string(name) + "=" + std::string(value) +
                  " is not a whole number of 0 or more");
    }
    constexpr long long kIntMax = std::numeric_limits<int>::max();
    // These three are stored as int, so a larger number must be refused before the casts below.
    const bool narrow = name == "count" || name == "status" || name == "code";
    if (narrow && number > kIntMax) {
      return fail("the fault's setting " + std::string(name) + "=" + std::string(value) +
                  " is too large");
    }
    if (name == "count") {
      parsed.count = static_cast<int>(number);
    } else if (name == "status") {
      parsed.httpStatus = static_cast<int>(number);
    } else if (name == "code") {
      parsed.code = static_cast<int>(number);
    } else if (name == "delay-ms") {
      parsed.delay = std::chrono::milliseconds(number);
    } else {
      // Only retry-after is left here; a name added to `numeric` needs its own branch above.
      parsed.retryAfter = std::chrono::seconds(number);
    }
  }
  *fault = std::move(parsed);
  return true;
}

}  // namespace local
}  // namespace kora
