/// What became of a call: done, refused, never sent, or unknown. Every call says which, in
/// its ServiceAnswer and in its listener's records.
/// \file
#ifndef KORA_CALLOUTCOME_H_
#define KORA_CALLOUTCOME_H_

namespace kora {
namespace HttpClient {
namespace TableStore {

/// How an answer, or its absence, is judged (the same for reads and writes):
///   - 200 with the envelope's "code" 10000, the result read: Done;
///   - 200 with another integer "code": Refused;
///   - any other status whose body is the service's envelope with a refusal code (an integer
///     from 10001 to 10999): Refused;
///   - without that envelope: 429 and the statuses below 500 but the 2xx are Refused; a 2xx
///     other than 200 and the statuses from 500 (a gateway's bare 502, 503 or 504 after it
///     forwarded the request) are Unknown;
///   - an answer that cannot be read (not JSON, no integer "code", undecodable "data"):
///     Unknown;
///   - no answer: NotSent when the request was not sent whole, else Unknown.
/// Only a write decides anything by it: a Refused or NotSent write was not carried out, an
/// Unknown one may have been (read it back, or send it again in a form that is harmless
/// twice); Done is the only outcome whose result holds what the service gave.
enum class CallOutcome {
  /// The service answered 200 with code 10000 and the result was read.
  Done,
  /// The service (or a proxy before it) answered and did not do it.
  Refused,
  /// Nothing reached the service whole (no connection, a TLS failure, a proxy's refusal,
  /// input or settings refused before sending): safe to send again.
  NotSent,
  /// The request was sent whole and no answer that could be read came (a time-out, a lost
  /// connection, an unreadable answer, a bare 5xx): it may have been done.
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
