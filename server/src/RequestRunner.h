// Handing a request of a connection of the local service on, once it has arrived whole:
// to the fault staged for it (its delay, its drop, its answer in place of the handler's),
// to the console, or to a worker that runs the handler under the bound on answers held,
// while the connection watches for a client that departs meanwhile. It tells its owner,
// the connection, the answer to write, or to close.
//
//   runner.forget();                        // a new request begins
//   if (runner.take(head, facts)) { ... }   // at the head: false drops the connection
//   runner.run(std::move(body));            // ... owner.answer(...)
//
// The connection reads nothing while a request runs; the deadline is off meanwhile.
// Everything here is the I/O thread's own, but for what a worker is handed by value.
#ifndef KORA_LOCAL_REQUESTRUNNER_H_
#define KORA_LOCAL_REQUESTRUNNER_H_

#include <atomic>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "AnswerWriter.h"
#include "ConnectionStream.h"
#include "FaultingHandler.h"
#include "HttpServer.h"
#include "LimitedBody.h"
#include "RequestReader.h"
#include "StepDeadline.h"
#include "console/ConsoleSite.h"
#include "kora/local/RequestHandler.h"

namespace kora {
namespace local {
namespace internal {

// The line of the request log for the request `method` `target` that began at `start`
// and was answered `status` with `code`.
RequestLogEntry requestLogEntry(const std::string& method, const std::string& target, int status,
                                ServiceCode code, std::chrono::steady_clock::time_point start);

class RequestRunner {
 public:
  // What the runner tells the connection it runs requests for; every call is on the I/O
  // thread.
  class Owner {
   public:
    // A hold on the owner that keeps it (and so the runner) alive while a wait is pending
    // or a worker runs the request.
    virtual std::shared_ptr<void> hold() = 0;
    // The staged fault drops the connection, or the client departed in a way that leaves
    // no room for the answer.
    virtual void close() = 0;
    // The request has let its body go: its share of the bound on bodies held is free.
    virtual void releaseBody() = 0;
    // The answer to write; the connection goes on after it if `keepAlive`.
    virtual void answer(int status, std::string body, bool keepAlive, AnswerForm form) = 0;

   protected:
    ~Owner() = default;
  };

  // `facts` are those of the request read last, which the reader keeps while it runs.
  RequestRunner(HttpServer::Core& core, ConnectionStream& stream, StepDeadline& deadline,
                Owner& owner, const RequestFacts& facts);

  // A new request begins: the last one's fault is spent.
  void forget();
  // At the head of a request: whether the console answers it, else which fault it takes.
  // False when the fault drops the connection before the body: it is closed once the
  // fault's delay has passed, and nothing else is to be done with it.
  bool take(const Parser::value_type& head);
  // Runs the whole request with `body`: answers it as the console or the staged fault
  // says, or hands it to a worker.
  void run(std::string body);
  // The connection closes: the request that runs is cancelled and nothing pending acts.
  void stop();

 private:
  // Calls `step` once the staged fault's delay has passed (at once without one). The
  // connection reads nothing meanwhile; closing it cancels the wait.
  template <class Step>
  void afterFaultDelay(Step step);
  // Hands a request of the console to a worker (its lists read the database).
  void answerConsole(std::string body);
  // Hands the request to a worker; the connection reads nothing more until it answers.
  void carryOut(std::string body);
  // While its request runs the connection reads nothing; a client that resets the
  // connection meanwhile has given the request up, which then stops. Bytes that arrive
  // instead are the next request, read once this one is answered. A client that shuts
  // its sending side down may still be reading: it is sent an interim 100 Continue,
  // which a client that has closed the connection whole answers with a reset, while one
  // that only half-closed it reads past it to the answer.
  void watchForDeparture();
  // After the interim answer to a half-closed client: looks, ever less often, for the
  // reset of a client that has closed the connection whole.
  void watchHalfClosed(const std::shared_ptr<std::atomic<bool>>& cancelled,
                       std::chrono::milliseconds after);
  void stopWatchingForDeparture();

  HttpServer::Core& core_;
  ConnectionStream& stream_;
  StepDeadline& deadline_;
  Owner& owner_;
  const RequestFacts& facts_;
  bool running_ = false;
  asio::steady_timer faultTimer_;
  // Set while a half-closed client's request runs: the next look for its reset.
  asio::steady_timer departureTimer_;
  FaultTicket fault_;
  // Set while the request is one of the console's.
  std::optional<ConsoleRequest> console_;
  // Set while a request runs: its cancellation, which the worker running it looks at.
  std::shared_ptr<std::atomic<bool>> cancelled_;
};

}  // namespace internal
}  // namespace local
}  // namespace kora

#endif  // KORA_LOCAL_REQUESTRUNNER_H_
