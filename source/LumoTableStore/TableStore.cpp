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

#include "FilterJson.h"
#include "Operations.h"
#include "RetryDecision.h"
#include "RetryPolicy.h"
#include "RowJson.h"
#include "kora/Application.h"
#include "kora/ConfigManager.h"
#include "kora/InlineContinuations.h"
#include "kora/KoraWebService.h"
#include "kora/LogManager.h"
#include "kora/StringUtils.h"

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

// What distinguishes one operation's request from another's.
struct Route {
  const char* name;                 // the operation's name, as logged
  const utility::string_t& method;  // the dependency's method constant
  std::wstring urlTemplate;
  std::wstring namespacePlaceholder;
  std::wstring tablePlaceholder;  // empty for the namespace operations
  OwnerIn owner;
  OwnerFetched ownerFetched;
  Access access;
  Total total;
};

using methods = web::http::methods;

// clang-format off
const Route kCreateNamespace{"createNamespace", methods::POST, L"/thirdtable/namespace/{name}",
    L"{name}", L"", OwnerIn::kQuery, OwnerFetched::kAfterUrl, Access::kWrite, Total::kIgnored};
const Route kExistNamespace{"existNamespace", methods::GET, L"/thirdtable/namespace/{name}/exist",
    L"{name}", L"", OwnerIn::kNowhere, OwnerFetched::kAfterUrl, Access::kRead, Total::kIgnored};
const Route kDeleteNamespace{"deleteNamespace", methods::DEL, L"/thirdtable/namespace/{name}",
    L"{name}", L"", OwnerIn::kQuery, OwnerFetched::kAfterUrl, Access::kWrite, Total::kIgnored};
const Route kListTables{"listTables", methods::GET, L"/thirdtable/namespace/{name}/tables",
    L"{name}", L"", OwnerIn::kQuery, OwnerFetched::kAfterUrl, Access::kRead, Total::kIgnored};
const Route kCreateTable{"createTable", methods::POST, L"/thirdtable/table/{namespace}/{name}",
    L"{namespace}", L"{name}", OwnerIn::kQuery, OwnerFetched::kAfterUrl, Access::kWrite,
    Total::kIgnored};
const Route kExistTable{"existTable", methods::GET,
    L"/thirdtable/namespace/{name}/table/{tableName}", L"{name}", L"{tableName}",
    OwnerIn::kNowhere, OwnerFetched::kAfterUrl, Access::kRead, Total::kIgnored};
const Route kDeleteTable{"deleteTable", methods::DEL, L"/thirdtable/table/{namespace}/{name}",
    L"{namespace}", L"{name}", OwnerIn::kQuery, OwnerFetched::kAfterUrl, Access::kWrite,
    Total::kIgnored};
const Route kAddRows{"addRows", methods::POST, L"/thirdtable/table/{namespace}/{name}/row/batch",
    L"{namespace}", L"{name}", OwnerIn::kBody, OwnerFetched::kBeforeClient, Access::kWrite,
    Total::kIgnored};
const Route kUpdateRows{"updateRows", methods::PUT,
    L"/thirdtable/table/{namespace}/{name}/data/batch", L"{namespace}", L"{name}",
    OwnerIn::kQueryAndBody, OwnerFetched::kAfterUrl, Access::kWrite, Total::kIgnored};
const Route kDeleteRows{"deleteRows", methods::DEL, L"/thirdtable/table/{namespace}/{name}/row",
    L"{namespace}", L"{name}", OwnerIn::kBody, OwnerFetched::kBeforeClient, Access::kWrite,
    Total::kIgnored};
const Route kGetRow{"getRow", methods::POST, L"/thirdtable/table/{namespace}/{name}/rowkeys",
    L"{namespace}", L"{name}", OwnerIn::kBody, OwnerFetched::kAfterUrl, Access::kRead,
    Total::kIgnored};
const Route kScanRows{"scanRows", methods::POST, L"/thirdtable/table/{namespace}/{name}/data",
    L"{namespace}", L"{name}", OwnerIn::kBody, OwnerFetched::kAfterUrl, Access::kRead,
    Total::kReported};
// clang-format on

// The operation as the status line and the retry lines name it: "TableStore::getRow".
std::wstring logName(const Route& route) { return L"TableStore::" + utils::fromUtf8(route.name); }

std::string qualifiedName(const Route& route) {
  return std::string("kora::HttpClient::TableStore::") + route.name;
}

// The value as one percent-encoded URI path segment or query value: every byte of its
// UTF-8 form outside the unreserved characters becomes %XX.
std::wstring encodeSegment(const std::wstring& text) {
  return utils::fromUtf8(web::uri::encode_data_string(utils::toUtf8(text)));
}

// An empty, "." or ".." segment would make servers and proxies address another path.
void requireAddressable(const std::wstring& name, const char* what) {
  if (name.empty() || name == L"." || name == L"..") {
    throw std::invalid_argument(std::string("the ") + what + " name \"" + utils::toUtf8(name) +
                                "\" cannot be sent: it must not be empty, \".\" or \"..\"");
  }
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

// The answer's body as JSON, read on this thread (the dependency would hand the extraction
// to its pool and park this thread until a pool thread is free).
value extractJson(const web::http::http_response& response) {
  InlineContinuations onThisThread;
  return response.extract_json(false).get();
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

// Notes the envelope of an answer whose status is not 200 when its body is JSON. A body
// that is not (an error page of a proxy, say) is not an error of the call: nothing of it
// is noted, logged or recorded.
void noteRefusal(const Route& route, const web::http::http_response& response,
                 ServiceAnswer& answer) {
  try {
    noteEnvelope(route, extractJson(response), answer);
  } catch (...) {
  }
}

void recordException(const Route& route, ErrorCode& error, const std::wstring& message, int code,
                     int line, const std::wstring& logMessage) {
  error.Assign(kOperationFailed, std::make_shared<HttpError>(L"HttpError", message, code, 0));
  ILogManager::Get()->LogSourceEntry(LogLevel::Error, __FILE__, line, qualifiedName(route),
                                     logMessage, kLogTag);
}

// The answer's Retry-After, when it has a valid one.
std::optional<std::chrono::milliseconds> retryAfterOf(const web::http::http_response& response) {
  const web::http::http_headers& headers = response.headers();
  const auto found = headers.find(web::http::header_names::retry_after);
  if (found == headers.end()) return std::nullopt;
  return internal::parseRetryAfter(found->second, std::chrono::system_clock::now());
}

// The attempts of one call: how many were made, and what comes after each
// (RetryDecision.h), with the time the call has taken and a freshly drawn backoff.
class Attempts {
 public:
  using Clock = std::chrono::steady_clock;

  explicit Attempts(const RetryPolicy& policy) : policy_(policy), started_(Clock::now()) {}

  int made() const { return made_; }
  void begin() { ++made_; }
  int allowed() const { return policy_.maxAttempts; }

  internal::RetryDecision decide(const internal::AttemptReport& report) const {
    internal::CallProgress progress;
    progress.attemptsMade = made_;
    progress.elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started_);
    if (made_ < policy_.maxAttempts) progress.backoff = internal::jitteredBackoff(policy_, made_);
    return internal::decideRetry(report, policy_, progress);
  }

 private:
  const RetryPolicy policy_;
  const Clock::time_point started_;
  int made_ = 0;
};

// Logs a failed attempt that is followed by another, and waits.
void retryAfterWaiting(const Route& route, const Attempts& attempts, const std::wstring& what,
                       std::chrono::milliseconds wait) {
  ILogManager::Get()->LogEntry(
      LogLevel::Warning, logName(route) + L" - attempt " + utils::toWstring(attempts.made()) +
                             L" of " + utils::toWstring(attempts.allowed()) + L" " + what +
                             L"; retrying in " + utils::fromUtf8(std::to_string(wait.count())) +
                             L" ms");
  std::this_thread::sleep_for(wait);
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

  void beginAttempt(const web::http::http_request& request) {
    if (listener_ == nullptr) return;
    attemptStarted_ = Clock::now();
    bytesSent_ = static_cast<std::size_t>(request.headers().content_length());
  }

  // After an attempt that got an answer (`response`) or none (`failure`).
  void endAttempt(int attempt, const web::http::http_response* response,
                  const std::optional<int64_t>& code, bool retried, const char* failure,
                  CallOutcome outcome) {
    if (listener_ == nullptr) return;
    AttemptRecord record;
    record.operation = call_.operation;
    record.namespaceName = call_.namespaceName;
    record.tableName = call_.tableName;
    record.attempt = attempt;
    record.httpStatus = response != nullptr ? response->status_code() : 0;
    record.code = code;
    record.duration =
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - attemptStarted_);
    record.bytesSent = bytesSent_;
    record.bytesReceived = response != nullptr ? bodyBytes(*response) : 0;
    record.retried = retried;
    if (failure != nullptr) record.failure = failure;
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

  void endCall(bool succeeded, CallOutcome outcome) {
    if (listener_ == nullptr) return;
    call_.succeeded = succeeded;
    call_.outcome = outcome;
    call_.duration = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - started_);
    try {
      listener_->onCall(call_);
    } catch (...) {
    }
  }

 private:
  static std::size_t bodyBytes(const web::http::http_response& response) {
    const concurrency::streams::istream body = response.body();
    if (body && body.streambuf().has_size()) {
      return static_cast<std::size_t>(body.streambuf().size());
    }
    return static_cast<std::size_t>(response.headers().content_length());
  }

  CallListener* const listener_;
  const Clock::time_point started_;
  Clock::time_point attemptStarted_;
  std::size_t bytesSent_ = 0;
  CallRecord call_;
};

// The message of a transport failure that ends a call: a request sent whole whose answer did
// not come (a time-out, say) may have been carried out, and the message says so.
std::string finalFailureMessage(const KoraWebService::TransportError& failure) {
  std::string message = failure.what();
  if (failure.requestSentWhole() && message.find("outcome is unknown") == std::string::npos) {
    message += "; the request was sent whole and its outcome is unknown";
  }
  return message;
}

// Runs one operation. `prepare` checks and encodes what the caller handed in before any
// host service is asked; false ends the call quietly with the failure result.
// `buildBody(ownerId)` gives the request body (JSON null for none). `read(answer)` gives
// the result of an answer whose envelope was accepted. Every failure gives Result().
// `answer`, when not null, is reset first and then told what the service answered.
// `settings` give the transport client, the owner id, the retry policy and the listener.
//
// The request is made once and sent as often as the retry decision allows
// (RetryDecision.h): a failed attempt that is followed by another leaves one log line and
// nothing else; the last attempt is judged, logged and recorded as a call of one attempt
// always was. The call's outcome is that of its last attempt; NotSent until a request is
// handed to the transport, Unknown when an exception leaves it without a readable answer.
template <typename Result, typename Prepare, typename BuildBody, typename Read>
Result run(const operation::CallSettings& settings, const Route& route,
           const std::wstring& namespaceName, const std::wstring* tableName, ErrorCode& error,
           ServiceAnswer* answer, Prepare prepare, BuildBody buildBody, Read read) {
  if (answer != nullptr) *answer = ServiceAnswer();
  CallObserver observer(settings.listener(), route, namespaceName, tableName);
  bool accepted = false;
  CallOutcome outcome = CallOutcome::NotSent;
  Result result = Result();
  try {
    const int64_t incoming = error.GetValue();
    if (incoming != kNoError && incoming != kNoErrorBase) {
      ILogManager::Get()->LogSourceEntry(
          LogLevel::Warning, __FILE__, __LINE__, qualifiedName(route),
          L"传入的ErrorCode，已有错误存在:" + error.GetErrorMessage(), kLogTag);
    }
    if (!prepare()) {
      observer.endCall(false, outcome);
      return Result();
    }
    requireAddressable(namespaceName, "namespace");
    if (tableName != nullptr) requireAddressable(*tableName, "table");

    std::wstring ownerId;
    const bool sendsOwner = route.owner != OwnerIn::kNowhere;
    if (sendsOwner && route.ownerFetched == OwnerFetched::kBeforeClient) {
      ownerId = settings.ownerId();
    }

    const std::shared_ptr<web::http::client::http_client> client = settings.transport();

    std::wstring url = route.urlTemplate;
    utils::strReplace(url, route.namespacePlaceholder, encodeSegment(namespaceName));
    if (tableName != nullptr)
      utils::strReplace(url, route.tablePlaceholder, encodeSegment(*tableName));
    if (sendsOwner && route.ownerFetched == OwnerFetched::kAfterUrl) ownerId = settings.ownerId();
    if (route.owner == OwnerIn::kQuery || route.owner == OwnerIn::kQueryAndBody) {
      url += L"?owner=";
      url += encodeSegment(ownerId);
    }

    std::shared_ptr<web::http::http_request> request;
    {
      const value body = buildBody(ownerId);
      request = KoraWebService::CreateRequest(utils::fromUtf8(route.method), url, body);
    }
    if (route.access == Access::kRead) KoraWebService::MarkSafeToRepeat(*request);

    Attempts attempts(settings.retryPolicy());
    for (;;) {
      attempts.begin();
      if (answer != nullptr) {
        // Only the last attempt's answer is told.
        *answer = ServiceAnswer();
        answer->attempts = attempts.made();
      }
      observer.beginAttempt(*request);
      // From here on, an exception leaves the call without a readable answer.
      outcome = CallOutcome::Unknown;
      internal::AttemptReport report;
      report.access = route.access;
      // Not const: a read step may release the parts of the answer it has taken over.
      value envelope;
      // What the envelope of an answer other than 200 says.
      ServiceAnswer refusal;
      std::optional<web::http::http_response> received;
      std::optional<KoraWebService::TransportError> failure;
      std::exception_ptr unreadable;
      try {
        received = KoraWebService::ExecuteRequest(*client, request, error);
        report.status = received->status_code();
        report.retryAfter = retryAfterOf(*received);
        if (report.status != kStatusOk) {
          noteRefusal(route, *received, refusal);
          report.code = refusal.code;
        } else {
          try {
            envelope = extractJson(*received);
            report.code = int64Member(envelope, kCodeMember);
          } catch (const KoraWebService::TransportError&) {
            throw;
          } catch (...) {
            unreadable = std::current_exception();
          }
        }
      } catch (const KoraWebService::TransportError& caught) {
        // No answer, or one whose body broke off.
        failure = caught;
        report.status = 0;
        report.code.reset();
        report.sentWhole = caught.requestSentWhole();
      }
      const web::http::http_response* response = received ? &*received : nullptr;
      const internal::RetryDecision decision = attempts.decide(report);
      outcome = decision.outcome;
      if (decision.step == internal::Step::kRetry) {
        observer.endAttempt(attempts.made(), response, report.code, true,
                            failure ? failure->what() : nullptr, outcome);
        retryAfterWaiting(
            route, attempts,
            failure
                ? L"failed (" + utils::toWstringTrimTrailingCarriageReturn(failure->what()) + L")"
                : L"answered code:" + utils::toWstring(report.status),
            decision.wait);
        continue;
      }
      if (failure) {
        observer.endAttempt(attempts.made(), response, std::nullopt, false, failure->what(),
                            outcome);
        throw KoraWebService::TransportError(failure->error_code(), finalFailureMessage(*failure),
                                             failure->requestSentWhole());
      }
      if (answer != nullptr) {
        answer->httpStatus = report.status;
        answer->retryAfter = report.retryAfter;
      }
      if (report.status != kStatusOk) {
        ILogManager::Get()->LogEntry(
            LogLevel::Error, logName(route) + L" - code:" + utils::toWstring(report.status));
        if (decision.reason == internal::StopReason::kMayBeCarriedOut) {
          ILogManager::Get()->LogEntry(LogLevel::Warning,
                                       logName(route) + L" - not retried: a write answered code:" +
                                           utils::toWstring(report.status) +
                                           L" may have been carried out");
        }
        if (answer != nullptr) {
          answer->code = refusal.code;
          answer->message = std::move(refusal.message);
          answer->total = refusal.total;
        }
        observer.endAttempt(attempts.made(), response, report.code, false, nullptr, outcome);
        break;
      }
      observer.endAttempt(attempts.made(), response, report.code, false, nullptr, outcome);
      if (unreadable) std::rethrow_exception(unreadable);
      if (answer != nullptr) noteEnvelope(route, envelope, *answer);
      if (outcome == CallOutcome::Done) {
        // Done once the result is read.
        outcome = CallOutcome::Unknown;
        result = read(envelope);
        outcome = CallOutcome::Done;
        accepted = true;
      }
      break;
    }
  } catch (const std::exception& failure) {
    const std::wstring message = utils::toWstringTrimTrailingCarriageReturn(failure.what());
    recordException(
        route, error, message, kStandardExceptionCode, __LINE__,
        L"[END_API_IMPLEMENTATION][A generic exception caught] message[" + message + L"]");
  } catch (...) {
    recordException(route, error, L"unknown exception", kUnknownExceptionCode, __LINE__,
                    L"[END_API_IMPLEMENTATION]unknown exception occurred");
  }
  if (answer != nullptr) answer->outcome = outcome;
  observer.endCall(accepted, outcome);
  return result;
}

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
    encoded.push_back(internal::rowToJson(row));
  }
  return true;
}

value stringArray(const std::vector<std::wstring>& texts) {
  std::vector<value> items;
  items.reserve(texts.size());
  for (const std::wstring& text : texts) items.push_back(value::string(utils::toUtf8(text)));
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
const web::json::array* answerRows(const value& answer) {
  const value& data = answer.at(kDataMember);
  if (!data.is_object() || !data.has_array_field(kRowsMember)) return nullptr;
  return &data.at(kRowsMember).as_array();
}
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
  Body& add(const char* name, value member) {
    members_.emplace_back(name, std::move(member));
    return *this;
  }
  // The object, with its members in ascending name order.
  value build() { return value::object(std::move(members_), false); }

 private:
  Members members_;
};

// What the free functions take from the host: asked afresh on every call.
class ConfiguredSettings final : public operation::CallSettings {
 public:
  std::shared_ptr<web::http::client::http_client> transport() const override {
    return KoraWebService::CreateClient(
        LumoConfigManager::Get()->GetConfigValue(kServiceAddressKey));
  }
  std::wstring ownerId() const override { return fetchOwnerId(); }
  RetryPolicy retryPolicy() const override { return internal::configuredRetryPolicy(); }
  CallListener* listener() const override { return nullptr; }
};

}  // namespace

// The operations: what each of the twelve adds to the frame.
namespace operation {

const CallSettings& configured() {
  static const ConfiguredSettings settings;
  return settings;
}

// Namespaces.

bool createNamespace(const CallSettings& settings, const std::wstring& namespaceName,
                     ErrorCode& error, ServiceAnswer* answer) {
  return run<bool>(settings, kCreateNamespace, namespaceName, nullptr, error, answer,
                   nothingToPrepare, noBody, envelopeDecides);
}

bool existNamespace(const CallSettings& settings, const std::wstring& namespaceName,
                    ErrorCode& error, ServiceAnswer* answer) {
  return run<bool>(settings, kExistNamespace, namespaceName, nullptr, error, answer,
                   nothingToPrepare, noBody, dataIsTrue);
}

bool deleteNamespace(const CallSettings& settings, const std::wstring& namespaceName,
                     ErrorCode& error, ServiceAnswer* answer) {
  return run<bool>(settings, kDeleteNamespace, namespaceName, nullptr, error, answer,
                   nothingToPrepare, noBody, envelopeDecides);
}

std::vector<std::wstring> listTables(const CallSettings& settings,
                                     const std::wstring& namespaceName, ErrorCode& error,
                                     ServiceAnswer* answer) {
  return run<std::vector<std::wstring>>(
      settings, kListTables, namespaceName, nullptr, error, answer, nothingToPrepare, noBody,
      [](const value& answer) {
        std::vector<std::wstring> names;
        if (!answer.has_array_field(kDataMember)) return names;
        for (const value& item : answer.at(kDataMember).as_array()) {
          if (item.is_string()) names.push_back(utils::fromUtf8(item.as_string()));
        }
        return names;
      });
}

// Tables.

bool createTable(const CallSettings& settings, const std::wstring& namespaceName,
                 const std::wstring& tableName, ErrorCode& error, ServiceAnswer* answer) {
  return run<bool>(settings, kCreateTable, namespaceName, &tableName, error, answer,
                   nothingToPrepare, noBody, envelopeDecides);
}

bool existTable(const CallSettings& settings, const std::wstring& namespaceName,
                const std::wstring& tableName, ErrorCode& error, ServiceAnswer* answer) {
  return run<bool>(settings, kExistTable, namespaceName, &tableName, error, answer,
                   nothingToPrepare, noBody, dataIsTrue);
}

bool deleteTable(const CallSettings& settings, const std::wstring& namespaceName,
                 const std::wstring& tableName, ErrorCode& error, ServiceAnswer* answer) {
  return run<bool>(settings, kDeleteTable, namespaceName, &tableName, error, answer,
                   nothingToPrepare, noBody, envelopeDecides);
}

// Row writes.

bool addRows(const CallSettings& settings, const std::wstring& namespaceName,
             const std::wstring& tableName, const std::vector<ITableRow*>& rows, int schemaVersion,
             ErrorCode& error, ServiceAnswer* answer) {
  std::vector<value> encoded;
  return run<bool>(
      settings, kAddRows, namespaceName, &tableName, error, answer,
      [&] { return encodeRows(rows, encoded); },
      [&](const std::wstring& ownerId) {
        return Body()
            .add("owner", ownerString(ownerId))
            .add("rows", value::array(std::move(encoded)))
            .add("schemaVersion", value::number(schemaVersion))
            .build();
      },
      envelopeDecides);
}

bool updateRows(const CallSettings& settings, const std::wstring& namespaceName,
                const std::wstring& tableName, const std::vector<ITableRow*>& rows,
                ErrorCode& error, ServiceAnswer* answer) {
  std::vector<value> encoded;
  return run<bool>(
      settings, kUpdateRows, namespaceName, &tableName, error, answer,
      [&] { return encodeRows(rows, encoded); },
      [&](const std::wstring& ownerId) {
        return Body()
            .add("owner", ownerString(ownerId))
            .add("condition", value::array(std::move(encoded)))
            .build();
      },
      envelopeDecides);
}

bool deleteRows(const CallSettings& settings, const std::wstring& namespaceName,
                const std::wstring& tableName, const std::wstring& partitionKey,
                const std::vector<std::wstring>& rowKeys, ErrorCode& error, ServiceAnswer* answer) {
  return run<bool>(
      settings, kDeleteRows, namespaceName, &tableName, error, answer, nothingToPrepare,
      [&](const std::wstring& ownerId) {
        return Body()
            .add("owner", ownerString(ownerId))
            .add("rowKeys", stringArray(rowKeys))
            .add("partition", value::string(utils::toUtf8(partitionKey)))
            .build();
      },
      envelopeDecides);
}

// Row reads.

std::shared_ptr<ITableRow> getRow(const CallSettings& settings, const std::wstring& namespaceName,
                                  const std::wstring& tableName, const std::wstring& partitionKey,
                                  const std::wstring& rowKey, const RowFactory& factory,
                                  ErrorCode& error, ServiceAnswer* answer) {
  return run<std::shared_ptr<ITableRow>>(
      settings, kGetRow, namespaceName, &tableName, error, answer, nothingToPrepare,
      [&](const std::wstring& ownerId) {
        return Body()
            .add("owner", ownerString(ownerId))
            .add("partition", value::string(utils::toUtf8(partitionKey)))
            .add("rowKeys", stringArray({rowKey}))
            .build();
      },
      [&](const value& answer) -> std::shared_ptr<ITableRow> {
        const web::json::array* rows = answerRows(answer);
        // Only the first row counts, and only when it carries a row key.
        if (rows == nullptr || rows->size() == 0 || !rows->at(0).has_field(kRowKeyMember))
          return nullptr;
        std::shared_ptr<ITableRow> row = makeRow(factory);
        internal::rowFromJson(row.get(), rows->at(0));
        return row;
      });
}

std::vector<std::shared_ptr<ITableRow>> scanRows(const CallSettings& settings,
                                                 const std::wstring& namespaceName,
                                                 const std::wstring& tableName,
                                                 IRowScanFilter* filter, const RowFactory& factory,
                                                 ErrorCode& error, ServiceAnswer* answer,
                                                 bool* accepted) {
  if (accepted != nullptr) *accepted = false;
  return run<std::vector<std::shared_ptr<ITableRow>>>(
      settings, kScanRows, namespaceName, &tableName, error, answer,
      [&] {
        if (filter == nullptr) throw std::invalid_argument("scanRows was given no scan filter");
        return true;
      },
      [&](const std::wstring& ownerId) {
        // The filter is read in this order: partition, condition and column filters,
        // page number, page size.
        Body body;
        body.add("owner", ownerString(ownerId));
        body.add("partition", value::string(utils::toUtf8(filter->getPartitionKey())));
        body.add("filterConditionList", internal::scanFilterToJson(filter));
        body.add("page", value::number(filter->getPageNumber()));
        body.add("pageSize", value::number(filter->getPageSize()));
        return body.build();
      },
      [&](value& answer) {
        std::vector<std::shared_ptr<ITableRow>> result;
        web::json::array* rows = answerRows(answer);
        if (rows == nullptr) return result;
        result.reserve(rows->size());
        // Each row object is released once its row is made, so that the answer's document
        // shrinks while the rows grow, rather than both being held at their largest.
        internal::RowReader reader;
        for (value& rowObject : *rows) {
          std::shared_ptr<ITableRow> row = makeRow(factory);
          reader.read(row.get(), rowObject);
          result.push_back(std::move(row));
          rowObject = value();
        }
        if (accepted != nullptr) *accepted = true;
        return result;
      });
}

namespace {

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

bool scanAllRows(const CallSettings& settings, const std::wstring& namespaceName,
                 const std::wstring& tableName, IRowScanFilter* filter, const RowFactory& factory,
                 const RowVisitor& visit, ErrorCode& error, ServiceAnswer* answer) {
  if (filter == nullptr || !visit) {
    // The frame records the refusal as it records any other.
    return run<bool>(
        settings, kScanRows, namespaceName, &tableName, error, answer,
        [&]() -> bool {
          throw std::invalid_argument(filter == nullptr ? "scanAllRows was given no scan filter"
                                                        : "scanAllRows was given no row visitor");
        },
        noBody, envelopeDecides);
  }
  PageNumberKept kept(*filter);
  const int pageSize = filter->getPageSize();
  for (int page = kept.first();; ++page) {
    filter->setPageNumber(page);
    // The caller's ErrorCode goes to the first page's call, so that an error it already
    // holds is reported once; a later page's failure is copied into it.
    ErrorCode laterPage;
    ErrorCode& pageError = page == kept.first() ? error : laterPage;
    bool accepted = false;
    const std::vector<std::shared_ptr<ITableRow>> rows =
        scanRows(settings, namespaceName, tableName, filter, factory, pageError, answer, &accepted);
    if (!accepted) {
      if (&pageError != &error && pageError.GetValue() != kNoError) {
        error.Assign(pageError.GetValue(), pageError.GetCategory());
      }
      return false;
    }
    for (const std::shared_ptr<ITableRow>& row : rows) {
      if (!visit(row)) return true;
    }
    if (pageSize <= 0 || rows.size() < static_cast<size_t>(pageSize) ||
        page == std::numeric_limits<int>::max()) {
      return true;
    }
  }
}

}  // namespace operation

// The full and the answer overloads: the operations above, with or without an answer.

bool createNamespace(const std::wstring& namespaceName, ErrorCode& error) {
  return operation::createNamespace(operation::configured(), namespaceName, error, nullptr);
}

bool createNamespace(const std::wstring& namespaceName, ErrorCode& error, ServiceAnswer& answer) {
  return operation::createNamespace(operation::configured(), namespaceName, error, &answer);
}

bool existNamespace(const std::wstring& namespaceName, ErrorCode& error) {
  return operation::existNamespace(operation::configured(), namespaceName, error, nullptr);
}

bool existNamespace(const std::wstring& namespaceName, ErrorCode& error, ServiceAnswer& answer) {
  return operation::existNamespace(operation::configured(), namespaceName, error, &answer);
}

bool deleteNamespace(const std::wstring& namespaceName, ErrorCode& error) {
  return operation::deleteNamespace(operation::configured(), namespaceName, error, nullptr);
}

bool deleteNamespace(const std::wstring& namespaceName, ErrorCode& error, ServiceAnswer& answer) {
  return operation::deleteNamespace(operation::configured(), namespaceName, error, &answer);
}

std::vector<std::wstring> listTables(const std::wstring& namespaceName, ErrorCode& error) {
  return operation::listTables(operation::configured(), namespaceName, error, nullptr);
}

std::vector<std::wstring> listTables(const std::wstring& namespaceName, ErrorCode& error,
                                     ServiceAnswer& answer) {
  return operation::listTables(operation::configured(), namespaceName, error, &answer);
}

bool createTable(const std::wstring& namespaceName, const std::wstring& tableName,
                 ErrorCode& error) {
  return operation::createTable(operation::configured(), namespaceName, tableName, error, nullptr);
}

bool createTable(const std::wstring& namespaceName, const std::wstring& tableName, ErrorCode& error,
                 ServiceAnswer& answer) {
  return operation::createTable(operation::configured(), namespaceName, tableName, error, &answer);
}

bool existTable(const std::wstring& namespaceName, const std::wstring& tableName,
                ErrorCode& error) {
  return operation::existTable(operation::configured(), namespaceName, tableName, error, nullptr);
}

bool existTable(const std::wstring& namespaceName, const std::wstring& tableName, ErrorCode& error,
                ServiceAnswer& answer) {
  return operation::existTable(operation::configured(), namespaceName, tableName, error, &answer);
}

bool deleteTable(const std::wstring& namespaceName, const std::wstring& tableName,
                 ErrorCode& error) {
  return operation::deleteTable(operation::configured(), namespaceName, tableName, error, nullptr);
}

bool deleteTable(const std::wstring& namespaceName, const std::wstring& tableName, ErrorCode& error,
                 ServiceAnswer& answer) {
  return operation::deleteTable(operation::configured(), namespaceName, tableName, error, &answer);
}

bool addRows(const std::wstring& namespaceName, const std::wstring& tableName,
             const std::vector<ITableRow*>& rows, int schemaVersion, ErrorCode& error) {
  return operation::addRows(operation::configured(), namespaceName, tableName, rows, schemaVersion,
                            error, nullptr);
}

bool addRows(const std::wstring& namespaceName, const std::wstring& tableName,
             const std::vector<ITableRow*>& rows, int schemaVersion, ErrorCode& error,
             ServiceAnswer& answer) {
  return operation::addRows(operation::configured(), namespaceName, tableName, rows, schemaVersion,
                            error, &answer);
}

bool updateRows(const std::wstring& namespaceName, const std::wstring& tableName,
                const std::vector<ITableRow*>& rows, ErrorCode& error) {
  return operation::updateRows(operation::configured(), namespaceName, tableName, rows, error,
                               nullptr);
}

bool updateRows(const std::wstring& namespaceName, const std::wstring& tableName,
                const std::vector<ITableRow*>& rows, ErrorCode& error, ServiceAnswer& answer) {
  return operation::updateRows(operation::configured(), namespaceName, tableName, rows, error,
                               &answer);
}

bool deleteRows(const std::wstring& namespaceName, const std::wstring& tableName,
                const std::wstring& partitionKey, const std::vector<std::wstring>& rowKeys,
                ErrorCode& error) {
  return operation::deleteRows(operation::configured(), namespaceName, tableName, partitionKey,
                               rowKeys, error, nullptr);
}

bool deleteRows(const std::wstring& namespaceName, const std::wstring& tableName,
                const std::wstring& partitionKey, const std::vector<std::wstring>& rowKeys,
                ErrorCode& error, ServiceAnswer& answer) {
  return operation::deleteRows(operation::configured(), namespaceName, tableName, partitionKey,
                               rowKeys, error, &answer);
}

std::shared_ptr<ITableRow> getRow(const std::wstring& namespaceName, const std::wstring& tableName,
                                  const std::wstring& partitionKey, const std::wstring& rowKey,
                                  const RowFactory& factory, ErrorCode& error) {
  return operation::getRow(operation::configured(), namespaceName, tableName, partitionKey, rowKey,
                           factory, error, nullptr);
}

std::shared_ptr<ITableRow> getRow(const std::wstring& namespaceName, const std::wstring& tableName,
                                  const std::wstring& partitionKey, const std::wstring& rowKey,
                                  const RowFactory& factory, ErrorCode& error,
                                  ServiceAnswer& answer) {
  return operation::getRow(operation::configured(), namespaceName, tableName, partitionKey, rowKey,
                           factory, error, &answer);
}

std::vector<std::shared_ptr<ITableRow>> scanRows(const std::wstring& namespaceName,
                                                 const std::wstring& tableName,
                                                 IRowScanFilter* filter, const RowFactory& factory,
                                                 ErrorCode& error) {
  return operation::scanRows(operation::configured(), namespaceName, tableName, filter, factory,
                             error, nullptr);
}

std::vector<std::shared_ptr<ITableRow>> scanRows(const std::wstring& namespaceName,
                                                 const std::wstring& tableName,
                                                 IRowScanFilter* filter, const RowFactory& factory,
                                                 ErrorCode& error, ServiceAnswer& answer) {
  return operation::scanRows(operation::configured(), namespaceName, tableName, filter, factory,
                             error, &answer);
}

bool scanAllRows(const std::wstring& namespaceName, const std::wstring& tableName,
                 IRowScanFilter* filter, const RowFactory& factory, const RowVisitor& visit,
                 ErrorCode& error) {
  return operation::scanAllRows(operation::configured(), namespaceName, tableName, filter, factory,
                                visit, error, nullptr);
}

bool scanAllRows(const std::wstring& namespaceName, const std::wstring& tableName,
                 IRowScanFilter* filter, const RowFactory& factory, const RowVisitor& visit,
                 ErrorCode& error, ServiceAnswer& answer) {
  return operation::scanAllRows(operation::configured(), namespaceName, tableName, filter, factory,
                                visit, error, &answer);
}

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
