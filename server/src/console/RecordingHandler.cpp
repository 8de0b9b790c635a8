// Recording requests into the console's log: what a request and its answer were, taken
// only while a console client watches.
#include "RecordingHandler.h"

#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <utility>

#include "../RequestTarget.h"

namespace kora {
namespace local {
namespace internal {
namespace {

// Finds the string value of the top-level member "owner" and stops reading there.
struct OwnerFinder : rapidjson::BaseReaderHandler<rapidjson::UTF8<>, OwnerFinder> {
  // Counts the objects and arrays open around the current value: 1 means directly inside the
  // outermost object. In {"a":{"owner":"x"},"owner":"y"} the first "owner" is met at depth 2 and
  // passed over, so the result is y.
  int depth = 0;
  bool atOwner = false;
  std::string owner;

  // The base handler sends null, booleans and numbers here, so {"owner":5} yields no owner and
  // reading goes on.
  bool Default() {
    atOwner = false;
    return true;
  }
  // Returning false makes the reader end with a termination error, which requestOwner() ignores;
  // whatever follows the owner is never parsed. With duplicate members the first string value
  // wins.
  bool String(const char* text, rapidjson::SizeType length, bool) {
    if (atOwner && depth == 1) {
      owner.assign(text, length);
      return false;  // found: stop
    }
    atOwner = false;
    return true;
  }
  bool Key(const char* text, rapidjson::SizeType length, bool) {
    atOwner = depth == 1 && std::string_view(text, length) == "owner";
    return true;
  }
  bool StartObject() {
    ++depth;
    atOwner = false;
    return true;
  }
  bool EndObject(rapidjson::SizeType) {
    --depth;
    return true;
  }
  bool StartArray() {
    ++depth;
    atOwner = false;
    return true;
  }
  bool EndArray(rapidjson::SizeType) {
    --depth;
    return true;
  }
};

RecordedRequest recordOf(std::string_view method, std::string_view target, std::string_view body,
                         std::size_t bytesIn, int httpStatus, ServiceCode code,
                         std::string_view answer, RecordingHandler::Clock::time_point start,
                         std::size_t maxBodyBytes) {
  RecordedRequest entry;
  // The system clock gives the time of day to show; the duration below comes from the steady
  // clock, which clock adjustments cannot bend.
  entry.unixMillis = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
  entry.method = std::string(method);
  entry.path = std::string(target.substr(0, target.find('?')));
  entry.httpStatus = httpStatus;
  entry.code = static_cast<int>(code);
  entry.duration =
      std::chrono::duration_cast<std::chrono::microseconds>(RecordingHandler::Clock::now() - start);
  // Passed in separately because handle() gives a body that is already cut, whose size would
  // understate the request.
  entry.bytesIn = bytesIn;
  entry.bytesOut = answer.size();
  entry.body = std::string(cutAtCharacter(body, maxBodyBytes));
  entry.answer = std::string(cutAtCharacter(answer, maxBodyBytes));
  return entry;
}

}  // namespace

std::string requestOwner(std::string_view target, std::string_view body) {
  if (target.find('?') != std::string_view::npos) {
    RequestTarget parsed;
    if (parseRequestTarget(target, &parsed)) {
      // A query owner that is present wins even when its value is empty; the body is consulted
      // only when the query names none or does not parse.
      if (const std::string* owner = parsed.queryValue("owner")) return *owner;
    }
  }
  if (body.empty() || body.front() != '{') return std::string();
  OwnerFinder finder;
  // Bounded by the length, so the view needs no terminating zero.
  rapidjson::MemoryStream stream(body.data(), body.size());
  rapidjson::Reader reader;
  // Parsing ends with the outermost object, so bytes after it do no harm. Malformed JSON before
  // the owner leaves it empty.
  reader.Parse<rapidjson::kParseStopWhenDoneFlag>(stream, finder);
  return finder.owner;
}

Response RecordingHandler::handle(const FaultTicket& ticket, std::string_view method,
                                  std::string_view target, std::string body,
                                  Clock::time_point start) {
  // Decided once on entry: a request already running when the first watch() comes is not recorded,
  // and an unwatched one pays for no copy of its body.
  if (!recording()) return inner_.handle(ticket, method, target, std::move(body));
  const std::size_t bytesIn = body.size();
  // The handler takes the body (a batch is parsed in place): keep what the log shows.
  // The owner is read from the whole body, which may name it after the cut.
  std::string owner = requestOwner(target, body);
  std::string kept(cutAtCharacter(body, log_->maxBodyBytes()));
  Response response = inner_.handle(ticket, method, target, std::move(body));
  RecordedRequest entry = recordOf(method, target, kept, bytesIn, response.httpStatus,
                                   response.code, response.body, start, log_->maxBodyBytes());
  entry.owner = std::move(owner);
  log_->add(std::move(entry));
  return response;
}

void RecordingHandler::note(std::string_view method, std::string_view target, std::string_view body,
                            int httpStatus, ServiceCode code, std::string_view answer,
                            Clock::time_point start) {
  if (!recording()) return;
  RecordedRequest entry = recordOf(method, target, body, body.size(), httpStatus, code, answer,
                                   start, log_->maxBodyBytes());
  // The body may be only partly read: {"owner":"a","ro still yields a, because the finder stops
  // before the broken end.
  entry.owner = requestOwner(target, body);
  log_->add(std::move(entry));
}

}  // namespace internal
}  // namespace local
}  // namespace kora
