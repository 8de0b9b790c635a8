// One connection of the local service's HTTP server: the socket (or TLS over it), and the
// chain of steps it goes through on the I/O thread, each step the job of one part:
//
//   idle --first byte--> head --whole head--> body --whole body--> running (on a worker)
//     ^        (RequestReader)                                  (RequestRunner)  |
//     +------------- writing the answer (AnswerWriter) <--------------------------+
//
// and, after an answer that ends the connection, lingering (AnswerWriter). The connection
// itself is the thin part in the middle: it shakes hands (TLS), hands the request the
// reader has read to the runner and the answer (the runner's, or the reader's refusal) to
// the writer, keeps its place under the connection cap and in the idle list, and closes.
// One timer (StepDeadline), which each part arms for the step it takes, holds the deadline
// of the step it is in. Everything here is the I/O thread's own.
#ifndef KORA_LOCAL_CONNECTION_H_
#define KORA_LOCAL_CONNECTION_H_

#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <list>
#include <memory>
#include <optional>
#include <string>

#include "AnswerWriter.h"
#include "ConnectionStream.h"
#include "HttpServer.h"
#include "RequestReader.h"
#include "RequestRunner.h"
#include "StepDeadline.h"

namespace kora {
namespace local {
namespace internal {

class Connection final : public std::enable_shared_from_this<Connection>,
                         private RequestReader::Owner,
                         private RequestRunner::Owner,
                         private AnswerWriter::Owner {
 public:
  using tcp = boost::asio::ip::tcp;
  using Clock = std::chrono::steady_clock;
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
  void close() override;

 private:
  enum class State { kHandshake, kOpen, kClosed };

  // A TLS connection first shakes hands, within the head's deadline; a plain one goes
  // straight on.
  template <class Step>
  void afterHandshake(Step step);
  // Reads the next request, unless the service stops.
  void nextRequest();
  void releaseSlot();
  void leaveIdle();

  // What the parts tell the connection.
  std::shared_ptr<void> hold() override { return shared_from_this(); }
  void idle() override;
  void requestBegins() override;
  bool headArrived() override;
  void requestArrived() override;
  // An answer of the HTTP layer itself; it ends the connection unless `keepOpen` and the
  // request allows it.
  void refuse(int status, const std::string& message, bool keepOpen) override;
  void releaseBody() override { reader_.releaseBody(); }
  void answer(int status, std::string body, bool keepAlive, AnswerForm form) override;
  void answered() override { nextRequest(); }
  void lingers() override { releaseSlot(); }  // it serves no more requests

  HttpServer::Core& core_;
  ConnectionStream stream_;
  StepDeadline deadline_;
  RequestReader reader_;
  RequestRunner runner_;
  AnswerWriter writer_;
  Slot slot_;
  State state_ = State::kOpen;
  bool inIdle_ = false;
  std::list<Connection*>::iterator idleEntry_;
};

}  // namespace internal
}  // namespace local
}  // namespace kora

#endif  // KORA_LOCAL_CONNECTION_H_
