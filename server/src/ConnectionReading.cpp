// Reading a request on a connection: the wait between requests, the head and the rules
// it must keep, 100-continue, and the body with its deadlines, its least rate and its
// share of the bound on bodies held at once.

#include "Connection.h"

#include <algorithm>
#include <limits>
#include <string>

#include "BodyBound.h"
#include "Routes.h"
#include "ServerCore.h"
#include "text/AsciiCase.h"

namespace kora {
namespace local {
namespace internal {
namespace {

// How much a TLS connection reads at once while it waits for its next request.
constexpr std::size_t kTlsIdleRead = 16 << 10;
// How much a connection reads at once while a request head arrives.
constexpr std::size_t kHeadRead = 16 << 10;

using kora::text::equalsIgnoringCase;

}  // namespace

// Starts each round on the connection. The last request's parser and body share are let go first,
// so an idle connection holds neither. Bytes already in the buffer go straight to the head,
// because the socket may not signal again for something that has been read from it.
void Connection::waitForRequest() {
  parser_.reset();
  releaseBody();
  if (core_.stopping) {
    close();
    return;
  }
  if (buffer_.size() > 0) {  // the next request was sent with the last one
    readHead();
    return;
  }
  // The buffer is empty here, so an idle connection gives its memory back.
  buffer_.shrink_to_fit();
  phase_ = Phase::kIdle;
  enterIdle();
  arm(core_.settings.idleTimeout);
  if (stream_.secure() != nullptr) {
    // TLS may hold the next request already, decrypted or not, where waiting on the
    // socket would not see it: read it instead.
    stream_.async_read_some(
        buffer_.prepare(kTlsIdleRead),
        [self = shared_from_this()](const beast::error_code& ec, std::size_t size) {
          // A connection that was closed or moved on while the read was pending has left kIdle,
          // and this late result must not touch it.
          if (self->phase_ != Phase::kIdle) return;
          if (ec) {
            self->close();
            return;
          }
          self->buffer_.commit(size);
          self->leaveIdle();
          self->readHead();
        });
    return;
  }
  // Waits for readiness without reading, so a plain connection needs no buffer while idle;
  // parseHead() does the first read.
  stream_.socket().async_wait(tcp::socket::wait_read,
                              [self = shared_from_this()](const beast::error_code& ec) {
                                if (self->phase_ != Phase::kIdle) return;
                                if (ec) {
                                  self->close();
                                  return;
                                }
                                self->leaveIdle();
                                self->readHead();
                              });
}

// Everything kept per request starts afresh: a Beast parser reads one message only, and the fault
// ticket and the folding check must not carry over from the last request.
void Connection::readHead() {
  phase_ = Phase::kHead;
  haveRequest_ = false;
  fault_ = FaultTicket();
  parser_.emplace();
  parser_->header_limit(static_cast<std::uint32_t>(core_.settings.maxHeadBytes));
  // LimitedBody keeps the limit. (Not boost::none: Beast 1.74 compares a length with
  // it as with an optional, and none is below every length.)
  parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
  // The body type applies this limit and can report tooLarge on a body that was still read to its
  // end; onBody() then refuses it without having to give up the connection.
  parser_->get().body().limit = core_.settings.maxBodyBytes;
  // The body's bytes count against the bound on bodies held as they arrive.
  parser_->get().body().grow = [this](std::size_t bytes) { return reserveBody(bytes); };
  lastProgress_ = Clock::now();
  folds_.reset();
  // Armed once for the whole head. parseHead() does not arm it again, so a client that sends a
  // byte at a time gains no extra time.
  arm(core_.settings.headTimeout);
  parseHead();
}

// Parses what the buffer holds and, while the head is incomplete, reads more and calls itself from
// the read's handler. The folding check runs ahead of the parser, so a folded field is refused
// before the parser is given it.
void Connection::parseHead() {
  if (folds_.foldsIn(
          std::string_view(static_cast<const char*>(buffer_.data().data()), buffer_.size()))) {
    refuse(400, "the request head continues a field on a folded line (obs-fold)");
    return;
  }
  // Starting from need_more lets an empty buffer fall through to the read below.
  beast::error_code ec = http::error::need_more;
  if (buffer_.size() > 0) {
    const std::size_t used = parser_->put(buffer_.data(), ec);
    buffer_.consume(used);
  }
  if (ec != http::error::need_more) {
    onHead(ec);
    return;
  }
  // A full buffer with the head still incomplete could only lead to a read of zero bytes, so it
  // counts as a head that is too large.
  const std::size_t room = buffer_.max_size() - buffer_.size();
  if (room == 0) {
    onHead(http::error::header_limit);
    return;
  }
  stream_.async_read_some(
      buffer_.prepare(std::min(room, kHeadRead)),
      [self = shared_from_this()](const beast::error_code& error, std::size_t size) {
        if (self->phase_ != Phase::kHead) return;
        if (error) {
          self->close();  // the client has gone or reset the connection
          return;
        }
        self->buffer_.commit(size);
        self->lastProgress_ = Clock::now();
        self->parseHead();
      });
}

// Takes over once the head has parsed or failed. The order of the checks matters: framing, Host
// and declared length are settled before a fault is taken or any of the body is awaited, so a
// request refused here uses up no staged fault.
void Connection::onHead(const beast::error_code& ec) {
  if (phase_ != Phase::kHead) return;
  if (ec) {
    // Errors from outside the HTTP parser, and a stream that ended early, mean there is nobody to
    // answer. Other errors are the client's malformed input and get a status.
    if (!isHttpError(ec) || ec == http::error::end_of_stream ||
        ec == http::error::partial_message) {
      close();  // the client has gone or reset the connection
    } else if (ec == http::error::header_limit || ec == http::error::buffer_overflow) {
      refuse(431,
             "the request head exceeds " + std::to_string(core_.settings.maxHeadBytes) + " bytes");
    } else {
      refuse(400, "the request head is not valid HTTP/1.1 (" + ec.message() + ")");
    }
    return;
  }
  const Parser::value_type& request = parser_->get();
  haveRequest_ = true;
  method_ = std::string(request.method_string());
  target_ = std::string(request.target());
  const Route* route = matchRoute(method_, target_);
  readsRows_ = route != nullptr && route->readsRows;
  // Beast gives the version as major times ten plus minor, so 11 is HTTP/1.1 and 10 is HTTP/1.0.
  http10_ = request.version() < 11;
  keepAlive_ = request.keep_alive();
  headOnly_ = request.method() == http::verb::head;
  // The body's grace time and the logged duration count from here, when the head is complete, and
  // not from its first byte.
  start_ = Clock::now();

  const std::string ambiguous = ambiguousFraming(request);
  if (!ambiguous.empty()) {
    refuse(400, ambiguous);
    return;
  }
  // RFC 9112 3.2: an HTTP/1.1 request carries exactly one Host.
  if (!http10_ && request.count(http::field::host) != 1) {
    refuse(400, request.count(http::field::host) == 0 ? "the request has no Host"
                                                      : "the request has more than one Host");
    return;
  }
  // Empty for a chunked body, which declares no length; its size is checked as the bytes arrive. A
  // declared length over the limit is refused without reading the body.
  const boost::optional<std::uint64_t> length = parser_->content_length();
  if (length && *length > core_.settings.maxBodyBytes) {
    refuse(413, bodyTooLargeMessage(core_.settings.maxBodyBytes));
    return;
  }
  // A body longer than the bound for all bodies together could not fit even if no other were held,
  // so it is refused before it arrives.
  if (length && *length > core_.settings.maxBodyBytesInFlight) {
    refuseBodyBudget();
    return;
  }
  console_.reset();
  if (core_.console != nullptr && ConsoleSite::claims(target_)) {
    console_.emplace();
    console_->heads = {
        std::string(request[http::field::host]), std::string(request[http::field::origin]),
        std::string(request["Sec-Fetch-Site"]), std::string(request["X-Console-Token"])};
  }
  // For a console request the recording is not asked, so a fault staged for other requests stays
  // in place.
  fault_ = console_ ? FaultTicket() : core_.recording.take(method_, target_);
  if (fault_.dropsBeforeBody()) {
    afterFaultDelay([](Connection& self) { self.close(); });
    return;
  }
  // A request without a body is complete with its head, and a body read would wait for bytes that
  // do not come.
  if (parser_->is_done()) {
    run();
    return;
  }
  if (!http10_ &&
      equalsIgnoringCase(trimmed(viewOf(request[http::field::expect])), "100-continue")) {
    static const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
    // Set before the write so that its handler can tell whether the connection closed meanwhile.
    // The stall timeout covers a client that does not take the interim answer; the body is read
    // once the write is done.
    phase_ = Phase::kBody;
    arm(core_.settings.stallTimeout);
    asio::async_write(stream_, asio::buffer(kContinue, sizeof kContinue - 1),
                      [self = shared_from_this()](const beast::error_code& error, std::size_t) {
                        if (self->phase_ != Phase::kBody) return;
                        if (error) {
                          self->close();
                          return;
                        }
                        self->readBody();
                      });
    return;
  }
  readBody();
}

void Connection::readBody() {
  phase_ = Phase::kBody;
  // On false the request has already been refused, and no read may be started.
  if (!armBodyDeadline()) return;
  http::async_read_some(
      stream_, buffer_, *parser_,
      [self = shared_from_this()](const beast::error_code& ec, std::size_t) { self->onBody(ec); });
}

// Sets the time for the next read to the shorter of the stall timeout and what the least rate
// still allows. With 1000 bytes a second, a grace of 5 s and 10000 bytes received, the body has
// until 15 s after the head; at 12 s that leaves 3 s. Returns false when no time is left, after
// refusing the request. A least rate of 0 turns the rate rule off, which also avoids dividing by
// it.
bool Connection::armBodyDeadline() {
  const HttpSettings& settings = core_.settings;
  bodyBehind_ = false;
  if (settings.minBodyBytesPerSecond == 0) {
    arm(settings.stallTimeout);
    return true;
  }
  const std::uint64_t received = parser_->get().body().received();
  const auto owed =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::duration<double>(
          static_cast<double>(received) / static_cast<double>(settings.minBodyBytesPerSecond)));
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      start_ + settings.bodyGraceTime + owed - Clock::now());
  // The cast drops fractions, so less than a whole millisecond counts as nothing left.
  if (left.count() <= 0) {
    refuseSlowBody();
    return false;
  }
  // Remembers which limit the timer is set by: true when the rate rule runs out before the stall
  // timeout.
  bodyBehind_ = left < settings.stallTimeout;
  arm(std::min(left, settings.stallTimeout));
  return true;
}

void Connection::refuseSlowBody() {
  refuse(408, "the request body arrived slower than " +
                  std::to_string(core_.settings.minBodyBytesPerSecond) +
                  " bytes a second after its first " +
                  millisecondsText(core_.settings.bodyGraceTime));
}

// Runs after each read. Going over the bound on bodies held is looked at before the error code, so
// it is answered with its own 503 whatever code the read ended with.
void Connection::onBody(const beast::error_code& ec) {
  if (phase_ != Phase::kBody) return;
  lastProgress_ = Clock::now();
  if (parser_->get().body().overBudget) {
    refuseBodyBudget();
    return;
  }
  if (ec == http::error::body_limit) {
    refuse(413, bodyTooLargeMessage(core_.settings.maxBodyBytes));
    return;
  }
  if (ec) {
    if (!isHttpError(ec) || ec == http::error::end_of_stream ||
        ec == http::error::partial_message) {
      close();
    } else {
      refuse(400, "the request body is not valid HTTP/1.1 (" + ec.message() + ")");
    }
    return;
  }
  // Each further read goes through readBody(), which works out the deadline again from the bytes
  // received so far.
  if (!parser_->is_done()) {
    readBody();
    return;
  }
  if (parser_->get().body().tooLarge) {
    // The whole body has been read, so the connection may serve the next request.
    refuse(413, bodyTooLargeMessage(core_.settings.maxBodyBytes), true);
    return;
  }
  run();
}

// Takes the total the body needs, not the increase: with 4096 reserved, a call for 10000 adds
// 5904, and a call for 3000 changes nothing. On false nothing has been reserved and the earlier
// share stays.
bool Connection::reserveBody(std::size_t bytes) {
  if (bytes <= bodyReserved_) return true;
  const std::size_t more = bytes - bodyReserved_;
  // Comparing with the room left, instead of adding first, keeps a huge request from overflowing
  // the sum.
  if (more > core_.settings.maxBodyBytesInFlight - core_.bodyBytesHeld) return false;
  core_.bodyBytesHeld += more;
  bodyReserved_ = bytes;
  return true;
}

// The share is zeroed, so calling this after the handler and again before the next request
// subtracts it once.
void Connection::releaseBody() {
  core_.bodyBytesHeld -= bodyReserved_;
  bodyReserved_ = 0;
}

void Connection::refuseBodyBudget() {
  refuse(503, "the service holds " + std::to_string(core_.bodyBytesHeld) +
                  " bytes of request bodies at once, the most it takes is " +
                  std::to_string(core_.settings.maxBodyBytesInFlight) + "; try again later");
}

}  // namespace internal
}  // namespace local
}  // namespace kora
