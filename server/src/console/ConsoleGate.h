// Who may use the service's console: the checks that keep its API to its own page.
// The page at /console/ carries a token made once per process; the API answers only a
// request that carries it back in the header "X-Console-Token", that a browser says
// comes from the same origin (Sec-Fetch-Site "same-origin", an Origin equal to the
// service's own, when the browser sends them), and, on a service bound to loopback, that
// names this machine as its Host (a page of another site whose name an attacker points
// at 127.0.0.1 names that site, and gets nothing).
#ifndef KORA_LOCAL_CONSOLE_CONSOLEGATE_H_
#define KORA_LOCAL_CONSOLE_CONSOLEGATE_H_

#include <string>
#include <string_view>

namespace kora {
namespace local {
namespace internal {

// The heads of a console request that the checks read; empty when absent.
struct ConsoleHeads {
  std::string host;
  std::string origin;
  std::string fetchSite;  // Sec-Fetch-Site
  std::string token;      // X-Console-Token
};

enum class GateVerdict {
  kAllowed,
  kForeignHost,  // the Host names no loopback address, on a service bound to loopback
  kCrossOrigin,  // Origin or Sec-Fetch-Site says another site sent it
  kNoToken,      // the token is missing or wrong
};

// A new token: 32 hexadecimal digits from the system's random source.
std::string newConsoleToken();

// Whether `host` (a Host head: name or address and an optional port) is "localhost",
// an IPv4 address 127.x.x.x or "[::1]".
bool isLoopbackHost(std::string_view host);

// The page's check: the Host only (a browser fetches the page itself without Origin or
// token). `loopbackOnly`: the service is bound to loopback.
GateVerdict checkPage(const ConsoleHeads& heads, bool loopbackOnly);
// The API's check: the page's, the origin's (`secure`: the service speaks HTTPS) and the
// token's, compared in constant time.
GateVerdict checkApi(const ConsoleHeads& heads, std::string_view token, bool loopbackOnly,
                     bool secure);

// What a refusal says, in words.
const char* gateRefusal(GateVerdict verdict);

}  // namespace internal
}  // namespace local
}  // namespace kora

#endif  // KORA_LOCAL_CONSOLE_CONSOLEGATE_H_
