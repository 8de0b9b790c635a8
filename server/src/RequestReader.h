// Reading one request at a time off a connection of the local service: the wait between
// requests, the head and the rules it must keep (RequestFraming.h), 100-continue, and the
// body with its deadlines, its least rate and its share of the bound on bodies held at
// once (Core::bodyBytesHeld). It does not decide what becomes of a request: it tells its
// owner, the connection, what arrived or why the request is refused.
//
//   reader.await();        // ... owner.headArrived() ... owner.requestArrived()
//   std::string body = reader.takeBody();
//   ...                    // the request runs, its answer is written
//   reader.releaseBody();  // the handler has let the body go
//   reader.await();        // the next request, perhaps already in the buffer
//
// Each step is under the connection's one deadline: the wait between requests under the
// idle deadline (the owner closes the connection when it passes), the head under the head
// deadline and the body under the stall deadline and the least rate (the reader refuses
// the request 408 when they pass). Everything here is the I/O thread's own.
#ifndef KORA_LOCAL_REQUESTREADER_H_
#define KORA_LOCAL_REQUESTREADER_H_

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "ConnectionStream.h"
#include "HttpServer.h"
#include "LimitedBody.h"
#include "RequestFraming.h"
#include "StepDeadline.h"

namespace kora {
namespace local {
namespace internal {

// What the head of the request read last says of it and of the connection. The fields
// keep their values until the next head has been read whole.
struct RequestFacts {
  std::string method;
  std::string target;
  // Whether its route's answer reads stored rows (it waits under the bound on answers held).
  bool readsRows = false;
  bool http10 = false;
  bool keepAlive = false;
  bool headOnly = false;
  // When its head had arrived whole.
  std::chrono::steady_clock::time_point start;
};

class RequestReader {
 public:
  using Clock = std::chrono::steady_clock;

  // What the reader tells the connection it reads for; every call is on the I/O thread.
  // After close(), requestArrived() and refuse() the reader does nothing more until the
  // next await().
  class Owner {
   public:
    // A hold on the owner that keeps it (and so the reader) alive while a wait is pending.
    virtual std::shared_ptr<void> hold() = 0;
    // The client has gone, reset the connection, or let the idle deadline pass.
    virtual void close() = 0;
    // The reader waits for the first byte of the next request.
    virtual void idle() = 0;
    // The next request begins: bytes of it have arrived.
    virtual void requestBegins() = 0;
    // A head that keeps the rules has arrived (facts() and head() tell it). True reads on
    // to the body; false stops the reader where it is, the owner taking the connection on.
    virtual bool headArrived() = 0;
    // The whole request has arrived: takeBody() hands its body over.
    virtual void requestArrived() = 0;
    // The request is refused with `status` and `message` (a 400, 408, 413, 431 or a 503
    // of the bound on bodies); the connection may serve the next request if `keepOpen`
    // (the whole request has been read) and the request allows it.
    virtual void refuse(int status, const std::string& message, bool keepOpen) = 0;

   protected:
    ~Owner() = default;
  };

  RequestReader(HttpServer::Core& core, ConnectionStream& stream, StepDeadline& deadline,
                Owner& owner);

  // Reads the next request: at once if its first bytes came with the last one, or else
  // once the socket turns readable, holding meanwhile no parser and no more buffer than
  // a read needs. Lets go of the last request's share of the bodies held.
  void await();
  // Stops at once, wherever it is: what is pending finds it stopped and does nothing.
  void stop();

  // Whether it reads a request (its head or body) rather than waits for one.
  bool readsRequest() const { return state_ == State::kHead || state_ == State::kBody; }
  // When the request being read last brought bytes (or began).
  Clock::time_point lastProgress() const { return lastProgress_; }
  // Whether the head of the request being read or answered has arrived whole.
  bool hasHead() const { return haveHead_; }
  const RequestFacts& facts() const { return facts_; }
  // The fields of the head that has arrived; valid from headArrived() to the next await().
  const Parser::value_type& head() const { return parser_->get(); }
  // The body of the request that has arrived whole; its bytes count against the bound on
  // bodies held until releaseBody().
  std::string takeBody() { return std::move(parser_->get().body().data); }
  // Gives back this request's share of the bound on bodies held.
  void releaseBody();

 private:
  enum class State { kOff, kIdle, kHead, kBody };

  void readHead();
  // Hands the parser what has arrived of the head, once no line of it is folded, and
  // reads on while the head is not whole. The parser takes nothing of a head until it
  // is whole, so what the buffer holds is the head from its first byte.
  void parseHead();
  void onHead(const beast::error_code& ec);
  void readBody();
  // The body's deadline: the stall deadline from now, or sooner the time by which the
  // body must have brought more to keep to the least rate (after its grace time from the
  // end of the head, as many bytes as that rate gives). False, having refused the request
  // 408, when that time has passed.
  bool armBodyDeadline();
  void onBody(const beast::error_code& ec);
  void onDeadline();
  // Grows this request's share of the bodies in flight to `bytes`; false, reserving
  // nothing more, when that would pass the service's bound.
  bool reserveBody(std::size_t bytes);
  // Stops and hands the refusal to the owner.
  void refuse(int status, const std::string& message, bool keepOpen = false);
  void refuseSlowBody();
  void refuseBodyBudget();
  void arm(std::chrono::milliseconds after);

  HttpServer::Core& core_;
  ConnectionStream& stream_;
  StepDeadline& deadline_;
  Owner& owner_;
  State state_ = State::kOff;

  beast::flat_buffer buffer_;
  std::optional<Parser> parser_;
  // How far the head in buffer_ has been looked at for folded lines.
  FoldedLineScanner folds_;
  bool haveHead_ = false;
  RequestFacts facts_;
  // This request's share of Core::bodyBytesHeld; both are the I/O thread's own.
  std::size_t bodyReserved_ = 0;
  // Whether the body's deadline is the one of the least rate rather than of a stall.
  bool bodyBehind_ = false;
  Clock::time_point lastProgress_;
};

}  // namespace internal
}  // namespace local
}  // namespace kora

#endif  // KORA_LOCAL_REQUESTREADER_H_
