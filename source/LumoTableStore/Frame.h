// Internal: the one frame that every call runs, whatever carries it. An operation makes a
// Call (its route, its names, its steps), begin() checks and encodes what the caller handed
// in and builds the request, and a driver carries the request: the free functions' seam
// (the host transport's http_client, on the calling thread), a Client's synchronous call
// (its channel's exchange(), on the calling thread) or a Client's asynchronous call (the
// channel's exchangeAsync and after()). After every attempt the driver hands the frame how
// it ended (an Exchanged); judge() decides whether another attempt follows and after what
// wait, and otherwise ends the call: its outcome, answer, ErrorCode and message, and the
// value read from the answer by the operation's read step.
//
// How an answer's body becomes a JSON document is the driver's (Exchanged::document());
// how the document becomes the operation's value is the operation's alone, whatever parsed it.
// A driver that can also reads an answer in one pass, without a document
// (Exchanged::readOnePass, OnePassAnswer.h), into the operation's read step over such a
// reading (PassRead); the rules that read rows are the same for both (RowJson.h).
#ifndef LTS_SOURCE_FRAME_H_
#define LTS_SOURCE_FRAME_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include <cpprest/http_client.h>
#include <cpprest/json.h>

#include "OnePassAnswer.h"
#include "kora/CallListener.h"
#include "kora/ErrorCode.h"
#include "kora/Result.h"
#include "kora/RetryPolicy.h"
#include "kora/TableStore.h"

namespace kora {
namespace internal {
struct AttemptReport;
struct RetryDecision;
}  // namespace internal

namespace HttpClient {
namespace TableStore {
namespace operation {

class CallSettings;
struct Route;
class CallObserver;

// The attempts of one call: how many were made, and what comes after each
// (RetryDecision.h), with the time the call has taken and a freshly drawn backoff.
class Attempts {
 public:
  using Clock = std::chrono::steady_clock;

  explicit Attempts(const RetryPolicy& policy) : policy_(policy), started_(Clock::now()) {}

  int made() const { return made_; }
  void begin() { ++made_; }
  int allowed() const { return policy_.maxAttempts; }
  internal::RetryDecision decide(const internal::AttemptReport& report) const;

 private:
  const RetryPolicy policy_;
  const Clock::time_point started_;
  int made_ = 0;
};

// How one attempt ended, as a driver saw it.
class Exchanged {
 public:
  virtual ~Exchanged() = default;
  // Whether an answer arrived; the other members say which of the two.
  virtual bool answered() const = 0;
  // No answer: what failed, in words, and whether the whole request can have reached the
  // service.
  virtual std::string failure() const = 0;
  virtual bool requestSentWhole() const = 0;
  // An answer: its status, its Retry-After header's value (nullopt without one), and its
  // body's size.
  virtual int status() const = 0;
  virtual std::optional<std::string> retryAfter() const = 0;
  virtual std::size_t bytesReceived() const = 0;
  // The body as a JSON document, parsed on the first call. Throws the parser's exception
  // for a body that is not JSON, and KoraWebService::TransportError for a body that broke
  // off (which the frame takes as an attempt with no answer).
  virtual web::json::value& document() = 0;
  // The body read in one pass into `out` (and `sink`, when not null, which the frame has
  // cleared; it is null for an answer other than 200), for a driver that can: false when
  // the body is to be read through document() instead. Throws what document() throws for a body it
  // refuses before parsing. The seam reads documents only.
  virtual bool readOnePass(internal::AnswerData /*data*/, internal::RowSink* /*sink*/,
                           internal::OnePassAnswer& /*out*/) {
    return false;
  }
};

// Receives a scan's or a read's rows during a one-pass reading; cleared before each.
class PassSink : public internal::RowSink {
 public:
  virtual void clear() = 0;
};

// An operation's read step over an answer read in one pass: what it takes of "data", the
// sink that its rows go to (kRows only), and the value it makes of the reading. An empty
// `read`: the operation reads documents only.
template <class T>
struct PassRead {
  internal::AnswerData data = internal::AnswerData::kNone;
  std::shared_ptr<PassSink> sink;
  std::function<T(const internal::OnePassAnswer&)> read;
};

// One call of one operation, from begin() to its end. Used by one thread at a time.
class Call {
 public:
  using Millis = std::chrono::milliseconds;

  // `callerError`: the caller's ErrorCode (the free functions), or null for one of the
  // call's own (a Client).
  Call(const CallSettings& settings, const Route& route, std::wstring namespaceName,
       const std::wstring* tableName, ErrorCode* callerError);
  virtual ~Call();
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;

  // The steps before sending, in the frame's order: the ErrorCode's pre-check, `prepare`
  // (checks and encodes the caller's input; false ends the call quietly, NotSent), the
  // names, the owner id, the transport, the URL and `buildBody(ownerId)` (JSON null for
  // none). Returns whether there is a request to send; otherwise the call has ended.
  bool begin(const std::function<bool()>& prepare,
             const std::function<web::json::value(const std::wstring&)>& buildBody);

  // The request, once begin() returned true. The seam's is a cpprestsdk request for
  // httpClient(); a channel's is its method, target (the percent-encoded URL) and body text.
  const std::shared_ptr<web::http::client::http_client>& httpClient() const { return client_; }
  const std::shared_ptr<web::http::http_request>& httpRequest() const { return request_; }
  const std::string& method() const { return method_; }
  const std::string& target() const { return target_; }
  const std::string& bodyText() const { return bodyText_; }
  // The target and the body text moved out, for a driver that keeps the request itself.
  std::string takeTarget() { return std::move(target_); }
  std::string takeBodyText() { return std::move(bodyText_); }
  bool safeToRepeat() const;

  // Before each attempt is sent.
  void beginAttempt();
  // The requests that the transport sent again on its own in this call, so far (the seam's
  // count) or in one more attempt (a channel's); told before judge().
  void setResends(int resends) { resends_ = resends; }
  void addResends(int resends) { resends_ += resends; }
  // After each attempt: the wait before the next one, or nullopt when the call has ended.
  // Retry lines are logged here; the driver waits. `mayRetry` false: no attempt may follow
  // (the driver was cancelled or closed).
  std::optional<Millis> judge(Exchanged& exchanged, bool mayRetry = true);
  // Ends a call that its driver cut off with no attempt under way (cancelled, or the client
  // closed, during a wait or before the first attempt): not sent.
  void endCut(const std::string& why);
  // Ends a call whose pending attempt the driver gave up with no answer and no resend
  // (`sentWhole` as far as it got).
  void endWithFailure(const std::string& why, bool sentWhole);
  // Ends the call with the exception being handled, which came before anything was sent.
  void endWithCurrentException();

  bool ended() const { return ended_; }
  CallOutcome outcome() const { return answer_.outcome; }
  const ServiceAnswer& answer() const { return answer_; }
  const ErrorCode& error() const { return *error_; }
  const std::wstring& message() const { return message_; }
  const std::wstring& namespaceName() const { return namespaceName_; }
  const std::wstring* tableName() const { return hasTable_ ? &tableName_ : nullptr; }

 protected:
  // The operation's read step: takes the value of an answer that said success.
  virtual void read(web::json::value& envelope) = 0;
  // The same over a one-pass reading; readsInOnePass() false: the operation has none.
  virtual bool readsInOnePass() const = 0;
  virtual internal::AnswerData passData() const = 0;
  virtual PassSink* passSink() = 0;
  virtual void readPass(const internal::OnePassAnswer& answer) = 0;

 private:
  // The requests the service may have received: the attempts and the transport's resends.
  int requestsSent() const;
  void fail(const std::wstring& message, int code, int line, const std::wstring& logMessage);
  void failWith(std::exception_ptr failure);
  void end(CallOutcome outcome);

  const CallSettings& settings_;
  const Route& route_;
  const std::wstring namespaceName_;
  const std::wstring tableName_;
  const bool hasTable_;
  ErrorCode ownError_;
  ErrorCode* const error_;
  // Null when the call has no listener.
  std::unique_ptr<CallObserver> observer_;
  std::optional<Attempts> attempts_;
  ServiceAnswer answer_;
  std::wstring message_;
  bool ended_ = false;
  int resends_ = 0;
  std::size_t bytesToSend_ = 0;

  std::shared_ptr<web::http::client::http_client> client_;
  std::shared_ptr<web::http::http_request> request_;
  std::string method_;
  std::string target_;
  std::string bodyText_;
};

// A call whose read step gives a T.
template <class T>
class CallOf final : public Call {
 public:
  using Read = std::function<T(web::json::value&)>;
  template <class... Args>
  CallOf(Read read, PassRead<T> pass, Args&&... args)
      : Call(std::forward<Args>(args)...), read_(std::move(read)), pass_(std::move(pass)) {}

  // The call's result, once it has ended. The value is moved out: call once.
  Result<T> result() {
    if (outcome() == CallOutcome::Done && value_) {
      return Result<T>(std::move(*value_), answer(), error());
    }
    return Result<T>(outcome() == CallOutcome::Done ? CallOutcome::Unknown : outcome(), answer(),
                     error(), message());
  }
  // What the free function returns: the value when done, the failure result otherwise.
  T seamValue() {
    if (outcome() == CallOutcome::Done && value_) return std::move(*value_);
    return T();
  }

 private:
  void read(web::json::value& envelope) override { value_ = read_(envelope); }
  bool readsInOnePass() const override { return static_cast<bool>(pass_.read); }
  internal::AnswerData passData() const override { return pass_.data; }
  PassSink* passSink() override { return pass_.sink.get(); }
  void readPass(const internal::OnePassAnswer& answer) override { value_ = pass_.read(answer); }

  Read read_;
  PassRead<T> pass_;
  std::optional<T> value_;
};

template <class T>
using CallPtr = std::shared_ptr<CallOf<T>>;

// The Result of an ended call, as an operation of a Client returns it: without a value for
// the writes and the create and delete calls (R void), with the call's value otherwise.
template <class R, class T>
Result<R> resultAs(CallOf<T>& call) {
  if constexpr (std::is_void_v<R>) {
    if (call.outcome() == CallOutcome::Done) return Result<void>(call.answer(), call.error());
    return Result<void>(call.outcome(), call.answer(), call.error(), call.message());
  } else {
    return call.result();
  }
}

// Refuses, before it is parsed, a body that could decode to more JSON values than an answer
// may (AnswerBound.h); every driver's parse step calls it.
void requireDecodableSize(const std::uint8_t* text, std::size_t size);

// Carries a begun call to its end on the calling thread (the seam's driver, a Client's
// synchronous driver).
using SyncDriver = std::function<void(Call&)>;

// The free functions' driver: the call's http_client and request, ExecuteRequest and
// extract_json on the calling thread; the waits sleep.
void runOnSeam(Call& call);

}  // namespace operation
}  // namespace TableStore
}  // namespace HttpClient
}  // namespace kora

#endif  // LTS_SOURCE_FRAME_H_
