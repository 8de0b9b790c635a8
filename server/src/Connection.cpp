// A connection (Connection.h): its TLS handshake, its place under the connection cap and
// in the idle list, its closing, and the hand-over of each request and answer between its
// parts.

#include "Connection.h"

#include <string>
#include <utility>

#include "ServerCore.h"
#include "StatusTable.h"

namespace kora {
namespace local {
namespace internal {

// The parts keep references into this object, so the members they are built from must be declared
// ahead of them in the class: the stream and the timer before all three, and the reader before the
// runner, which takes the reader's facts. The slot is only stored here. Whoever creates the
// connection has to have counted it already, because releaseSlot() subtracts it.
Connection::Connection(HttpServer::Core& core, tcp::socket socket, Slot slot)
    : core_(core),
      stream_(std::move(socket), core.tls.get()),
      deadline_(core.io),
      reader_(core, stream_, deadline_, *this),
      runner_(core, stream_, deadline_, *this, reader_.facts()),
      writer_(core, stream_, deadline_, *this),
      slot_(slot) {}

void Connection::start() {
  afterHandshake([this] { nextRequest(); });
}

void Connection::refuseBusy() {
  afterHandshake([this] {
    answer(503,
           ErrorResponse(503, ServiceCode::kInternalError,
                         "the service has " + std::to_string(core_.cap) +
                             " connections open, the most it takes; try again later")
               .body,
           false, AnswerForm());
  });
}

// A refused connection gives none even in its handshake, and so does a closed one, because close()
// has set its slot to kNone.
std::optional<Connection::Clock::time_point> Connection::readingSince() const {
  if (slot_ != Slot::kCounted) return std::nullopt;
  if (state_ != State::kHandshake && !reader_.readsRequest()) return std::nullopt;
  return reader_.lastProgress();
}

// May be called again without harm. The state changes first, so a call made from inside one of the
// stops below returns at once, and a handshake handler that runs later sees it. Members are still
// used after the erase, so the object must outlive that line.
void Connection::close() {
  if (state_ == State::kClosed) return;
  state_ = State::kClosed;
  runner_.stop();
  reader_.stop();
  leaveIdle();
  deadline_.disarm();
  beast::error_code ignored;
  stream_.socket().close(ignored);
  core_.connections.erase(this);
  releaseSlot();
  reader_.releaseBody();
  writer_.stop();
}

// The connection must already be owned by a shared_ptr when TLS is used, since the handlers hold
// it through shared_from_this(). That is why a step may capture a bare this. On a plain connection
// the step runs before this returns.
template <class Step>
void Connection::afterHandshake(Step step) {
  asio::ssl::stream<tcp::socket>* secure = stream_.secure();
  if (secure == nullptr) {
    step();
    return;
  }
  state_ = State::kHandshake;
  deadline_.arm(core_.settings.headTimeout, [self = shared_from_this()] {
    if (self->state_ == State::kHandshake) self->close();
  });
  secure->async_handshake(asio::ssl::stream_base::server,
                          [self = shared_from_this(), step](const beast::error_code& ec) {
                            // The deadline may have closed the connection while this handler was
                            // pending; the step must not run then.
                            if (self->state_ != State::kHandshake) return;
                            self->state_ = State::kOpen;
                            self->deadline_.disarm();
                            if (ec) {
                              self->close();
                              return;
                            }
                            step();
                          });
}

void Connection::nextRequest() {
  if (core_.stopping) {
    close();
    return;
  }
  reader_.await();
}

// Setting kNone makes a second call do nothing, so a connection that lingers and later closes is
// subtracted once.
void Connection::releaseSlot() {
  if (slot_ == Slot::kCounted) --core_.counted;
  if (slot_ == Slot::kRefusing) --core_.refusing;
  slot_ = Slot::kNone;
}

// Entries go in at the end, so the front of the list is the connection that has been idle longest.
// The iterator is kept for removal without a search and stays valid while other entries come and
// go.
void Connection::idle() {
  if (inIdle_ || slot_ != Slot::kCounted) return;
  idleEntry_ = core_.idle.insert(core_.idle.end(), this);
  inIdle_ = true;
}

void Connection::leaveIdle() {
  if (!inIdle_) return;
  core_.idle.erase(idleEntry_);
  inIdle_ = false;
}

void Connection::requestBegins() {
  leaveIdle();
  runner_.forget();
}

bool Connection::headArrived() { return runner_.take(reader_.head()); }

void Connection::requestArrived() { runner_.run(reader_.takeBody()); }

// Without a parsed head there is no method or target to report, so such a refusal is answered but
// neither logged nor recorded.
void Connection::refuse(int status, const std::string& message, bool keepOpen) {
  const ServiceCode code = codeForStatus(status);
  Response refusal = ErrorResponse(status, code, message);
  const RequestFacts& facts = reader_.facts();
  if (reader_.hasHead()) {
    core_.logOnWorker(requestLogEntry(facts.method, facts.target, status, code, facts.start));
    core_.recording.note(facts.method, facts.target, std::string_view(), status, code, refusal.body,
                         facts.start);
  }
  AnswerForm form;
  // The size is read here because the body is moved away two lines below.
  form.held = refusal.body.size();
  core_.answers.force(form.held);
  answer(status, std::move(refusal.body), keepOpen && facts.keepAlive, form);
}

void Connection::answer(int status, std::string body, bool keepAlive, AnswerForm form) {
  leaveIdle();
  form.http10 = reader_.facts().http10;
  // Without a head this stays false whatever headOnly says, so the refusal's text is sent.
  form.bodyless = reader_.facts().headOnly && reader_.hasHead();
  writer_.send(status, std::move(body), keepAlive, form);
}

}  // namespace internal
}  // namespace local
}  // namespace kora
