// The service's console: the page under /console/ and its API under /console/api/, served
// on the service's own port in front of the staged faults (a fault never answers the
// console, and the console's requests are not in the request log). The page reads and
// changes data through the table protocol itself; the API adds what the protocol has
// not: the request log, the staged faults, and the lists of namespaces and partitions.
//
//   GET  /console/                        the page (it carries the token)
//   GET  /console/console.css, console.js
//   GET  /console/api/requests?after=N    the requests recorded after id N, newest last
//   GET  /console/api/requests/N          one request with its body and answer
//   GET  /console/api/faults              the faults staged now
//   POST /console/api/faults              stages the fault of the body's JSON
//   DELETE /console/api/faults            clears them
//   GET  /console/api/namespaces?owner=O
//   GET  /console/api/partitions?owner=O&ns=N&table=T&after=P
//
// Every API answer is the protocol's JSON envelope, sent with nosniff; the page is sent
// with a Content-Security-Policy that lets it run its own script and style only.
#ifndef KORA_LOCAL_CONSOLE_CONSOLESITE_H_
#define KORA_LOCAL_CONSOLE_CONSOLESITE_H_

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "../FaultPlan.h"
#include "ConsoleGate.h"
#include "RequestLog.h"
#include "kora/local/RequestHandler.h"

namespace kora {
namespace local {
namespace internal {

struct ConsoleRequest {
  std::string method;
  std::string target;
  ConsoleHeads heads;
  std::string body;
};

struct ConsoleAnswer {
  int httpStatus = 200;
  std::string contentType;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  // beyond Content-Type
};

class ConsoleSite {
 public:
  // `handler` and `plan` must outlive this. `loopbackOnly`: the service is bound to a
  // loopback address (the console then answers only a Host of this machine); `secure`:
  // it speaks HTTPS.
  ConsoleSite(RequestHandler& handler, FaultPlan& plan, bool loopbackOnly, bool secure);

  // Whether `target` is the console's: the path "/console" or one under "/console/".
  static bool claims(std::string_view target);

  // Answers a request the console claims. Any thread.
  ConsoleAnswer answer(const ConsoleRequest& request);

  RequestLog& log() { return log_; }
  const std::string& token() const { return token_; }

 private:
  ConsoleAnswer api(const ConsoleRequest& request, std::string_view path);

  RequestHandler& handler_;
  FaultPlan& plan_;
  const bool loopbackOnly_;
  const bool secure_;
  const std::string token_;
  RequestLog log_;
};

// The fault that a console's JSON names:
// {"kind": "answer"|"delay"|"dropBeforeBody"|"dropAfterApplied", "match": "...",
//  "count": N, "httpStatus": N, "code": N, "message": "...", "delayMs": N}, every member
// optional (the defaults of Fault). False with *error set on a member of the wrong type
// or an unknown kind.
bool faultFromJson(std::string_view json, Fault* fault, std::string* error);

}  // namespace internal
}  // namespace local
}  // namespace kora

#endif  // KORA_LOCAL_CONSOLE_CONSOLESITE_H_
