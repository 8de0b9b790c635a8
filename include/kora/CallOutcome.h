/// What became of a call: done, refused, never sent, or unknown. Every call says which, in
/// its ServiceAnswer and in its listener's records.
/// \file
#ifndef KORA_CALLOUTCOME_H_
#define KORA_CALLOUTCOME_H_

namespace kora {
namespace HttpClient {
namespace TableStore {

enum class CallOutcome {
  /// The service answered 200 with code 10000 and the result was read.
  Done,
  /// The service answered and did not do it: any other status, or any other code.
  Refused,
  /// Nothing reached the service whole (no connection, a TLS failure, a proxy's refusal,
  /// input or settings refused before sending): safe to send again.
  NotSent,
  /// The request was sent whole and no answer that could be read came (a time-out, a lost
  /// connection, an unreadable answer): it may have been done.
  Unknown,
};

/// "Done", "Refused", "NotSent" or "Unknown".
inline const char* toString(CallOutcome outcome) {
  switch (outcome) {
    case CallOutcome::Done:
      return "Done";
    case CallOutcome::Refused:
      return "Refused";
    case CallOutcome::NotSent:
      return "NotSent";
    case CallOutcome::Unknown:
      return "Unknown";
  }
  return "Unknown";
}

}  // namespace TableStore
}  // namespace HttpClient
}  // namespace kora

#endif  // KORA_CALLOUTCOME_H_
