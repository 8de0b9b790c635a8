// The event-driven HTTP/1.1 server of the local table service. Everything a connection
// does on its socket runs on the one I/O thread, as a chain of asynchronous steps:
//
//   idle --first byte--> head --whole head--> body --whole body--> running (on a worker)
//     ^                                                                |
//     +------------- writing the answer <------------------------------+
//
// and, after an answer that ends the connection, lingering (the rest of what the client
// sends is read and dropped for a moment, so that it gets to read the answer before the
// connection closes). One timer per connection holds the deadline of the step it is in.
#include "HttpServer.h"

#include <openssl/err.h>
#include <openssl/x509.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cerrno>
#include <functional>
#include <future>
#include <limits>
#include <list>
#include <new>
#include <optional>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include "AnswerBudget.h"
#include "BodyBound.h"
#include "Cancellation.h"
#include "FaultingHandler.h"
#include "Routes.h"
#include "StatusTable.h"
#include "console/ConsoleSite.h"
#include "console/RecordingHandler.h"
#include "text/AsciiCase.h"

namespace kora {
namespace local {
namespace internal {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// What a body's memory starts with once its first bytes arrive.
constexpr std::size_t kFirstBodyCapacity = 16 << 10;
// How much of a refused body is read and dropped, so that a client still sending it gets
// to read the refusal; beyond it the connection is cut.
constexpr std::uint64_t kMaxDiscardBytes = std::uint64_t{64} << 20;
// Connections being told "503" at once; beyond it a newcomer is closed without a word.
constexpr int kMaxRefusing = 64;
// The longest a connection lingers after its last answer.
constexpr std::chrono::milliseconds kLingerPatience{2000};
// When accept() fails for want of descriptors or memory, the pause before it is tried
// again (the connection waits in the listening queue meanwhile).
constexpr std::chrono::milliseconds kAcceptPause{50};
// The longest between two looks for the reset of a half-closed client whose request runs.
constexpr std::chrono::milliseconds kHalfClosedPatience{100};
// The Retry-After of the service's own 503s: at one of its bounds, or a request stopped.
constexpr std::chrono::seconds kRetryAfter{1};

// What an answer says in Retry-After: by default kRetryAfter on a 503; a staged fault's
// answer says what its fault says, and nothing unless it says.
struct RetryAfterField {
  bool byStatus = true;
  std::optional<std::chrono::seconds> seconds;
};
// A connection that reads a request and has received nothing for this part of the stall
// deadline gives its place up to a newcomer at the cap.
constexpr int kStalledFraction = 10;
// Descriptors left to the rest of the process when the connection cap follows the
// descriptor limit.
constexpr rlim_t kSpareDescriptors = 64;

// A request body kept up to a limit: what arrives beyond it is counted and dropped, so
// that the parser still finds the end of the message (a chunked body's length is not
// known in advance), and the request is refused once whole. A body that goes on for more
// than kMaxDiscardBytes beyond the limit fails the parse.
//
// What the body holds counts against its bound as the bytes arrive, never ahead of them by
// more than what has arrived (nor beyond a declared length), and `grow` is asked before each
// growth of that count: when it refuses, the body is dropped and the parse fails with
// kOverBudget. A body of declared length has its memory reserved for that length once,
// when its first bytes arrive, so that it is neither copied nor faulted in again as it
// grows; only the pages its bytes reach are touched, and the count is the same either way.
struct LimitedBody {
  struct value_type {
    std::string data;
    std::size_t limit = 0;
    bool tooLarge = false;
    bool overBudget = false;
    std::uint64_t discarded = 0;
    std::optional<std::uint64_t> declared;
    // Asked for the capacity the body is to grow to; false refuses it.
    std::function<bool(std::size_t)> grow;

    std::uint64_t received() const { return data.size() + discarded; }
  };

  class reader {
   public:
    template <bool isRequest, class Fields>
    reader(http::header<isRequest, Fields>&, value_type& body)
        : body_(body), counted_(body.data.capacity()) {}

    void init(const boost::optional<std::uint64_t>& length, beast::error_code& ec) {
      if (length) body_.declared = *length;
      ec = {};
    }

    template <class ConstBufferSequence>
    std::size_t put(const ConstBufferSequence& buffers, beast::error_code& ec) {
      ec = {};
      const std::size_t size = asio::buffer_size(buffers);
      if (body_.overBudget) {
        ec = asio::error::no_buffer_space;
        return 0;
      }
      if (!body_.tooLarge && size <= body_.limit - body_.data.size()) {
        if (!makeRoom(body_.data.size() + size)) {
          body_.overBudget = true;
          std::string().swap(body_.data);
          ec = asio::error::no_buffer_space;
          return 0;
        }
        for (const asio::const_buffer piece : beast::buffers_range_ref(buffers)) {
          body_.data.append(static_cast<const char*>(piece.data()), piece.size());
        }
        return size;
      }
      if (!body_.tooLarge) {
        body_.tooLarge = true;
        std::string().swap(body_.data);
      }
      body_.discarded += size;
      if (body_.discarded > kMaxDiscardBytes) ec = http::error::body_limit;
      return size;
    }

    void finish(beast::error_code& ec) { ec = {}; }

   private:
    // Room for `needed` bytes, counted as twice what the body holds, at most its declared
    // length, never less than needed.
    bool makeRoom(std::size_t needed) {
      if (needed <= counted_) return true;
      std::size_t capacity = std::max<std::size_t>(2 * counted_, kFirstBodyCapacity);
      if (body_.declared) capacity = std::min<std::uint64_t>(capacity, *body_.declared);
      capacity = std::min(std::max(capacity, needed), body_.limit);
      if (body_.grow && !body_.grow(capacity)) return false;
      counted_ = capacity;
      std::string& data = body_.data;
      if (body_.declared && *body_.declared <= body_.limit && data.capacity() < *body_.declared) {
        try {
          data.reserve(*body_.declared);
          return true;
        } catch (const std::bad_alloc&) {
          // No address space for it all at once (a strict overcommit policy): grow instead.
        }
      }
      data.reserve(capacity);
      return true;
    }

    value_type& body_;
    // What `grow` has granted, and first the string's own room (which holds a few bytes
    // without memory of their own).
    std::size_t counted_;
  };
};

using Parser = http::request_parser<LimitedBody>;
using Answer = http::response<http::string_body>;

// A connection's byte stream: the TCP socket itself, or TLS over it. Reads and writes go
// through whichever it is; what concerns the socket alone (waiting, shutting down,
// closing) goes to the socket.
class ConnectionStream {
 public:
  using executor_type = tcp::socket::executor_type;

  ConnectionStream(tcp::socket socket, asio::ssl::context* tls) {
    if (tls != nullptr) {
      secure_.emplace(std::move(socket), *tls);
    } else {
      plain_.emplace(std::move(socket));
    }
  }

  executor_type get_executor() { return socket().get_executor(); }
  tcp::socket& socket() { return secure_ ? secure_->next_layer() : *plain_; }
  asio::ssl::stream<tcp::socket>* secure() { return secure_ ? &*secure_ : nullptr; }

  template <class Buffers, class Handler>
  void async_read_some(const Buffers& buffers, Handler&& handler) {
    if (secure_) {
      secure_->async_read_some(buffers, std::forward<Handler>(handler));
    } else {
      plain_->async_read_some(buffers, std::forward<Handler>(handler));
    }
  }

  template <class Buffers, class Handler>
  void async_write_some(const Buffers& buffers, Handler&& handler) {
    if (secure_) {
      secure_->async_write_some(buffers, std::forward<Handler>(handler));
    } else {
      plain_->async_write_some(buffers, std::forward<Handler>(handler));
    }
  }

 private:
  std::optional<tcp::socket> plain_;
  std::optional<asio::ssl::stream<tcp::socket>> secure_;
};

// How much a TLS connection reads at once while it waits for its next request.
constexpr std::size_t kTlsIdleRead = 16 << 10;
// How much a connection reads at once while a request head arrives.
constexpr std::size_t kHeadRead = 16 << 10;

std::string_view viewOf(beast::string_view text) { return {text.data(), text.size()}; }

using kora::text::equalsIgnoringCase;

std::string_view trimmed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") + 1 - first);
}

bool isHttpError(const beast::error_code& ec) {
  return ec.category() == http::make_error_code(http::error::end_of_stream).category();
}

// Why a head must be refused as a way to smuggle a second request past a proxy, or the
// empty text. RFC 9112 6.3: a message with both Content-Length and Transfer-Encoding, or
// with a Content-Length that is not one decimal number, is faulty; a request whose
// transfer coding is not chunked last has no length that a server can rely on.
std::string ambiguousFraming(const Parser::value_type& request) {
  int lengths = 0;
  int codings = 0;
  std::string_view length;
  std::string_view coding;
  for (const auto& field : request) {
    if (field.name() == http::field::content_length) {
      ++lengths;
      length = viewOf(field.value());
    } else if (field.name() == http::field::transfer_encoding) {
      ++codings;
      coding = viewOf(field.value());
    }
  }
  if (lengths > 1) return "the request has more than one Content-Length";
  if (lengths == 1 && codings > 0)
    return "the request has both Content-Length and Transfer-Encoding";
  if (lengths == 1) {
    const std::string_view digits = trimmed(length);
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) {
      return "the request's Content-Length is not one decimal number";
    }
  }
  if (codings > 0 &&
      (codings > 1 || !equalsIgnoringCase(trimmed(coding), "chunked") || request.version() < 11)) {
    return "the request's Transfer-Encoding is not chunked alone";
  }
  return std::string();
}

std::string millisecondsText(std::chrono::milliseconds duration) {
  return std::to_string(duration.count()) + " ms";
}

}  // namespace

class Connection;

class HttpServer::Core {
 public:
  Core(HttpSettings settingsIn, RequestHandler& handlerIn,
       std::function<void(const RequestLogEntry&)> loggerIn)
      : settings(std::move(settingsIn)),
        handler(handlerIn),
        logger(std::move(loggerIn)),
        answers(settings.maxAnswerBytes) {}

  bool start(std::string* error);
  void stop();

  void accept();
  void admit(tcp::socket socket);
  // At the cap with no connection idle: closes the connection that reads a request and
  // has received nothing for longest, if that is at least a kStalledFraction-th of the
  // stall deadline.
  void closeStalledLongest();

  // Calls the logger on this (worker) thread, or hands it to a worker.
  void logHere(const RequestLogEntry& entry) const {
    if (logger) logger(entry);
  }
  void logOnWorker(RequestLogEntry entry) {
    if (logger) asio::post(*pool, [this, entry = std::move(entry)] { logger(entry); });
  }

  const HttpSettings settings;
  RequestHandler& handler;
  const std::function<void(const RequestLogEntry&)> logger;
  std::atomic<bool> stopping{false};
  FaultPlan faults;
  // The handler with the staged faults in front of it, recorded for the console.
  FaultingHandler faulting{handler, faults};
  RecordingHandler recording{faulting};
  // Answers the console's routes in front of the faults; null when the console is off.
  ConsoleSite* console = nullptr;
  // The answers made and not yet written, and the rows of those being made.
  AnswerBudget answers;
  // Set when the service speaks HTTPS.
  std::unique_ptr<asio::ssl::context> tls;

  // The I/O thread's own: every open connection, those idle oldest first, the counts.
  std::unordered_set<Connection*> connections;
  std::list<Connection*> idle;
  int counted = 0;
  int refusing = 0;
  int cap = 0;
  // Bytes of request bodies that connections hold or have reserved (their Content-Length),
  // until their requests have run.
  std::size_t bodyBytesHeld = 0;

  asio::io_context io{1};
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
  tcp::acceptor acceptor{io};
  asio::steady_timer acceptPause{io};
  // After io: queued requests hold their connections, whose sockets belong to io.
  std::unique_ptr<asio::thread_pool> pool;
  std::thread ioThread;
  std::future<void> ioDone;
  int port = 0;
  bool running = false;
};

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  // A connection takes one of the cap's places, or one of the places of those refused.
  enum class Slot { kCounted, kRefusing, kNone };

  Connection(HttpServer::Core& core, tcp::socket socket, Slot slot)
      : core_(core),
        stream_(std::move(socket), core.tls.get()),
        timer_(core.io),
        faultTimer_(core.io),
        departureTimer_(core.io),
        slot_(slot),
        lastProgress_(Clock::now()),
        buffer_(core.settings.maxHeadBytes + (std::size_t{64} << 10)) {}

  void start() {
    afterHandshake([](Connection& self) { self.waitForRequest(); });
  }

  // Answers 503 at once: the service has as many connections as it takes.
  void refuseBusy() {
    afterHandshake([](Connection& self) { self.answerBusy(); });
  }

  // When a connection that holds a place under the cap and reads a request (its TLS
  // handshake, head or body) last received a byte; none when it does something else.
  std::optional<Clock::time_point> readingSince() const {
    if (slot_ != Slot::kCounted) return std::nullopt;
    if (phase_ != Phase::kHandshake && phase_ != Phase::kHead && phase_ != Phase::kBody) {
      return std::nullopt;
    }
    return lastProgress_;
  }

  void close() {
    if (phase_ == Phase::kClosed) return;
    phase_ = Phase::kClosed;
    if (cancelled_) cancelled_->store(true, std::memory_order_relaxed);  // nobody waits for it
    leaveIdle();
    disarm();
    faultTimer_.cancel();
    departureTimer_.cancel();
    beast::error_code ignored;
    stream_.socket().close(ignored);
    core_.connections.erase(this);
    releaseSlot();
    releaseBody();
    releaseAnswer();
  }

 private:
  void answerBusy() {
    haveRequest_ = false;
    answer(503,
           ErrorResponse(503, ServiceCode::kInternalError,
                         "the service has " + std::to_string(core_.cap) +
                             " connections open, the most it takes; try again later")
               .body,
           false);
  }

  enum class Phase { kHandshake, kIdle, kHead, kBody, kRunning, kWriting, kLingering, kClosed };

  // A TLS connection first shakes hands, within the head's deadline; a plain one goes
  // straight on.
  template <class Step>
  void afterHandshake(Step step) {
    asio::ssl::stream<tcp::socket>* secure = stream_.secure();
    if (secure == nullptr) {
      step(*this);
      return;
    }
    phase_ = Phase::kHandshake;
    arm(core_.settings.headTimeout);
    secure->async_handshake(asio::ssl::stream_base::server,
                            [self = shared_from_this(), step](const beast::error_code& ec) {
                              if (self->phase_ != Phase::kHandshake) return;
                              self->disarm();
                              if (ec) {
                                self->close();
                                return;
                              }
                              step(*self);
                            });
  }

  // Between requests: no buffer, no parser, only a wait for the socket to turn readable.
  void waitForRequest() {
    parser_.reset();
    releaseBody();
    if (core_.stopping) {
      close();
      return;
    }
    if (buffer_.size() > 0) {  // the next request was sent with the last one
      readHead();
      return;
    }
    buffer_.shrink_to_fit();
    phase_ = Phase::kIdle;
    enterIdle();
    arm(core_.settings.idleTimeout);
    if (stream_.secure() != nullptr) {
      // TLS may hold the next request already, decrypted or not, where waiting on the
      // socket would not see it: read it instead.
      stream_.async_read_some(
          buffer_.prepare(kTlsIdleRead),
          [self = shared_from_this()](const beast::error_code& ec, std::size_t size) {
            if (self->phase_ != Phase::kIdle) return;
            if (ec) {
              self->close();
              return;
            }
            self->buffer_.commit(size);
            self->leaveIdle();
            self->readHead();
          });
      return;
    }
    stream_.socket().async_wait(tcp::socket::wait_read,
                                [self = shared_from_this()](const beast::error_code& ec) {
                                  if (self->phase_ != Phase::kIdle) return;
                                  if (ec) {
                                    self->close();
                                    return;
                                  }
                                  self->leaveIdle();
                                  self->readHead();
                                });
  }

  void readHead() {
    phase_ = Phase::kHead;
    haveRequest_ = false;
    fault_ = FaultTicket();
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(core_.settings.maxHeadBytes));
    // LimitedBody keeps the limit. (Not boost::none: Beast 1.74 compares a length with
    // it as with an optional, and none is below every length.)
    parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
    parser_->get().body().limit = core_.settings.maxBodyBytes;
    // The body's bytes count against the bound on bodies held as they arrive.
    parser_->get().body().grow = [this](std::size_t bytes) { return reserveBody(bytes); };
    lastProgress_ = Clock::now();
    headScanned_ = 0;
    headEnded_ = false;
    arm(core_.settings.headTimeout);
    parseHead();
  }

  // Hands the parser what has arrived of the head, once no line of it is folded, and
  // reads on while the head is not whole. The parser takes nothing of a head until it
  // is whole, so what the buffer holds is the head from its first byte.
  void parseHead() {
    if (headFolds()) {
      refuse(400, "the request head continues a field on a folded line (obs-fold)");
      return;
    }
    beast::error_code ec = http::error::need_more;
    if (buffer_.size() > 0) {
      const std::size_t used = parser_->put(buffer_.data(), ec);
      buffer_.consume(used);
    }
    if (ec != http::error::need_more) {
      onHead(ec);
      return;
    }
    const std::size_t room = buffer_.max_size() - buffer_.size();
    if (room == 0) {
      onHead(http::error::header_limit);
      return;
    }
    stream_.async_read_some(
        buffer_.prepare(std::min(room, kHeadRead)),
        [self = shared_from_this()](const beast::error_code& error, std::size_t size) {
          if (self->phase_ != Phase::kHead) return;
          if (error) {
            self->close();  // the client has gone or reset the connection
            return;
          }
          self->buffer_.commit(size);
          self->lastProgress_ = Clock::now();
          self->parseHead();
        });
  }

  // Whether a line of the head that has arrived starts with a blank: a field folded onto
  // a continuation line (obs-fold), which RFC 9112 lets a server refuse, and which a
  // reader that does not unfold would read otherwise. Each byte is looked at once.
  bool headFolds() {
    if (headEnded_) return false;
    const char* bytes = static_cast<const char*>(buffer_.data().data());
    const std::size_t size = buffer_.size();
    for (std::size_t i = headScanned_; i + 2 < size; ++i) {
      if (bytes[i] != '\r' || bytes[i + 1] != '\n') continue;
      if (bytes[i + 2] == ' ' || bytes[i + 2] == '\t') return true;
      if (bytes[i + 2] == '\r') {  // the empty line that ends the head
        headEnded_ = true;
        return false;
      }
    }
    headScanned_ = std::max(headScanned_, size < 2 ? std::size_t{0} : size - 2);
    return false;
  }

  void onHead(const beast::error_code& ec) {
    if (phase_ != Phase::kHead) return;
    if (ec) {
      if (!isHttpError(ec) || ec == http::error::end_of_stream ||
          ec == http::error::partial_message) {
        close();  // the client has gone or reset the connection
      } else if (ec == http::error::header_limit || ec == http::error::buffer_overflow) {
        refuse(431, "the request head exceeds " + std::to_string(core_.settings.maxHeadBytes) +
                        " bytes");
      } else {
        refuse(400, "the request head is not valid HTTP/1.1 (" + ec.message() + ")");
      }
      return;
    }
    const Parser::value_type& request = parser_->get();
    haveRequest_ = true;
    method_ = std::string(request.method_string());
    target_ = std::string(request.target());
    const Route* route = matchRoute(method_, target_);
    readsRows_ = route != nullptr && route->readsRows;
    http10_ = request.version() < 11;
    keepAlive_ = request.keep_alive();
    headOnly_ = request.method() == http::verb::head;
    start_ = Clock::now();

    const std::string ambiguous = ambiguousFraming(request);
    if (!ambiguous.empty()) {
      refuse(400, ambiguous);
      return;
    }
    // RFC 9112 3.2: an HTTP/1.1 request carries exactly one Host.
    if (!http10_ && request.count(http::field::host) != 1) {
      refuse(400, request.count(http::field::host) == 0 ? "the request has no Host"
                                                        : "the request has more than one Host");
      return;
    }
    const boost::optional<std::uint64_t> length = parser_->content_length();
    if (length && *length > core_.settings.maxBodyBytes) {
      refuse(413, bodyTooLargeMessage(core_.settings.maxBodyBytes));
      return;
    }
    if (length && *length > core_.settings.maxBodyBytesInFlight) {
      refuseBodyBudget();
      return;
    }
    console_.reset();
    if (core_.console != nullptr && ConsoleSite::claims(target_)) {
      console_.emplace();
      console_->heads = {
          std::string(request[http::field::host]), std::string(request[http::field::origin]),
          std::string(request["Sec-Fetch-Site"]), std::string(request["X-Console-Token"])};
    }
    fault_ = console_ ? FaultTicket() : core_.recording.take(method_, target_);
    if (fault_.dropsBeforeBody()) {
      afterFaultDelay([](Connection& self) { self.close(); });
      return;
    }
    if (parser_->is_done()) {
      run();
      return;
    }
    if (!http10_ &&
        equalsIgnoringCase(trimmed(viewOf(request[http::field::expect])), "100-continue")) {
      static const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
      phase_ = Phase::kBody;
      arm(core_.settings.stallTimeout);
      asio::async_write(stream_, asio::buffer(kContinue, sizeof kContinue - 1),
                        [self = shared_from_this()](const beast::error_code& error, std::size_t) {
                          if (self->phase_ != Phase::kBody) return;
                          if (error) {
                            self->close();
                            return;
                          }
                          self->readBody();
                        });
      return;
    }
    readBody();
  }

  void readBody() {
    phase_ = Phase::kBody;
    if (!armBodyDeadline()) return;
    http::async_read_some(stream_, buffer_, *parser_,
                          [self = shared_from_this()](const beast::error_code& ec, std::size_t) {
                            self->onBody(ec);
                          });
  }

  // The body's deadline: the stall deadline from now, or sooner the time by which the
  // body must have brought more to keep to the least rate (after its grace time from the
  // end of the head, as many bytes as that rate gives). False, having answered 408,
  // when that time has passed.
  bool armBodyDeadline() {
    const HttpSettings& settings = core_.settings;
    bodyBehind_ = false;
    if (settings.minBodyBytesPerSecond == 0) {
      arm(settings.stallTimeout);
      return true;
    }
    const std::uint64_t received = parser_->get().body().received();
    const auto owed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::duration<double>(
            static_cast<double>(received) / static_cast<double>(settings.minBodyBytesPerSecond)));
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        start_ + settings.bodyGraceTime + owed - Clock::now());
    if (left.count() <= 0) {
      refuseSlowBody();
      return false;
    }
    bodyBehind_ = left < settings.stallTimeout;
    arm(std::min(left, settings.stallTimeout));
    return true;
  }

  void refuseSlowBody() {
    refuse(408, "the request body arrived slower than " +
                    std::to_string(core_.settings.minBodyBytesPerSecond) +
                    " bytes a second after its first " +
                    millisecondsText(core_.settings.bodyGraceTime));
  }

  void onBody(const beast::error_code& ec) {
    if (phase_ != Phase::kBody) return;
    lastProgress_ = Clock::now();
    if (parser_->get().body().overBudget) {
      refuseBodyBudget();
      return;
    }
    if (ec == http::error::body_limit) {
      refuse(413, bodyTooLargeMessage(core_.settings.maxBodyBytes));
      return;
    }
    if (ec) {
      if (!isHttpError(ec) || ec == http::error::end_of_stream ||
          ec == http::error::partial_message) {
        close();
      } else {
        refuse(400, "the request body is not valid HTTP/1.1 (" + ec.message() + ")");
      }
      return;
    }
    if (!parser_->is_done()) {
      readBody();
      return;
    }
    if (parser_->get().body().tooLarge) {
      // The whole body has been read, so the connection may serve the next request.
      refuse(413, bodyTooLargeMessage(core_.settings.maxBodyBytes), true);
      return;
    }
    run();
  }

  // Calls `step` once the staged fault's delay has passed (at once without one). The
  // connection reads nothing meanwhile; closing it cancels the wait.
  template <class Step>
  void afterFaultDelay(Step step) {
    phase_ = Phase::kRunning;
    disarm();
    if (fault_.delay().count() <= 0) {
      step(*this);
      return;
    }
    faultTimer_.expires_after(fault_.delay());
    fault_.spend();
    faultTimer_.async_wait([self = shared_from_this(), step](const beast::error_code& ec) {
      if (ec || self->phase_ != Phase::kRunning) return;
      step(*self);
    });
  }

  // Runs the request, or answers it as the fault staged for it says (at once: that
  // answer needs no worker).
  void run() {
    if (console_) {
      answerConsole();
      return;
    }
    afterFaultDelay([](Connection& self) {
      if (std::optional<Response> instead = self.core_.recording.answerInstead(self.fault_)) {
        self.core_.logOnWorker(
            Entry(self.method_, self.target_, instead->httpStatus, instead->code, self.start_));
        self.core_.recording.note(self.method_, self.target_, self.parser_->get().body().data,
                                  instead->httpStatus, instead->code, instead->body, self.start_);
        self.holdAnswer(instead->body.size());
        self.answer(instead->httpStatus, std::move(instead->body), self.keepAlive_,
                    "application/json", nullptr, RetryAfterField{false, self.fault_.retryAfter()});
      } else {
        self.carryOut();
      }
    });
  }

  // Hands a request of the console to a worker (its lists read the database).
  void answerConsole() {
    phase_ = Phase::kRunning;
    disarm();
    console_->method = method_;
    console_->target = target_;
    console_->body = std::move(parser_->get().body().data);
    asio::post(*core_.pool, [self = shared_from_this(), request = std::move(*console_)] {
      HttpServer::Core& core = self->core_;
      if (core.stopping) {
        asio::post(core.io, [self = std::move(self)] {});
        return;
      }
      ConsoleAnswer reply = core.console->answer(request);
      asio::post(core.io, [self = std::move(self), reply = std::move(reply)]() mutable {
        self->releaseBody();
        if (self->phase_ != Phase::kRunning) return;
        self->answer(reply.httpStatus, std::move(reply.body), self->keepAlive_,
                     reply.contentType.c_str(), &reply.headers);
      });
    });
  }

  // Hands the request to a worker; the connection reads nothing more until it answers.
  void carryOut() {
    phase_ = Phase::kRunning;
    disarm();
    std::string body = std::move(parser_->get().body().data);
    cancelled_ = std::make_shared<std::atomic<bool>>(false);
    asio::post(*core_.pool, [self = shared_from_this(), method = method_, target = target_,
                             body = std::move(body), start = start_, reads = readsRows_,
                             fault = fault_, cancelled = cancelled_]() mutable {
      HttpServer::Core& core = self->core_;
      if (core.stopping) {
        // Dropped with its connection, which is let go on the I/O thread like every
        // other: the connection may still be in the I/O thread's list until it closes it.
        asio::post(core.io, [self = std::move(self)] {});
        return;
      }
      Response response;
      if (reads && core.answers.held() >= core.answers.limit()) {
        response = answersFull(core);  // before a row is read
      } else {
        try {
          CancellationScope scope(*cancelled);
          AnswerBudgetScope budget(core.answers);
          response = core.recording.handle(fault, method, target, std::move(body), start);
          if (budget.exceeded()) response = answersFull(core);
        } catch (...) {
          response = ErrorResponse(500, ServiceCode::kInternalError, "unexpected failure");
        }
      }
      const std::size_t held = response.body.size();
      core.answers.force(held);
      core.logHere(Entry(method, target, response.httpStatus, response.code, start));
      asio::post(core.io, [self = std::move(self), response = std::move(response), held]() mutable {
        self->releaseBody();  // the handler has let the body go
        self->answerHeld_ += held;
        if (self->phase_ != Phase::kRunning) {
          self->releaseAnswer();
          return;
        }
        self->stopWatchingForDeparture();
        if (self->fault_.dropsAfterApplied()) {
          self->close();
          return;
        }
        self->answer(response.httpStatus, std::move(response.body), self->keepAlive_);
      });
    });
    watchForDeparture();
  }

  // While its request runs the connection reads nothing; a client that resets the
  // connection meanwhile has given the request up, which then stops. Bytes that arrive
  // instead are the next request, read once this one is answered. A client that shuts
  // its sending side down may still be reading: it is sent an interim 100 Continue,
  // which a client that has closed the connection whole answers with a reset, while one
  // that only half-closed it reads past it to the answer.
  void watchForDeparture() {
    stream_.socket().async_wait(
        tcp::socket::wait_read,
        [self = shared_from_this(), cancelled = cancelled_](const beast::error_code& ec) {
          if (ec || self->phase_ != Phase::kRunning || self->cancelled_ != cancelled) return;
          char byte;
          const int fd = self->stream_.socket().native_handle();
          const ssize_t got = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
          if (got > 0) return;
          if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            self->watchForDeparture();
            return;
          }
          if (got < 0) {  // reset
            cancelled->store(true, std::memory_order_relaxed);
            return;
          }
          // Half-closed. Over TLS, or to an HTTP/1.0 client, nothing may be sent ahead of
          // the answer: the request runs on and the answer's write finds out.
          if (self->stream_.secure() != nullptr || self->http10_) return;
          static const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
          const ssize_t sent =
              ::send(fd, kContinue, sizeof kContinue - 1, MSG_DONTWAIT | MSG_NOSIGNAL);
          if (sent != static_cast<ssize_t>(sizeof kContinue - 1)) {
            // Nothing of the connection's answer can follow a part of it.
            cancelled->store(true, std::memory_order_relaxed);
            self->close();
            return;
          }
          self->watchHalfClosed(cancelled, std::chrono::milliseconds(1));
        });
  }

  // After the interim answer to a half-closed client: looks, ever less often, for the
  // reset of a client that has closed the connection whole.
  void watchHalfClosed(const std::shared_ptr<std::atomic<bool>>& cancelled,
                       std::chrono::milliseconds after) {
    departureTimer_.expires_after(after);
    departureTimer_.async_wait(
        [self = shared_from_this(), cancelled, after](const beast::error_code& ec) {
          if (ec || self->phase_ != Phase::kRunning || self->cancelled_ != cancelled) return;
          int error = 0;
          socklen_t size = sizeof error;
          if (::getsockopt(self->stream_.socket().native_handle(), SOL_SOCKET, SO_ERROR, &error,
                           &size) != 0 ||
              error != 0) {
            cancelled->store(true, std::memory_order_relaxed);
            return;
          }
          self->watchHalfClosed(cancelled, std::min(after * 2, kHalfClosedPatience));
        });
  }

  void stopWatchingForDeparture() {
    cancelled_.reset();
    departureTimer_.cancel();
    beast::error_code ignored;
    stream_.socket().cancel(ignored);
  }

  static RequestLogEntry Entry(const std::string& method, const std::string& target, int status,
                               ServiceCode code, Clock::time_point start) {
    RequestLogEntry entry;
    entry.method = method;
    entry.path = target.substr(0, target.find('?'));
    entry.httpStatus = status;
    entry.code = static_cast<int>(code);
    entry.duration = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
    return entry;
  }

  // An answer of the HTTP layer itself; it ends the connection unless `keepOpen` and the
  // request allows it.
  void refuse(int status, const std::string& message, bool keepOpen = false) {
    const ServiceCode code = codeForStatus(status);
    Response refusal = ErrorResponse(status, code, message);
    if (haveRequest_) {
      core_.logOnWorker(Entry(method_, target_, status, code, start_));
      core_.recording.note(method_, target_, std::string_view(), status, code, refusal.body,
                           start_);
    }
    holdAnswer(refusal.body.size());
    answer(status, std::move(refusal.body), keepOpen && keepAlive_);
  }

  // Sends the answer `status` with `body` (a JSON envelope, unless `contentType` says
  // otherwise), its fields in this order: Content-Type, Content-Length, Connection and
  // Keep-Alive as the connection goes on, Retry-After as `retryAfter` says, then
  // `headers`. The answer to HEAD has the length of the body it leaves out.
  void answer(int status, std::string body, bool keepAlive,
              const char* contentType = "application/json",
              const std::vector<std::pair<std::string, std::string>>* headers = nullptr,
              RetryAfterField retryAfter = RetryAfterField()) {
    leaveIdle();
    closeAfter_ = !keepAlive || core_.stopping;
    serializer_.reset();
    Answer& message = answer_.emplace();
    message.version(11);
    message.result(static_cast<unsigned>(status));
    message.set(http::field::content_type, contentType);
    message.set(http::field::content_length, std::to_string(body.size()));
    if (closeAfter_) {
      message.set(http::field::connection, "close");
    } else {
      if (http10_) message.set(http::field::connection, "keep-alive");
      message.set(
          http::field::keep_alive,
          "timeout=" +
              std::to_string(std::max<long long>(
                  1, std::chrono::duration_cast<std::chrono::seconds>(core_.settings.idleTimeout)
                         .count())));
    }
    if (retryAfter.byStatus && status == 503) retryAfter.seconds = kRetryAfter;
    if (retryAfter.seconds) {
      message.set(http::field::retry_after, std::to_string(retryAfter.seconds->count()));
    }
    if (headers != nullptr) {
      for (const auto& [name, value] : *headers) message.set(name, value);
    }
    if (!headOnly_ || !haveRequest_) message.body() = std::move(body);
    serializer_.emplace(message);
    phase_ = Phase::kWriting;
    writeSome();
  }

  // Writes what is left of the answer, as much as the socket takes at once; the deadline
  // restarts whenever the client takes some of it.
  void writeSome() {
    arm(core_.settings.stallTimeout);
    http::async_write_some(stream_, *serializer_,
                           [self = shared_from_this()](const beast::error_code& ec, std::size_t) {
                             if (self->phase_ != Phase::kWriting) return;
                             if (ec) {
                               self->close();
                               return;
                             }
                             if (!self->serializer_->is_done()) {
                               self->writeSome();
                               return;
                             }
                             self->disarm();
                             self->serializer_.reset();
                             self->answer_.reset();
                             self->releaseAnswer();
                             if (self->closeAfter_) {
                               self->linger();
                             } else {
                               self->waitForRequest();
                             }
                           });
  }

  // After the last answer: no more sending, and what the client still sends is dropped
  // for a moment, so that closing does not reset the connection before the client has
  // read the answer.
  void linger() {
    phase_ = Phase::kLingering;
    releaseSlot();  // it serves no more requests, so it gives its place up
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    scratch_.resize(16 << 10);
    discard();
  }

  void discard() {
    arm(std::min(core_.settings.stallTimeout, kLingerPatience));
    stream_.socket().async_read_some(
        asio::buffer(scratch_),
        [self = shared_from_this()](const beast::error_code& ec, std::size_t size) {
          if (self->phase_ != Phase::kLingering) return;
          self->lingered_ += size;
          if (ec || self->lingered_ > kMaxDiscardBytes) {
            self->close();
            return;
          }
          self->discard();
        });
  }

  void onDeadline() {
    beast::error_code ignored;
    switch (phase_) {
      case Phase::kHead:
        stream_.socket().cancel(ignored);  // the pending read, which then finds the phase changed
        refuse(408, "the request head did not arrive whole within " +
                        millisecondsText(core_.settings.headTimeout));
        break;
      case Phase::kBody:
        stream_.socket().cancel(ignored);
        if (bodyBehind_) {
          refuseSlowBody();
        } else {
          refuse(408, "the request body sent nothing for " +
                          millisecondsText(core_.settings.stallTimeout));
        }
        break;
      case Phase::kHandshake:
      case Phase::kIdle:
      case Phase::kWriting:
      case Phase::kLingering:
        close();
        break;
      case Phase::kRunning:
      case Phase::kClosed:
        break;
    }
  }

  // One deadline at a time; a wait that an earlier deadline left behind finds its
  // generation out of date.
  void arm(std::chrono::milliseconds after) {
    const unsigned generation = ++timerGeneration_;
    timer_.expires_after(after);
    timer_.async_wait([self = shared_from_this(), generation](const beast::error_code& ec) {
      if (ec || generation != self->timerGeneration_) return;
      self->onDeadline();
    });
  }

  void disarm() {
    ++timerGeneration_;
    timer_.cancel();
  }

  // Grows this connection's share of the bodies in flight to `bytes`; false, reserving
  // nothing more, when that would pass the service's bound.
  bool reserveBody(std::size_t bytes) {
    if (bytes <= bodyReserved_) return true;
    const std::size_t more = bytes - bodyReserved_;
    if (more > core_.settings.maxBodyBytesInFlight - core_.bodyBytesHeld) return false;
    core_.bodyBytesHeld += more;
    bodyReserved_ = bytes;
    return true;
  }

  void releaseBody() {
    core_.bodyBytesHeld -= bodyReserved_;
    bodyReserved_ = 0;
  }

  // Counts an answer made on the I/O thread (a refusal, a fault's answer) against the
  // bound on answers held, as the workers count theirs, until it is written or dropped.
  void holdAnswer(std::size_t bytes) {
    core_.answers.force(bytes);
    answerHeld_ += bytes;
  }

  void releaseAnswer() {
    core_.answers.give(answerHeld_);
    answerHeld_ = 0;
  }

  static Response answersFull(HttpServer::Core& core) {
    return ErrorResponse(503, ServiceCode::kInternalError,
                         "the service holds " + std::to_string(core.answers.held()) +
                             " bytes of answers not yet read by their clients or being made, "
                             "the most it takes is " +
                             std::to_string(core.answers.limit()) + "; try again later");
  }

  void refuseBodyBudget() {
    refuse(503, "the service holds " + std::to_string(core_.bodyBytesHeld) +
                    " bytes of request bodies at once, the most it takes is " +
                    std::to_string(core_.settings.maxBodyBytesInFlight) + "; try again later");
  }

  void releaseSlot() {
    if (slot_ == Slot::kCounted) --core_.counted;
    if (slot_ == Slot::kRefusing) --core_.refusing;
    slot_ = Slot::kNone;
  }

  void enterIdle() {
    if (inIdle_ || slot_ != Slot::kCounted) return;
    idleEntry_ = core_.idle.insert(core_.idle.end(), this);
    inIdle_ = true;
  }

  void leaveIdle() {
    if (!inIdle_) return;
    core_.idle.erase(idleEntry_);
    inIdle_ = false;
  }

  HttpServer::Core& core_;
  ConnectionStream stream_;
  asio::steady_timer timer_;
  asio::steady_timer faultTimer_;
  // Set while a half-closed client's request runs: the next look for its reset.
  asio::steady_timer departureTimer_;
  FaultTicket fault_;
  // Set while the request is one of the console's.
  std::optional<ConsoleRequest> console_;
  unsigned timerGeneration_ = 0;
  Slot slot_;
  // Set while a request runs: its cancellation, which the worker running it looks at.
  std::shared_ptr<std::atomic<bool>> cancelled_;
  // This connection's share of Core::bodyBytesHeld; both are the I/O thread's own.
  std::size_t bodyReserved_ = 0;
  // Whether the body's deadline is the one of the least rate rather than of a stall.
  bool bodyBehind_ = false;
  // When the request that arrives last brought bytes (or began).
  Clock::time_point lastProgress_;
  Phase phase_ = Phase::kIdle;
  bool inIdle_ = false;
  std::list<Connection*>::iterator idleEntry_;

  beast::flat_buffer buffer_;
  std::optional<Parser> parser_;
  // How far the head in buffer_ has been looked at for folded lines, and whether its end
  // has been seen.
  std::size_t headScanned_ = 0;
  bool headEnded_ = false;
  bool haveRequest_ = false;
  std::string method_;
  std::string target_;
  bool readsRows_ = false;
  // The bytes of the answer body this connection holds in Core::answers.
  std::size_t answerHeld_ = 0;
  bool http10_ = false;
  bool keepAlive_ = false;
  bool headOnly_ = false;
  Clock::time_point start_;

  // The answer being written, and Beast's serializer writing it.
  std::optional<Answer> answer_;
  std::optional<http::response_serializer<http::string_body>> serializer_;
  bool closeAfter_ = false;
  std::string scratch_;
  std::uint64_t lingered_ = 0;
};

bool HttpServer::Core::start(std::string* error) {
  if (!settings.tlsCertificateFile.empty() || !settings.tlsKeyFile.empty()) {
    if (settings.tlsCertificateFile.empty() || settings.tlsKeyFile.empty()) {
      *error = "HTTPS needs both a certificate file and a private key file";
      return false;
    }
    tls = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
    beast::error_code ec;
    tls->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                         asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                         asio::ssl::context::no_tlsv1_1 | asio::ssl::context::single_dh_use,
                     ec);
    if (tls->use_certificate_chain_file(settings.tlsCertificateFile, ec)) {
      *error =
          "cannot use the TLS certificate " + settings.tlsCertificateFile + ": " + ec.message();
      return false;
    }
    // The key's own text never goes into a message.
    if (tls->use_private_key_file(settings.tlsKeyFile, asio::ssl::context::pem, ec) ||
        SSL_CTX_check_private_key(tls->native_handle()) != 1) {
      const bool mismatch = !ec || ERR_GET_REASON(static_cast<unsigned long>(ec.value())) ==
                                       X509_R_KEY_VALUES_MISMATCH;
      *error = mismatch
                   ? "the TLS private key " + settings.tlsKeyFile +
                         " does not belong to the certificate " + settings.tlsCertificateFile
                   : "cannot use the TLS private key " + settings.tlsKeyFile + ": " + ec.message();
      return false;
    }
  }
  const std::string where =
      "cannot listen on " + settings.bindAddress + " port " + std::to_string(settings.port);
  beast::error_code ec;
  tcp::resolver resolver(io);
  const auto endpoints =
      resolver.resolve(settings.bindAddress, std::to_string(settings.port),
                       tcp::resolver::passive | tcp::resolver::numeric_service, ec);
  if (ec || endpoints.empty()) {
    *error = where + ": " + (ec ? ec.message() : "no such address");
    return false;
  }
  const tcp::endpoint endpoint = endpoints.begin()->endpoint();
  // SO_REUSEADDR lets a restarted service bind at once; without SO_REUSEPORT a second
  // service cannot bind the same port and share its connections.
  if (acceptor.open(endpoint.protocol(), ec) ||
      acceptor.set_option(tcp::acceptor::reuse_address(true), ec) || acceptor.bind(endpoint, ec) ||
      acceptor.listen(SOMAXCONN, ec)) {
    *error = where + ": " + ec.message();
    return false;
  }
  port = acceptor.local_endpoint(ec).port();

  // The cap follows the descriptor limit, so that the service refuses a connection in
  // words rather than fail to accept it.
  cap = std::max(1, settings.maxConnections);
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
      limit.rlim_cur > 2 * kSpareDescriptors) {
    cap = static_cast<int>(
        std::min<rlim_t>(static_cast<rlim_t>(cap), limit.rlim_cur - kSpareDescriptors));
  }

  work.emplace(asio::make_work_guard(io));
  pool = std::make_unique<asio::thread_pool>(
      static_cast<std::size_t>(std::max(1, settings.workerThreads)));
  asio::post(io, [this] { accept(); });
  std::promise<void> done;
  ioDone = done.get_future();
  ioThread = std::thread([this, done = std::move(done)]() mutable {
    io.run();
    done.set_value();
  });
  running = true;
  return true;
}

void HttpServer::Core::accept() {
  acceptor.async_accept([this](const beast::error_code& ec, tcp::socket socket) {
    if (ec == asio::error::operation_aborted || !acceptor.is_open()) return;
    if (!ec) {
      admit(std::move(socket));
      accept();
    } else if (ec == asio::error::connection_aborted) {
      accept();
    } else {
      // Out of descriptors or memory: the queue holds the connections meanwhile.
      acceptPause.expires_after(kAcceptPause);
      acceptPause.async_wait([this](const beast::error_code& error) {
        if (!error) accept();
      });
    }
  });
}

void HttpServer::Core::admit(tcp::socket socket) {
  beast::error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
  if (counted >= cap && !idle.empty()) {
    idle.front()->close();  // idle longest
  } else if (counted >= cap) {
    closeStalledLongest();
  }
  if (counted < cap) {
    auto connection =
        std::make_shared<Connection>(*this, std::move(socket), Connection::Slot::kCounted);
    connections.insert(connection.get());
    ++counted;
    connection->start();
  } else if (refusing < kMaxRefusing) {
    auto connection =
        std::make_shared<Connection>(*this, std::move(socket), Connection::Slot::kRefusing);
    connections.insert(connection.get());
    ++refusing;
    connection->refuseBusy();
  } else {
    socket.close(ignored);
  }
}

void HttpServer::Core::closeStalledLongest() {
  Connection* stalled = nullptr;
  Clock::time_point since = Clock::now() - settings.stallTimeout / kStalledFraction;
  for (Connection* connection : connections) {
    const std::optional<Clock::time_point> reading = connection->readingSince();
    if (reading && *reading <= since) {
      stalled = connection;
      since = *reading;
    }
  }
  if (stalled != nullptr) stalled->close();
}

void HttpServer::Core::stop() {
  if (!running) return;
  running = false;
  stopping = true;
  std::promise<void> closed;
  std::future<void> allClosed = closed.get_future();
  asio::post(io, [this, &closed] {
    beast::error_code ignored;
    acceptor.close(ignored);
    acceptPause.cancel();
    const std::vector<Connection*> open(connections.begin(), connections.end());
    for (Connection* connection : open) connection->close();
    closed.set_value();
  });
  allClosed.wait();
  pool->join();  // the requests that run finish; those queued find `stopping`
  work.reset();
  // Every socket and timer is closed, so the I/O thread runs out of work; should
  // anything be left, it is dropped.
  if (ioDone.wait_for(std::chrono::seconds(1)) != std::future_status::ready) io.stop();
  ioThread.join();
}

HttpServer::HttpServer(HttpSettings settings, RequestHandler& handler,
                       std::function<void(const RequestLogEntry&)> logger)
    : core_(std::make_shared<Core>(std::move(settings), handler, std::move(logger))) {}

HttpServer::~HttpServer() { stop(); }

bool HttpServer::start(std::string* error) { return core_->start(error); }

int HttpServer::port() const { return core_->running ? core_->port : 0; }

void HttpServer::stop() { core_->stop(); }

FaultPlan& HttpServer::faults() { return core_->faults; }

void HttpServer::serveConsole(ConsoleSite* console) {
  core_->console = console;
  core_->recording.recordInto(console == nullptr ? nullptr : &console->log());
}

}  // namespace internal
}  // namespace local
}  // namespace kora
