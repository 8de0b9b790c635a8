// A connection's life: its TLS handshake, the one deadline of the step it is in, its
// place under the connection cap and in the idle list, and its closing.

#include "Connection.h"

#include <string>

#include "ServerCore.h"

namespace kora {
namespace local {
namespace internal {
Connection::Connection(HttpServer::Core& core, tcp::socket socket, Slot slot)
    : core_(core),
      stream_(std::move(socket), core.tls.get()),
      deadline_(core.io),
      faultTimer_(core.io),
      departureTimer_(core.io),
      slot_(slot),
      lastProgress_(Clock::now()),
      buffer_(core.settings.maxHeadBytes + (std::size_t{64} << 10)) {}

void Connection::start() {
  afterHandshake([](Connection& self) { self.waitForRequest(); });
}

void Connection::refuseBusy() {
  afterHandshake([](Connection& self) { self.answerBusy(); });
}

std::optional<Clock::time_point> Connection::readingSince() const {
  if (slot_ != Slot::kCounted) return std::nullopt;
  if (phase_ != Phase::kHandshake && phase_ != Phase::kHead && phase_ != Phase::kBody) {
    return std::nullopt;
  }
  return lastProgress_;
}

void Connection::close() {
  if (phase_ == Phase::kClosed) return;
  phase_ = Phase::kClosed;
  if (cancelled_) cancelled_->store(true, std::memory_order_relaxed);  // nobody waits for it
  leaveIdle();
  disarm();
  faultTimer_.cancel();
  departureTimer_.cancel();
  beast::error_code ignored;
  stream_.socket().close(ignored);
  core_.connections.erase(this);
  releaseSlot();
  releaseBody();
  releaseAnswer();
}

void Connection::afterHandshake(Step step) {
  asio::ssl::stream<tcp::socket>* secure = stream_.secure();
  if (secure == nullptr) {
    step(*this);
    return;
  }
  phase_ = Phase::kHandshake;
  arm(core_.settings.headTimeout);
  secure->async_handshake(asio::ssl::stream_base::server,
                          [self = shared_from_this(), step](const beast::error_code& ec) {
                            if (self->phase_ != Phase::kHandshake) return;
                            self->disarm();
                            if (ec) {
                              self->close();
                              return;
                            }
                            step(*self);
                          });
}

void Connection::onDeadline() {
  beast::error_code ignored;
  switch (phase_) {
    case Phase::kHead:
      stream_.socket().cancel(ignored);  // the pending read, which then finds the phase changed
      refuse(408, "the request head did not arrive whole within " +
                      millisecondsText(core_.settings.headTimeout));
      break;
    case Phase::kBody:
      stream_.socket().cancel(ignored);
      if (bodyBehind_) {
        refuseSlowBody();
      } else {
        refuse(408, "the request body sent nothing for " +
                        millisecondsText(core_.settings.stallTimeout));
      }
      break;
    case Phase::kHandshake:
    case Phase::kIdle:
    case Phase::kWriting:
    case Phase::kLingering:
      close();
      break;
    case Phase::kRunning:
    case Phase::kClosed:
      break;
  }
}

void Connection::arm(std::chrono::milliseconds after) {
  deadline_.arm(after, [self = shared_from_this()] { self->onDeadline(); });
}

void Connection::disarm() { deadline_.disarm(); }

void Connection::releaseSlot() {
  if (slot_ == Slot::kCounted) --core_.counted;
  if (slot_ == Slot::kRefusing) --core_.refusing;
  slot_ = Slot::kNone;
}

void Connection::enterIdle() {
  if (inIdle_ || slot_ != Slot::kCounted) return;
  idleEntry_ = core_.idle.insert(core_.idle.end(), this);
  inIdle_ = true;
}

void Connection::leaveIdle() {
  if (!inIdle_) return;
  core_.idle.erase(idleEntry_);
  inIdle_ = false;
}

std::string Connection::millisecondsText(std::chrono::milliseconds duration) {
  return std::to_string(duration.count()) + " ms";
}

}  // namespace internal
}  // namespace local
}  // namespace kora
