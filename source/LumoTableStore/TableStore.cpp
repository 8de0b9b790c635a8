// The table service operations: the frame that every call runs, and, at the end of this
// file, what each of the twelve operations adds to it (its route, where its owner id
// goes, its body and how it reads the answer's "data").
#include "kora/TableStore.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <exception>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <cpprest/http_client.h>
#include <cpprest/json.h>

#include "AnswerBound.h"
#include "FilterJson.h"
#include "Frame.h"
#include "OnePassAnswer.h"
#include "Operations.h"
#include "RetryDecision.h"
#include "RetryPolicy.h"
#include "RowJson.h"
#include "SentText.h"
#include "kora/AnswerJson.h"
#include "kora/Application.h"
#include "kora/ConfigChanges.h"
#include "kora/ConfigManager.h"
#include "kora/KoraWebService.h"
#include "kora/LevelledLog.h"
#include "kora/StringUtils.h"
#include "kora/TransportResends.h"
#include "kora/TypedRows.h"

namespace kora {
namespace HttpClient {
namespace TableStore {

namespace {

using web::json::value;
using Members = std::vector<std::pair<utility::string_t, value>>;

// The error value recorded for a caught exception, and the HttpError codes beside it.
constexpr int64_t kOperationFailed = 0xE8000002LL;
constexpr int kStandardExceptionCode = 5555;
constexpr int kUnknownExceptionCode = 5556;
// Values of an incoming ErrorCode that mean it holds no error.
constexpr int64_t kNoError = 0;
constexpr int64_t kNoErrorBase = -402653184LL;  // 0xE8000000 sign-extended

constexpr web::http::status_code kStatusOk = 200;

const std::wstring kLogTag = L"[LUMOSDK]";
const std::wstring kServiceAddressKey = L"tablestore";
const utility::string_t kCodeMember = "code";
const utility::string_t kDataMember = "data";
const utility::string_t kMessageMember = "message";
const utility::string_t kTotalMember = "total";
const utility::string_t kRowsMember = "rows";
const utility::string_t kRowKeyMember = "rowKey";

// Where an operation sends the owner id.
enum class OwnerIn { kNowhere, kQuery, kBody, kQueryAndBody };
// When the owner id is fetched: before the client is made, or once the URL is filled.
enum class OwnerFetched { kBeforeClient, kAfterUrl };
using internal::Access;
// Whether the answer's "data"."total" goes to ServiceAnswer::total.
enum class Total { kIgnored, kReported };

}  // namespace

// What distinguishes one operation's request from another's.
struct operation::Route {
  const char* name;                 // the operation's name, as logged
  const utility::string_t& method;  // the dependency's method constant
  // The path, percent-encoded but for its placeholders.
  std::string urlTemplate;
  std::string namespacePlaceholder;
  std::string tablePlaceholder;  // empty for the namespace operations
  OwnerIn owner;
  OwnerFetched ownerFetched;
  Access access;
  Total total;
};

namespace {

using operation::Route;
using methods = web::http::methods;

// clang-format off
const Route kCreateNamespace{"createNamespace", methods::POST, "/thirdtable/namespace/{name}",
    "{name}", "", OwnerIn::kQuery, OwnerFetched::kAfterUrl, Access::kWrite, Total::kIgnored};
const Route kExistNamespace{"existNamespace", methods::GET, "/thirdtable/namespace/{name}/exist",
    "{name}", "", OwnerIn::kNowhere, OwnerFetched::kAfterUrl, Access::kRead, Total::kIgnored};
const Route kDeleteNamespace{"deleteNamespace", methods::DEL, "/thirdtable/namespace/{name}",
    "{name}", "", OwnerIn::kQuery, OwnerFetched::kAfterUrl, Access::kWrite, Total::kIgnored};
const Route kListTables{"listTables", methods::GET, "/thirdtable/namespace/{name}/tables",
    "{name}", "", OwnerIn::kQuery, OwnerFetched::kAfterUrl, Access::kRead, Total::kIgnored};
const Route kCreateTable{"createTable", methods::POST, "/thirdtable/table/{namespace}/{name}",
    "{namespace}", "{name}", OwnerIn::kQuery, OwnerFetched::kAfterUrl, Access::kWrite,
    Total::kIgnored};
const Route kExistTable{"existTable", methods::GET,
    "/thirdtable/namespace/{name}/table/{tableName}", "{name}", "{tableName}",
    OwnerIn::kNowhere, OwnerFetched::kAfterUrl, Access::kRead, Total::kIgnored};
const Route kDeleteTable{"deleteTable", methods::DEL, "/thirdtable/table/{namespace}/{name}",
    "{namespace}", "{name}", OwnerIn::kQuery, OwnerFetched::kAfterUrl, Access::kWrite,
    Total::kIgnored};
const Route kAddRows{"addRows", methods::POST, "/thirdtable/table/{namespace}/{name}/row/batch",
    "{namespace}", "{name}", OwnerIn::kBody, OwnerFetched::kBeforeClient, Access::kWrite,
    Total::kIgnored};
const Route kUpdateRows{"updateRows", methods::PUT,
    "/thirdtable/table/{namespace}/{name}/data/batch", "{namespace}", "{name}",
    OwnerIn::kQueryAndBody, OwnerFetched::kAfterUrl, Access::kWrite, Total::kIgnored};
const Route kDeleteRows{"deleteRows", methods::DEL, "/thirdtable/table/{namespace}/{name}/row",
    "{namespace}", "{name}", OwnerIn::kBody, OwnerFetched::kBeforeClient, Access::kWrite,
    Total::kIgnored};
const Route kGetRow{"getRow", methods::POST, "/thirdtable/table/{namespace}/{name}/rowkeys",
    "{namespace}", "{name}", OwnerIn::kBody, OwnerFetched::kAfterUrl, Access::kRead,
    Total::kIgnored};
const Route kScanRows{"scanRows", methods::POST, "/thirdtable/table/{namespace}/{name}/data",
    "{namespace}", "{name}", OwnerIn::kBody, OwnerFetched::kAfterUrl, Access::kRead,
    Total::kReported};
// clang-format on

// The operation as the status line and the retry lines name it: "TableStore::getRow".
std::wstring logName(const Route& route) { return L"TableStore::" + utils::fromUtf8(route.name); }

std::string qualifiedName(const Route& route) {
  return std::string("kora::HttpClient::TableStore::") + route.name;
}

// The value as one percent-encoded URI path segment or query value: every byte of its
// UTF-8 form outside the unreserved characters becomes %XX.
std::string encodeSegment(const std::wstring& text) {
  return web::uri::encode_data_string(utils::toUtf8(text));
}

// Puts `value` in the place of the first `placeholder` of `text`.
void fillPlaceholder(std::string& text, const std::string& placeholder, const std::string& value) {
  if (placeholder.empty()) return;
  const std::size_t at = text.find(placeholder);
  if (at != std::string::npos) text.replace(at, placeholder.size(), value);
}

// An empty, "." or ".." segment would make servers and proxies address another path; and
// like everything sent, a name must be Unicode text.
void requireAddressable(const std::wstring& name, const char* what) {
  if (name.empty() || name == L"." || name == L"..") {
    throw std::invalid_argument(std::string("the ") + what + " name \"" + utils::toUtf8(name) +
                                "\" cannot be sent: it must not be empty, \".\" or \"..\"");
  }
  internal::requireUnicode(name, [what] { return std::string("the ") + what + " name"; });
}

std::wstring fetchOwnerId() {
  std::wstring ownerId;
  std::wstring ownerName;
  IApplication::Get()->GetOwnerInfo(ownerId, ownerName);
  return ownerId;
}

// The member `name` of `object` when it is a JSON integer that fits in 64 bits. The whole
// number is read, so that a larger integer is never taken for another by truncation.
std::optional<int64_t> int64Member(const value& object, const utility::string_t& name) {
  if (!object.has_integer_field(name)) return std::nullopt;
  const web::json::number& number = object.at(name).as_number();
  if (!number.is_int64()) return std::nullopt;
  return number.to_int64();
}

// Copies what an answer's envelope says into `answer`: its "code" and "message", and
// "data"."total" where the route reports it. Reads only what is there; never throws.
void noteEnvelope(const Route& route, const value& envelope, ServiceAnswer& answer) {
  if (!envelope.is_object()) return;
  answer.code = int64Member(envelope, kCodeMember);
  if (envelope.has_string_field(kMessageMember)) {
    answer.message = utils::fromUtf8(envelope.at(kMessageMember).as_string());
  }
  if (route.total == Total::kReported && envelope.has_object_field(kDataMember)) {
    answer.total = int64Member(envelope.at(kDataMember), kTotalMember);
  }
}

// noteEnvelope for an answer read in one pass, which kept what the document would give.
void notePassedEnvelope(const Route& route, const internal::OnePassAnswer& passed,
                        ServiceAnswer& answer) {
  answer.code = passed.code;
  if (passed.message) answer.message = utils::fromUtf8(*passed.message);
  if (route.total == Total::kReported) answer.total = passed.total;
}

// An answer that ends a call without its result, in words: "the table service refused it
// (HTTP 409, code 10409): <message>", or, when the outcome is unknown, "the table service
// answered HTTP 502 ...: the outcome is unknown".
std::wstring answerMessage(const ServiceAnswer& answer, CallOutcome outcome) {
  std::wstring text = outcome == CallOutcome::Unknown ? L"the table service answered (HTTP "
                                                      : L"the table service refused it (HTTP ";
  text += utils::toWstring(answer.httpStatus);
  if (answer.code) text += L", code " + utils::fromUtf8(std::to_string(*answer.code));
  text += L")";
  if (!answer.message.empty()) text += L": " + answer.message;
  if (outcome == CallOutcome::Unknown) {
    text += L"; it may have been carried out: the outcome is unknown";
  }
  return text;
}

// Logs a failed attempt that is followed by another; the driver waits.
void logRetry(const Route& route, int made, int allowed, const std::wstring& what,
              std::chrono::milliseconds wait) {
  LogAtLevel(LogLevel::Warning, logName(route) + L" - attempt " + utils::toWstring(made) + L" of " +
                                    utils::toWstring(allowed) + L" " + what + L"; retrying in " +
                                    utils::fromUtf8(std::to_string(wait.count())) + L" ms");
}

}  // namespace

namespace operation {

void requireDecodableSize(const std::uint8_t* text, std::size_t size) {
  const std::size_t values = internal::jsonValueBound(text, size, internal::kMaxAnswerValues);
  if (values > internal::kMaxAnswerValues) {
    throw std::runtime_error("the table service's answer was not read: its " +
                             std::to_string(size) + " bytes hold more than " +
                             std::to_string(internal::kMaxAnswerValues) +
                             " JSON values, more than an answer may decode to");
  }
}

internal::RetryDecision Attempts::decide(const internal::AttemptReport& report) const {
  internal::CallProgress progress;
  progress.attemptsMade = made_;
  progress.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started_);
  if (made_ < policy_.maxAttempts) progress.backoff = internal::jitteredBackoff(policy_, made_);
  return internal::decideRetry(report, policy_, progress);
}

// Tells a call's listener, when it has one, of each attempt and of the call. A listener
// only listens: whatever it throws is dropped.
class CallObserver {
 public:
  using Clock = std::chrono::steady_clock;

  CallObserver(CallListener* listener, const Route& route, const std::wstring& namespaceName,
               const std::wstring* tableName)
      : listener_(listener), started_(Clock::now()) {
    if (listener_ == nullptr) return;
    call_.operation = route.name;
    call_.namespaceName = namespaceName;
    if (tableName != nullptr) call_.tableName = *tableName;
  }

  void beginAttempt(std::size_t bytesSent) {
    if (listener_ == nullptr) return;
    attemptStarted_ = Clock::now();
    bytesSent_ = bytesSent;
  }

  // After an attempt that got an answer (`status` not 0) or none.
  void endAttempt(int attempt, int status, std::size_t bytesReceived,
                  const std::optional<int64_t>& code, bool retried, const std::string* failure,
                  CallOutcome outcome) {
    if (listener_ == nullptr) return;
    AttemptRecord record;
    record.operation = call_.operation;
    record.namespaceName = call_.namespaceName;
    record.tableName = call_.tableName;
    record.attempt = attempt;
    record.httpStatus = status;
    record.code = code;
    record.duration =
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - attemptStarted_);
    record.bytesSent = bytesSent_;
    record.bytesReceived = bytesReceived;
    record.retried = retried;
    if (failure != nullptr) record.failure = *failure;
    record.outcome = outcome;
    call_.attempts = attempt;
    call_.httpStatus = record.httpStatus;
    call_.code = record.code;
    call_.bytesSent += record.bytesSent;
    call_.bytesReceived += record.bytesReceived;
    try {
      listener_->onAttempt(record);
    } catch (...) {
    }
  }

  void endCall(CallOutcome outcome) {
    if (listener_ == nullptr) return;
    call_.succeeded = outcome == CallOutcome::Done;
    call_.outcome = outcome;
    call_.duration = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - started_);
    try {
      listener_->onCall(call_);
    } catch (...) {
    }
  }

 private:
  CallListener* const listener_;
  const Clock::time_point started_;
  Clock::time_point attemptStarted_;
  std::size_t bytesSent_ = 0;
  CallRecord call_;
};

// The frame. Every failure ends the call with its outcome; `answer_` holds what the service
// answered (only the last attempt's); the caller's (or the call's own) ErrorCode is assigned
// through fail(), as the frame's exception handlers always did.

Call::Call(const CallSettings& settings, const Route& route, std::wstring namespaceName,
           const std::wstring* tableName, ErrorCode* callerError)
    : settings_(settings),
      route_(route),
      namespaceName_(std::move(namespaceName)),
      tableName_(tableName != nullptr ? *tableName : std::wstring()),
      hasTable_(tableName != nullptr),
      error_(callerError != nullptr ? callerError : &ownError_),
      observer_(nullptr) {
  if (CallListener* listener = settings.listener()) {
    observer_ = std::make_unique<CallObserver>(listener, route, namespaceName_, tableName);
  }
}

Call::~Call() = default;

bool Call::safeToRepeat() const { return route_.access == Access::kRead; }

bool Call::begin(const std::function<bool()>& prepare,
                 const std::function<value(const std::wstring&)>& buildBody) {
  try {
    const int64_t incoming = error_->GetValue();
    if (incoming != kNoError && incoming != kNoErrorBase) {
      LogSourceAtLevel(LogLevel::Warning, __FILE__, __LINE__, qualifiedName(route_),
                       L"传入的ErrorCode，已有错误存在:" + error_->GetErrorMessage(), kLogTag);
    }
    if (!prepare()) {
      message_ =
          L"a row to write is null or has an empty partition key or row key: nothing was "
          L"sent";
      end(CallOutcome::NotSent);
      return false;
    }
    requireAddressable(namespaceName_, "namespace");
    if (hasTable_) requireAddressable(tableName_, "table");

    std::wstring ownerId;
    const bool sendsOwner = route_.owner != OwnerIn::kNowhere;
    if (sendsOwner && route_.ownerFetched == OwnerFetched::kBeforeClient) {
      ownerId = settings_.ownerId();
    }

    // The seam's transport client, or none for a call that a channel carries.
    client_ = settings_.transport();

    // The URL's path and query, percent-encoded: ASCII.
    std::string url = route_.urlTemplate;
    fillPlaceholder(url, route_.namespacePlaceholder, encodeSegment(namespaceName_));
    if (hasTable_) fillPlaceholder(url, route_.tablePlaceholder, encodeSegment(tableName_));
    if (sendsOwner && route_.ownerFetched == OwnerFetched::kAfterUrl) ownerId = settings_.ownerId();
    if (sendsOwner) internal::requireUnicode(ownerId, "the owner id");
    if (route_.owner == OwnerIn::kQuery || route_.owner == OwnerIn::kQueryAndBody) {
      url += "?owner=";
      url += encodeSegment(ownerId);
    }

    const value body = buildBody(ownerId);
    if (client_) {
      request_ =
          KoraWebService::CreateRequest(utils::fromUtf8(route_.method), utils::fromUtf8(url), body);
      if (route_.access == Access::kRead) KoraWebService::MarkSafeToRepeat(*request_);
    } else {
      method_ = route_.method;
      target_ = std::move(url);
      if (!body.is_null()) bodyText_ = body.serialize();
      bytesToSend_ = bodyText_.size();
    }
    attempts_.emplace(settings_.retryPolicy());
    return true;
  } catch (...) {
    failWith(std::current_exception());
    end(CallOutcome::NotSent);
    return false;
  }
}

void Call::beginAttempt() {
  attempts_->begin();
  // Only the last attempt's answer is told.
  answer_ = ServiceAnswer();
  answer_.attempts = requestsSent();
  std::size_t bytesSent = bytesToSend_;
  if (request_) bytesSent = static_cast<std::size_t>(request_->headers().content_length());
  if (observer_) observer_->beginAttempt(bytesSent);
}

int Call::requestsSent() const { return attempts_->made() + resends_; }

std::optional<Call::Millis> Call::judge(Exchanged& exchanged, bool mayRetry) {
  answer_.attempts = requestsSent();
  internal::AttemptReport report;
  report.access = route_.access;
  std::optional<std::string> failure;
  value* envelope = nullptr;
  // An answer of status 200 read in one pass instead of into `envelope`.
  internal::OnePassAnswer passed;
  bool onePass = false;
  std::exception_ptr unreadable;
  // What the envelope of an answer other than 200 says.
  ServiceAnswer refusal;
  std::size_t bytesReceived = 0;
  // A 200 whose body broke off: its status is told, as for any unreadable 200.
  int brokenStatus = 0;
  try {
    if (!exchanged.answered()) {
      failure = exchanged.failure();
      report.sentWhole = exchanged.requestSentWhole();
    } else {
      report.status = exchanged.status();
      bytesReceived = exchanged.bytesReceived();
      if (const std::optional<std::string> header = exchanged.retryAfter()) {
        report.retryAfter = internal::parseRetryAfter(*header, std::chrono::system_clock::now());
      }
      if (report.status != kStatusOk) {
        // A body that is not JSON (an error page of a proxy, say) is not an error of the
        // call: nothing of it is noted.
        try {
          // No rows are made of a refusal: the pass has no sink.
          if (readsInOnePass() && exchanged.readOnePass(passData(), nullptr, passed)) {
            notePassedEnvelope(route_, passed, refusal);
          } else {
            noteEnvelope(route_, exchanged.document(), refusal);
          }
        } catch (...) {
        }
        report.code = refusal.code;
      } else {
        try {
          PassSink* sink = readsInOnePass() ? passSink() : nullptr;
          if (sink != nullptr) sink->clear();
          if (readsInOnePass() && exchanged.readOnePass(passData(), sink, passed)) {
            onePass = true;
            report.code = passed.code;
          } else {
            envelope = &exchanged.document();
            report.code = int64Member(*envelope, kCodeMember);
          }
        } catch (const KoraWebService::TransportError& caught) {
          // The body broke off: as an attempt with no answer.
          failure = caught.what();
          brokenStatus = report.status;
          report.status = 0;
          report.sentWhole = caught.requestSentWhole();
        } catch (...) {
          unreadable = std::current_exception();
        }
      }
    }
  } catch (...) {
    failWith(std::current_exception());
    end(CallOutcome::Unknown);
    return std::nullopt;
  }

  const internal::RetryDecision decision = attempts_->decide(report);
  const CallOutcome outcome = decision.outcome;
  if (decision.step == internal::Step::kRetry && mayRetry) {
    if (observer_)
      observer_->endAttempt(requestsSent(), report.status, bytesReceived, report.code, true,
                            failure ? &*failure : nullptr, outcome);
    logRetry(route_, attempts_->made(), attempts_->allowed(),
             failure ? L"failed (" + utils::toWstringTrimTrailingCarriageReturn(*failure) + L")"
                     : L"answered code:" + utils::toWstring(report.status),
             decision.wait);
    return decision.wait;
  }
  if (failure) {
    if (brokenStatus != 0) {
      answer_.httpStatus = brokenStatus;
      answer_.retryAfter = report.retryAfter;
    }
    if (observer_)
      observer_->endAttempt(requestsSent(), report.status, bytesReceived, std::nullopt, false,
                            &*failure, outcome);
    endWithFailure(*failure, report.sentWhole);
    return std::nullopt;
  }
  answer_.httpStatus = report.status;
  answer_.retryAfter = report.retryAfter;
  if (report.status != kStatusOk) {
    LogAtLevel(LogLevel::Error, logName(route_) + L" - code:" + utils::toWstring(report.status));
    if (decision.reason == internal::StopReason::kMayBeCarriedOut) {
      LogAtLevel(LogLevel::Warning, logName(route_) + L" - not retried: a write answered code:" +
                                        utils::toWstring(report.status) +
                                        L" may have been carried out");
    }
    answer_.code = refusal.code;
    answer_.message = std::move(refusal.message);
    answer_.total = refusal.total;
    if (observer_)
      observer_->endAttempt(requestsSent(), report.status, bytesReceived, report.code, false,
                            nullptr, outcome);
    message_ = answerMessage(answer_, outcome);
    end(outcome);
    return std::nullopt;
  }
  if (observer_)
    observer_->endAttempt(requestsSent(), report.status, bytesReceived, report.code, false, nullptr,
                          outcome);
  if (unreadable) {
    failWith(unreadable);
    end(CallOutcome::Unknown);
    return std::nullopt;
  }
  if (onePass) {
    notePassedEnvelope(route_, passed, answer_);
  } else {
    noteEnvelope(route_, *envelope, answer_);
  }
  if (outcome != CallOutcome::Done) {
    message_ = answerMessage(answer_, outcome);
    end(outcome);
    return std::nullopt;
  }
  try {
    if (onePass) {
      readPass(passed);
    } else {
      read(*envelope);
    }
  } catch (...) {
    // Done only once the result is read.
    failWith(std::current_exception());
    end(CallOutcome::Unknown);
    return std::nullopt;
  }
  end(CallOutcome::Done);
  return std::nullopt;
}

void Call::endWithFailure(const std::string& why, bool sentWhole) {
  if (ended_) return;
  std::string text = why;
  // A request sent whole whose answer never came (a time-out, say) may have been carried
  // out: the message says so.
  if (sentWhole && text.find("outcome is unknown") == std::string::npos) {
    text += "; the request was sent whole and its outcome is unknown";
  }
  const std::wstring message = utils::toWstringTrimTrailingCarriageReturn(text);
  fail(message, kStandardExceptionCode, __LINE__,
       L"[END_API_IMPLEMENTATION][A generic exception caught] message[" + message + L"]");
  end(sentWhole ? CallOutcome::Unknown : CallOutcome::NotSent);
}

void Call::endCut(const std::string& why) {
  if (ended_) return;
  // A read sent before this cut did nothing; a write is retried only when its earlier
  // attempt cannot have been carried out. Either way, nothing was done.
  endWithFailure(why, false);
}

void Call::endWithCurrentException() {
  if (ended_) return;
  failWith(std::current_exception());
  end(CallOutcome::NotSent);
}

void Call::failWith(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& caught) {
    const std::wstring message = utils::toWstringTrimTrailingCarriageReturn(caught.what());
    fail(message, kStandardExceptionCode, __LINE__,
         L"[END_API_IMPLEMENTATION][A generic exception caught] message[" + message + L"]");
  } catch (...) {
    fail(L"unknown exception", kUnknownExceptionCode, __LINE__,
         L"[END_API_IMPLEMENTATION]unknown exception occurred");
  }
}

void Call::fail(const std::wstring& message, int code, int line, const std::wstring& logMessage) {
  message_ = message;
  error_->Assign(kOperationFailed, std::make_shared<HttpError>(L"HttpError", message, code, 0));
  LogSourceAtLevel(LogLevel::Error, __FILE__, line, qualifiedName(route_), logMessage, kLogTag);
}

void Call::end(CallOutcome outcome) {
  if (ended_) return;
  ended_ = true;
  answer_.outcome = outcome;
  if (outcome == CallOutcome::Done) message_.clear();
  if (observer_) observer_->endCall(outcome);
}

// The seam: the host transport's client and request, on the calling thread.

namespace {

// An attempt of the seam: an http_response, or the TransportError of none.
class SeamExchanged final : public Exchanged {
 public:
  explicit SeamExchanged(web::http::http_response response) : response_(std::move(response)) {}
  explicit SeamExchanged(const KoraWebService::TransportError& failure)
      : failure_(failure.what()), sentWhole_(failure.requestSentWhole()) {}

  bool answered() const override { return response_.has_value(); }
  std::string failure() const override { return failure_; }
  bool requestSentWhole() const override { return sentWhole_; }
  int status() const override { return response_->status_code(); }
  std::optional<std::string> retryAfter() const override {
    const web::http::http_headers& headers = response_->headers();
    const auto found = headers.find(web::http::header_names::retry_after);
    if (found == headers.end()) return std::nullopt;
    return found->second;
  }
  std::size_t bytesReceived() const override {
    const concurrency::streams::istream body = response_->body();
    if (body && body.streambuf().has_size()) {
      return static_cast<std::size_t>(body.streambuf().size());
    }
    return static_cast<std::size_t>(response_->headers().content_length());
  }
  // The body as JSON, read on this thread (the dependency would hand the extraction to its
  // pool and park this thread until a pool thread is free), once its decoded size is known
  // to be bounded.
  value& document() override {
    if (!document_) {
      requireBounded();
      document_ = KoraWebService::ExtractJson(*response_);
    }
    return *document_;
  }

 private:
  // Refuses a body that could decode to too much (AnswerBound.h). The body is looked at in
  // place, as its stream lends it, and left unread for extract_json; a stream that lends
  // nothing is not looked at.
  void requireBounded() const {
    concurrency::streams::streambuf<std::uint8_t> body = response_->body().streambuf();
    if (!body) return;
    std::uint8_t* text = nullptr;
    std::size_t size = 0;
    if (!body.acquire(text, size) || text == nullptr) return;
    try {
      requireDecodableSize(text, size);
    } catch (...) {
      body.release(text, 0);
      throw;
    }
    body.release(text, 0);
  }

  std::optional<web::http::http_response> response_;
  std::optional<value> document_;
  std::string failure_;
  bool sentWhole_ = false;
};

}  // namespace

void runOnSeam(Call& call) {
  // The requests sent: the attempts, and those the transport sent again on its own.
  const KoraWebService::TransportResends resends;
  while (!call.ended()) {
    call.beginAttempt();
    std::optional<Call::Millis> wait;
    {
      ErrorCode transportError;
      try {
        SeamExchanged exchanged(
            KoraWebService::ExecuteRequest(*call.httpClient(), call.httpRequest(), transportError));
        call.setResends(resends.count());
        wait = call.judge(exchanged);
      } catch (const KoraWebService::TransportError& failure) {
        SeamExchanged exchanged(failure);
        call.setResends(resends.count());
        wait = call.judge(exchanged);
      } catch (...) {
        call.endWithCurrentException();
      }
    }
    if (wait) std::this_thread::sleep_for(*wait);
  }
}

}  // namespace operation

namespace {

// The parts that most operations share.

bool nothingToPrepare() { return true; }
value noBody(const std::wstring& /*ownerId*/) { return value::null(); }
bool envelopeDecides(const value& /*answer*/) { return true; }

// "data" must be the JSON boolean true.
bool dataIsTrue(const value& answer) {
  return answer.has_boolean_field(kDataMember) && answer.at(kDataMember).as_bool();
}

// Validates and encodes rows to write: false at the first null row or empty key.
bool encodeRows(const std::vector<ITableRow*>& rows, std::vector<value>& encoded) {
  encoded.reserve(rows.size());
  for (ITableRow* row : rows) {
    if (row == nullptr || row->getPartitionKey().empty() || row->getRowKey().empty()) return false;
    encoded.push_back(internal::rowToJson(row, encoded.size() + 1, rows.size()));
  }
  return true;
}

// The array of the `count` texts at `texts`, each of them `what` ("row key 2 of 5" when
// there are several).
value stringArray(const std::wstring* texts, std::size_t count, const char* what) {
  std::vector<value> items;
  items.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    internal::requireUnicode(texts[i], [&] {
      return count == 1 ? std::string("the ") + what
                        : what + (" " + std::to_string(i + 1)) + " of " + std::to_string(count);
    });
    items.push_back(value::string(utils::toUtf8(texts[i])));
  }
  return value::array(std::move(items));
}

std::shared_ptr<ITableRow> makeRow(const RowFactory& factory) {
  if (!factory) throw std::invalid_argument("the row factory holds no callable");
  std::shared_ptr<ITableRow> row = factory();
  if (!row) throw std::invalid_argument("the row factory returned an empty pointer");
  return row;
}

// The "rows" array of an answer's "data", or nullptr when "data" is not an object or has
// no "rows" array. A missing "data" throws the JSON library's exception.
web::json::array* answerRows(value& answer) {
  value& data = answer.at(kDataMember);
  if (!data.is_object() || !data.has_array_field(kRowsMember)) return nullptr;
  return &data.at(kRowsMember).as_array();
}

value ownerString(const std::wstring& ownerId) { return value::string(utils::toUtf8(ownerId)); }

// Builds a request object member by member, moving each value in: a braced list of
// members would copy them, and with them every encoded row of a batch.
class Body {
 public:
  // As many members as the largest body has, so that adding them does not reallocate.
  Body() { members_.reserve(5); }

  Body& add(const char* name, value member) {
    members_.emplace_back(name, std::move(member));
    return *this;
  }
  // The object, with its members in ascending name order.
  value build() { return value::object(std::move(members_), false); }

 private:
  Members members_;
};

// What the free functions take from the host. The service's client and the retry policy
// are kept for the thread until the host configuration may have changed
// (kora/ConfigChanges.h); the owner id is asked of the application on every call.
class ConfiguredSettings final : public operation::CallSettings {
 public:
  std::shared_ptr<web::http::client::http_client> transport() const override {
    Seen& seen = current();
    if (!seen.transport) {
      seen.transport = KoraWebService::CreateClient(
          LumoConfigManager::Get()->GetConfigValue(kServiceAddressKey));
    }
    return seen.transport;
  }
  std::wstring ownerId() const override { return fetchOwnerId(); }
  RetryPolicy retryPolicy() const override {
    Seen& seen = current();
    if (!seen.retryPolicy) seen.retryPolicy = internal::configuredRetryPolicy();
    return *seen.retryPolicy;
  }
  CallListener* listener() const override { return nullptr; }

 private:
  // What this thread read of the configuration, and at which generation. A value whose
  // reading threw is not kept, so that it is read, and refused, again.
  struct Seen {
    std::uint64_t generation = 0;
    std::shared_ptr<web::http::client::http_client> transport;
    std::optional<RetryPolicy> retryPolicy;
  };

  static Seen& current() {
    thread_local Seen seen;
    const std::uint64_t generation = ConfigurationGeneration();
    if (generation == 0 || generation != seen.generation) {
      seen = Seen();
      seen.generation = generation;
    }
    return seen;
  }
};

using Rows = std::vector<std::shared_ptr<ITableRow>>;

// Makes an operation's call and runs its steps before sending. `pass`: the read step over
// an answer read in one pass, beside `read` over its document.
template <class T, class Read>
operation::CallPtr<T> begun(const operation::Context& context, const Route& route,
                            const std::wstring& namespaceName, const std::wstring* tableName,
                            Read read, operation::PassRead<T> pass,
                            const std::function<bool()>& prepare,
                            const std::function<value(const std::wstring&)>& buildBody) {
  auto call = std::make_shared<operation::CallOf<T>>(
      typename operation::CallOf<T>::Read(std::move(read)), std::move(pass), context.settings,
      route, namespaceName, tableName, context.error);
  call->begin(prepare, buildBody);
  return call;
}

template <class T, class Read>
operation::CallPtr<T> begun(const operation::Context& context, const Route& route,
                            const std::wstring& namespaceName, const std::wstring* tableName,
                            Read read, operation::PassRead<T> pass) {
  return begun<T>(context, route, namespaceName, tableName, std::move(read), std::move(pass),
                  nothingToPrepare, noBody);
}

// The read steps over a one-pass reading (OnePassAnswer.h), each the same as its
// document's: envelopeDecides, dataIsTrue, the table names, a row, a page of rows.

operation::PassRead<bool> envelopeDecidesInOnePass() {
  return {internal::AnswerData::kNone, nullptr,
          [](const internal::OnePassAnswer& /*answer*/) { return true; }};
}

operation::PassRead<bool> dataIsTrueInOnePass() {
  return {internal::AnswerData::kBool, nullptr,
          [](const internal::OnePassAnswer& answer) { return answer.dataBool.value_or(false); }};
}

// What the document's answer.at("data") throws for an answer without "data".
void requireData(const internal::OnePassAnswer& answer) {
  if (!answer.hasData) throw web::json::json_exception("Key not found");
}

// The rows of a page, made while its answer is read, all or nothing: the first failure
// (of the factory, of a row object, of a row's deserialize) stops the making of rows and
// is the call's once the answer has been read whole.
class PageSink final : public operation::PassSink {
 public:
  PageSink(RowFactory factory, std::shared_ptr<int> pageSize)
      : factory_(std::move(factory)), pageSize_(std::move(pageSize)) {}

  void clear() override {
    rows_ = Rows();
    failure_ = nullptr;
    count_ = 0;
  }
  // A page holds at most its page size: room for that many, when the answer can hold them.
  void expect(std::size_t mostElements) override {
    if (*pageSize_ > 0) rows_.reserve(std::min(static_cast<std::size_t>(*pageSize_), mostElements));
  }
  void element(const internal::RowMembers* members) override {
    ++count_;
    // A page of more rows than asked for is refused before any row is read: its rows
    // are not kept.
    const bool tooMany = *pageSize_ > 0 && count_ > static_cast<std::size_t>(*pageSize_);
    if (tooMany) rows_ = Rows();
    if (failure_ || tooMany) return;
    try {
      std::shared_ptr<ITableRow> row = makeRow(factory_);
      if (members == nullptr) throw web::json::json_exception("not an object");
      reader_.read(row.get(), *members);
      rows_.push_back(std::move(row));
    } catch (...) {
      failure_ = std::current_exception();
      rows_ = Rows();
    }
  }
  Rows take(const internal::OnePassAnswer& answer) {
    requireData(answer);
    if (!answer.dataIsObject || !answer.rowsIsArray) return Rows();
    if (*pageSize_ > 0 && answer.rowCount > static_cast<std::size_t>(*pageSize_)) {
      throw std::runtime_error("the table service answered " + std::to_string(answer.rowCount) +
                               " rows for a page of " + std::to_string(*pageSize_) +
                               "; the answer was not read");
    }
    if (failure_) std::rethrow_exception(failure_);
    return std::move(rows_);
  }

 private:
  const RowFactory factory_;
  const std::shared_ptr<int> pageSize_;
  internal::RowReader reader_;
  Rows rows_;
  std::exception_ptr failure_;
  std::size_t count_ = 0;
};

operation::PassRead<Rows> pageInOnePass(const RowFactory& factory, std::shared_ptr<int> pageSize) {
  auto sink = std::make_shared<PageSink>(factory, std::move(pageSize));
  PageSink* const page = sink.get();
  return {internal::AnswerData::kRows, std::move(sink),
          [page](const internal::OnePassAnswer& answer) { return page->take(answer); }};
}

// getRow's row: only the first element counts, and only when it is an object that
// carries a row key.
class RowSinkOfGetRow final : public operation::PassSink {
 public:
  explicit RowSinkOfGetRow(RowFactory factory) : factory_(std::move(factory)) {}

  void clear() override {
    row_ = nullptr;
    failure_ = nullptr;
    first_ = true;
  }
  void element(const internal::RowMembers* members) override {
    if (!first_) return;
    first_ = false;
    if (members == nullptr) return;
    bool keyed = false;
    for (const internal::RowMember& member : *members) keyed |= member.name == "rowKey";
    if (!keyed) return;
    try {
      std::shared_ptr<ITableRow> row = makeRow(factory_);
      internal::RowReader().read(row.get(), *members);
      row_ = std::move(row);
    } catch (...) {
      failure_ = std::current_exception();
    }
  }
  std::shared_ptr<ITableRow> take(const internal::OnePassAnswer& answer) {
    requireData(answer);
    if (!answer.dataIsObject || !answer.rowsIsArray) return nullptr;
    if (failure_) std::rethrow_exception(failure_);
    return std::move(row_);
  }

 private:
  const RowFactory factory_;
  std::shared_ptr<ITableRow> row_;
  std::exception_ptr failure_;
  bool first_ = true;
};

// Decodes the rows of a scan's answer, all or nothing. Each row object is released once its
// row is made, so that the answer's document shrinks while the rows grow, rather than both
// being held at their largest. "code" 10000 with no "rows" array is a page without rows.
Rows readPage(value& answer, const RowFactory& factory, int pageSize) {
  Rows result;
  web::json::array* rows = answerRows(answer);
  if (rows == nullptr) return result;
  if (pageSize > 0 && rows->size() > static_cast<std::size_t>(pageSize)) {
    throw std::runtime_error("the table service answered " + std::to_string(rows->size()) +
                             " rows for a page of " + std::to_string(pageSize) +
                             "; the answer was not read");
  }
  result.reserve(rows->size());
  internal::RowReader reader;
  for (value& rowObject : *rows) {
    std::shared_ptr<ITableRow> row = makeRow(factory);
    reader.read(row.get(), rowObject);
    result.push_back(std::move(row));
    rowObject = value();
  }
  return result;
}

// The body of a scan's page. The filter's parts are read in this order: partition,
// condition and column filters, page number, page size.
value scanBody(const std::wstring& ownerId, const std::wstring& partition, value conditions,
               int page, int pageSize) {
  return Body()
      .add("owner", ownerString(ownerId))
      .add("partition", internal::sentString(partition, "the scan filter's partition key"))
      .add("filterConditionList", std::move(conditions))
      .add("page", value::number(page))
      .add("pageSize", value::number(pageSize))
      .build();
}

// Puts the filter's page number back as it was found, however the walk ends.
class PageNumberKept {
 public:
  explicit PageNumberKept(IRowScanFilter& filter)
      : filter_(filter), pageNumber_(filter.getPageNumber()) {}
  ~PageNumberKept() { filter_.setPageNumber(pageNumber_); }
  PageNumberKept(const PageNumberKept&) = delete;
  PageNumberKept& operator=(const PageNumberKept&) = delete;

  int first() const { return pageNumber_; }

 private:
  IRowScanFilter& filter_;
  const int pageNumber_;
};

}  // namespace

// The operations: what each of the twelve adds to the frame.
namespace operation {

const CallSettings& configured() {
  static const ConfiguredSettings settings;
  return settings;
}

// Namespaces.

CallPtr<bool> createNamespace(const Context& context, const std::wstring& namespaceName) {
  return begun<bool>(context, kCreateNamespace, namespaceName, nullptr, envelopeDecides,
                     envelopeDecidesInOnePass());
}

CallPtr<bool> existNamespace(const Context& context, const std::wstring& namespaceName) {
  return begun<bool>(context, kExistNamespace, namespaceName, nullptr, dataIsTrue,
                     dataIsTrueInOnePass());
}

CallPtr<bool> deleteNamespace(const Context& context, const std::wstring& namespaceName) {
  return begun<bool>(context, kDeleteNamespace, namespaceName, nullptr, envelopeDecides,
                     envelopeDecidesInOnePass());
}

CallPtr<std::vector<std::wstring>> listTables(const Context& context,
                                              const std::wstring& namespaceName) {
  return begun<std::vector<std::wstring>>(
      context, kListTables, namespaceName, nullptr,
      [](const value& answer) {
        std::vector<std::wstring> names;
        if (!answer.has_array_field(kDataMember)) return names;
        for (const value& item : answer.at(kDataMember).as_array()) {
          if (item.is_string()) names.push_back(utils::fromUtf8(item.as_string()));
        }
        return names;
      },
      operation::PassRead<std::vector<std::wstring>>{
          internal::AnswerData::kStrings, nullptr, [](const internal::OnePassAnswer& answer) {
            std::vector<std::wstring> names;
            names.reserve(answer.dataStrings.size());
            for (const std::string& item : answer.dataStrings) {
              names.push_back(utils::fromUtf8(item));
            }
            return names;
          }});
}

// Tables.

CallPtr<bool> createTable(const Context& context, const std::wstring& namespaceName,
                          const std::wstring& tableName) {
  return begun<bool>(context, kCreateTable, namespaceName, &tableName, envelopeDecides,
                     envelopeDecidesInOnePass());
}

CallPtr<bool> existTable(const Context& context, const std::wstring& namespaceName,
                         const std::wstring& tableName) {
  return begun<bool>(context, kExistTable, namespaceName, &tableName, dataIsTrue,
                     dataIsTrueInOnePass());
}

CallPtr<bool> deleteTable(const Context& context, const std::wstring& namespaceName,
                          const std::wstring& tableName) {
  return begun<bool>(context, kDeleteTable, namespaceName, &tableName, envelopeDecides,
                     envelopeDecidesInOnePass());
}

// Row writes.

CallPtr<bool> addRows(const Context& context, const std::wstring& namespaceName,
                      const std::wstring& tableName, const std::vector<ITableRow*>& rows,
                      int schemaVersion) {
  std::vector<value> encoded;
  return begun<bool>(
      context, kAddRows, namespaceName, &tableName, envelopeDecides, envelopeDecidesInOnePass(),
      [&] { return encodeRows(rows, encoded); },
      [&](const std::wstring& ownerId) {
        return Body()
            .add("owner", ownerString(ownerId))
            .add("rows", value::array(std::move(encoded)))
            .add("schemaVersion", value::number(schemaVersion))
            .build();
      });
}

CallPtr<bool> updateRows(const Context& context, const std::wstring& namespaceName,
                         const std::wstring& tableName, const std::vector<ITableRow*>& rows) {
  std::vector<value> encoded;
  return begun<bool>(
      context, kUpdateRows, namespaceName, &tableName, envelopeDecides, envelopeDecidesInOnePass(),
      [&] { return encodeRows(rows, encoded); },
      [&](const std::wstring& ownerId) {
        return Body()
            .add("owner", ownerString(ownerId))
            .add("condition", value::array(std::move(encoded)))
            .build();
      });
}

CallPtr<bool> deleteRows(const Context& context, const std::wstring& namespaceName,
                         const std::wstring& tableName, const std::wstring& partitionKey,
                         const std::vector<std::wstring>& rowKeys) {
  return begun<bool>(
      context, kDeleteRows, namespaceName, &tableName, envelopeDecides, envelopeDecidesInOnePass(),
      nothingToPrepare, [&](const std::wstring& ownerId) {
        return Body()
            .add("owner", ownerString(ownerId))
            .add("rowKeys", stringArray(rowKeys.data(), rowKeys.size(), "row key"))
            .add("partition", internal::sentString(partitionKey, "the partition key"))
            .build();
      });
}

// Row reads.

CallPtr<std::shared_ptr<ITableRow>> getRow(const Context& context,
                                           const std::wstring& namespaceName,
                                           const std::wstring& tableName,
                                           const std::wstring& partitionKey,
                                           const std::wstring& rowKey, const RowFactory& factory) {
  return begun<std::shared_ptr<ITableRow>>(
      context, kGetRow, namespaceName, &tableName,
      [factory](value& answer) -> std::shared_ptr<ITableRow> {
        const web::json::array* rows = answerRows(answer);
        // Only the first row counts, and only when it carries a row key.
        if (rows == nullptr || rows->size() == 0 || !rows->at(0).has_field(kRowKeyMember))
          return nullptr;
        std::shared_ptr<ITableRow> row = makeRow(factory);
        internal::rowFromJson(row.get(), rows->at(0));
        return row;
      },
      [&factory] {
        auto sink = std::make_shared<RowSinkOfGetRow>(factory);
        RowSinkOfGetRow* const row = sink.get();
        return operation::PassRead<std::shared_ptr<ITableRow>>{
            internal::AnswerData::kRows, std::move(sink),
            [row](const internal::OnePassAnswer& answer) { return row->take(answer); }};
      }(),
      nothingToPrepare,
      [&](const std::wstring& ownerId) {
        return Body()
            .add("owner", ownerString(ownerId))
            .add("partition", internal::sentString(partitionKey, "the partition key"))
            .add("rowKeys", stringArray(&rowKey, 1, "row key"))
            .build();
      });
}

CallPtr<Rows> scanRows(const Context& context, const std::wstring& namespaceName,
                       const std::wstring& tableName, IRowScanFilter* filter,
                       const RowFactory& factory) {
  // The page size as sent, which the answer may not pass.
  auto pageSize = std::make_shared<int>(0);
  return begun<Rows>(
      context, kScanRows, namespaceName, &tableName,
      [factory, pageSize](value& answer) { return readPage(answer, factory, *pageSize); },
      pageInOnePass(factory, pageSize),
      [&] {
        if (filter == nullptr) throw std::invalid_argument("scanRows was given no scan filter");
        return true;
      },
      [&](const std::wstring& ownerId) {
        const std::wstring partition = filter->getPartitionKey();
        value conditions = internal::scanFilterToJson(filter);
        const int page = filter->getPageNumber();
        *pageSize = filter->getPageSize();
        return scanBody(ownerId, partition, std::move(conditions), page, *pageSize);
      });
}

ScanPlan planScan(IRowScanFilter& filter) {
  ScanPlan plan;
  plan.partition = filter.getPartitionKey();
  plan.conditions = internal::scanFilterToJson(&filter);
  plan.firstPage = filter.getPageNumber();
  plan.pageSize = filter.getPageSize();
  return plan;
}

CallPtr<Rows> scanPage(const Context& context, const std::wstring& namespaceName,
                       const std::wstring& tableName, const ScanPlan& plan, int page,
                       const RowFactory& factory) {
  return begun<Rows>(
      context, kScanRows, namespaceName, &tableName,
      [factory, pageSize = plan.pageSize](value& answer) {
        return readPage(answer, factory, pageSize);
      },
      pageInOnePass(factory, std::make_shared<int>(plan.pageSize)), nothingToPrepare,
      [&](const std::wstring& ownerId) {
        return scanBody(ownerId, plan.partition, plan.conditions, page, plan.pageSize);
      });
}

bool lastPage(int pageSize, int page, std::size_t rows) {
  return pageSize <= 0 || rows < static_cast<std::size_t>(pageSize) ||
         page == std::numeric_limits<int>::max();
}

CallPtr<std::size_t> refusedWalk(const Context& context, const std::wstring& namespaceName,
                                 const std::wstring& tableName, const std::string& why) {
  // The frame records the refusal as it records any other.
  return begun<std::size_t>(
      context, kScanRows, namespaceName, &tableName,
      [](const value& /*answer*/) { return std::size_t{0}; }, operation::PassRead<std::size_t>(),
      [why]() -> bool { throw std::invalid_argument(why); }, noBody);
}

std::string WalkCheck::stopAt(int page, const Rows& rows, const ServiceAnswer& answer) {
  std::vector<std::wstring> keys;
  keys.reserve(rows.size());
  for (const std::shared_ptr<ITableRow>& row : rows) keys.push_back(row->getRowKey());
  rowsRead_ += static_cast<int64_t>(rows.size());
  if (answer.total) largestTotal_ = std::max(largestTotal_.value_or(0), *answer.total);
  std::string endless;
  if (!keys.empty() && keys == previousKeys_) {
    endless = "page " + std::to_string(page) + " holds the same rows as page " +
              std::to_string(page - 1) + ", as if the service ignored the page number";
  } else if (largestTotal_ && rowsRead_ > *largestTotal_) {
    endless = std::to_string(rowsRead_) + " rows were read, more than the " +
              std::to_string(*largestTotal_) +
              " the service counts in the partition, as if it ignored the page number";
  }
  previousKeys_ = std::move(keys);
  if (endless.empty()) return endless;
  return "scanAllRows stopped at page " + std::to_string(page) + ": " + endless +
         "; the rows of the earlier pages were visited";
}

Result<std::size_t> walkFailed(ErrorCode* callerError, ServiceAnswer answer,
                               const std::string& why) {
  const std::wstring message = utils::fromUtf8(why);
  ErrorCode own;
  ErrorCode& error = callerError != nullptr ? *callerError : own;
  error.Assign(kOperationFailed,
               std::make_shared<HttpError>(L"HttpError", message, kStandardExceptionCode, 0));
  LogSourceAtLevel(
      LogLevel::Error, __FILE__, __LINE__, "kora::HttpClient::TableStore::scanAllRows",
      L"[END_API_IMPLEMENTATION][A generic exception caught] message[" + message + L"]", kLogTag);
  answer.outcome = CallOutcome::Unknown;
  return Result<std::size_t>(CallOutcome::Unknown, std::move(answer), error, message);
}

Result<std::size_t> scanAllRows(const Context& context, const std::wstring& namespaceName,
                                const std::wstring& tableName, IRowScanFilter* filter,
                                const RowFactory& factory, const RowVisitor& visit,
                                const SyncDriver& drive) {
  if (filter == nullptr || !visit) {
    return refusedWalk(context, namespaceName, tableName,
                       filter == nullptr ? "scanAllRows was given no scan filter"
                                         : "scanAllRows was given no row visitor")
        ->result();
  }
  PageNumberKept kept(*filter);
  const int pageSize = filter->getPageSize();
  std::size_t visited = 0;
  WalkCheck check;
  for (int page = kept.first();; ++page) {
    filter->setPageNumber(page);
    // The caller's ErrorCode goes to the first page's call, so that an error it already
    // holds is reported once; a later page's failure is copied into it.
    Context pageContext = context;
    if (page != kept.first()) pageContext.error = nullptr;
    const CallPtr<Rows> call = scanRows(pageContext, namespaceName, tableName, filter, factory);
    if (!call->ended()) drive(*call);
    Result<Rows> rows = call->result();
    if (!rows.ok()) {
      if (context.error != nullptr && pageContext.error == nullptr &&
          call->error().GetValue() != kNoError) {
        context.error->Assign(call->error().GetValue(), call->error().GetCategory());
      }
      return Result<std::size_t>(rows.outcome(), rows.answer(), rows.error(), rows.message());
    }
    const Rows& found = rows.value();
    // Before the page's rows are visited.
    const std::string endless = check.stopAt(page, found, rows.answer());
    if (!endless.empty()) return walkFailed(context.error, rows.answer(), endless);
    for (const std::shared_ptr<ITableRow>& row : found) {
      ++visited;
      if (!visit(row)) return Result<std::size_t>(visited, rows.answer(), rows.error());
    }
    if (lastPage(pageSize, page, found.size())) {
      return Result<std::size_t>(visited, rows.answer(), rows.error());
    }
  }
}

}  // namespace operation

// The free functions: an operation's call on the seam, its answer told when asked for.

namespace {

operation::Context seamContext(ErrorCode& error) {
  return operation::Context{operation::configured(), &error};
}

template <class T>
T onSeam(const operation::CallPtr<T>& call, ServiceAnswer* answer) {
  if (!call->ended()) operation::runOnSeam(*call);
  if (answer != nullptr) *answer = call->answer();
  return call->seamValue();
}

}  // namespace

bool createNamespace(const std::wstring& namespaceName, ErrorCode& error) {
  return onSeam(operation::createNamespace(seamContext(error), namespaceName), nullptr);
}

bool createNamespace(const std::wstring& namespaceName, ErrorCode& error, ServiceAnswer& answer) {
  return onSeam(operation::createNamespace(seamContext(error), namespaceName), &answer);
}

bool existNamespace(const std::wstring& namespaceName, ErrorCode& error) {
  return onSeam(operation::existNamespace(seamContext(error), namespaceName), nullptr);
}

bool existNamespace(const std::wstring& namespaceName, ErrorCode& error, ServiceAnswer& answer) {
  return onSeam(operation::existNamespace(seamContext(error), namespaceName), &answer);
}

bool deleteNamespace(const std::wstring& namespaceName, ErrorCode& error) {
  return onSeam(operation::deleteNamespace(seamContext(error), namespaceName), nullptr);
}

bool deleteNamespace(const std::wstring& namespaceName, ErrorCode& error, ServiceAnswer& answer) {
  return onSeam(operation::deleteNamespace(seamContext(error), namespaceName), &answer);
}

std::vector<std::wstring> listTables(const std::wstring& namespaceName, ErrorCode& error) {
  return onSeam(operation::listTables(seamContext(error), namespaceName), nullptr);
}

std::vector<std::wstring> listTables(const std::wstring& namespaceName, ErrorCode& error,
                                     ServiceAnswer& answer) {
  return onSeam(operation::listTables(seamContext(error), namespaceName), &answer);
}

bool createTable(const std::wstring& namespaceName, const std::wstring& tableName,
                 ErrorCode& error) {
  return onSeam(operation::createTable(seamContext(error), namespaceName, tableName), nullptr);
}

bool createTable(const std::wstring& namespaceName, const std::wstring& tableName, ErrorCode& error,
                 ServiceAnswer& answer) {
  return onSeam(operation::createTable(seamContext(error), namespaceName, tableName), &answer);
}

bool existTable(const std::wstring& namespaceName, const std::wstring& tableName,
                ErrorCode& error) {
  return onSeam(operation::existTable(seamContext(error), namespaceName, tableName), nullptr);
}

bool existTable(const std::wstring& namespaceName, const std::wstring& tableName, ErrorCode& error,
                ServiceAnswer& answer) {
  return onSeam(operation::existTable(seamContext(error), namespaceName, tableName), &answer);
}

bool deleteTable(const std::wstring& namespaceName, const std::wstring& tableName,
                 ErrorCode& error) {
  return onSeam(operation::deleteTable(seamContext(error), namespaceName, tableName), nullptr);
}

bool deleteTable(const std::wstring& namespaceName, const std::wstring& tableName, ErrorCode& error,
                 ServiceAnswer& answer) {
  return onSeam(operation::deleteTable(seamContext(error), namespaceName, tableName), &answer);
}

bool addRows(const std::wstring& namespaceName, const std::wstring& tableName,
             const std::vector<ITableRow*>& rows, int schemaVersion, ErrorCode& error) {
  return onSeam(
      operation::addRows(seamContext(error), namespaceName, tableName, rows, schemaVersion),
      nullptr);
}

bool addRows(const std::wstring& namespaceName, const std::wstring& tableName,
             const std::vector<ITableRow*>& rows, int schemaVersion, ErrorCode& error,
             ServiceAnswer& answer) {
  return onSeam(
      operation::addRows(seamContext(error), namespaceName, tableName, rows, schemaVersion),
      &answer);
}

bool updateRows(const std::wstring& namespaceName, const std::wstring& tableName,
                const std::vector<ITableRow*>& rows, ErrorCode& error) {
  return onSeam(operation::updateRows(seamContext(error), namespaceName, tableName, rows), nullptr);
}

bool updateRows(const std::wstring& namespaceName, const std::wstring& tableName,
                const std::vector<ITableRow*>& rows, ErrorCode& error, ServiceAnswer& answer) {
  return onSeam(operation::updateRows(seamContext(error), namespaceName, tableName, rows), &answer);
}

bool deleteRows(const std::wstring& namespaceName, const std::wstring& tableName,
                const std::wstring& partitionKey, const std::vector<std::wstring>& rowKeys,
                ErrorCode& error) {
  return onSeam(
      operation::deleteRows(seamContext(error), namespaceName, tableName, partitionKey, rowKeys),
      nullptr);
}

bool deleteRows(const std::wstring& namespaceName, const std::wstring& tableName,
                const std::wstring& partitionKey, const std::vector<std::wstring>& rowKeys,
                ErrorCode& error, ServiceAnswer& answer) {
  return onSeam(
      operation::deleteRows(seamContext(error), namespaceName, tableName, partitionKey, rowKeys),
      &answer);
}

std::shared_ptr<ITableRow> getRow(const std::wstring& namespaceName, const std::wstring& tableName,
                                  const std::wstring& partitionKey, const std::wstring& rowKey,
                                  const RowFactory& factory, ErrorCode& error) {
  return onSeam(operation::getRow(seamContext(error), namespaceName, tableName, partitionKey,
                                  rowKey, factory),
                nullptr);
}

std::shared_ptr<ITableRow> getRow(const std::wstring& namespaceName, const std::wstring& tableName,
                                  const std::wstring& partitionKey, const std::wstring& rowKey,
                                  const RowFactory& factory, ErrorCode& error,
                                  ServiceAnswer& answer) {
  return onSeam(operation::getRow(seamContext(error), namespaceName, tableName, partitionKey,
                                  rowKey, factory),
                &answer);
}

std::vector<std::shared_ptr<ITableRow>> scanRows(const std::wstring& namespaceName,
                                                 const std::wstring& tableName,
                                                 IRowScanFilter* filter, const RowFactory& factory,
                                                 ErrorCode& error) {
  return onSeam(operation::scanRows(seamContext(error), namespaceName, tableName, filter, factory),
                nullptr);
}

std::vector<std::shared_ptr<ITableRow>> scanRows(const std::wstring& namespaceName,
                                                 const std::wstring& tableName,
                                                 IRowScanFilter* filter, const RowFactory& factory,
                                                 ErrorCode& error, ServiceAnswer& answer) {
  return onSeam(operation::scanRows(seamContext(error), namespaceName, tableName, filter, factory),
                &answer);
}

bool scanAllRows(const std::wstring& namespaceName, const std::wstring& tableName,
                 IRowScanFilter* filter, const RowFactory& factory, const RowVisitor& visit,
                 ErrorCode& error) {
  return operation::scanAllRows(seamContext(error), namespaceName, tableName, filter, factory,
                                visit, operation::runOnSeam)
      .ok();
}

bool scanAllRows(const std::wstring& namespaceName, const std::wstring& tableName,
                 IRowScanFilter* filter, const RowFactory& factory, const RowVisitor& visit,
                 ErrorCode& error, ServiceAnswer& answer) {
  const Result<std::size_t> walked = operation::scanAllRows(
      seamContext(error), namespaceName, tableName, filter, factory, visit, operation::runOnSeam);
  answer = walked.answer();
  return walked.ok();
}

}  // namespace TableStore
}  // namespace HttpClient

// The free operations as a typed table's service: the seam's calls and their Results.

namespace {

template <class R, class T>
HttpClient::TableStore::Result<R> resultOnSeam(
    const HttpClient::TableStore::operation::CallPtr<T>& call) {
  if (!call->ended()) HttpClient::TableStore::operation::runOnSeam(*call);
  return HttpClient::TableStore::operation::resultAs<R>(*call);
}

HttpClient::TableStore::operation::Context typedContext() {
  return HttpClient::TableStore::operation::Context{HttpClient::TableStore::operation::configured(),
                                                    nullptr};
}

}  // namespace

HttpClient::TableStore::Result<void> TableStoreCalls::addRows(const std::wstring& namespaceName,
                                                              const std::wstring& tableName,
                                                              const std::vector<ITableRow*>& rows,
                                                              int schemaVersion) const {
  return resultOnSeam<void>(HttpClient::TableStore::operation::addRows(
      typedContext(), namespaceName, tableName, rows, schemaVersion));
}

HttpClient::TableStore::Result<void> TableStoreCalls::updateRows(
    const std::wstring& namespaceName, const std::wstring& tableName,
    const std::vector<ITableRow*>& rows) const {
  return resultOnSeam<void>(HttpClient::TableStore::operation::updateRows(
      typedContext(), namespaceName, tableName, rows));
}

HttpClient::TableStore::Result<std::shared_ptr<ITableRow>> TableStoreCalls::getRow(
    const std::wstring& namespaceName, const std::wstring& tableName,
    const std::wstring& partitionKey, const std::wstring& rowKey,
    const HttpClient::TableStore::RowFactory& factory) const {
  return resultOnSeam<std::shared_ptr<ITableRow>>(HttpClient::TableStore::operation::getRow(
      typedContext(), namespaceName, tableName, partitionKey, rowKey, factory));
}

HttpClient::TableStore::Result<std::vector<std::shared_ptr<ITableRow>>> TableStoreCalls::scanRows(
    const std::wstring& namespaceName, const std::wstring& tableName, IRowScanFilter* filter,
    const HttpClient::TableStore::RowFactory& factory) const {
  return resultOnSeam<std::vector<std::shared_ptr<ITableRow>>>(
      HttpClient::TableStore::operation::scanRows(typedContext(), namespaceName, tableName, filter,
                                                  factory));
}

HttpClient::TableStore::Result<std::size_t> TableStoreCalls::scanAllRows(
    const std::wstring& namespaceName, const std::wstring& tableName, IRowScanFilter* filter,
    const HttpClient::TableStore::RowFactory& factory,
    const HttpClient::TableStore::RowVisitor& visit) const {
  return HttpClient::TableStore::operation::scanAllRows(
      typedContext(), namespaceName, tableName, filter, factory, visit,
      HttpClient::TableStore::operation::runOnSeam);
}

namespace HttpClient {
namespace TableStore {

// The short overloads: the same call with a local ErrorCode that is then discarded.

bool createNamespace(const std::wstring& namespaceName) {
  ErrorCode error;
  return createNamespace(namespaceName, error);
}

bool existNamespace(const std::wstring& namespaceName) {
  ErrorCode error;
  return existNamespace(namespaceName, error);
}

bool deleteNamespace(const std::wstring& namespaceName) {
  ErrorCode error;
  return deleteNamespace(namespaceName, error);
}

std::vector<std::wstring> listTables(const std::wstring& namespaceName) {
  ErrorCode error;
  return listTables(namespaceName, error);
}

bool createTable(const std::wstring& namespaceName, const std::wstring& tableName) {
  ErrorCode error;
  return createTable(namespaceName, tableName, error);
}

bool existTable(const std::wstring& namespaceName, const std::wstring& tableName) {
  ErrorCode error;
  return existTable(namespaceName, tableName, error);
}

bool deleteTable(const std::wstring& namespaceName, const std::wstring& tableName) {
  ErrorCode error;
  return deleteTable(namespaceName, tableName, error);
}

bool addRows(const std::wstring& namespaceName, const std::wstring& tableName,
             const std::vector<ITableRow*>& rows, int schemaVersion) {
  ErrorCode error;
  return addRows(namespaceName, tableName, rows, schemaVersion, error);
}

bool updateRows(const std::wstring& namespaceName, const std::wstring& tableName,
                const std::vector<ITableRow*>& rows) {
  ErrorCode error;
  return updateRows(namespaceName, tableName, rows, error);
}

bool deleteRows(const std::wstring& namespaceName, const std::wstring& tableName,
                const std::wstring& partitionKey, const std::vector<std::wstring>& rowKeys) {
  ErrorCode error;
  return deleteRows(namespaceName, tableName, partitionKey, rowKeys, error);
}

std::shared_ptr<ITableRow> getRow(const std::wstring& namespaceName, const std::wstring& tableName,
                                  const std::wstring& partitionKey, const std::wstring& rowKey,
                                  const RowFactory& factory) {
  ErrorCode error;
  return getRow(namespaceName, tableName, partitionKey, rowKey, factory, error);
}

std::vector<std::shared_ptr<ITableRow>> scanRows(const std::wstring& namespaceName,
                                                 const std::wstring& tableName,
                                                 IRowScanFilter* filter,
                                                 const RowFactory& factory) {
  ErrorCode error;
  return scanRows(namespaceName, tableName, filter, factory, error);
}

bool scanAllRows(const std::wstring& namespaceName, const std::wstring& tableName,
                 IRowScanFilter* filter, const RowFactory& factory, const RowVisitor& visit) {
  ErrorCode error;
  return scanAllRows(namespaceName, tableName, filter, factory, visit, error);
}

}  // namespace TableStore
}  // namespace HttpClient
}  // namespace kora
