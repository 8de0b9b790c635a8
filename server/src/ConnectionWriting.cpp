// Writing a connection's answer: its fields, Beast's serializer with the stall deadline,
// and the lingering after an answer that ends the connection.

#include "Connection.h"

#include <algorithm>
#include <string>

#include "ServerCore.h"
#include "StatusTable.h"

namespace kora {
namespace local {
namespace internal {
namespace {

// The longest a connection lingers after its last answer.
constexpr std::chrono::milliseconds kLingerPatience{2000};
// The Retry-After of the service's own 503s: at one of its bounds, or a request stopped.
constexpr std::chrono::seconds kRetryAfter{1};

}  // namespace

void Connection::answerBusy() {
  // With no request marked, answer() sends the body even when headOnly_ is set.
  haveRequest_ = false;
  answer(503,
         ErrorResponse(503, ServiceCode::kInternalError,
                       "the service has " + std::to_string(core_.cap) +
                           " connections open, the most it takes; try again later")
             .body,
         false);
}

// A refusal is logged and recorded only when a request is at hand. The connection stays open only
// if both the caller and keepAlive_ allow it.
void Connection::refuse(int status, const std::string& message, bool keepOpen) {
  const ServiceCode code = codeForStatus(status);
  Response refusal = ErrorResponse(status, code, message);
  if (haveRequest_) {
    core_.logOnWorker(Entry(method_, target_, status, code, start_));
    core_.recording.note(method_, target_, std::string_view(), status, code, refusal.body, start_);
  }
  // Takes the size while the body is still here, as the next call moves it away; writeSome() calls
  // releaseAnswer() when the answer is written.
  holdAnswer(refusal.body.size());
  answer(status, std::move(refusal.body), keepOpen && keepAlive_);
}

void Connection::answer(int status, std::string body, bool keepAlive, const char* contentType,
                        const std::vector<std::pair<std::string, std::string>>* headers,
                        RetryAfterField retryAfter) {
  leaveIdle();
  closeAfter_ = !keepAlive || core_.stopping;
  // The serializer refers to the message in answer_, so it goes before emplace() destroys the old
  // message.
  serializer_.reset();
  Answer& message = answer_.emplace();
  message.version(11);
  message.result(static_cast<unsigned>(status));
  message.set(http::field::content_type, contentType);
  message.set(http::field::content_length, std::to_string(body.size()));
  if (closeAfter_) {
    message.set(http::field::connection, "close");
  } else {
    // HTTP/1.0 closes by default, so such a client must be told that the connection stays open.
    if (http10_) message.set(http::field::connection, "keep-alive");
    // The cast drops fractions: 2500 ms is announced as 2, and 400 ms as 1 rather than 0.
    message.set(
        http::field::keep_alive,
        "timeout=" +
            std::to_string(std::max<long long>(
                1, std::chrono::duration_cast<std::chrono::seconds>(core_.settings.idleTimeout)
                       .count())));
  }
  if (retryAfter.byStatus && status == 503) retryAfter.seconds = kRetryAfter;
  if (retryAfter.seconds) {
    message.set(http::field::retry_after, std::to_string(retryAfter.seconds->count()));
  }
  if (headers != nullptr) {
    // set() replaces, so a header given here wins over a field of the same name set above.
    for (const auto& [name, value] : *headers) message.set(name, value);
  }
  // A head-only request gets no body, while Content-Length, set above, still tells the size it
  // would have.
  if (!headOnly_ || !haveRequest_) message.body() = std::move(body);
  serializer_.emplace(message);
  phase_ = Phase::kWriting;
  writeSome();
}

void Connection::writeSome() {
  // Armed anew for each partial write, so the deadline bounds a stall and not the whole answer: a
  // slow client that keeps reading is served to the end.
  arm(core_.settings.stallTimeout);
  http::async_write_some(stream_, *serializer_,
                         [self = shared_from_this()](const beast::error_code& ec, std::size_t) {
                           // The phase may have moved on while the write was pending; its result
                           // then no longer matters.
                           if (self->phase_ != Phase::kWriting) return;
                           if (ec) {
                             self->close();
                             return;
                           }
                           if (!self->serializer_->is_done()) {
                             self->writeSome();
                             return;
                           }
                           self->disarm();
                           self->serializer_.reset();
                           self->answer_.reset();
                           self->releaseAnswer();
                           if (self->closeAfter_) {
                             self->linger();
                           } else {
                             self->waitForRequest();
                           }
                         });
}

// Ends the sending side but keeps reading: closing a socket with unread input can make TCP reset
// the connection, and the client could lose the end of the answer.
void Connection::linger() {
  phase_ = Phase::kLingering;
  releaseSlot();  // it serves no more requests, so it gives its place up
  beast::error_code ignored;
  stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
  scratch_.resize(16 << 10);
  discard();
}

// Reads from the socket itself, so under TLS the bytes are dropped undeciphered. The loop ends on
// an error, the client's end of stream included, or once the total exceeds kMaxDiscardBytes.
void Connection::discard() {
  arm(std::min(core_.settings.stallTimeout, kLingerPatience));
  stream_.socket().async_read_some(
      asio::buffer(scratch_),
      [self = shared_from_this()](const beast::error_code& ec, std::size_t size) {
        if (self->phase_ != Phase::kLingering) return;
        self->lingered_ += size;
        if (ec || self->lingered_ > kMaxDiscardBytes) {
          self->close();
          return;
        }
        self->discard();
      });
}

}  // namespace internal
}  // namespace local
}  // namespace kora
