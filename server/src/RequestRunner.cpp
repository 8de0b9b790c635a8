// Handing a request on (RequestRunner.h): the fault staged for it, the console, or a
// worker that runs the handler under the bound on answers held, while the connection
// watches for a client that departs.

#include "RequestRunner.h"

#include <sys/socket.h>

#include <cerrno>
#include <string>
#include <utility>

#include "AnswerBudget.h"
#include "Cancellation.h"
#include "ServerCore.h"

namespace kora {
namespace local {
namespace internal {
namespace {

// The longest between two looks for the reset of a half-closed client whose request runs.
constexpr std::chrono::milliseconds kHalfClosedPatience{100};

// Built from the live counters, so the two figures are those of the refusal itself, which may come
// before the handler runs or after it went past the bound.
Response answersFull(HttpServer::Core& core) {
  return ErrorResponse(503, ServiceCode::kInternalError,
                       "the service holds " + std::to_string(core.answers.held()) +
                           " bytes of answers not yet read by their clients or being made, "
                           "the most it takes is " +
                           std::to_string(core.answers.limit()) + "; try again later");
}

}  // namespace

RequestLogEntry requestLogEntry(const std::string& method, const std::string& target, int status,
                                ServiceCode code, std::chrono::steady_clock::time_point start) {
  RequestLogEntry entry;
  entry.method = method;
  // Without a '?' find() gives npos and substr() takes the whole target; "/a/b?x=1" is logged as
  // "/a/b", its query left out.
  entry.path = target.substr(0, target.find('?'));
  entry.httpStatus = status;
  entry.code = static_cast<int>(code);
  entry.duration = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - start);
  return entry;
}

RequestRunner::RequestRunner(HttpServer::Core& core, ConnectionStream& stream,
                             StepDeadline& deadline, Owner& owner, const RequestFacts& facts)
    : core_(core),
      stream_(stream),
      deadline_(deadline),
      owner_(owner),
      facts_(facts),
      faultTimer_(core.io),
      departureTimer_(core.io) {}

// Without this the last request's ticket would still be in fault_ when the next one is run.
void RequestRunner::forget() { fault_ = FaultTicket(); }

// Settles console_ first, since run() chooses its way by it. When the fault has no delay,
// owner_.close() has already been called by the time this returns false.
bool RequestRunner::take(const Parser::value_type& head) {
  console_.reset();
  if (core_.console != nullptr && ConsoleSite::claims(facts_.target)) {
    console_.emplace();
    console_->heads = {std::string(head[http::field::host]), std::string(head[http::field::origin]),
                       std::string(head["Sec-Fetch-Site"]), std::string(head["X-Console-Token"])};
  }
  // A console request carries an empty ticket and never asks the recording for one.
  fault_ = console_ ? FaultTicket() : core_.recording.take(facts_.method, facts_.target);
  if (fault_.dropsBeforeBody()) {
    afterFaultDelay([this] { owner_.close(); });
    return false;
  }
  return true;
}

// A worker already running is not interrupted: it may look at the flag, and its completion still
// comes back to the I/O thread, finds running_ false and only returns what it holds.
void RequestRunner::stop() {
  running_ = false;
  if (cancelled_) cancelled_->store(true, std::memory_order_relaxed);  // nobody waits for it
  faultTimer_.cancel();
  departureTimer_.cancel();
}

template <class Step>
void RequestRunner::afterFaultDelay(Step step) {
  // Set before the wait, so that a stop() during the delay can clear it and the step is then
  // dropped.
  running_ = true;
  deadline_.disarm();
  if (fault_.delay().count() <= 0) {
    step();
    return;
  }
  faultTimer_.expires_after(fault_.delay());
  fault_.spend();
  faultTimer_.async_wait(
      [this, hold = owner_.hold(), step = std::move(step)](const beast::error_code& ec) mutable {
        // Cancelling a timer does not recall a completion already queued without an error, so
        // running_ is checked as well as ec.
        if (ec || !running_) return;
        step();
      });
}

void RequestRunner::run(std::string body) {
  if (console_) {
    answerConsole(std::move(body));
    return;
  }
  // The body moves into the step and waits there through the delay; no worker is taken up
  // meanwhile.
  afterFaultDelay([this, body = std::move(body)]() mutable {
    if (std::optional<Response> instead = core_.recording.answerInstead(fault_)) {
      core_.logOnWorker(requestLogEntry(facts_.method, facts_.target, instead->httpStatus,
                                        instead->code, facts_.start));
      core_.recording.note(facts_.method, facts_.target, body, instead->httpStatus, instead->code,
                           instead->body, facts_.start);
      running_ = false;
      AnswerForm form;
      form.retryAfter = RetryAfterField{false, fault_.retryAfter()};
      // The size is read, and the bytes are charged, before the body is moved away below;
      // form.held tells the owner how much was charged.
      form.held = instead->body.size();
      core_.answers.force(form.held);
      owner_.answer(instead->httpStatus, std::move(instead->body), facts_.keepAlive, form);
    } else {
      carryOut(std::move(body));
    }
  });
}

void RequestRunner::answerConsole(std::string body) {
  running_ = true;
  deadline_.disarm();
  console_->method = facts_.method;
  console_->target = facts_.target;
  console_->body = std::move(body);
  // The request is moved out of console_, which stays engaged but hollow until the next take()
  // resets it. No cancellation flag is made, so a departing client is not watched for here.
  asio::post(*core_.pool, [this, hold = owner_.hold(), request = std::move(*console_)]() mutable {
    HttpServer::Core& core = core_;
    if (core.stopping) {
      asio::post(core.io, [hold = std::move(hold)] {});
      return;
    }
    ConsoleAnswer reply = core.console->answer(request);
    asio::post(core.io, [this, hold = std::move(hold), reply = std::move(reply)]() mutable {
      // Comes before the check of running_, so the share of the body bound is given back even when
      // the connection closed while the worker ran.
      owner_.releaseBody();
      if (!running_) return;
      running_ = false;
      AnswerForm form;
      // Both pointers lead into `reply`, which this completion owns, so they hold only until it
      // returns.
      form.contentType = reply.contentType.c_str();
      form.headers = &reply.headers;
      owner_.answer(reply.httpStatus, std::move(reply.body), facts_.keepAlive, form);
    });
  });
}

void RequestRunner::carryOut(std::string body) {
  running_ = true;
  deadline_.disarm();
  // A fresh flag for each request. Its address also marks the request: a watcher whose flag is no
  // longer cancelled_ belongs to an earlier one and does nothing.
  cancelled_ = std::make_shared<std::atomic<bool>>(false);
  // The worker gets copies of the facts and the fault, because facts_ and fault_ belong to the I/O
  // thread.
  asio::post(*core_.pool, [this, hold = owner_.hold(), method = facts_.method,
                           target = facts_.target, body = std::move(body), start = facts_.start,
                           reads = facts_.readsRows, fault = fault_,
                           cancelled = cancelled_]() mutable {
    HttpServer::Core& core = core_;
    if (core.stopping) {
      // Dropped with its connection, which is let go on the I/O thread like every
      // other: the connection may still be in the I/O thread's list until it closes it.
      asio::post(core.io, [hold = std::move(hold)] {});
      return;
    }
    Response response;
    // With a limit of 1000 bytes, 1000 held refuses the request here, while 999 lets it start and
    // leaves the rest to the budget below.
    if (reads && core.answers.held() >= core.answers.limit()) {
      response = answersFull(core);  // before a row is read
    } else {
      try {
        CancellationScope scope(*cancelled);
        AnswerBudgetScope budget(core.answers);
        response = core.recording.handle(fault, method, target, std::move(body), start);
        if (budget.exceeded()) response = answersFull(core);
      } catch (...) {
        // An exception must not skip the completion posted below, which releases the body and
        // answers the client.
        response = ErrorResponse(500, ServiceCode::kInternalError, "unexpected failure");
      }
    }
    const std::size_t held = response.body.size();
    // Charged on the worker, before the post, so an answer queued for the I/O thread already
    // counts against the bound.
    core.answers.force(held);
    core.logHere(requestLogEntry(method, target, response.httpStatus, response.code, start));
    asio::post(
        core.io, [this, hold = std::move(hold), response = std::move(response), held]() mutable {
          owner_.releaseBody();  // the handler has let the body go
          if (!running_) {
            // Nobody will write this answer, so its charge is returned here.
            core_.answers.give(held);
            return;
          }
          running_ = false;
          // Must come before answer(): it cancels everything pending on the socket, which would
          // include the answer's own write.
          stopWatchingForDeparture();
          // The handler has already run, so its effects stand though the client sees no answer.
          if (fault_.dropsAfterApplied()) {
            core_.answers.give(held);
            owner_.close();
            return;
          }
          AnswerForm form;
          form.held = held;
          owner_.answer(response.httpStatus, std::move(response.body), facts_.keepAlive, form);
        });
  });
  watchForDeparture();
}

void RequestRunner::watchForDeparture() {
  stream_.socket().async_wait(
      tcp::socket::wait_read,
      [this, hold = owner_.hold(), cancelled = cancelled_](const beast::error_code& ec) {
        if (ec || !running_ || cancelled_ != cancelled) return;
        char byte;
        const int fd = stream_.socket().native_handle();
        const ssize_t got = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        // The peek leaves the byte for the reader. Waiting again would complete at once, over and
        // over, as the socket stays readable.
        if (got > 0) return;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
          watchForDeparture();
          return;
        }
        if (got < 0) {  // reset
          cancelled->store(true, std::memory_order_relaxed);
          return;
        }
        // Half-closed. Over TLS, or to an HTTP/1.0 client, nothing may be sent ahead of
        // the answer: the request runs on and the answer's write finds out.
        if (stream_.secure() != nullptr || facts_.http10) return;
        static const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
        // sizeof counts the closing NUL, so 25 of the 26 bytes are sent. MSG_NOSIGNAL turns a
        // SIGPIPE into an error result.
        const ssize_t sent =
            ::send(fd, kContinue, sizeof kContinue - 1, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent != static_cast<ssize_t>(sizeof kContinue - 1)) {
          // Nothing of the connection's answer can follow a part of it.
          cancelled->store(true, std::memory_order_relaxed);
          owner_.close();
          return;
        }
        watchHalfClosed(cancelled, std::chrono::milliseconds(1));
      });
}

// A timer is used because a half-closed socket is always readable, so another wait_read would
// return at once.
void RequestRunner::watchHalfClosed(const std::shared_ptr<std::atomic<bool>>& cancelled,
                                    std::chrono::milliseconds after) {
  departureTimer_.expires_after(after);
  departureTimer_.async_wait([this, hold = owner_.hold(), cancelled,
                              after](const beast::error_code& ec) {
    if (ec || !running_ || cancelled_ != cancelled) return;
    int error = 0;
    socklen_t size = sizeof error;
    if (::getsockopt(stream_.socket().native_handle(), SOL_SOCKET, SO_ERROR, &error, &size) != 0 ||
        error != 0) {
      cancelled->store(true, std::memory_order_relaxed);
      return;
    }
    // The looks come after 1, 2, 4, 8, 16, 32 and 64 ms, then every 100 ms.
    watchHalfClosed(cancelled, std::min(after * 2, kHalfClosedPatience));
  });
}

void RequestRunner::stopWatchingForDeparture() {
  // Reset first, so a wait that has already completed without error no longer matches its flag.
  cancelled_.reset();
  departureTimer_.cancel();
  beast::error_code ignored;
  stream_.socket().cancel(ignored);
}

}  // namespace internal
}  // namespace local
}  // namespace kora
