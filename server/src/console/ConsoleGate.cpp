// The console's checks of a request's Host, Origin, Sec-Fetch-Site and token.
#include "ConsoleGate.h"

#include <arpa/inet.h>

#include <random>

#include "text/AsciiCase.h"

namespace kora {
namespace local {
namespace internal {
namespace {

// `host` without its port: "[::1]:80" gives "[::1]", "a:80" gives "a".
std::string_view withoutPort(std::string_view host) {
  // The colons inside an IPv6 literal are part of the address, so the cut is at the bracket. A
  // host whose bracket never closes comes back whole and then matches no loopback name.
  if (!host.empty() && host.front() == '[') {
    const std::size_t close = host.find(']');
    return close == std::string_view::npos ? host : host.substr(0, close + 1);
  }
  return host.substr(0, host.find(':'));
}

// The differences of all bytes are ORed together before the verdict, so the time taken does not
// tell where the first mismatch lies. Only a wrong length returns early, and the length of a token
// is no secret.
bool sameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    difference |= static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return difference == 0;
}

}  // namespace

std::string newConsoleToken() {
  std::random_device random;
  static const char kDigits[] = "0123456789abcdef";
  std::string token;
  for (int i = 0; i < 4; ++i) {
    // One 32-bit word gives eight digits, lowest four bits first; four words make the 32 digits.
    std::uint32_t word = random();
    for (int j = 0; j < 8; ++j, word >>= 4) token += kDigits[word & 0xF];
  }
  return token;
}

bool isLoopbackHost(std::string_view host) {
  const std::string_view name = withoutPort(host);
  if (kora::text::equalsIgnoringCase(name, "localhost")) return true;
  if (name == "[::1]") return true;
  in_addr v4;
  // inet_pton needs a terminated string, which a view does not promise.
  const std::string text(name);
  return inet_pton(AF_INET, text.c_str(), &v4) == 1 && (ntohl(v4.s_addr) >> 24) == 127;
}

GateVerdict checkPage(const ConsoleHeads& heads, bool loopbackOnly) {
  if (loopbackOnly && !isLoopbackHost(heads.host)) return GateVerdict::kForeignHost;
  return GateVerdict::kAllowed;
}

GateVerdict checkApi(const ConsoleHeads& heads, std::string_view token, bool loopbackOnly,
                     bool secure) {
  const GateVerdict page = checkPage(heads, loopbackOnly);
  if (page != GateVerdict::kAllowed) return page;
  if (!heads.fetchSite.empty() && heads.fetchSite != "same-origin") {
    return GateVerdict::kCrossOrigin;
  }
  if (!heads.origin.empty() &&
      heads.origin != std::string(secure ? "https://" : "http://") + heads.host) {
    return GateVerdict::kCrossOrigin;
  }
  // An empty expected token refuses every request, rather than matching a request that sends none.
  if (token.empty() || !sameText(heads.token, token)) return GateVerdict::kNoToken;
  return GateVerdict::kAllowed;
}

const char* gateRefusal(GateVerdict verdict) {
  switch (verdict) {
    case GateVerdict::kAllowed:
      return "allowed";
    case GateVerdict::kForeignHost:
      return "the console answers only requests addressed to this machine (Host localhost, "
             "127.0.0.1 or [::1])";
    case GateVerdict::kCrossOrigin:
      return "the console answers only its own page: the request comes from another origin";
    case GateVerdict::kNoToken:
      return "the console answers only its own page: the request lacks the page's token";
  }
  return "refused";
}

}  // namespace internal
}  // namespace local
}  // namespace kora
