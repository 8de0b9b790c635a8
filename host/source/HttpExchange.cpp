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
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "ExchangePolicy.h"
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
// How long a connection is kept idle when the service does not say (Keep-Alive: timeout=N).
constexpr std::chrono::seconds kDefaultIdleTime(30);
// A connection is taken out of use this long before the service said it would close it, so
// that a request is not written just as the service closes.
constexpr std::chrono::milliseconds kIdleMargin(500);
// How much a read asks the socket for at least: a small answer in one read.
constexpr std::size_t kReadSize = 16 * 1024;
// The largest answer head read (the body's limit is the exchange's setting).
constexpr std::uint32_t kAnswerHeadLimit = 1024 * 1024;
// The largest header name or value that Beast's fields hold (it throws std::length_error
// "field value too large" beyond).
constexpr std::size_t kFieldLimit = 64 * 1024;
// The longest an exchange's deadline lies ahead: a longer time-out waits as long as this
// (a century), so that the deadline is always a time the clocks can hold.
constexpr std::chrono::hours kLongestWait(24 * 36525);
// After a clean end of stream, how long past two round trips a reset is waited for (the
// reset that bytes reaching a closed connection call for comes a round trip after them).
constexpr std::chrono::milliseconds kResetMargin(1);

std::string mebibytes(std::uint64_t bytes) {
  return std::to_string(bytes / (1024 * 1024)) + " MiB";
}

// An answer's body as one string that never holds more than the exchange's limit: it grows
// as Beast's string body does, by doubling, but never past the limit (the parser refuses a
// body that would pass it before its bytes are put here). While it grows, the text it grows
// from is held beside it for the copy: at most half the limit more.
struct BoundedBody {
  struct value_type {
    std::string text;
    std::size_t limit = 0;
  };

  class reader {
   public:
    template <bool isRequest, class Fields>
    reader(http::header<isRequest, Fields>&, value_type& body) : body_(body) {}

    void init(const boost::optional<std::uint64_t>& length, beast::error_code& error) {
      // A declared length is within the limit: the parser checked it against body_limit.
      if (length) body_.text.reserve(static_cast<std::size_t>(*length));
      error = {};
    }

    template <class ConstBuffers>
    std::size_t put(const ConstBuffers& buffers, beast::error_code& error) {
      const std::size_t extra = net::buffer_size(buffers);
      std::string& text = body_.text;
      const std::size_t size = text.size();
      if (size + extra > text.capacity()) {
        // Twice the capacity, or the limit at once when the next doubling would pass it
        // (so that the last growth copies from half the limit, not from just below it).
        std::size_t capacity = 2 * text.capacity();
        if (capacity >= body_.limit / 2) capacity = body_.limit;
        // A string of its own, so that its capacity is what is asked (reserve on the
        // string itself may double it past the limit).
        std::string bigger;
        bigger.reserve(std::max(size + extra, capacity));
        bigger.append(text);
        text.swap(bigger);
      }
      text.resize(size + extra);
      net::buffer_copy(net::buffer(&text[size], extra), buffers);
      error = {};
      return extra;
    }

    void finish(beast::error_code& error) { error = {}; }

   private:
    value_type& body_;
  };
};

using AnswerParser = http::response_parser<BoundedBody>;

// What a head's read met besides an error code: Beast throws std::length_error for a header
// name or value over 64 KiB.
enum class FieldProblem { kNone, kNameTooLarge, kValueTooLarge };

// Whether the service can have received the whole request when a step failed.
enum class Sent { NotWhole, Whole };

ExchangeFailure failure(std::error_code code, const std::string& what, Sent sent) {
  return ExchangeFailure(code, what, sent == Sent::Whole);
}

[[noreturn]] void fail(std::error_code code, const std::string& what, Sent sent) {
  throw failure(code, what, sent);
}

// The dependency's error as a standard one, for http_exception::error_code().
std::error_code standardError(const beast::error_code& error) {
  if (error == beast::error::timeout) return std::make_error_code(std::errc::timed_out);
  if (error.category() == boost::system::system_category() ||
      error.category() == boost::system::generic_category()) {
    return std::error_code(error.value(), std::generic_category());
  }
  return std::make_error_code(std::errc::io_error);
}

// The service closed the connection, or reset it: what a kept connection meets when the
// service closed it just as it was used.
bool isConnectionLoss(const beast::error_code& error) {
  return error == net::error::eof || error == net::error::connection_reset ||
         error == net::error::connection_aborted || error == net::error::broken_pipe ||
         error == net::error::not_connected || error == ssl::error::stream_truncated ||
         error == http::error::end_of_stream || error == http::error::partial_message;
}

// The connection loss is a reset (TCP RST) itself, not an end of stream.
bool isReset(const beast::error_code& error) {
  return error == net::error::connection_reset || error == net::error::connection_aborted ||
         error == net::error::broken_pipe;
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

  template <typename MutableBuffers>
  std::size_t read_some(const MutableBuffers& buffers, beast::error_code& error) {
    for (;;) {
      if (!wait(POLLIN, error)) return 0;
      const std::size_t got = socket_.read_some(buffers, error);
      if (error != net::error::would_block) return got;
    }
  }

  // While the service cannot take more of the request, an answer it sends already ends the
  // write when `watchForAnswer` is set (answerArrived() then says so): the service will not
  // read the rest, and its answer is heard.
  template <typename ConstBuffers>
  std::size_t write_some(const ConstBuffers& buffers, beast::error_code& error) {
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
    pollfd idle{socket().fd(), POLLIN, 0};
    int ready;
    while ((ready = poll(&idle, 1, 0)) < 0 && errno == EINTR) {
    }
    return ready != 0;
  }

  // Whether a kept connection can carry another request: the service has not closed it
  // and has sent nothing since the last answer.
  bool stillOpen() { return !readable(); }

  // After an end of stream: whether the service then reset the connection, as it does
  // when bytes of ours reach it after it closed its end. The reset comes a round trip after
  // those bytes, so it is waited for that long (twice the kernel's estimate of the round
  // trip, and a millisecond), never past `deadline`.
  bool endsInReset(Clock::time_point deadline) {
    const int fd = socket().fd();
    tcp_info info{};
    socklen_t size = sizeof info;
    std::chrono::microseconds roundTrip(0);
    if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) == 0) {
      roundTrip = std::chrono::microseconds(info.tcpi_rtt + 4 * info.tcpi_rttvar);
    }
    const Clock::time_point until = std::min(deadline, Clock::now() + 2 * roundTrip + kResetMargin);
    // No events asked for: poll wakes for the reset alone (POLLERR, POLLHUP).
    for (;;) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
      pollfd closing{fd, 0, 0};
      const int ready = poll(&closing, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
      if (ready >= 0 || errno != EINTR) break;
    }
    int pending = 0;
    size = sizeof pending;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &size) != 0) return false;
    // A reset after an end of stream is EPIPE; before it, ECONNRESET.
    return pending == ECONNRESET || pending == EPIPE;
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
  std::string certificateProblem(long verifyResult) const;
  std::string headProblem(const beast::error_code& error, FieldProblem field) const;
  // The service, and the proxy it is reached through: never the proxy's user-info.
  std::string where() const {
    return host_ + ":" + port_ + (proxy_ ? " through the proxy " + proxy_->where() : "");
  }

  const bool tls_;
  const std::string host_;  // without the brackets of an IPv6 address
  const std::string port_;
  const std::string hostHeader_;
  const std::chrono::milliseconds timeout_;
  const std::uint64_t maxAnswerBytes_;
  const std::optional<ProxyServer> proxy_;
  // What connections are made to: the proxy when there is one, else the service.
  const std::string peerHost_;
  const std::string peerPort_;
  // "host:port" of the service, the target of a CONNECT; "http://host[:port]", what a plain
  // request's target is joined to for a proxy.
  const std::string authority_;
  const std::string absolutePrefix_;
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
      peerHost_(proxy_ ? proxy_->host : host_),
      peerPort_(proxy_ ? std::to_string(proxy_->port) : port_),
      authority_((host_.find(':') == std::string::npos ? host_ : "[" + host_ + "]") + ":" + port_),
      absolutePrefix_("http://" + hostHeader_) {
  beast::error_code error;
  net::ip::make_address(host_, error);
  hostIsAddress_ = !error;
  const net::ip::address address = net::ip::make_address(peerHost_, error);
  if (!error) {
    address_ = tcp::resolver::results_type::create(
        tcp::endpoint(address, proxy_ ? proxy_->port : settings.port), peerHost_, peerPort_);
  }
  if (tls_) {
    tlsContext_ = std::make_unique<ssl::context>(ssl::context::tls_client);
    tlsContext_->set_default_verify_paths();
    tlsContext_->set_verify_mode(ssl::verify_peer);
    const std::string& caFile = settings.caFile;
    if (!caFile.empty()) {
      // OpenSSL says only "system lib" for a file it cannot open: the system's reason is
      // clearer.
      std::string reason;
      if (std::FILE* file = std::fopen(caFile.c_str(), "r")) {
        std::fclose(file);
        tlsContext_->load_verify_file(caFile, error);
        if (error) reason = error.message();
      } else {
        reason = std::strerror(errno);
      }
      if (!reason.empty()) {
        throw std::invalid_argument("the certificate authorities of \"tablestore.ca_file\", " +
                                    caFile + ", cannot be used (" + reason + ")");
      }
    }
  }
}

void HttpExchange::Engine::timedOut(Sent sent) const {
  fail(std::make_error_code(std::errc::timed_out),
       "no complete answer from " + where() + " within the time-out of " +
           std::to_string(timeout_.count()) + " ms (timed out)",
       sent);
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
    fail(standardError(lookup->error),
         (proxy_ ? "cannot resolve the proxy's host " : "cannot resolve the host ") + peerHost_ +
             " (" + lookup->error.message() + ")",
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
    fail(standardError(error),
         (proxy_ ? "cannot connect to the proxy " + proxy_->where() + " for " + host_ + ":" + port_
                 : "cannot connect to " + where()) +
             " (" + error.message() + ")",
         Sent::NotWhole);
  }
  socket.lowest_layer().set_option(tcp::no_delay(true), error);

  if (ssl::stream<DeadlineSocket>* secure = connection->secure()) {
    // Through a proxy, TLS runs in the tunnel to the service, checked as without one.
    if (proxy_) tunnel(socket);
    // The name for the certificate's check, and for SNI when it is not an address.
    if (!hostIsAddress_ && !SSL_set_tlsext_host_name(secure->native_handle(), host_.c_str())) {
      fail(std::make_error_code(std::errc::invalid_argument),
           "SSL handshake with " + where() + " failed (the host name cannot be sent)",
           Sent::NotWhole);
    }
    // OpenSSL's own check of the name or address, so that a mismatch has its own verify
    // result.
    X509_VERIFY_PARAM* check = SSL_get0_param(secure->native_handle());
    X509_VERIFY_PARAM_set_hostflags(check, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    const int named = hostIsAddress_ ? X509_VERIFY_PARAM_set1_ip_asc(check, host_.c_str())
                                     : X509_VERIFY_PARAM_set1_host(check, host_.c_str(), 0);
    if (named != 1) {
      fail(std::make_error_code(std::errc::invalid_argument),
           "SSL handshake with " + where() + " failed (the name cannot be checked)",
           Sent::NotWhole);
    }
    secure->handshake(ssl::stream_base::client, error);
    if (error == beast::error::timeout) timedOut(Sent::NotWhole);
    if (error) {
      std::string reason = error.message();
      const long verified = SSL_get_verify_result(secure->native_handle());
      if (verified != X509_V_OK) reason += ": " + certificateProblem(verified);
      fail(standardError(error), "SSL handshake with " + where() + " failed (" + reason + ")",
           Sent::NotWhole);
    }
  }
  return connection;
}

// Asks the proxy for a tunnel to the service on the connection's socket ("CONNECT
// host:port"); returns once the proxy has agreed, with nothing of the tunnel read.
void HttpExchange::Engine::tunnel(DeadlineSocket& socket) {
  http::request<http::empty_body> connect(http::verb::connect, authority_, 11);
  connect.set(http::field::host, authority_);
  if (!proxy_->authorization.empty()) {
    connect.set(http::field::proxy_authorization, proxy_->authorization);
  }
  beast::error_code error;
  http::write(socket, connect, error);
  if (error == beast::error::timeout) timedOut(Sent::NotWhole);
  if (error) {
    fail(standardError(error),
         "the tunnel to " + where() + " could not be asked for (" + error.message() + ")",
         Sent::NotWhole);
  }
  // A 2xx answer to CONNECT has no body, whatever its headers say.
  http::response_parser<http::empty_body> parser;
  parser.header_limit(static_cast<std::uint32_t>(kFieldLimit));
  parser.skip(true);
  beast::flat_buffer buffer;
  try {
    http::read_header(socket, buffer, parser, error);
  } catch (const std::length_error&) {
    error = http::error::header_limit;
  }
  if (error == beast::error::timeout) timedOut(Sent::NotWhole);
  if (error) {
    fail(standardError(error),
         "the proxy " + proxy_->where() + " did not answer the request for a tunnel to " + host_ +
             ":" + port_ + " (" + error.message() + ")",
         Sent::NotWhole);
  }
  const unsigned status = parser.get().result_int();
  if (status < 200 || status >= 300) {
    std::string says = std::to_string(status);
    if (!parser.get().reason().empty()) says += " " + std::string(parser.get().reason());
    if (status == 407) {
      says += proxy_->authorization.empty()
                  ? ": the proxy wants credentials (http://user:password@host:port)"
                  : ": the proxy wants other credentials than those given";
    }
    fail(std::make_error_code(std::errc::connection_refused),
         "the proxy " + proxy_->where() + " refused the tunnel to " + host_ + ":" + port_ + " (" +
             says + "); the request was not sent",
         Sent::NotWhole);
  }
  if (buffer.size() != 0) {
    fail(std::make_error_code(std::errc::protocol_error),
         "the proxy " + proxy_->where() + " sent bytes of its own into the tunnel to " + host_ +
             ":" + port_ + "; the request was not sent",
         Sent::NotWhole);
  }
}

// Why OpenSSL refused the service's certificate, in words that say what to change.
std::string HttpExchange::Engine::certificateProblem(long verifyResult) const {
  switch (verifyResult) {
    case X509_V_ERR_CERT_HAS_EXPIRED:
      return "the service's certificate has expired";
    case X509_V_ERR_CERT_NOT_YET_VALID:
      return "the service's certificate is not valid yet";
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
      return "the service's certificate is signed by an unknown authority, one neither the "
             "system's trust store nor \"tablestore.ca_file\" holds";
    case X509_V_ERR_HOSTNAME_MISMATCH:
      return "the service's certificate is not for the name " + host_;
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      return "the service's certificate is not for the address " + host_;
    default:
      return X509_verify_cert_error_string(verifyResult);
  }
}

// What went wrong with an answer's head (or a body over the limit, which the head's
// Content-Length or a chunk's size declares).
std::string HttpExchange::Engine::headProblem(const beast::error_code& error,
                                              FieldProblem field) const {
  const std::string from = " from " + where();
  switch (field) {
    case FieldProblem::kNameTooLarge:
      return "the answer's head" + from + " has a header name over " +
             std::to_string(kFieldLimit / 1024) + " KiB";
    case FieldProblem::kValueTooLarge:
      return "the answer's head" + from + " has a header value over " +
             std::to_string(kFieldLimit / 1024) + " KiB";
    case FieldProblem::kNone:
      break;
  }
  if (error == http::error::header_limit) {
    return "the answer's head" + from + " is over " + mebibytes(kAnswerHeadLimit);
  }
  if (error == http::error::body_limit) {
    return "the answer's body" + from + " is larger than " + mebibytes(maxAnswerBytes_) +
           ", the limit of \"tablestore.max_answer_mib\"";
  }
  return "the answer's head" + from + " could not be read (" + error.message() + ")";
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
  // "Keep-Alive: timeout=N": the service closes the connection after N idle seconds.
  std::chrono::milliseconds idleTime = kDefaultIdleTime;
  const beast::string_view keepAlive = answerHead[http::field::keep_alive];
  const std::size_t at = keepAlive.find("timeout=");
  if (at != beast::string_view::npos) {
    const std::string seconds(keepAlive.substr(at + 8, 9));
    idleTime = std::min<std::chrono::milliseconds>(
        idleTime, std::chrono::seconds(std::strtol(seconds.c_str(), nullptr, 10)) - kIdleMargin);
  }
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
    parser.emplace();
    parser->header_limit(kAnswerHeadLimit);
    parser->body_limit(maxAnswerBytes_);
    parser->get().body().limit = static_cast<std::size_t>(
        std::min<std::uint64_t>(maxAnswerBytes_, std::numeric_limits<std::size_t>::max()));
    if (head) parser->skip(true);
    beast::error_code error = connection.run(deadline, [&](auto& stream, auto& failure) {
      try {
        http::read_header(stream, connection.buffer, *parser, failure);
      } catch (const std::length_error& tooLarge) {
        field = std::string_view(tooLarge.what()).find("name") != std::string_view::npos
                    ? FieldProblem::kNameTooLarge
                    : FieldProblem::kValueTooLarge;
        failure = http::error::header_limit;
      }
    });
    begun = begun || parser->got_some() || connection.buffer.size() != 0;
    if (error) return error;
    const unsigned status = parser->get().result_int();
    if (status < 100 || status >= 200 || status == 101) return error;
  }
}

ExchangeAnswer HttpExchange::Engine::exchange(const ExchangeRequest& request) {
  const Clock::time_point deadline =
      Clock::now() + std::min<std::chrono::milliseconds>(timeout_, kLongestWait);
  http::request<http::span_body<const char>> message;
  message.version(11);
  message.method_string(request.method);
  // A plain request to a proxy names the whole URL; the credentials are the proxy's.
  const bool viaProxy = proxy_ && !tls_;
  message.target(viaProxy ? absolutePrefix_ + request.target : request.target);
  message.set(http::field::host, hostHeader_);
  if (viaProxy && !proxy_->authorization.empty()) {
    message.set(http::field::proxy_authorization, proxy_->authorization);
  }
  for (const auto& header : request.headers) {
    if (equalsIgnoringCase(header.first, "Content-Length") ||
        equalsIgnoringCase(header.first, "Transfer-Encoding")) {
      continue;  // the body's own length is sent
    }
    if (equalsIgnoringCase(header.first, "Host")) {
      message.set(http::field::host, header.second);
    } else {
      message.insert(header.first, header.second);
    }
  }
  message.body() = {request.body, request.bodySize};
  if (request.bodySize > 0 || request.method == "POST" || request.method == "PUT" ||
      request.method == "PATCH") {
    message.content_length(request.bodySize);
  }
  const bool closes = !message.keep_alive();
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
        deadline, [&](auto& stream, auto& failure) { http::write(stream, message, failure); });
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
               "the request could not be written to " + where() + " (" + reason + ")" +
                   (report.sends > 1 ? ", nor again on a new connection" : "") +
                   "; the service cannot have received it whole",
               Sent::NotWhole);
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
            !isReset(error) && !report.answerBegun && connection.endsInReset(deadline);
        report.connectionReset = isReset(error) || resetAfterEnd;
        if (nextStep(report) == NextStep::kSendAgain) continue;
        fail(standardError(error),
             "the connection to " + where() + " closed before the answer's head was read (" +
                 error.message() + (resetAfterEnd ? ", then reset" : "") +
                 "); the request was sent whole and its outcome is unknown",
             Sent::Whole);
      }
      if (error) {
        fail(standardError(error), headProblem(error, field) + "; the request was sent whole",
             Sent::Whole);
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
      fail(std::make_error_code(std::errc::file_too_large), headProblem(error, field),
           report.writeFailed ? Sent::NotWhole : Sent::Whole);
    }
    http::response<BoundedBody> received = parser->release();
    ExchangeAnswer answer;
    answer.status = received.result_int();
    answer.reason = std::string(received.reason());
    for (const auto& header : received) {
      answer.headers.emplace_back(std::string(header.name_string()), std::string(header.value()));
    }
    if (error) {
      std::string reason = error.message();
      if (error == beast::error::timeout) {
        reason = "the time-out of " + std::to_string(timeout_.count()) + " ms passed (timed out)";
      } else if (error == http::error::header_limit) {
        reason = "a trailer over " + std::to_string(kFieldLimit / 1024) + " KiB";
      }
      answer.bodyFailure =
          failure(standardError(error),
                  "the answer's body from " + where() + " could not be read (" + reason + ")",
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
