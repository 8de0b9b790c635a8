// The transport's HTTP/1.1 exchange, internal to the host library and free of cpprestsdk:
// one request of its own form carried out on the calling thread over connections that the
// exchange keeps alive itself, and the service's final answer in its own form. The
// cpprestsdk pipeline stage (CpprestStage.h) turns the dependency's requests into these and
// these answers into the dependency's; Boost.Beast and Asio do the wire work behind it.
//
// - No redirect is followed: a 3xx answer is handed back as it came.
// - Interim answers (1xx other than 101) are skipped; the final answer is read.
// - When a request is sent again, and what a failure says, is decided by nextStep
//   (ExchangePolicy.h) alone, from what each send met: among it, whether the connection was
//   reset before any byte of an answer came (also just after a clean end of stream, which is
//   waited for two round trips).
// - A kept connection is checked before it is written to: one that the service closed while
//   it was idle, or that holds bytes nobody asked for, is dropped.
// - The time-out is a deadline for the whole exchange, every send included: the lookup,
//   connecting, the proxy's tunnel, the TLS handshake, writing, and reading the answer's
//   head and body. A time-out longer than a century waits a century.
// - Through a proxy, the connections are the proxy's, kept for this exchange's service.
//
// Failures are ExchangeFailures. Thread safety: exchange() may be called from any number of
// threads at once; each exchange has a connection of its own.
#ifndef KORA_HOST_SOURCE_HTTPEXCHANGE_H_
#define KORA_HOST_SOURCE_HTTPEXCHANGE_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "TransportProxy.h"

namespace kora {
namespace KoraWebService {
namespace internal {

using ExchangeHeaders = std::vector<std::pair<std::string, std::string>>;

// A failure of an exchange: what failed, in words ("cannot connect to 127.0.0.1:1
// (Connection refused)"), the system's error, and whether the service can have received
// the whole request.
class ExchangeFailure : public std::runtime_error {
 public:
  ExchangeFailure(std::error_code code, const std::string& what, bool requestSentWhole)
      : std::runtime_error(what), code_(code), requestSentWhole_(requestSentWhole) {}

  std::error_code code() const { return code_; }
  bool requestSentWhole() const { return requestSentWhole_; }

 private:
  std::error_code code_;
  bool requestSentWhole_;
};

// What the caller lends (the target, the headers, the body) it keeps for the whole exchange.
struct ExchangeRequest {
  std::string method;
  std::string_view target;  // the request line's target, percent-encoded, without a fragment
  // Null for none. A Host here replaces the service's; Content-Length and Transfer-Encoding
  // are ignored (the body's own length is sent).
  const ExchangeHeaders* headers = nullptr;
  const char* body = nullptr;
  std::size_t bodySize = 0;
  bool safeToRepeat = false;  // may be sent again when its answer was lost
  // When set, told how many times the request has been written (a write begun counts),
  // also when the exchange fails: 0 when no connection was made.
  int* sends = nullptr;
};

struct ExchangeAnswer {
  unsigned status = 0;
  std::string reason;
  ExchangeHeaders headers;  // as they came, in order
  std::string body;         // whole, unless bodyFailure is set
  // The head arrived but the body broke off (or timed out): what reading the body fails with.
  std::optional<ExchangeFailure> bodyFailure;
};

struct ExchangeSettings {
  bool tls = false;
  std::string host;  // a name or an address (an IPv6 address without brackets)
  unsigned short port = 0;
  std::string hostHeader;  // the Host header's value
  std::chrono::milliseconds timeout{30000};
  // The largest answer body taken, declared or chunked; a larger one fails the exchange as
  // soon as that is known, without more of it being held.
  std::uint64_t maxAnswerBytes = std::uint64_t{256} << 20;
  // For https: a PEM file of authorities trusted besides the system's; empty for none.
  std::string caFile;
  // The proxy every connection goes through, none when unset. Plain requests go to it in
  // absolute form ("http://host:port/path"), with its Proxy-Authorization; an https
  // connection is a tunnel that its CONNECT opens (with the Proxy-Authorization), through
  // which TLS is checked against `host` as without a proxy. A proxy that refuses the tunnel
  // fails the exchange before the request is sent, naming the proxy and its status.
  std::optional<ProxyServer> proxy;
};

class HttpExchange {
 public:
  // Throws std::invalid_argument, naming the file, when `settings.caFile` cannot be read or
  // holds no certificate.
  explicit HttpExchange(const ExchangeSettings& settings);
  HttpExchange(const HttpExchange&) = delete;
  HttpExchange& operator=(const HttpExchange&) = delete;
  ~HttpExchange();

  // Carries `request` out and returns the final answer; throws ExchangeFailure when no
  // answer's head arrived.
  ExchangeAnswer exchange(const ExchangeRequest& request);

 private:
  class Engine;
  std::unique_ptr<Engine> engine_;
};

}  // namespace internal
}  // namespace KoraWebService
}  // namespace kora

#endif  // KORA_HOST_SOURCE_HTTPEXCHANGE_H_
