// Writing the answers of a connection of the local service: an answer's fields, Beast's
// serializer under the stall deadline, and after an answer that ends the connection the
// lingering (the rest of what the client sends is read and dropped for a moment, so that
// it gets to read the answer before the connection closes).
//
//   writer.send(200, std::move(body), keepAlive, form);   // ... owner.answered()
//
// A stall while writing, or the end of lingering, closes the connection. Everything here
// is the I/O thread's own.
#ifndef KORA_LOCAL_ANSWERWRITER_H_
#define KORA_LOCAL_ANSWERWRITER_H_

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ConnectionStream.h"
#include "HttpServer.h"
#include "StepDeadline.h"

namespace kora {
namespace local {
namespace internal {

namespace beast = boost::beast;
namespace http = beast::http;

// What an answer says in Retry-After: by default kRetryAfter on a 503; a staged fault's
// answer says what its fault says, and nothing unless it says.
struct RetryAfterField {
  bool byStatus = true;
  std::optional<std::chrono::seconds> seconds;
};

// An answer's shape beyond its status and body.
struct AnswerForm {
  // Its Content-Type.
  const char* contentType = "application/json";
  // Fields set after the others, in their order; read before send() returns.
  const std::vector<std::pair<std::string, std::string>>* headers = nullptr;
  RetryAfterField retryAfter;
  // The request was HTTP/1.0: a connection kept open says so in a Connection field.
  bool http10 = false;
  // The request was HEAD: the answer has the length of the body it leaves out.
  bool bodyless = false;
  // The bytes of the bound on answers held (Core::answers) that the answer holds: given
  // back once it is written, or the connection is closed.
  std::size_t held = 0;
};

class AnswerWriter {
 public:
  // What the writer tells the connection it writes for; every call is on the I/O thread.
  class Owner {
   public:
    // A hold on the owner that keeps it (and so the writer) alive while a wait is pending.
    virtual std::shared_ptr<void> hold() = 0;
    // The client has gone or stalled, or lingering is over.
    virtual void close() = 0;
    // The answer has been written and the connection goes on: the next request may come.
    virtual void answered() = 0;
    // The answer that ends the connection has been written: it serves no more requests.
    virtual void lingers() = 0;

   protected:
    ~Owner() = default;
  };

  AnswerWriter(HttpServer::Core& core, ConnectionStream& stream, StepDeadline& deadline,
               Owner& owner);

  // Sends the answer `status` with `body`, its fields in this order: Content-Type,
  // Content-Length, Connection and Keep-Alive as the connection goes on (it ends unless
  // `keepAlive` and the service goes on), Retry-After as the form says, then the form's
  // headers. Takes over what the form holds of the bound on answers.
  void send(int status, std::string body, bool keepAlive, const AnswerForm& form);
  // Stops at once, giving back what the answer holds; what is pending finds it stopped
  // and does nothing.
  void stop();

 private:
  enum class State { kOff, kWriting, kLingering };
  using Answer = http::response<http::string_body>;

  // Writes what is left of the answer, as much as the socket takes at once; the deadline
  // restarts whenever the client takes some of it.
  void writeSome();
  // After the last answer: no more sending, and what the client still sends is dropped
  // for a moment, so that closing does not reset the connection before the client has
  // read the answer.
  void linger();
  void discard();
  void releaseAnswer();
  void arm(std::chrono::milliseconds after);

  HttpServer::Core& core_;
  ConnectionStream& stream_;
  StepDeadline& deadline_;
  Owner& owner_;
  State state_ = State::kOff;

  // The answer being written, and Beast's serializer writing it.
  std::optional<Answer> answer_;
  std::optional<http::response_serializer<http::string_body>> serializer_;
  bool closeAfter_ = false;
  // The bytes of Core::answers the answer being written holds.
  std::size_t held_ = 0;
  std::string scratch_;
  std::uint64_t lingered_ = 0;
};

}  // namespace internal
}  // namespace local
}  // namespace kora

#endif  // KORA_LOCAL_ANSWERWRITER_H_
