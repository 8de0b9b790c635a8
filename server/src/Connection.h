// One connection of the local service's HTTP server: the chain of asynchronous steps it
// goes through on the I/O thread,
//
//   idle --first byte--> head --whole head--> body --whole body--> running (on a worker)
//     ^                                                                |
//     +------------- writing the answer <------------------------------+
//
// and, after an answer that ends the connection, lingering (the rest of what the client
// sends is read and dropped for a moment, so that it gets to read the answer before the
// connection closes). One timer (StepDeadline) holds the deadline of the step it is in.
//
// Its parts, each in a file of its own:
//   Connection.cpp          its life: TLS handshake, deadlines, its place under the cap,
//                           the idle list, closing;
//   ConnectionReading.cpp   reading a request: the idle wait, the head (with
//                           RequestFraming's rules), 100-continue, the body's rate and its
//                           share of the bound on bodies held;
//   ConnectionDispatch.cpp  handing the request on: staged faults, the console, a worker
//                           running the handler, the watch for a departed client, the
//                           bound on answers held;
//   ConnectionWriting.cpp   writing the answer: its fields, the serializer, lingering.
// Everything here is the I/O thread's own, but for what a worker is handed by value.
#ifndef KORA_LOCAL_CONNECTION_H_
#define KORA_LOCAL_CONNECTION_H_

#include <atomic>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ConnectionStream.h"
#include "FaultingHandler.h"
#include "HttpServer.h"
#include "LimitedBody.h"
#include "RequestFraming.h"
#include "StepDeadline.h"
#include "console/ConsoleSite.h"
#include "kora/local/RequestHandler.h"

namespace kora {
namespace local {
namespace internal {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using Answer = http::response<http::string_body>;

// What an answer says in Retry-After: by default kRetryAfter on a 503; a staged fault's
// answer says what its fault says, and nothing unless it says.
struct RetryAfterField {
  bool byStatus = true;
  std::optional<std::chrono::seconds> seconds;
};

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  // A connection takes one of the cap's places, or one of the places of those refused.
  enum class Slot { kCounted, kRefusing, kNone };

  Connection(HttpServer::Core& core, tcp::socket socket, Slot slot);

  // Shakes hands (TLS) and serves requests until the client or a deadline ends it.
  void start();
  // Answers 503 at once: the service has as many connections as it takes.
  void refuseBusy();
  // When a connection that holds a place under the cap and reads a request (its TLS
  // handshake, head or body) last received a byte; none when it does something else.
  std::optional<Clock::time_point> readingSince() const;
  // Closes the socket at once and gives back every place and byte the connection holds.
  void close();

 private:
  enum class Phase { kHandshake, kIdle, kHead, kBody, kRunning, kWriting, kLingering, kClosed };
  // A step to take once a wait is over.
  using Step = void (*)(Connection&);

  // Its life (Connection.cpp).
  // A TLS connection first shakes hands, within the head's deadline; a plain one goes
  // straight on.
  void afterHandshake(Step step);
  void onDeadline();
  // One deadline at a time (StepDeadline), onDeadline() when it passes.
  void arm(std::chrono::milliseconds after);
  void disarm();
  void releaseSlot();
  void enterIdle();
  void leaveIdle();
  static std::string millisecondsText(std::chrono::milliseconds duration);

  // Reading a request (ConnectionReading.cpp).
  // Between requests: no buffer, no parser, only a wait for the socket to turn readable.
  void waitForRequest();
  void readHead();
  // Hands the parser what has arrived of the head, once no line of it is folded, and
  // reads on while the head is not whole. The parser takes nothing of a head until it
  // is whole, so what the buffer holds is the head from its first byte.
  void parseHead();
  void onHead(const beast::error_code& ec);
  void readBody();
  // The body's deadline: the stall deadline from now, or sooner the time by which the
  // body must have brought more to keep to the least rate (after its grace time from the
  // end of the head, as many bytes as that rate gives). False, having answered 408,
  // when that time has passed.
  bool armBodyDeadline();
  void refuseSlowBody();
  void onBody(const beast::error_code& ec);
  // Grows this connection's share of the bodies in flight to `bytes`; false, reserving
  // nothing more, when that would pass the service's bound.
  bool reserveBody(std::size_t bytes);
  void releaseBody();
  void refuseBodyBudget();

  // Handing it on (ConnectionDispatch.cpp).
  // Calls `step` once the staged fault's delay has passed (at once without one). The
  // connection reads nothing meanwhile; closing it cancels the wait.
  void afterFaultDelay(Step step);
  // Runs the request, or answers it as the fault staged for it says (at once: that
  // answer needs no worker).
  void run();
  // Hands a request of the console to a worker (its lists read the database).
  void answerConsole();
  // Hands the request to a worker; the connection reads nothing more until it answers.
  void carryOut();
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
  static RequestLogEntry Entry(const std::string& method, const std::string& target, int status,
                               ServiceCode code, Clock::time_point start);
  // Counts an answer made on the I/O thread (a refusal, a fault's answer) against the
  // bound on answers held, as the workers count theirs, until it is written or dropped.
  void holdAnswer(std::size_t bytes);
  void releaseAnswer();
  static Response answersFull(HttpServer::Core& core);

  // Writing the answer (ConnectionWriting.cpp).
  void answerBusy();
  // An answer of the HTTP layer itself; it ends the connection unless `keepOpen` and the
  // request allows it.
  void refuse(int status, const std::string& message, bool keepOpen = false);
  // Sends the answer `status` with `body` (a JSON envelope, unless `contentType` says
  // otherwise), its fields in this order: Content-Type, Content-Length, Connection and
  // Keep-Alive as the connection goes on, Retry-After as `retryAfter` says, then
  // `headers`. The answer to HEAD has the length of the body it leaves out.
  void answer(int status, std::string body, bool keepAlive,
              const char* contentType = "application/json",
              const std::vector<std::pair<std::string, std::string>>* headers = nullptr,
              RetryAfterField retryAfter = RetryAfterField());
  // Writes what is left of the answer, as much as the socket takes at once; the deadline
  // restarts whenever the client takes some of it.
  void writeSome();
  // After the last answer: no more sending, and what the client still sends is dropped
  // for a moment, so that closing does not reset the connection before the client has
  // read the answer.
  void linger();
  void discard();

  HttpServer::Core& core_;
  ConnectionStream stream_;
  StepDeadline deadline_;
  asio::steady_timer faultTimer_;
  // Set while a half-closed client's request runs: the next look for its reset.
  asio::steady_timer departureTimer_;
  FaultTicket fault_;
  // Set while the request is one of the console's.
  std::optional<ConsoleRequest> console_;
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
  // How far the head in buffer_ has been looked at for folded lines.
  FoldedLineScanner folds_;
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

}  // namespace internal
}  // namespace local
}  // namespace kora

#endif  // KORA_LOCAL_CONNECTION_H_
