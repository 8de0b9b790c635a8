// Reading a request (RequestReader.h): the wait between requests, the head and the rules
// it must keep, 100-continue, and the body with its deadlines, its least rate and its
// share of the bound on bodies held at once.

#include "RequestReader.h"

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

std::string millisecondsText(std::chrono::milliseconds duration) {
  return std::to_string(duration.count()) + " ms";
}

}  // namespace

RequestReader::RequestReader(HttpServer::Core& core, ConnectionStream& stream,
                             StepDeadline& deadline, Owner& owner)
    : core_(core),
      stream_(stream),
      deadline_(deadline),
      owner_(owner),
      buffer_(core.settings.maxHeadBytes + (std::size_t{64} << 10)),
      lastProgress_(Clock::now()) {}

void RequestReader::await() {
  parser_.reset();
  releaseBody();
  if (buffer_.size() > 0) {  // the next request was sent with the last one
    owner_.requestBegins();
    readHead();
    return;
  }
  buffer_.shrink_to_fit();
  state_ = State::kIdle;
  owner_.idle();
  arm(core_.settings.idleTimeout);
  if (stream_.secure() != nullptr) {
    // TLS may hold the next request already, decrypted or not, where waiting on the
    // socket would not see it: read it instead.
    stream_.async_read_some(
        buffer_.prepare(kTlsIdleRead),
        [this, hold = owner_.hold()](const beast::error_code& ec, std::size_t size) {
          if (state_ != State::kIdle) return;
          if (ec) {
            owner_.close();
            return;
          }
          buffer_.commit(size);
          owner_.requestBegins();
          readHead();
        });
    return;
  }
  stream_.socket().async_wait(tcp::socket::wait_read,
                              [this, hold = owner_.hold()](const beast::error_code& ec) {
                                if (state_ != State::kIdle) return;
                                if (ec) {
                                  owner_.close();
                                  return;
                                }
                                owner_.requestBegins();
                                readHead();
                              });
}

void RequestReader::stop() { state_ = State::kOff; }

void RequestReader::releaseBody() {
  core_.bodyBytesHeld -= bodyReserved_;
  bodyReserved_ = 0;
}

void RequestReader::readHead() {
  state_ = State::kHead;
  haveHead_ = false;
  parser_.emplace();
  parser_->header_limit(static_cast<std::uint32_t>(core_.settings.maxHeadBytes));
  // LimitedBody keeps the limit. (Not boost::none: Beast 1.74 compares a length with
  // it as with an optional, and none is below every length.)
  parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
  parser_->get().body().limit = core_.settings.maxBodyBytes;
  // The body's bytes count against the bound on bodies held as they arrive.
  parser_->get().body().grow = [this](std::size_t bytes) { return reserveBody(bytes); };
  lastProgress_ = Clock::now();
  folds_.reset();
  arm(core_.settings.headTimeout);
  parseHead();
}

void RequestReader::parseHead() {
  if (folds_.foldsIn(
          std::string_view(static_cast<const char*>(buffer_.data().data()), buffer_.size()))) {
    refuse(400, "the request head continues a field on a folded line (obs-fold)");
    return;
  }
  beast::error_code ec = http::error::need_more;
  if (buffer_.size() > 0) {
    const std::size_t used = parser_->put(buffer_.data(), ec);
    buffer_.consume(used);
  }
  if (ec != http::error::need_more) {
    onHead(ec);
    return;
  }
  const std::size_t room = buffer_.max_size() - buffer_.size();
  if (room == 0) {
    onHead(http::error::header_limit);
    return;
  }
  stream_.async_read_some(
      buffer_.prepare(std::min(room, kHeadRead)),
      [this, hold = owner_.hold()](const beast::error_code& error, std::size_t size) {
        if (state_ != State::kHead) return;
        if (error) {
          owner_.close();  // the client has gone or reset the connection
          return;
        }
        buffer_.commit(size);
        lastProgress_ = Clock::now();
        parseHead();
      });
}

void RequestReader::onHead(const beast::error_code& ec) {
  if (state_ != State::kHead) return;
  if (ec) {
    if (!isHttpError(ec) || ec == http::error::end_of_stream ||
        ec == http::error::partial_message) {
      owner_.close();  // the client has gone or reset the connection
    } else if (ec == http::error::header_limit || ec == http::error::buffer_overflow) {
      refuse(431,
             "the request head exceeds " + std::to_string(core_.settings.maxHeadBytes) + " bytes");
    } else {
      refuse(400, "the request head is not valid HTTP/1.1 (" + ec.message() + ")");
    }
    return;
  }
  const Parser::value_type& request = parser_->get();
  haveHead_ = true;
  facts_.method = std::string(request.method_string());
  facts_.target = std::string(request.target());
  const Route* route = matchRoute(facts_.method, facts_.target);
  facts_.readsRows = route != nullptr && route->readsRows;
  facts_.http10 = request.version() < 11;
  facts_.keepAlive = request.keep_alive();
  facts_.headOnly = request.method() == http::verb::head;
  facts_.start = Clock::now();

  const std::string ambiguous = ambiguousFraming(request);
  if (!ambiguous.empty()) {
    refuse(400, ambiguous);
    return;
  }
  // RFC 9112 3.2: an HTTP/1.1 request carries exactly one Host.
  if (!facts_.http10 && request.count(http::field::host) != 1) {
    refuse(400, request.count(http::field::host) == 0 ? "the request has no Host"
                                                      : "the request has more than one Host");
    return;
  }
  const boost::optional<std::uint64_t> length = parser_->content_length();
  if (length && *length > core_.settings.maxBodyBytes) {
    refuse(413, bodyTooLargeMessage(core_.settings.maxBodyBytes));
    return;
  }
  if (length && *length > core_.settings.maxBodyBytesInFlight) {
    refuseBodyBudget();
    return;
  }
  stop();  // until the owner has said whether the body is to be read
  if (!owner_.headArrived()) return;
  if (parser_->is_done()) {
    owner_.requestArrived();
    return;
  }
  if (!facts_.http10 &&
      equalsIgnoringCase(trimmed(viewOf(request[http::field::expect])), "100-continue")) {
    static const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
    state_ = State::kBody;
    arm(core_.settings.stallTimeout);
    asio::async_write(stream_, asio::buffer(kContinue, sizeof kContinue - 1),
                      [this, hold = owner_.hold()](const beast::error_code& error, std::size_t) {
                        if (state_ != State::kBody) return;
                        if (error) {
                          owner_.close();
                          return;
                        }
                        readBody();
                      });
    return;
  }
  readBody();
}

void RequestReader::readBody() {
  state_ = State::kBody;
  if (!armBodyDeadline()) return;
  http::async_read_some(
      stream_, buffer_, *parser_,
      [this, hold = owner_.hold()](const beast::error_code& ec, std::size_t) { onBody(ec); });
}

bool RequestReader::armBodyDeadline() {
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
      facts_.start + settings.bodyGraceTime + owed - Clock::now());
  if (left.count() <= 0) {
    refuseSlowBody();
    return false;
  }
  bodyBehind_ = left < settings.stallTimeout;
  arm(std::min(left, settings.stallTimeout));
  return true;
}

void RequestReader::onBody(const beast::error_code& ec) {
  if (state_ != State::kBody) return;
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
      owner_.close();
    } else {
      refuse(400, "the request body is not valid HTTP/1.1 (" + ec.message() + ")");
    }
    return;
  }
  if (!parser_->is_done()) {
    readBody();
    return;
  }
  if (parser_->get().body().tooLarge) {
    // The whole body has been read, so the connection may serve the next request.
    refuse(413, bodyTooLargeMessage(core_.settings.maxBodyBytes), true);
    return;
  }
  stop();
  owner_.requestArrived();
}

void RequestReader::onDeadline() {
  beast::error_code ignored;
  switch (state_) {
    case State::kIdle:
      owner_.close();
      break;
    case State::kHead:
      stream_.socket().cancel(ignored);  // the pending read, which then finds the reader stopped
      refuse(408, "the request head did not arrive whole within " +
                      millisecondsText(core_.settings.headTimeout));
      break;
    case State::kBody:
      stream_.socket().cancel(ignored);
      if (bodyBehind_) {
        refuseSlowBody();
      } else {
        refuse(408, "the request body sent nothing for " +
                        millisecondsText(core_.settings.stallTimeout));
      }
      break;
    case State::kOff:
      break;
  }
}

bool RequestReader::reserveBody(std::size_t bytes) {
  if (bytes <= bodyReserved_) return true;
  const std::size_t more = bytes - bodyReserved_;
  if (more > core_.settings.maxBodyBytesInFlight - core_.bodyBytesHeld) return false;
  core_.bodyBytesHeld += more;
  bodyReserved_ = bytes;
  return true;
}

void RequestReader::refuse(int status, const std::string& message, bool keepOpen) {
  stop();
  owner_.refuse(status, message, keepOpen);
}

void RequestReader::refuseSlowBody() {
  refuse(408, "the request body arrived slower than " +
                  std::to_string(core_.settings.minBodyBytesPerSecond) +
                  " bytes a second after its first " +
                  millisecondsText(core_.settings.bodyGraceTime));
}

void RequestReader::refuseBodyBudget() {
  refuse(503, "the service holds " + std::to_string(core_.bodyBytesHeld) +
                  " bytes of request bodies at once, the most it takes is " +
                  std::to_string(core_.settings.maxBodyBytesInFlight) + "; try again later");
}

void RequestReader::arm(std::chrono::milliseconds after) {
  deadline_.arm(after, [this, hold = owner_.hold()] { onDeadline(); });
}

}  // namespace internal
}  // namespace local
}  // namespace kora
