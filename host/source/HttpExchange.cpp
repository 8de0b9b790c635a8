// The transport's HTTP/1.1 exchange (HttpExchange.h) on Boost.Beast over Boost.Asio, with
// OpenSSL for https. Every read and write of an exchange is made synchronously on the calling
// thread, on a non-blocking socket whose waits are polls that end at the exchange's deadline.
// Asio's code keeps the library's hidden visibility instead of exporting itself.
#define BOOST_ASIO_DISABLE_VISIBILITY
#include "HttpExchange.h"

#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <mutex>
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
// The largest answer head read; the body has no limit of its own.
constexpr std::uint32_t kAnswerHeadLimit = 1024 * 1024;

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

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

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

  template <typename ConstBuffers>
  std::size_t write_some(const ConstBuffers& buffers, beast::error_code& error) {
    for (;;) {
      const std::size_t written = socket_.write_some(buffers, error);
      if (error != net::error::would_block) return written;
      if (!wait(POLLOUT, error)) return 0;
    }
  }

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
  bool wait(short events, beast::error_code& error) {
    for (;;) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline_ - Clock::now());
      if (left.count() <= 0) {
        error = beast::error::timeout;
        return false;
      }
      pollfd ready{fd(), events, 0};
      const int count =
          poll(&ready, 1, static_cast<int>(std::min<long long>(left.count(), 1 << 30)));
      if (count > 0) return true;
      if (count < 0 && errno != EINTR) {
        error = beast::error_code(errno, net::error::get_system_category());
        return false;
      }
    }
  }

  tcp::socket socket_;
  Clock::time_point deadline_;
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

  // Whether a kept connection can carry another request: the service has not closed it
  // and has sent nothing since the last answer.
  bool stillOpen() {
    if (buffer.size() != 0) return false;
    if (secure_ && SSL_pending(secure_->native_handle()) > 0) return false;
    pollfd idle{socket().fd(), POLLIN, 0};
    int ready;
    while ((ready = poll(&idle, 1, 0)) < 0 && errno == EINTR) {
    }
    return ready == 0;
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

  Lease take(Clock::time_point deadline);
  std::unique_ptr<Connection> open(Clock::time_point deadline);
  tcp::resolver::results_type resolve(Clock::time_point deadline);
  void keep(std::unique_ptr<Connection> connection, const http::fields& answerHead);
  [[noreturn]] void timedOut(Sent sent) const;
  std::string where() const { return host_ + ":" + port_; }

  const bool tls_;
  const std::string host_;  // without the brackets of an IPv6 address
  const std::string port_;
  const std::string hostHeader_;
  const std::chrono::milliseconds timeout_;
  std::optional<tcp::resolver::results_type> address_;  // when the host is an IP address
  std::unique_ptr<ssl::context> tlsContext_;

  // The context of the connections' sockets. Never run: every read and write is made
  // synchronously by the thread of the exchange.
  net::io_context sockets_{1};
  std::mutex mutex_;
  std::vector<std::unique_ptr<Connection>> idle_;  // the most recently used last

  // Names are resolved on a context of their own, one lookup at a time, within the
  // deadline of the exchange that asked.
  // (A mutex and a condition rather than std::timed_mutex, whose timed lock the thread
  // sanitizer of our toolchain cannot follow.)
  std::mutex resolvingMutex_;
  std::condition_variable resolvingDone_;
  bool resolving_ = false;
  net::io_context resolveContext_{1};
  tcp::resolver resolver_{resolveContext_};
};

HttpExchange::Engine::Engine(const ExchangeSettings& settings)
    : tls_(settings.tls),
      host_(settings.host),
      port_(std::to_string(settings.port)),
      hostHeader_(settings.hostHeader),
      timeout_(settings.timeout) {
  beast::error_code error;
  const net::ip::address address = net::ip::make_address(host_, error);
  if (!error) {
    address_ =
        tcp::resolver::results_type::create(tcp::endpoint(address, settings.port), host_, port_);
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
    std::unique_lock<std::mutex> lock(resolvingMutex_);
    if (!resolvingDone_.wait_until(lock, deadline, [this] { return !resolving_; })) {
      timedOut(Sent::NotWhole);
    }
    resolving_ = true;
  }
  struct Turn {
    Engine& engine;
    ~Turn() {
      {
        std::lock_guard<std::mutex> lock(engine.resolvingMutex_);
        engine.resolving_ = false;
      }
      engine.resolvingDone_.notify_one();
    }
  } turn{*this};
  struct Lookup {
    bool done = false;
    beast::error_code error;
    tcp::resolver::results_type results;
  };
  // A lookup that outlives its deadline completes later into its own state.
  auto lookup = std::make_shared<Lookup>();
  resolver_.async_resolve(host_, port_,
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
         "cannot resolve the host " + host_ + " (" + lookup->error.message() + ")", Sent::NotWhole);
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
    fail(standardError(error), "cannot connect to " + where() + " (" + error.message() + ")",
         Sent::NotWhole);
  }
  socket.lowest_layer().set_option(tcp::no_delay(true), error);

  if (ssl::stream<DeadlineSocket>* secure = connection->secure()) {
    // The name for the certificate's check, and for SNI when it is not an address.
    if (!address_ && !SSL_set_tlsext_host_name(secure->native_handle(), host_.c_str())) {
      fail(std::make_error_code(std::errc::invalid_argument),
           "SSL handshake with " + where() + " failed (the host name cannot be sent)",
           Sent::NotWhole);
    }
    secure->set_verify_callback(ssl::host_name_verification(host_));
    secure->handshake(ssl::stream_base::client, error);
    if (error == beast::error::timeout) timedOut(Sent::NotWhole);
    if (error) {
      fail(standardError(error),
           "SSL handshake with " + where() + " failed (" + error.message() + ")", Sent::NotWhole);
    }
  }
  return connection;
}

HttpExchange::Engine::Lease HttpExchange::Engine::take(Clock::time_point deadline) {
  const Clock::time_point now = Clock::now();
  for (;;) {
    std::unique_ptr<Connection> candidate;
    {
      std::lock_guard<std::mutex> lock(mutex_);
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
  std::lock_guard<std::mutex> lock(mutex_);
  if (idle_.size() < kMaxIdleConnections) idle_.push_back(std::move(connection));
}

ExchangeAnswer HttpExchange::Engine::exchange(const ExchangeRequest& request) {
  const Clock::time_point deadline = Clock::now() + timeout_;
  http::request<http::span_body<const char>> message;
  message.version(11);
  message.method_string(request.method);
  message.target(request.target);
  message.set(http::field::host, hostHeader_);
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
    Lease lease = take(deadline);
    Connection& connection = *lease.connection;
    report.reusedConnection = lease.reused;
    report.writeFailed = report.earlyAnswer = report.answerLost = false;
    beast::error_code error = connection.run(
        deadline, [&](auto& stream, auto& failure) { http::write(stream, message, failure); });
    if (error == beast::error::timeout) timedOut(Sent::NotWhole);
    if (error) {
      report.writeFailed = true;
      if (nextStep(report) == NextStep::kSendAgain) continue;
      fail(standardError(error),
           "the request could not be written to " + where() + " in " +
               std::to_string(report.sends) + " attempts (" + error.message() + ")",
           Sent::NotWhole);
    }

    // The final answer's head, after any interim (1xx) answers.
    std::optional<http::response_parser<http::string_body>> parser;
    for (;;) {
      parser.emplace();
      parser->header_limit(kAnswerHeadLimit);
      // No limit (boost::none would be one of 0 bytes: Boost 1.74 compares a Content-Length
      // with the empty optional as if it were the smallest value).
      parser->body_limit(std::numeric_limits<std::uint64_t>::max());
      if (head) parser->skip(true);
      error = connection.run(deadline, [&](auto& stream, auto& failure) {
        http::read_header(stream, connection.buffer, *parser, failure);
      });
      if (error) break;
      const unsigned status = parser->get().result_int();
      if (status < 100 || status >= 200 || status == 101) break;
    }
    if (error == beast::error::timeout) timedOut(Sent::Whole);
    if (error && isConnectionLoss(error)) {
      report.answerLost = true;
      if (nextStep(report) == NextStep::kSendAgain) continue;
      fail(standardError(error),
           "the connection to " + where() + " closed before the answer's head was read (" +
               error.message() + "); the request was sent whole and its outcome is unknown",
           Sent::Whole);
    }
    if (error) {
      fail(standardError(error),
           "the answer's head from " + where() + " could not be read (" + error.message() +
               "); the request was sent whole",
           Sent::Whole);
    }

    // The body, whole.
    if (!parser->is_done()) {
      error = connection.run(deadline, [&](auto& stream, auto& failure) {
        http::read(stream, connection.buffer, *parser, failure);
      });
    }
    http::response<http::string_body> received = parser->release();
    ExchangeAnswer answer;
    answer.status = received.result_int();
    answer.reason = std::string(received.reason());
    for (const auto& field : received) {
      answer.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    }
    if (error) {
      const std::string reason =
          error == beast::error::timeout
              ? "the time-out of " + std::to_string(timeout_.count()) + " ms passed (timed out)"
              : error.message();
      answer.bodyFailure = failure(
          standardError(error),
          "the answer's body from " + where() + " could not be read (" + reason + ")", Sent::Whole);
      return answer;
    }
    const bool reusable = parser->keep_alive() && !closes && received.result_int() != 101 &&
                          connection.buffer.size() == 0;
    if (reusable) keep(std::move(lease.connection), received.base());
    answer.body = std::move(received.body());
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
