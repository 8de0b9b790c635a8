// The exchange's policy: when a request is sent again (ExchangePolicy.h).
#include "ExchangePolicy.h"

namespace kora {
namespace KoraWebService {
namespace internal {

NextStep nextStep(const SendReport& report) {
  const bool writesLeft = report.sends < kMaxRequestWrites;
  if (report.writeFailed) {
    // Not written whole, so not received whole: the service carried nothing out.
    return writesLeft ? NextStep::kSendAgain : NextStep::kFail;
  }
  if (report.answerLost) {
    // A kept connection that the service closed just as it was written to; the request may
    // have been carried out, so only a request that is safe to repeat goes again.
    return report.safeToRepeat && report.reusedConnection && writesLeft ? NextStep::kSendAgain
                                                                        : NextStep::kFail;
  }
  return NextStep::kReadAnswer;
}

}  // namespace internal
}  // namespace KoraWebService
}  // namespace kora
