// The transport's HTTP/1.1 exchange (HttpExchange.h) on Boost.Beast over Boost.Asio, with
// OpenSSL for https. Every read and write of an exchange is made synchronously on the calling
// thread, on a non-blocking socket whose waits are polls that end at the exchange's deadline.
// Asio's code keeps the library's hidden visibility instead of exporting itself.
#define BOOST_ASIO_DISABLE_VISIBILITY
#include "HttpExchange.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "ExchangePolicy.h"
#include "ExchangeWire.h"
#include "sync/Mutex.h"
#include "text/AsciiCase.h"

namespace kora {
namespace KoraWebService {
namespace internal {

namespace {

namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

// Idle connections kept per client at most; more are closed when they come back.
constexpr std::size_t kMaxIdleConnections = 64;

using wire::AnswerParser;
using wire::BoundedBody;
using wire::FieldProblem;
using wire::isConnectionLoss;
using wire::kReadSize;
using wire::standardError;

// Whether the service can have received the whole request when a step failed.
enum class Sent { NotWhole, Whole };

ExchangeFailure failure(std::error_code code, const std::string& what, Sent sent) {
  return ExchangeFailure(code, what, sent == Sent::Whole);
}

[[noreturn]] void fail(std::error_code code, const std::string& what, Sent sent) {
  throw failure(code, what, sent);
}

using kora::text::equalsIgnoringCase;

// The socket of a connection as the synchronous stream that Beast's and OpenSSL's reads
// and writes go through, on the calling thread: the socket is non-blocking, and every wait
// for it is a poll that ends at the exchange's deadline (beast::error::timeout).
class DeadlineSocket {
 public:
  using executor_type = tcp::socket::executor_type;
  using lowest_layer_type = tcp::socket::lowest_layer_type;

  explicit DeadlineSocket(net::io_context& context) : socket_(context) {}

  executor_type get_executor() { return socket_.get_executor(); }
  lowest_layer_type& lowest_layer() { return socket_.lowest_layer(); }
  const lowest_layer_type& lowest_layer() const { return socket_.lowest_layer(); }
  int fd() { return socket_.native_handle(); }
  void setDeadline(Clock::time_point deadline) { deadline_ = deadline; }

  // Connects to `endpoint` (closing whatever this socket was connected to).
  beast::error_code connect(const tcp::endpoint& endpoint) {
    beast::error_code error;
    if (socket_.is_open()) socket_.close(error);
    socket_.open(endpoint.protocol(), error);
    if (!error) socket_.non_blocking(true, error);
    if (error) return error;
    if (::connect(fd(), endpoint.data(), static_cast<socklen_t>(endpoint.size())) == 0) {
      return error;
    }
    if (errno != EINPROGRESS) return beast::error_code(errno, net::error::get_system_category());
    if (!wait(POLLOUT, error)) return error;
    int result = 0;
    socklen_t length = sizeof result;
    if (getsockopt(fd(), SOL_SOCKET, SO_ERROR, &result, &length) != 0) result = errno;
    return beast::error_code(result, net::error::get_system_category());
  }

  // Reads before it polls when the last read filled its buffers (more is likely waiting);
  // else, and after a write (whose answer is still to come), waits for the socket first.
  template <typename MutableBuffers>
  std::size_t read_some(const MutableBuffers& buffers, beast::error_code& error) {
    for (;;) {
      if (!readFirst_ && !wait(POLLIN, error)) return 0;
      readFirst_ = false;
      const std::size_t got = socket_.read_some(buffers, error);
      if (error != net::error::would_block) {
        readFirst_ = !error && got != 0 && got == net::buffer_size(buffers);
        return got;
      }
    }
  }

  // While the service cannot take more of the request, an answer it sends already ends the
  // write when `watchForAnswer` is set (answerArrived() then says so): the service will not
  // read the rest, and its answer is heard.
  template <typename ConstBuffers>
  std::size_t write_some(const ConstBuffers& buffers, beast::error_code& error) {
    readFirst_ = false;
    for (;;) {
      const std::size_t written = socket_.write_some(buffers, error);
      if (error != net::error::would_block) return written;
      short ready = 0;
      if (!wait(watchForAnswer_ ? POLLOUT | POLLIN : POLLOUT, error, &ready)) return 0;
      if ((ready & POLLOUT) == 0 && (ready & (POLLIN | POLLHUP | POLLERR)) != 0) {
        answerArrived_ = true;
        error = net::error::operation_aborted;
        return 0;
      }
    }
  }

  // Only for a plain connection: on a TLS one the service's records after the handshake
  // (session tickets) make the socket readable with no answer.
  void watchForAnswer(bool watch) {
    watchForAnswer_ = watch;
    answerArrived_ = false;
  }
  bool answerArrived() const { return answerArrived_; }

  template <typename MutableBuffers>
  std::size_t read_some(const MutableBuffers& buffers) {
    beast::error_code error;
    const std::size_t got = read_some(buffers, error);
    if (error) throw beast::system_error(error);
    return got;
  }

  template <typename ConstBuffers>
  std::size_t write_some(const ConstBuffers& buffers) {
    beast::error_code error;
    const std::size_t written = write_some(buffers, error);
    if (error) throw beast::system_error(error);
    return written;
  }

 private:
  // Waits until the socket is ready for `events` (or has failed, which the next read or
  // write tells); false with `error` set when the deadline passes first.
  bool wait(short events, beast::error_code& error, short* ready = nullptr) {
    for (;;) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline_ - Clock::now());
      if (left.count() <= 0) {
        error = beast::error::timeout;
        return false;
      }
      pollfd waited{fd(), events, 0};
      const int count =
          poll(&waited, 1, static_cast<int>(std::min<long long>(left.count(), 1 << 30)));
      if (count > 0) {
        if (ready != nullptr) *ready = waited.revents;
        return true;
      }
      if (count < 0 && errno != EINTR) {
        error = beast::error_code(errno, net::error::get_system_category());
        return false;
      }
    }
  }

  tcp::socket socket_;
  Clock::time_point deadline_;
  bool watchForAnswer_ = false;
  bool answerArrived_ = false;
  bool readFirst_ = false;
};

// One connection to the service, used by one exchange at a time.
class Connection {
 public:
  Connection(net::io_context& context, ssl::context* tls) {
    buffer.reserve(kReadSize);
    if (tls != nullptr) {
      secure_.emplace(context, *tls);
    } else {
      plain_.emplace(context);
    }
  }

  DeadlineSocket& socket() { return secure_ ? secure_->next_layer() : *plain_; }
  ssl::stream<DeadlineSocket>* secure() { return secure_ ? &*secure_ : nullptr; }

  // Runs `operation(stream, error)` on the message stream, plain or TLS, with every wait
  // ending at `deadline`; returns the operation's error.
  template <typename Operation>
  beast::error_code run(Clock::time_point deadline, Operation&& operation) {
    socket().setDeadline(deadline);
    beast::error_code error;
    if (secure_) {
      operation(*secure_, error);
    } else {
      operation(*plain_, error);
    }
    return error;
  }

  // Whether the service has sent something (or closed the connection) that nobody has
  // read yet.
  bool readable() {
    if (buffer.size() != 0) return true;
    if (secure_ && SSL_pending(secure_->native_handle()) > 0) return true;
    // A poll, which leaves a pending error for the read that follows to tell.
    pollfd idle{socket().fd(), POLLIN, 0};
    int ready;
    while ((ready = poll(&idle, 1, 0)) < 0 && errno == EINTR) {
    }
    return ready != 0;
  }

  // Whether a kept connection can carry another request: the service has not closed it
  // and has sent nothing since the last answer (a peek, as cheap as a poll; a connection
  // it finds failed is dropped, so the error it takes is not missed).
  bool stillOpen() {
    if (buffer.size() != 0) return false;
    if (secure_ && SSL_pending(secure_->native_handle()) > 0) return false;
    return wire::openAndQuiet(socket().fd());
  }

  // After an end of stream: whether the service then reset the connection, as it does
  // when bytes of ours reach it after it closed its end. The reset comes a round trip after
  // those bytes, so it is waited for that long (twice the kernel's estimate of the round
  // trip, and a millisecond), never past `deadline`.
  bool endsInReset(Clock::time_point deadline) {
    const int fd = socket().fd();
    const Clock::time_point until = std::min(deadline, Clock::now() + wire::resetWait(fd));
    // No events asked for: poll wakes for the reset alone (POLLERR, POLLHUP).
    for (;;) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
      pollfd closing{fd, 0, 0};
      const int ready = poll(&closing, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
      if (ready >= 0 || errno != EINTR) break;
    }
    return wire::wasReset(fd);
  }

  beast::flat_buffer buffer;    // bytes read and not yet parsed
  Clock::time_point idleUntil;  // when a kept connection is no longer used

 private:
  std::optional<DeadlineSocket> plain_;
  std::optional<ssl::stream<DeadlineSocket>> secure_;
};

}  // namespace

class HttpExchange::Engine {
 public:
  explicit Engine(const ExchangeSettings& settings);

  ExchangeAnswer exchange(const ExchangeRequest& request);

 private:
  struct Lease {
    std::unique_ptr<Connection> connection;
    bool reused = false;
  };

  // A kept connection that is still open, else a new one; a new one always when `fresh`.
  Lease take(Clock::time_point deadline, bool fresh);
  // Reads the final answer's head into `parser`, after any interim (1xx) answers; `begun`
  // says whether any byte of an answer arrived.
  beast::error_code readFinalHead(Connection& connection, Clock::time_point deadline, bool head,
                                  std::optional<AnswerParser>& parser, FieldProblem& field,
                                  bool& begun);
  std::unique_ptr<Connection> open(Clock::time_point deadline);
  void tunnel(DeadlineSocket& socket);
  tcp::resolver::results_type resolve(Clock::time_point deadline);
  void keep(std::unique_ptr<Connection> connection, const http::fields& answerHead);
  [[noreturn]] void timedOut(Sent sent) const;

  const bool tls_;
  const std::string host_;  // without the brackets of an IPv6 address
  const std::string port_;
  const std::string hostHeader_;
  const std::chrono::milliseconds timeout_;
  const std::uint64_t maxAnswerBytes_;
  const std::optional<ProxyServer> proxy_;
  const wire::Peer peer_;
  // What connections are made to: the proxy when there is one, else the service.
  const std::string peerHost_;
  const std::string peerPort_;
  bool hostIsAddress_ = false;                          // the service's host
  std::optional<tcp::resolver::results_type> address_;  // when the peer's host is an address
  std::unique_ptr<ssl::context> tlsContext_;

  // The context of the connections' sockets. Never run: every read and write is made
  // synchronously by the thread of the exchange.
  net::io_context sockets_{1};
  sync::Mutex mutex_;
  std::vector<std::unique_ptr<Connection>> idle_ LTS_GUARDED_BY(mutex_);  // most recent last

  // Names are resolved on a context of their own, one lookup at a time, within the
  // deadline of the exchange that asked.
  // (A mutex and a condition rather than std::timed_mutex, whose timed lock the thread
  // sanitizer of our toolchain cannot follow.)
  sync::Mutex resolvingMutex_;
  sync::CondVar resolvingDone_;
  bool resolving_ LTS_GUARDED_BY(resolvingMutex_) = false;
  net::io_context resolveContext_{1};
  tcp::resolver resolver_{resolveContext_};
};

HttpExchange::Engine::Engine(const ExchangeSettings& settings)
    : tls_(settings.tls),
      host_(settings.host),
      port_(std::to_string(settings.port)),
      hostHeader_(settings.hostHeader),
      timeout_(settings.timeout),
      maxAnswerBytes_(settings.maxAnswerBytes),
      proxy_(settings.proxy),
      peer_{settings.tls, host_, port_, hostHeader_, proxy_, maxAnswerBytes_, timeout_},
      peerHost_(proxy_ ? proxy_->host : host_),
      peerPort_(proxy_ ? std::to_string(proxy_->port) : port_) {
  beast::error_code error;
  net::ip::make_address(host_, error);
  hostIsAddress_ = !error;
  const net::ip::address address = net::ip::make_address(peerHost_, error);
  if (!error) {
    address_ = tcp::resolver::results_type::create(
        tcp::endpoint(address, proxy_ ? proxy_->port : settings.port), peerHost_, peerPort_);
  }
  if (tls_) tlsContext_ = wire::tlsContext(settings.caFile);
}

void HttpExchange::Engine::timedOut(Sent sent) const {
  fail(std::make_error_code(std::errc::timed_out), wire::timedOutProblem(peer_), sent);
}

tcp::resolver::results_type HttpExchange::Engine::resolve(Clock::time_point deadline) {
  if (address_) return *address_;
  {
    sync::MutexLock lock(resolvingMutex_);
    while (resolving_) {
      if (!resolvingDone_.waitUntil(resolvingMutex_, deadline) && resolving_) {
        timedOut(Sent::NotWhole);
      }
    }
    resolving_ = true;
  }
  struct Turn {
    Engine& engine;
    ~Turn() {
      {
        sync::MutexLock lock(engine.resolvingMutex_);
        engine.resolving_ = false;
      }
      engine.resolvingDone_.signal();
    }
  } turn{*this};
  struct Lookup {
    bool done = false;
    beast::error_code error;
    tcp::resolver::results_type results;
  };
  // A lookup that outlives its deadline completes later into its own state.
  auto lookup = std::make_shared<Lookup>();
  resolver_.async_resolve(peerHost_, peerPort_,
                          [lookup](beast::error_code error, tcp::resolver::results_type results) {
                            lookup->done = true;
                            lookup->error = error;
                            lookup->results = std::move(results);
                          });
  resolveContext_.restart();
  resolveContext_.run_until(deadline);
  if (!lookup->done) {
    resolver_.cancel();
    timedOut(Sent::NotWhole);
  }
  if (lookup->error) {
    fail(standardError(lookup->error), wire::resolveProblem(peer_, peerHost_, lookup->error),
         Sent::NotWhole);
  }
  return lookup->results;
}

std::unique_ptr<Connection> HttpExchange::Engine::open(Clock::time_point deadline) {
  const tcp::resolver::results_type endpoints = resolve(deadline);
  auto connection = std::make_unique<Connection>(sockets_, tlsContext_.get());
  DeadlineSocket& socket = connection->socket();
  socket.setDeadline(deadline);
  beast::error_code error = net::error::host_not_found;
  for (const auto& endpoint : endpoints) {
    error = socket.connect(endpoint.endpoint());
    if (!error || error == beast::error::timeout) break;
  }
  if (error == beast::error::timeout) timedOut(Sent::NotWhole);
  if (error) {
    fail(standardError(error), wire::connectProblem(peer_, error), Sent::NotWhole);
  }
  socket.lowest_layer().set_option(tcp::no_delay(true), error);

  if (ssl::stream<DeadlineSocket>* secure = connection->secure()) {
    // Through a proxy, TLS runs in the tunnel to the service, checked as without one.
    if (proxy_) tunnel(socket);
    const std::string unnamed = wire::checkNameOf(secure->native_handle(), peer_, hostIsAddress_);
    if (!unnamed.empty()) {
      fail(std::make_error_code(std::errc::invalid_argument), unnamed, Sent::NotWhole);
    }
    secure->handshake(ssl::stream_base::client, error);
    if (error == beast::error::timeout) timedOut(Sent::NotWhole);
    if (error) {
      fail(standardError(error),
           wire::handshakeProblem(peer_, error, SSL_get_verify_result(secure->native_handle())),
           Sent::NotWhole);
    }
  }
  return connection;
}

// Asks the proxy for a tunnel to the service on the connection's socket ("CONNECT
// host:port"); returns once the proxy has agreed, with nothing of the tunnel read.
void HttpExchange::Engine::tunnel(DeadlineSocket& socket) {
  const http::request<http::empty_body> connect = wire::tunnelRequest(peer_);
  beast::error_code error;
  http::write(socket, connect, error);
  if (error == beast::error::timeout) timedOut(Sent::NotWhole);
  if (error) {
    fail(standardError(error), wire::tunnelNotAsked(peer_, error), Sent::NotWhole);
  }
  // A 2xx answer to CONNECT has no body, whatever its headers say.
  http::response_parser<http::empty_body> parser;
  parser.header_limit(static_cast<std::uint32_t>(wire::kFieldLimit));
  parser.skip(true);
  beast::flat_buffer buffer;
  try {
    http::read_header(socket, buffer, parser, error);
  } catch (const std::length_error&) {
    error = http::error::header_limit;
  }
  if (error == beast::error::timeout) timedOut(Sent::NotWhole);
  if (error) {
    fail(standardError(error), wire::tunnelUnanswered(peer_, error), Sent::NotWhole);
  }
  const std::string refused =
      wire::tunnelRefusal(peer_, parser.get().result_int(), parser.get().reason());
  if (!refused.empty()) {
    fail(std::make_error_code(std::errc::connection_refused), refused, Sent::NotWhole);
  }
  if (buffer.size() != 0) {
    fail(std::make_error_code(std::errc::protocol_error), wire::tunnelIntruded(peer_),
         Sent::NotWhole);
  }
}

HttpExchange::Engine::Lease HttpExchange::Engine::take(Clock::time_point deadline, bool fresh) {
  const Clock::time_point now = Clock::now();
  while (!fresh) {
    std::unique_ptr<Connection> candidate;
    {
      sync::MutexLock lock(mutex_);
      if (idle_.empty()) break;
      candidate = std::move(idle_.back());
      idle_.pop_back();
    }
    // Checked, and closed when it is of no more use, outside the lock.
    if (candidate->idleUntil > now && candidate->stillOpen()) return {std::move(candidate), true};
  }
  return {open(deadline), false};
}

void HttpExchange::Engine::keep(std::unique_ptr<Connection> connection,
                                const http::fields& answerHead) {
  const std::chrono::milliseconds idleTime = wire::idleTimeAfter(answerHead);
  if (idleTime <= std::chrono::milliseconds::zero()) return;
  connection->idleUntil = Clock::now() + idleTime;
  sync::MutexLock lock(mutex_);
  if (idle_.size() < kMaxIdleConnections) idle_.push_back(std::move(connection));
}

beast::error_code HttpExchange::Engine::readFinalHead(Connection& connection,
                                                      Clock::time_point deadline, bool head,
                                                      std::optional<AnswerParser>& parser,
                                                      FieldProblem& field, bool& begun) {
  field = FieldProblem::kNone;
  begun = false;
  for (;;) {
    wire::startAnswer(parser, maxAnswerBytes_, head);
    beast::error_code error = connection.run(deadline, [&](auto& stream, auto& failure) {
      try {
        http::read_header(stream, connection.buffer, *parser, failure);
      } catch (const std::length_error& tooLarge) {
        field = wire::fieldProblem(tooLarge);
        failure = http::error::header_limit;
      }
    });
    begun = begun || parser->got_some() || connection.buffer.size() != 0;
    if (error) return error;
    if (!wire::isInterim(parser->get().result_int())) return error;
  }
}

ExchangeAnswer HttpExchange::Engine::exchange(const ExchangeRequest& request) {
  const Clock::time_point deadline =
      Clock::now() + std::min<std::chrono::milliseconds>(timeout_, wire::kLongestWait);
  static const ExchangeHeaders kNoHeaders;
  const wire::RequestHead requestHead = wire::requestHead(
      peer_, request.method, request.target,
      request.headers != nullptr ? *request.headers : kNoHeaders, request.bodySize);
  const bool closes = requestHead.closes;
  // Head and body in one gathered write.
  const std::array<net::const_buffer, 2> message = {
      net::buffer(requestHead.text), net::const_buffer(request.body, request.bodySize)};
  const bool head = request.method == "HEAD";

  SendReport report;
  report.safeToRepeat = request.safeToRepeat;
  for (report.sends = 1;; ++report.sends) {
    // A request goes again on a new connection: the kept one it met may have been stale,
    // and another kept one may be too.
    Lease lease = take(deadline, report.sends > 1);
    Connection& connection = *lease.connection;
    if (request.sends != nullptr) *request.sends = report.sends;
    report.reusedConnection = lease.reused;
    report.writeFailed = report.earlyAnswer = report.answerLost = false;
    report.answerBegun = report.connectionReset = false;

    connection.socket().watchForAnswer(connection.secure() == nullptr);
    beast::error_code error = connection.run(
        deadline, [&](auto& stream, auto& failure) { net::write(stream, message, failure); });
    const bool answerArrived = connection.socket().answerArrived();
    connection.socket().watchForAnswer(false);
    if (error == beast::error::timeout) timedOut(Sent::NotWhole);

    std::optional<AnswerParser> parser;
    FieldProblem field = FieldProblem::kNone;
    if (error) {
      report.writeFailed = true;
      // The service may have answered before it read the whole request (a 413 or a 503
      // for a large body), and then stopped reading or closed: that answer is heard.
      beast::error_code headError;
      if (answerArrived || connection.readable()) {
        bool begun = false;
        headError = readFinalHead(connection, deadline, head, parser, field, begun);
        report.earlyAnswer = !headError;
      }
      const std::string reason = answerArrived ? headError.message() : error.message();
      switch (nextStep(report)) {
        case NextStep::kSendAgain:
          continue;
        case NextStep::kFail:
          if (headError == beast::error::timeout) timedOut(Sent::NotWhole);
          fail(standardError(answerArrived ? headError : error),
               wire::writeProblem(peer_, reason, report.sends > 1), Sent::NotWhole);
        case NextStep::kReadAnswer:
          break;
      }
    } else {
      error = readFinalHead(connection, deadline, head, parser, field, report.answerBegun);
      if (error == beast::error::timeout) timedOut(Sent::Whole);
      if (error && isConnectionLoss(error)) {
        report.answerLost = true;
        // Whether a reset followed a clean end matters only before any byte of an answer.
        const bool resetAfterEnd =
            !wire::isReset(error) && !report.answerBegun && connection.endsInReset(deadline);
        report.connectionReset = wire::isReset(error) || resetAfterEnd;
        if (nextStep(report) == NextStep::kSendAgain) continue;
        fail(standardError(error), wire::answerLostProblem(peer_, error, resetAfterEnd),
             Sent::Whole);
      }
      if (error) {
        fail(standardError(error),
             wire::headProblem(peer_, error, field) + "; the request was sent whole", Sent::Whole);
      }
    }

    // The body, whole, within the deadline and the limit.
    error = {};
    if (!parser->is_done()) {
      error = connection.run(deadline, [&](auto& stream, auto& failure) {
        try {
          http::read(stream, connection.buffer, *parser, failure);
        } catch (const std::length_error&) {
          failure = http::error::header_limit;  // a trailer's name or value over 64 KiB
        }
      });
    }
    if (error == http::error::body_limit) {
      fail(std::make_error_code(std::errc::file_too_large), wire::headProblem(peer_, error, field),
           report.writeFailed ? Sent::NotWhole : Sent::Whole);
    }
    http::response<BoundedBody> received = parser->release();
    ExchangeAnswer answer;
    answer.status = received.result_int();
    answer.reason = std::string(received.reason());
    answer.headers.reserve(8);
    for (const auto& header : received) {
      answer.headers.emplace_back(std::string(header.name_string()), std::string(header.value()));
    }
    if (error) {
      answer.bodyFailure = failure(standardError(error), wire::bodyProblem(peer_, error),
                                   report.writeFailed ? Sent::NotWhole : Sent::Whole);
      return answer;
    }
    // After an early answer the request was never written whole: the connection is closed.
    const bool reusable = !report.writeFailed && parser->keep_alive() && !closes &&
                          received.result_int() != 101 && connection.buffer.size() == 0;
    if (reusable) keep(std::move(lease.connection), received.base());
    answer.body = std::move(received.body().text);
    return answer;
  }
}

HttpExchange::HttpExchange(const ExchangeSettings& settings)
    : engine_(std::make_unique<Engine>(settings)) {}

HttpExchange::~HttpExchange() = default;

ExchangeAnswer HttpExchange::exchange(const ExchangeRequest& request) {
  return engine_->exchange(request);
}

}  // namespace internal
}  // namespace KoraWebService
}  // namespace kora
