// The request handler with the staged faults in front of it: a request takes its fault
// (if any) when its head arrives, and is then answered by the handler or, as its fault
// says, instead of it. What a fault does to the connection itself (closing it before the
// body, or after the request was carried out, in place of the answer) is the
// connection's part; FaultTicket tells it what to do.
//
//   FaultingHandler handler(requestHandler, plan);
//   FaultTicket ticket = handler.take(method, target);    // at the head, I/O thread
//   ... ticket.dropsBeforeBody(); wait ticket.delay(), then ticket.spend() ...
//   if (auto instead = handler.answerInstead(ticket)) { answer *instead; }
//   Response response = handler.handle(ticket, method, target, body);   // a worker
//   if (ticket.dropsAfterApplied()) { close without answering; }
#ifndef KORA_LOCAL_FAULTINGHANDLER_H_
#define KORA_LOCAL_FAULTINGHANDLER_H_

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "FaultPlan.h"
#include "kora/local/LocalTableService.h"
#include "kora/local/RequestHandler.h"

namespace kora {
namespace local {
namespace internal {

// The fault one request has taken, or none.
class FaultTicket {
 public:
  FaultTicket() = default;
  explicit FaultTicket(std::optional<Fault> fault) : fault_(std::move(fault)) {}

  // How long the request waits before its fault acts (or, without one, before it runs);
  // zero once spend() has been called.
  std::chrono::milliseconds delay() const {
    return fault_ ? fault_->delay : std::chrono::milliseconds(0);
  }
  void spend() {
    if (fault_) fault_->delay = std::chrono::milliseconds(0);
  }
  // The Retry-After of the fault's answer; none for no fault, or a fault without one.
  std::optional<std::chrono::seconds> retryAfter() const {
    return fault_ ? fault_->retryAfter : std::nullopt;
  }
  // The connection closes as soon as the head is read: no body, no answer.
  bool dropsBeforeBody() const { return is(Fault::Kind::kDropBeforeBody); }
  // The connection closes once the request has been carried out, in place of its answer.
  bool dropsAfterApplied() const { return is(Fault::Kind::kDropAfterApplied); }

 private:
  friend class FaultingHandler;
  bool is(Fault::Kind kind) const { return fault_ && fault_->kind == kind; }

  std::optional<Fault> fault_;
};

class FaultingHandler {
 public:
  // Both must outlive this.
  FaultingHandler(RequestHandler& handler, FaultPlan& plan) : handler_(handler), plan_(plan) {}

  // The fault the request `method` `target` takes off the plan. Any thread.
  FaultTicket take(std::string_view method, std::string_view target) {
    return FaultTicket(plan_.take(method, target));
  }

  // The answer the ticket's fault gives in place of carrying the request out; none when
  // the request is to be carried out. Cheap: no handler, no database.
  std::optional<Response> answerInstead(const FaultTicket& ticket) const;

  // Answers the request: the fault's answer, or the handler's (see
  // RequestHandler::handle). Any thread, many at once.
  Response handle(const FaultTicket& ticket, std::string_view method, std::string_view target,
                  std::string body);

 private:
  RequestHandler& handler_;
  FaultPlan& plan_;
};

}  // namespace internal
}  // namespace local
}  // namespace kora

#endif  // KORA_LOCAL_FAULTINGHANDLER_H_
