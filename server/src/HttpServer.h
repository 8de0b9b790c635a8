// The HTTP/1.1 side of the local table service: an event-driven server on Boost.Beast
// over Boost.Asio. One thread does all socket work for every connection; a small pool of
// worker threads runs the requests (and so SQLite), so that no request, however slow,
// holds up the reading and writing of other connections, and an idle connection holds no
// thread at all.
//
//   HttpServer server(settings, handler, logger);
//   if (!server.start(&error)) { ... }
//   server.port();
//   server.stop();   // closes every connection; waits for the requests running
//
// What the server enforces, whatever a client does:
//   - a request head must arrive whole within `headTimeout` from its first byte, and be
//     at most `maxHeadBytes` long;
//   - a body that sends nothing for `stallTimeout` ends the connection (408), and so
//     does an answer that the client does not read for as long; so does a body that,
//     `bodyGraceTime` after its head, has brought less than `minBodyBytesPerSecond`
//     for every second since its head;
//   - a kept connection that sends nothing for `idleTimeout` is closed;
//   - at most `maxConnections` connections are open: beyond it the one idle longest is
//     closed to make room; when none is idle, the one reading a request that has
//     received nothing for longest, if that is a tenth of `stallTimeout` or more; else
//     the newcomer is answered 503 (code 10500) and closed;
//   - pipelined requests are answered one after the other, in order;
//   - a request whose client resets or closes its connection while the request runs is
//     told to stop (CancellationScope), and so is every running request when the server
//     stops; a client that only shuts its sending side down is answered;
//   - a body longer than `maxBodyBytes` is refused with 413 and never kept;
//   - the bodies held at once, from their first byte until their request has run, are
//     at most `maxBodyBytesInFlight` bytes, counted as their bytes arrive (a declared
//     length reserves nothing): a body whose next bytes would go beyond is answered 503
//     and its connection closed, and so is one that declares more than the bound;
//   - the answers held at once, from the rows read for them until they are written, are
//     at most `maxAnswerBytes` (AnswerBudget): past it a getRow or scanRows is answered
//     503 before it reads a row, or as soon as its rows would go beyond;
//   - a head with more than one Content-Length, with both Content-Length and
//     Transfer-Encoding, or with a transfer coding other than chunked alone is refused
//     with 400 and the connection closed; so is a head with a folded line (obs-fold),
//     and an HTTP/1.1 head without exactly one Host.
#ifndef KORA_LOCAL_HTTPSERVER_H_
#define KORA_LOCAL_HTTPSERVER_H_

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "FaultPlan.h"
#include "HttpSettings.h"
#include "kora/local/LocalTableService.h"
#include "kora/local/RequestHandler.h"

namespace kora {
namespace local {
namespace internal {

class ConsoleSite;

class HttpServer {
 public:
  // `handler` must outlive the server; `logger` (may be empty) is called on a worker
  // thread once per request whose head was read.
  HttpServer(HttpSettings settings, RequestHandler& handler,
             std::function<void(const RequestLogEntry&)> logger);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds, listens and starts the threads. False with *error set when the address cannot
  // be bound.
  [[nodiscard]] bool start(std::string* error);
  int port() const;
  // Closes the listening socket and every connection, lets the requests already running
  // finish (those still queued are dropped with their connections) and joins the
  // threads. Idempotent.
  void stop();
  // The faults staged for the requests to come.
  FaultPlan& faults();
  // Serves the console's routes with `console` (null: none; it must outlive the
  // server) and records the requests into its log. Call it before start().
  void serveConsole(ConsoleSite* console);

  class Core;

 private:
  std::shared_ptr<Core> core_;
};

}  // namespace internal
}  // namespace local
}  // namespace kora

#endif  // KORA_LOCAL_HTTPSERVER_H_
