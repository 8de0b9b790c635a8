// Handing a request on from its connection: the fault staged for it, the console, or a
// worker that runs the handler under the bound on answers held, while the connection
// watches for a client that departs.

#include "Connection.h"

#include <sys/socket.h>

#include <cerrno>
#include <string>

#include "AnswerBudget.h"
#include "Cancellation.h"
#include "ServerCore.h"

namespace kora {
namespace local {
namespace internal {
namespace {

// The longest between two looks for the reset of a half-closed client whose request runs.
constexpr std::chrono::milliseconds kHalfClosedPatience{100};

}  // namespace

// With no delay the step runs at once, inside this call; otherwise a timer runs it later, and not
// at all if the connection has left kRunning by then. The step's deadline is disarmed first, so a
// long staged delay is not cut short by the time limit for reading. The step gets the connection
// as an argument and need not capture it, as the timer's handler keeps it alive.
void Connection::afterFaultDelay(Step step) {
  phase_ = Phase::kRunning;
  disarm();
  if (fault_.delay().count() <= 0) {
    step(*this);
    return;
  }
  faultTimer_.expires_after(fault_.delay());
  fault_.spend();
  faultTimer_.async_wait([self = shared_from_this(), step](const beast::error_code& ec) {
    if (ec || self->phase_ != Phase::kRunning) return;
    step(*self);
  });
}

// Needs the whole request in the parser. A console request goes first and passes by the staged
// faults and the recording.
void Connection::run() {
  if (console_) {
    answerConsole();
    return;
  }
  afterFaultDelay([](Connection& self) {
    // When the recording supplies an answer, the handler does not run, but the request is still
    // logged and noted like one that did. The note reads the body from the parser, where it still
    // is because only carryOut() moves it out.
    if (std::optional<Response> instead = self.core_.recording.answerInstead(self.fault_)) {
      self.core_.logOnWorker(
          Entry(self.method_, self.target_, instead->httpStatus, instead->code, self.start_));
      self.core_.recording.note(self.method_, self.target_, self.parser_->get().body().data,
                                instead->httpStatus, instead->code, instead->body, self.start_);
      // Must come before the next statement, which moves the body away and with it the size to
      // count.
      self.holdAnswer(instead->body.size());
      self.answer(instead->httpStatus, std::move(instead->body), self.keepAlive_,
                  "application/json", nullptr, RetryAfterField{false, self.fault_.retryAfter()});
    } else {
      self.carryOut();
    }
  });
}

void Connection::answerConsole() {
  phase_ = Phase::kRunning;
  disarm();
  console_->method = method_;
  console_->target = target_;
  console_->body = std::move(parser_->get().body().data);
  // The worker gets its own copy of the request and leaves the connection's members to the I/O
  // thread. The captured pointer keeps the connection alive until the reply is back there.
  asio::post(*core_.pool, [self = shared_from_this(), request = std::move(*console_)] {
    HttpServer::Core& core = self->core_;
    if (core.stopping) {
      // The empty handler carries the worker's reference back, so that if it is the last one the
      // connection is destroyed on the I/O thread.
      asio::post(core.io, [self = std::move(self)] {});
      return;
    }
    ConsoleAnswer reply = core.console->answer(request);
    asio::post(core.io, [self = std::move(self), reply = std::move(reply)]() mutable {
      // Done before the phase check, so the body's share of the bound is returned even when the
      // connection closed while the worker ran.
      self->releaseBody();
      if (self->phase_ != Phase::kRunning) return;
      self->answer(reply.httpStatus, std::move(reply.body), self->keepAlive_,
                   reply.contentType.c_str(), &reply.headers);
    });
  });
}

void Connection::carryOut() {
  phase_ = Phase::kRunning;
  disarm();
  std::string body = std::move(parser_->get().body().data);
  // A new flag for each request. Its address also identifies the request: a watcher left from an
  // earlier one holds another pointer and stops when it compares the two.
  cancelled_ = std::make_shared<std::atomic<bool>>(false);
  asio::post(*core_.pool, [self = shared_from_this(), method = method_, target = target_,
                           body = std::move(body), start = start_, reads = readsRows_,
                           fault = fault_, cancelled = cancelled_]() mutable {
    HttpServer::Core& core = self->core_;
    if (core.stopping) {
      // Dropped with its connection, which is let go on the I/O thread like every
      // other: the connection may still be in the I/O thread's list until it closes it.
      asio::post(core.io, [self = std::move(self)] {});
      return;
    }
    Response response;
    // Only requests that read rows are turned away up front. Others run even when the bound is
    // reached, and their answers are counted afterwards.
    if (reads && core.answers.held() >= core.answers.limit()) {
      response = answersFull(core);  // before a row is read
    } else {
      try {
        CancellationScope scope(*cancelled);
        AnswerBudgetScope budget(core.answers);
        response = core.recording.handle(fault, method, target, std::move(body), start);
        // The answer grew past the budget while it was being made, so what the handler returned is
        // replaced by the 503.
        if (budget.exceeded()) response = answersFull(core);
      } catch (...) {
        response = ErrorResponse(500, ServiceCode::kInternalError, "unexpected failure");
      }
    }
    // Taken before the response is moved into the next handler. The bytes are counted here on the
    // worker, so other requests see them before the I/O thread gets to this answer; answerHeld_ is
    // changed only once back on that thread.
    const std::size_t held = response.body.size();
    core.answers.force(held);
    core.logHere(Entry(method, target, response.httpStatus, response.code, start));
    asio::post(core.io, [self = std::move(self), response = std::move(response), held]() mutable {
      self->releaseBody();  // the handler has let the body go
      self->answerHeld_ += held;
      if (self->phase_ != Phase::kRunning) {
        self->releaseAnswer();
        return;
      }
      // Has to precede the answer: it cancels what is pending on the socket, which would include
      // the answer's own write.
      self->stopWatchingForDeparture();
      // The handler has run and its effects stand, but the client sees the connection close
      // without an answer.
      if (self->fault_.dropsAfterApplied()) {
        self->close();
        return;
      }
      self->answer(response.httpStatus, std::move(response.body), self->keepAlive_);
    });
  });
  // The worker's result is handled on this same thread, so it cannot be processed before the watch
  // has been set up.
  watchForDeparture();
}

// The socket turns readable for new bytes, for the end of the client's sending and for a reset.
// Peeking tells them apart and leaves any byte in place for the next reader.
void Connection::watchForDeparture() {
  stream_.socket().async_wait(
      tcp::socket::wait_read,
      [self = shared_from_this(), cancelled = cancelled_](const beast::error_code& ec) {
        if (ec || self->phase_ != Phase::kRunning || self->cancelled_ != cancelled) return;
        char byte;
        const int fd = self->stream_.socket().native_handle();
        const ssize_t got = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        // The client has sent more, perhaps its next request, so it is still there. The watch
        // ends, because the unread bytes would make the wait fire again at once.
        if (got > 0) return;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
          self->watchForDeparture();
          return;
        }
        if (got < 0) {  // reset
          cancelled->store(true, std::memory_order_relaxed);
          return;
        }
        // Half-closed. Over TLS, or to an HTTP/1.0 client, nothing may be sent ahead of
        // the answer: the request runs on and the answer's write finds out.
        if (self->stream_.secure() != nullptr || self->http10_) return;
        static const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
        // A client that closed entirely and one that only finished sending look alike here. An
        // interim 100 settles it: the first answers with a reset, the second skips it and waits
        // for the final answer. MSG_NOSIGNAL turns a SIGPIPE into an error, and the - 1 leaves out
        // the terminating zero.
        const ssize_t sent =
            ::send(fd, kContinue, sizeof kContinue - 1, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent != static_cast<ssize_t>(sizeof kContinue - 1)) {
          // Nothing of the connection's answer can follow a part of it.
          cancelled->store(true, std::memory_order_relaxed);
          self->close();
          return;
        }
        self->watchHalfClosed(cancelled, std::chrono::milliseconds(1));
      });
}

// Polls on a timer, since a half-closed socket stays readable and waiting on it would return at
// once every time. The pauses double up to the cap: 1, 2, 4, 8, 16, 32, 64 and then 100 ms, as 128
// is over it. The reset that the interim answer provokes shows up as the socket's pending error.
void Connection::watchHalfClosed(const std::shared_ptr<std::atomic<bool>>& cancelled,
                                 std::chrono::milliseconds after) {
  departureTimer_.expires_after(after);
  departureTimer_.async_wait([self = shared_from_this(), cancelled,
                              after](const beast::error_code& ec) {
    if (ec || self->phase_ != Phase::kRunning || self->cancelled_ != cancelled) return;
    int error = 0;
    socklen_t size = sizeof error;
    if (::getsockopt(self->stream_.socket().native_handle(), SOL_SOCKET, SO_ERROR, &error, &size) !=
            0 ||
        error != 0) {
      cancelled->store(true, std::memory_order_relaxed);
      return;
    }
    self->watchHalfClosed(cancelled, std::min(after * 2, kHalfClosedPatience));
  });
}

// Resetting the pointer matters as well as cancelling: a handler already queued with success is
// not stopped by a cancel, but finds that its flag is no longer the current one.
void Connection::stopWatchingForDeparture() {
  cancelled_.reset();
  departureTimer_.cancel();
  beast::error_code ignored;
  stream_.socket().cancel(ignored);
}

// Uses only its arguments, so the I/O thread and the workers can both call it. The query is left
// out of the path: "/rows?limit=5" is logged as "/rows", and a target without '?' is kept whole,
// since substr then gets npos as its length.
RequestLogEntry Connection::Entry(const std::string& method, const std::string& target, int status,
                                  ServiceCode code, Clock::time_point start) {
  RequestLogEntry entry;
  entry.method = method;
  entry.path = target.substr(0, target.find('?'));
  entry.httpStatus = status;
  entry.code = static_cast<int>(code);
  entry.duration = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
  return entry;
}

void Connection::holdAnswer(std::size_t bytes) {
  core_.answers.force(bytes);
  answerHeld_ += bytes;
}

// Gives back exactly what was added to answerHeld_; after the reset to zero, a second call gives
// back nothing.
void Connection::releaseAnswer() {
  core_.answers.give(answerHeld_);
  answerHeld_ = 0;
}

Response Connection::answersFull(HttpServer::Core& core) {
  return ErrorResponse(503, ServiceCode::kInternalError,
                       "the service holds " + std::to_string(core.answers.held()) +
                           " bytes of answers not yet read by their clients or being made, "
                           "the most it takes is " +
                           std::to_string(core.answers.limit()) + "; try again later");
}

}  // namespace internal
}  // namespace local
}  // namespace kora
