// The state of the local service's HTTP server that its connections share: settings,
// handler chain, budgets, the I/O context and worker pool, and the I/O thread's lists of
// connections for the connection cap.
#ifndef KORA_LOCAL_SERVERCORE_H_
#define KORA_LOCAL_SERVERCORE_H_

#include <atomic>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <functional>
#include <future>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <unordered_set>
#include <utility>

#include "AnswerBudget.h"
#include "FaultPlan.h"
#include "FaultingHandler.h"
#include "HttpServer.h"
#include "console/RecordingHandler.h"

namespace kora {
namespace local {
namespace internal {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

class ConsoleSite;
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

}  // namespace internal
}  // namespace local
}  // namespace kora

#endif  // KORA_LOCAL_SERVERCORE_H_
