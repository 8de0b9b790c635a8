// The exchange's one policy (HttpExchange.h): after each send of a request, what comes next
// - read the answer, send the request again, or fail - from what that send met. Internal to
// the host library; pure (every input is a field of SendReport), so that it is tested by
// itself and any engine that sends requests can share it.
//
// The deadline (tablestore.timeout_ms) covers the whole exchange, every send included: a
// time-out ends it whatever this policy says, and says whether the request was written whole.
#ifndef KORA_HOST_SOURCE_EXCHANGEPOLICY_H_
#define KORA_HOST_SOURCE_EXCHANGEPOLICY_H_

namespace kora {
namespace KoraWebService {
namespace internal {

// How often a request is sent at most: once, and once again after a kept connection failed.
constexpr int kMaxRequestSends = 2;

// What one send of a request met.
struct SendReport {
  int sends = 1;                  // how many times the request has been written, this one too
  bool reusedConnection = false;  // the connection was kept from an earlier exchange
  bool safeToRepeat = false;      // carrying the request out twice does no harm
  // Writing failed before the request was written whole: the service cannot have had it.
  bool writeFailed = false;
  // After a failed write: the service's answer head has arrived all the same (an early
  // answer, such as a 413 or a 503 sent before the whole body was read), and is the answer.
  bool earlyAnswer = false;
  // Written whole, and the connection closed or was reset before the answer's head came.
  bool answerLost = false;
  // After a lost answer: some byte of an answer (an interim one too) had arrived.
  bool answerBegun = false;
  // After a lost answer: the connection was reset (TCP RST), whether or not a clean end of
  // stream came first. A peer resets a connection when bytes reach it after it closed its
  // end, or when it closes with bytes it never read: either way, with no byte of an answer
  // sent, it did not read the request whole. A clean end alone is what a service that read
  // the request and stopped looks like too.
  bool connectionReset = false;
};

enum class NextStep {
  kReadAnswer,  // read (the rest of) the answer and hand it back
  kSendAgain,   // write the request again, on a new connection
  kFail,        // fail: not sent whole after a failed write, else sent whole, outcome unknown
};

// - A failed write: the early answer when one came; else, after a kept connection, the
//   request goes again (the service cannot have received it whole); else the call fails.
// - A lost answer after a kept connection goes again when the request is safe to repeat, or
//   when the connection was reset before any byte of an answer came (the service closed it
//   before it read the request); any other lost answer fails, its outcome unknown.
// - Once again at most (kMaxRequestSends), and never after a fresh connection: one that
//   fails would fail again, and it may have been the service that stopped.
NextStep nextStep(const SendReport& report);

}  // namespace internal
}  // namespace KoraWebService
}  // namespace kora

#endif  // KORA_HOST_SOURCE_EXCHANGEPOLICY_H_
