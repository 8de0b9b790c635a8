// The HTTP side of the local table service: cpp-httplib serves every request on its
// thread pool and hands it to the RequestHandler.
#include "kora/local/LocalTableService.h"

#include <httplib.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <thread>

#include "kora/local/RequestHandler.h"

namespace kora {
namespace local {
namespace {

// What the logger needs to know about the request in progress on this worker thread;
// httplib serves each connection's requests one after the other on one thread.
struct RequestTrace {
  bool active = false;
  std::chrono::steady_clock::time_point start;
  ServiceCode code = ServiceCode::kOk;
};
thread_local RequestTrace trace;

ServiceCode CodeForStatus(int status) {
  switch (status) {
    case 404:
      return ServiceCode::kNotFound;
    case 413:
      return ServiceCode::kTooLarge;
    case 500:
      return ServiceCode::kInternalError;
    default:
      return ServiceCode::kBadRequest;
  }
}

std::string MessageForStatus(int status) {
  switch (status) {
    case 404:
      return "no operation answers this method and path";
    case 413:
      return "the request body is too large";
    default:
      return "the request is not valid HTTP for this service (status " + std::to_string(status) +
             ")";
  }
}

// httplib's listening backlog is fixed at build time and small; a listening socket
// takes a new backlog when listen() is called again.
class Server : public httplib::Server {
 public:
  void widenBacklog() { ::listen(svr_sock_, SOMAXCONN); }
};

}  // namespace

class LocalTableService::Impl {
 public:
  std::unique_ptr<RequestHandler> handler;
  Server server;
  std::thread thread;
  std::atomic<bool> listenReturned{false};
  int port = 0;
};

LocalTableService::LocalTableService(ServiceOptions options) : options_(std::move(options)) {}

LocalTableService::~LocalTableService() { stop(); }

int LocalTableService::port() const { return impl_ ? impl_->port : 0; }

bool LocalTableService::start(std::string* error) {
  std::string message;
  auto fail = [&](std::string text) {
    if (error != nullptr) *error = std::move(text);
    return false;
  };
  if (impl_) return fail("the service runs already");
  auto impl = std::make_unique<Impl>();
  StorageOptions storage;
  storage.databasePath = options_.databasePath;
  storage.maxBodyBytes = options_.maxBodyBytes;
  impl->handler = RequestHandler::Open(storage, &message);
  if (!impl->handler) return fail(message);

  Server& server = impl->server;
  const std::size_t threads =
      options_.workerThreads > 0
          ? static_cast<std::size_t>(options_.workerThreads)
          : std::max<std::size_t>(64, 4 * std::thread::hardware_concurrency());
  server.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
  server.set_payload_max_length(options_.maxBodyBytes);
  // Connections are kept alive, so that a client's calls do not each pay a new
  // connection. A kept connection holds a serving thread while it waits (hence the
  // generous pool); one that sends nothing for a second is closed, which is also the
  // longest that stop() waits for an idle one.
  server.set_keep_alive_max_count(100000);
  server.set_keep_alive_timeout(1);
  // Without it the answer's second segment waits for the client's delayed ACK (40 ms).
  server.set_tcp_nodelay(true);
  // httplib's default options add SO_REUSEPORT, with which a second service on the same
  // port would bind too and the kernel would share the connections between the two
  // databases. SO_REUSEADDR alone lets a restarted service rebind at once.
  server.set_socket_options([](socket_t socket) {
    int on = 1;
    ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  });

  RequestHandler* handler = impl->handler.get();
  auto answer = [handler](const httplib::Request& request, std::string body,
                          httplib::Response& response) {
    Response result = handler->handle(request.method, request.target, std::move(body));
    trace.code = result.code;
    response.status = result.httpStatus;
    response.set_content(std::move(result.body), "application/json");
  };
  auto refuse = [](httplib::Response& response, int status, std::string_view message) {
    const ServiceCode code = CodeForStatus(status);
    trace.code = code;
    response.status = status;
    response.set_content(ErrorResponse(status, code, message).body, "application/json");
  };
  server.Get(".*", [answer](const httplib::Request& request, httplib::Response& response) {
    answer(request, std::string(), response);
  });
  // Bodies are read here rather than by httplib: a request without Content-Length and
  // without chunked encoding has no body (httplib would wait for the connection to
  // close), and a chunked body is held to the limit as it arrives. A body whose
  // Content-Length exceeds the limit is refused by httplib, which discards its bytes
  // unkept so that the client still reads the answer.
  const std::size_t maxBody = options_.maxBodyBytes;
  auto serveWithBody = [answer, refuse, maxBody](const httplib::Request& request,
                                                 httplib::Response& response,
                                                 const httplib::ContentReader& reader) {
    const bool chunked =
        request.get_header_value("Transfer-Encoding").find("chunked") != std::string::npos;
    std::string body;
    if (request.has_header("Content-Length") || chunked) {
      const std::string declared = request.get_header_value("Content-Length");
      if (!declared.empty()) {
        body.reserve(std::min<std::size_t>(maxBody, std::strtoull(declared.c_str(), nullptr, 10)));
      }
      // Past the limit the rest of a chunked body is read and dropped, so that the
      // client, still sending, gets to read the refusal; a body that goes on for more
      // than kMaxDiscardBytes beyond the limit is cut off with the connection.
      constexpr std::size_t kMaxDiscardBytes = std::size_t{64} << 20;
      bool tooLarge = false;
      std::size_t discarded = 0;
      const bool read = reader([&](const char* data, std::size_t length) {
        if (!tooLarge && length <= maxBody - body.size()) {
          body.append(data, length);
          return true;
        }
        if (!tooLarge) {
          tooLarge = true;
          std::string().swap(body);
        }
        discarded += length;
        return discarded <= kMaxDiscardBytes;
      });
      if (tooLarge || !read) {
        if (tooLarge || response.status == 413) {
          if (tooLarge && !read) response.set_header("Connection", "close");
          refuse(response, 413, "the request body exceeds " + std::to_string(maxBody) + " bytes");
        } else {
          refuse(response, 400, "the request body could not be read");
        }
        return;
      }
    }
    answer(request, std::move(body), response);
  };
  server.Post(".*", serveWithBody);
  server.Put(".*", serveWithBody);
  server.Delete(".*", serveWithBody);
  // Refusals that httplib makes itself (a body over the limit, a malformed request, a
  // method without route) get the same envelope.
  server.set_error_handler([](const httplib::Request&, httplib::Response& response) {
    if (!response.body.empty()) return;
    const ServiceCode code = CodeForStatus(response.status);
    trace.code = code;
    response.set_content(
        ErrorResponse(response.status, code, MessageForStatus(response.status)).body,
        "application/json");
  });
  server.set_exception_handler([](const httplib::Request&, httplib::Response& response,
                                  std::exception_ptr) {
    trace.code = ServiceCode::kInternalError;
    response.status = 500;
    response.set_content(ErrorResponse(500, ServiceCode::kInternalError, "unexpected failure").body,
                         "application/json");
  });
  server.set_pre_routing_handler([](const httplib::Request&, httplib::Response&) {
    trace.active = true;
    trace.start = std::chrono::steady_clock::now();
    trace.code = ServiceCode::kOk;
    return httplib::Server::HandlerResponse::Unhandled;
  });
  if (options_.requestLogger) {
    auto logger = options_.requestLogger;
    server.set_logger([logger](const httplib::Request& request, const httplib::Response& response) {
      RequestLogEntry entry;
      entry.method = request.method;
      entry.path = request.target.substr(0, request.target.find('?'));
      entry.httpStatus = response.status;
      entry.code = static_cast<int>(trace.active ? trace.code : CodeForStatus(response.status));
      if (trace.active) {
        entry.duration = std::chrono::duration_cast<std::chrono::microseconds>(
            std::chrono::steady_clock::now() - trace.start);
      }
      trace.active = false;
      logger(entry);
    });
  }

  if (options_.port == 0) {
    impl->port = server.bind_to_any_port(options_.bindAddress);
    if (impl->port < 0) impl->port = 0;
  } else if (server.bind_to_port(options_.bindAddress, options_.port)) {
    impl->port = options_.port;
  }
  if (impl->port == 0) {
    return fail("cannot listen on " + options_.bindAddress + " port " +
                std::to_string(options_.port));
  }
  server.widenBacklog();
  Impl* raw = impl.get();
  impl->thread = std::thread([raw] {
    raw->server.listen_after_bind();
    raw->listenReturned = true;
  });
  // stop() only takes effect once the accept loop runs, so wait for it.
  while (!server.is_running() && !impl->listenReturned) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (!server.is_running()) {
    impl->thread.join();
    return fail("the service stopped while starting");
  }
  impl_ = std::move(impl);
  return true;
}

void LocalTableService::stop() {
  if (!impl_) return;
  impl_->server.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
  impl_.reset();
}

}  // namespace local
}  // namespace kora
