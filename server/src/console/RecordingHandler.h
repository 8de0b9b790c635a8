// The handler with the staged faults in front of it, recorded into the console's request
// log: a decorator of FaultingHandler with the same calls, which also notes each answer
// (the handler's, a fault's, or one the connection gives itself) while a console client
// watches. Without a log, or before anyone watches, it only passes the calls on.
//
//   RecordingHandler recording(faulting);
//   recording.recordInto(&log);            // before the server starts
//   FaultTicket ticket = recording.take(method, target);
//   Response r = recording.handle(ticket, method, target, std::move(body), start);
//   recording.note(method, target, body, status, code, answerBody, start);   // others
#ifndef KORA_LOCAL_CONSOLE_RECORDINGHANDLER_H_
#define KORA_LOCAL_CONSOLE_RECORDINGHANDLER_H_

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "../FaultingHandler.h"
#include "RequestLog.h"

namespace kora {
namespace local {
namespace internal {

class RecordingHandler {
 public:
  using Clock = std::chrono::steady_clock;

  // `inner` must outlive this.
  explicit RecordingHandler(FaultingHandler& inner) : inner_(inner) {}

  // Records into `log` (null: nowhere) from now on; call it before requests arrive.
  void recordInto(RequestLog* log) { log_ = log; }

  FaultTicket take(std::string_view method, std::string_view target) {
    return inner_.take(method, target);
  }
  std::optional<Response> answerInstead(const FaultTicket& ticket) const {
    return inner_.answerInstead(ticket);
  }
  // FaultingHandler::handle, recorded: `start` is when the request's head arrived.
  Response handle(const FaultTicket& ticket, std::string_view method, std::string_view target,
                  std::string body, Clock::time_point start);
  // Records an answer given without handle(): a fault's answer, or the connection's own
  // refusal (`body` what was read of the request).
  void note(std::string_view method, std::string_view target, std::string_view body, int httpStatus,
            ServiceCode code, std::string_view answer, Clock::time_point start);

 private:
  bool recording() const { return log_ != nullptr && log_->recording(); }

  FaultingHandler& inner_;
  RequestLog* log_ = nullptr;
};

// The owner a request names: its "owner" query parameter, or else its JSON body's
// top-level "owner" string; empty when it names none.
std::string requestOwner(std::string_view target, std::string_view body);

}  // namespace internal
}  // namespace local
}  // namespace kora

#endif  // KORA_LOCAL_CONSOLE_RECORDINGHANDLER_H_
