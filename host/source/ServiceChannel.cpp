// The asynchronous channel to one web service (kora/ServiceChannel.h): the options checked,
// the synchronous exchange on the calling thread (HttpExchange.h), and the asynchronous
// calls and timers handed to the channel's engine (ChannelEngine.h).
#include "kora/ServiceChannel.h"

#include <cstdint>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "ChannelEngine.h"
#include "HttpExchange.h"
#include "ServiceSettings.h"

namespace kora {
namespace KoraWebService {

namespace {

using internal::ChannelEngine;
using internal::ExchangeFailure;
using internal::ExchangeSettings;
using internal::kFailedPrefix;

// Opens a channel to one service and sends requests over it in two ways. Opening checks the URL
// and the options before the engine is started, so a bad value throws and leaves nothing running.
// A synchronous exchange runs on the caller's thread through the channel's own exchange object,
// while asynchronous calls and timers go to the shared engine. Both ways put a request through the
// same check and join its target to the base URL. A request's problems come back as a result, not
// as an exception.
constexpr int kMaxIoThreads = 64;
constexpr int kMaxConnections = 4096;
constexpr std::size_t kMaxPendingCalls = 100000000;

void checkChannelOptions(const ChannelOptions& options) {
  if (options.ioThreads < 1 || options.ioThreads > kMaxIoThreads) {
    throw std::invalid_argument("the channel option \"ioThreads\" must be a number from 1 to " +
                                std::to_string(kMaxIoThreads) + ", not \"" +
                                std::to_string(options.ioThreads) + "\"");
  }
  if (options.maxConnections < 1 || options.maxConnections > kMaxConnections) {
    throw std::invalid_argument(
        "the channel option \"maxConnections\" must be a number from 1 to " +
        std::to_string(kMaxConnections) + ", not \"" + std::to_string(options.maxConnections) +
        "\"");
  }
  if (options.maxPendingCalls < 1 || options.maxPendingCalls > kMaxPendingCalls) {
    throw std::invalid_argument(
        "the channel option \"maxPendingCalls\" must be a number from 1 to " +
        std::to_string(kMaxPendingCalls) + ", not \"" + std::to_string(options.maxPendingCalls) +
        "\"");
  }
}

bool isToken(char c) {
  constexpr std::string_view kMarks = "!#$%&'*+-.^_`|~";
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         kMarks.find(c) != std::string_view::npos;
}

// An empty text is refused first, since the loop would find nothing wrong with it.
bool isTokenText(const std::string& text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (!isToken(c)) return false;
  }
  return true;
}

// Visible characters, spaces and tabs: what a header value may hold.
bool isFieldValue(const std::string& text) {
  for (char c : text) {
    // Where char is signed, a byte over 127 is negative and would pass for a control character.
    // Taken as unsigned, such bytes are accepted in a header value.
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && c != '\t') || byte == 0x7f) return false;
  }
  return true;
}

// What makes `request` one that cannot be written as it is (a line break in a header would
// let its text make headers or requests of its own): empty when it is sound.
std::string requestProblem(const ChannelRequest& request) {
  if (!isTokenText(request.method)) return "the request's method is not an HTTP method";
  if (request.target.empty() || request.target.front() != '/') {
    return "the request's target does not begin with \"/\"";
  }
  for (char c : request.target) {
    const auto byte = static_cast<unsigned char>(c);
    // Stricter than a header value: a space would end the target early in the request line, and
    // "#" begins a fragment, which is not part of a request.
    if (byte <= 0x20 || byte >= 0x7f || c == '#') {
      return "the request's target holds a character that is not sent as it is (a space, a "
             "control character, \"#\" or a byte over 127; percent-encode it)";
    }
  }
  for (const auto& header : request.headers) {
    if (!isTokenText(header.first)) return "a request header's name is not an HTTP token";
    if (!isFieldValue(header.second)) {
      return "the request header " + header.first + "'s value holds a control character";
    }
  }
  return std::string();
}

// A channel whose base URL is fixed when it is made. The one thing of its own that changes openly
// is `closed_`, which is atomic because close() may run on one thread while another begins an
// exchange.
class Channel final : public ServiceChannel {
 public:
  // Members are initialized in the order of their declaration, so `basePath_` and `baseQuery_`
  // must stay declared before `plainBase_`, which reads them.
  Channel(const web::uri& base, const ExchangeSettings& settings,
          const internal::ChannelLimits& limits)
      : basePath_(base.path()),
        baseQuery_(base.query()),
        plainBase_((basePath_.empty() || basePath_ == "/") && baseQuery_.empty()),
        exchange_(settings),
        engine_(ChannelEngine::start(settings, limits)) {}
  // Closes the engine even if the owner did not. After an explicit close() this calls the engine's
  // close() a second time.
  ~Channel() override { close(); }

  ChannelResult exchange(const ChannelRequest& request) override;
  void exchangeAsync(std::shared_ptr<const ChannelRequest> request, pplx::cancellation_token token,
                     std::function<void(ChannelResult)> done) override;
  void after(std::chrono::milliseconds delay, pplx::cancellation_token token,
             std::function<void(bool cancelled)> fire) override {
    engine_->after(delay, std::move(token), std::move(fire));
  }
  void close() override {
    // Set before the engine is closed, so that a synchronous exchange begun meanwhile is already
    // refused. An exchange that has passed its test of the flag is not stopped by it.
    closed_ = true;
    engine_->close();
  }

 private:
  // Splits the target at its first '?', so that the base URL's query can go in front of the
  // request's. With the base path "/api" and query "k=1", "/t?x=2" becomes "/api/t?k=1&x=2".
  std::string target(const std::string& pathAndQuery) const {
    const std::size_t query = pathAndQuery.find('?');
    if (query == std::string::npos) {
      return internal::joinTarget(basePath_, baseQuery_, pathAndQuery, std::string());
    }
    return internal::joinTarget(basePath_, baseQuery_, pathAndQuery.substr(0, query),
                                pathAndQuery.substr(query + 1));
  }

  // Whether a request's target is sent as it is, the base URL adding neither a path nor a
  // query (the target of a request begins with "/").
  bool targetAsItIs(const std::string& pathAndQuery) const {
    if (!plainBase_) return false;
    const std::size_t query = pathAndQuery.find('?');
    // A '?' with nothing after it goes through the join, which drops it: "/t?" is sent as "/t".
    // Sending it as it is would make the synchronous target differ from the asynchronous one,
    // which is joined every time.
    return query == std::string::npos || query + 1 < pathAndQuery.size();
  }

  const std::string basePath_;  // percent-encoded, as the base URL has them
  const std::string baseQuery_;
  const bool plainBase_;
  internal::HttpExchange exchange_;
  const std::shared_ptr<ChannelEngine> engine_;
  std::atomic<bool> closed_{false};
};

ChannelResult Channel::exchange(const ChannelRequest& request) {
  if (closed_) {
    ChannelResult result = internal::notSent("the client was closed; the request was not sent");
    result.closed = true;
    return result;
  }
  const std::string problem = requestProblem(request);
  if (!problem.empty()) return internal::notSent(problem + "; the request was not sent");
  internal::ExchangeRequest outgoing;
  outgoing.method = request.method;
  std::string joined;
  if (targetAsItIs(request.target)) {
    outgoing.target = request.target;
  } else {
    joined = target(request.target);
    outgoing.target = joined;
  }
  // The headers and the body are pointed to, not copied, so `request` must stay unchanged until
  // the exchange returns.
  outgoing.headers = &request.headers;
  outgoing.body = request.body.data();
  outgoing.bodySize = request.body.size();
  // The caller can mark another method as repeatable but cannot unmark these three. The comparison
  // is exact, so "get" counts only with the caller's flag.
  outgoing.safeToRepeat = request.safeToRepeat || request.method == "GET" ||
                          request.method == "HEAD" || request.method == "OPTIONS";
  ChannelResult result;
  int sends = 0;
  // Counted through a pointer, so that the number is still known when the exchange throws and
  // there is no answer to carry it.
  outgoing.sends = &sends;
  try {
    internal::ExchangeAnswer answer = exchange_.exchange(outgoing);
    result.requestsSent = sends;
    // The exchange returned, but the body failed. The status and headers are dropped, and the
    // result carries a failure and no answer.
    if (answer.bodyFailure) {
      result.failure = kFailedPrefix + std::string(answer.bodyFailure->what());
      result.requestSentWhole = answer.bodyFailure->requestSentWhole();
      result.timedOut = answer.bodyFailure->code() == std::errc::timed_out;
      return result;
    }
    ChannelAnswer& whole = result.answer.emplace();
    whole.status = answer.status;
    whole.reason = std::move(answer.reason);
    whole.headers = std::move(answer.headers);
    whole.body = std::move(answer.body);
  } catch (const ExchangeFailure& failure) {
    // Only an ExchangeFailure becomes a result; another exception passes to the caller.
    result.failure = kFailedPrefix + std::string(failure.what());
    result.requestSentWhole = failure.requestSentWhole();
    result.timedOut = failure.code() == std::errc::timed_out;
    result.requestsSent = sends;
  }
  return result;
}

void Channel::exchangeAsync(std::shared_ptr<const ChannelRequest> request,
                            pplx::cancellation_token token,
                            std::function<void(ChannelResult)> done) {
  // A null request is turned into a problem here, so the code below may dereference it.
  std::string problem = request ? requestProblem(*request) : "no request was given";
  if (!problem.empty()) {
    // Refused by the engine like a call that comes too late: on an I/O thread.
    engine_->after(std::chrono::milliseconds::zero(), pplx::cancellation_token::none(),
                   [done = std::move(done), problem = std::move(problem)](bool) {
                     // The timer's flag is ignored: `done` gets the refusal whether or not the
                     // timer was cancelled.
                     done(internal::notSent(problem + "; the request was not sent"));
                   });
    return;
  }
  // Joined in a statement of its own, because the next one moves `request` away and the order in
  // which arguments are evaluated is not fixed.
  std::string joined = target(request->target);
  engine_->submit(std::move(request), std::move(joined), std::move(token), std::move(done));
}

}  // namespace

ServiceChannel::~ServiceChannel() = default;

// The checks come first, and the settings are made from values already checked. The proxy is
// chosen from the parsed address, since the environment's choice depends on the scheme, host and
// port.
std::shared_ptr<ServiceChannel> ServiceChannel::open(const ChannelOptions& options) {
  const internal::BaseUrl base = internal::checkedBaseUrl(options.baseUrl);
  internal::checkOptions(options.transport);
  checkChannelOptions(options);
  const auto proxy =
      internal::chooseProxy(base.address, options.transport.proxy, "the transport options");
  const ExchangeSettings settings = internal::settingsFor(base.address, options.transport, proxy);
  internal::ChannelLimits limits;
  limits.ioThreads = options.ioThreads;
  limits.maxConnections = options.maxConnections;
  limits.maxPendingCalls = options.maxPendingCalls;
  return std::make_shared<Channel>(base.uri, settings, limits);
}

}  // namespace KoraWebService
}  // namespace kora
