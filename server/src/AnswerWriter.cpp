// Writing a connection's answers (AnswerWriter.h): their fields, Beast's serializer under
// the stall deadline, and the lingering after an answer that ends the connection.

#include "AnswerWriter.h"

#include <algorithm>
#include <string>

#include "LimitedBody.h"
#include "ServerCore.h"

namespace kora {
namespace local {
namespace internal {
namespace {

// The longest a connection lingers after its last answer.
constexpr std::chrono::milliseconds kLingerPatience{2000};
// The Retry-After of the service's own 503s: at one of its bounds, or a request stopped.
constexpr std::chrono::seconds kRetryAfter{1};

}  // namespace

AnswerWriter::AnswerWriter(HttpServer::Core& core, ConnectionStream& stream, StepDeadline& deadline,
                           Owner& owner)
    : core_(core), stream_(stream), deadline_(deadline), owner_(owner) {}

// Works on the I/O thread and returns before the answer is written; writeSome() and its handler
// carry it on. The form and its headers are read only during this call, while the body is moved
// into answer_.
void AnswerWriter::send(int status, std::string body, bool keepAlive, const AnswerForm& form) {
  held_ += form.held;
  // Settled once per answer, so the Connection field sent and what the write handler does
  // afterwards agree even if the service begins stopping meanwhile.
  closeAfter_ = !keepAlive || core_.stopping;
  // The serializer refers to the message in answer_, so it goes before emplace() destroys the old
  // one.
  serializer_.reset();
  Answer& message = answer_.emplace();
  message.version(11);
  message.result(static_cast<unsigned>(status));
  message.set(http::field::content_type, form.contentType);
  // Taken before the body is moved below, and also for a HEAD answer, whose own body stays empty.
  message.set(http::field::content_length, std::to_string(body.size()));
  if (closeAfter_) {
    message.set(http::field::connection, "close");
  } else {
    if (form.http10) message.set(http::field::connection, "keep-alive");
    // Whole seconds, rounded down but at least 1: an idle timeout of 2500 ms gives timeout=2, one
    // of 500 ms gives timeout=1.
    message.set(
        http::field::keep_alive,
        "timeout=" +
            std::to_string(std::max<long long>(
                1, std::chrono::duration_cast<std::chrono::seconds>(core_.settings.idleTimeout)
                       .count())));
  }
  std::optional<std::chrono::seconds> retryAfter = form.retryAfter.seconds;
  if (form.retryAfter.byStatus && status == 503) retryAfter = kRetryAfter;
  if (retryAfter) message.set(http::field::retry_after, std::to_string(retryAfter->count()));
  if (form.headers != nullptr) {
    // set() replaces a field of the same name, so a form's header overrides one set above.
    for (const auto& [name, value] : *form.headers) message.set(name, value);
  }
  if (!form.bodyless) message.body() = std::move(body);
  serializer_.emplace(message);
  state_ = State::kWriting;
  writeSome();
}

void AnswerWriter::stop() {
  // A pending write may still be reading answer_, so the message and serializer stay; the handlers
  // see kOff and return.
  state_ = State::kOff;
  releaseAnswer();
}

void AnswerWriter::writeSome() {
  arm(core_.settings.stallTimeout);
  http::async_write_some(stream_, *serializer_,
                         [this, hold = owner_.hold()](const beast::error_code& ec, std::size_t) {
                           if (state_ != State::kWriting) return;
                           if (ec) {
                             owner_.close();
                             return;
                           }
                           if (!serializer_->is_done()) {
                             writeSome();
                             return;
                           }
                           deadline_.disarm();
                           serializer_.reset();
                           answer_.reset();
                           releaseAnswer();
                           if (closeAfter_) {
                             linger();
                           } else {
                             // Set before answered(), which may lead straight to the next send()
                             // and its kWriting.
                             state_ = State::kOff;
                             owner_.answered();
                           }
                         });
}

void AnswerWriter::linger() {
  state_ = State::kLingering;
  owner_.lingers();
  beast::error_code ignored;
  // An error here is ignored: if the connection is already gone, the read in discard() reports it.
  stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
  scratch_.resize(16 << 10);
  discard();
}

void AnswerWriter::discard() {
  // Armed anew for each read, so the count in lingered_ is what bounds a client that keeps
  // sending.
  arm(std::min(core_.settings.stallTimeout, kLingerPatience));
  stream_.socket().async_read_some(
      asio::buffer(scratch_),
      [this, hold = owner_.hold()](const beast::error_code& ec, std::size_t size) {
        if (state_ != State::kLingering) return;
        lingered_ += size;
        // The client closing its side also arrives as an error, and ends the lingering normally.
        if (ec || lingered_ > kMaxDiscardBytes) {
          owner_.close();
          return;
        }
        discard();
      });
}

void AnswerWriter::releaseAnswer() {
  core_.answers.give(held_);
  // Zeroed so that a later stop() gives back nothing twice, which would wrap the unsigned count.
  held_ = 0;
}

void AnswerWriter::arm(std::chrono::milliseconds after) {
  deadline_.arm(after, [this, hold = owner_.hold()] {
    if (state_ != State::kOff) owner_.close();
  });
}

}  // namespace internal
}  // namespace local
}  // namespace kora
