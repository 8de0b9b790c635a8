// The exchange's policy: when a request is sent again (ExchangePolicy.h).
#include "ExchangePolicy.h"

namespace kora {
namespace KoraWebService {
namespace internal {

NextStep nextStep(const SendReport& report) {
  // Once at most, and only after a kept connection: one that the service closed just as it
  // was reused, which the check before its use cannot see. A fresh connection that fails
  // would fail again; a service that answered has spoken.
  const bool mayGoAgain = report.reusedConnection && report.sends < kMaxRequestSends;
  if (report.writeFailed) {
    if (report.earlyAnswer) return NextStep::kReadAnswer;
    // Not written whole, so not received whole: the service carried nothing out.
    return mayGoAgain ? NextStep::kSendAgain : NextStep::kFail;
  }
  if (report.answerLost) {
    // Reset with no byte of an answer: the service closed the connection before it read the
    // request, which it therefore never carried out.
    const bool neverRead = report.connectionReset && !report.answerBegun;
    // Otherwise the request may have been carried out, so only one that is safe to repeat
    // goes again.
    return (neverRead || report.safeToRepeat) && mayGoAgain ? NextStep::kSendAgain
                                                            : NextStep::kFail;
  }
  return NextStep::kReadAnswer;
}

}  // namespace internal
}  // namespace KoraWebService
}  // namespace kora
