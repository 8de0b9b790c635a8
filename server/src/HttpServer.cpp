// The event-driven HTTP/1.1 server of the local table service: the listening socket, the
// connection cap and the server's start and stop. Each connection is a Connection
// (Connection.h), on the one I/O thread; requests run on the worker pool.
#include "HttpServer.h"

#include <openssl/err.h>
#include <openssl/x509.h>
#include <sys/resource.h>

#include <algorithm>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <future>
#include <string>
#include <utility>
#include <vector>

#include "Connection.h"
#include "ServerCore.h"
#include "console/ConsoleSite.h"

namespace kora {
namespace local {
namespace internal {
namespace {

using Clock = std::chrono::steady_clock;

// Connections being told "503" at once; beyond it a newcomer is closed without a word.
constexpr int kMaxRefusing = 64;
// When accept() fails for want of descriptors or memory, the pause before it is tried
// again (the connection waits in the listening queue meanwhile).
constexpr std::chrono::milliseconds kAcceptPause{50};
// A connection that reads a request and has received nothing for this part of the stall
// deadline gives its place up to a newcomer at the cap.
constexpr int kStalledFraction = 10;
// Descriptors left to the rest of the process when the connection cap follows the
// descriptor limit.
constexpr rlim_t kSpareDescriptors = 64;

}  // namespace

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
