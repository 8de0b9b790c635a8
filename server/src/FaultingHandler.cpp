// The request handler with the staged faults in front of it: the answers a fault gives in
// place of the handler's.
#include "FaultingHandler.h"

#include <utility>

namespace kora {
namespace local {
namespace internal {

std::optional<Response> FaultingHandler::answerInstead(const FaultTicket& ticket) const {
  if (!ticket.is(Fault::Kind::kAnswer)) return std::nullopt;
  const Fault& fault = *ticket.fault_;
  return ErrorResponse(fault.httpStatus, static_cast<ServiceCode>(fault.code), fault.message);
}

Response FaultingHandler::handle(const FaultTicket& ticket, std::string_view method,
                                 std::string_view target, std::string body) {
  if (std::optional<Response> instead = answerInstead(ticket)) return std::move(*instead);
  return handler_.handle(method, target, std::move(body));
}

}  // namespace internal
}  // namespace local
}  // namespace kora
