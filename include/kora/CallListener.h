/// What a Client tells an application about its calls, for metrics and tracing: one record
/// for every request it sends (an attempt) and one for every call, synchronous or not.
///
///   class Latencies : public kora::HttpClient::TableStore::CallListener {
///    public:
///     void onCall(const CallRecord& call) override { histogram(call.operation).add(call.duration);
///     }
///   };
///   options.listener = std::make_shared<Latencies>();
///
/// A listener only listens: what it does never changes what the call does or returns, and an
/// exception it throws is caught and dropped. It is called on the thread that made a
/// synchronous call, and on the client's delivery thread for an asynchronous one (never on
/// an I/O thread), possibly from several threads at once, so it must be safe for that; it
/// should be quick, since the call waits for it.
/// \file
#ifndef KORA_CALLLISTENER_H_
#define KORA_CALLLISTENER_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "kora/CallOutcome.h"
#include "kora/Export.h"

namespace kora {
namespace HttpClient {
namespace TableStore {

/// One request of a call, as sent and answered.
struct AttemptRecord {
  const char* operation = "";  ///< "createNamespace", "getRow", ... (a constant text)
  std::wstring namespaceName;
  std::wstring tableName;  ///< empty for the namespace operations
  int attempt = 0;         ///< the call's requests so far, the transport's own resends too
  int httpStatus = 0;      ///< the answer's status; 0 when no answer came
  /// The envelope's "code", when the answer's body was read as JSON.
  std::optional<int64_t> code;
  std::chrono::microseconds duration{0};  ///< from sending the request to the answer's end
  std::size_t bytesSent = 0;              ///< the request body's bytes
  std::size_t bytesReceived = 0;          ///< the answer body's bytes
  bool retried = false;                   ///< another attempt follows (after a wait)
  std::string failure;                    ///< why no answer came, when none came
  /// What this request's answer says (kora/CallOutcome.h); a Done attempt whose "data" then
  /// cannot be decoded leaves the call, not the attempt, Unknown.
  CallOutcome outcome = CallOutcome::NotSent;
};

/// One call, from its start to its result.
struct CallRecord {
  const char* operation = "";
  std::wstring namespaceName;
  std::wstring tableName;
  bool succeeded = false;                 ///< the call's result says success
  int attempts = 0;                       ///< requests sent, the transport's resends too; 0 if none
  int httpStatus = 0;                     ///< the final answer's status; 0 when none came
  std::optional<int64_t> code;            ///< the final answer's "code", when read
  std::chrono::microseconds duration{0};  ///< the whole call, waits between attempts included
  std::size_t bytesSent = 0;              ///< all attempts' request bodies
  std::size_t bytesReceived = 0;          ///< all attempts' answer bodies
  CallOutcome outcome = CallOutcome::NotSent;  ///< what became of the call, as its answer says
};

class KORA_TABLESTORE_API CallListener {
 public:
  virtual ~CallListener();
  /// After each request that the call sent, before any wait for the next.
  virtual void onAttempt(const AttemptRecord& attempt);
  /// When the call ends, after its last attempt, whatever its result.
  virtual void onCall(const CallRecord& call);
};

}  // namespace TableStore
}  // namespace HttpClient
}  // namespace kora

#endif  // KORA_CALLLISTENER_H_
