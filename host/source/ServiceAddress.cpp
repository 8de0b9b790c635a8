// A base URL's service address (ServiceAddress.h).
#include "ServiceAddress.h"

#include <cctype>

namespace kora {
namespace KoraWebService {
namespace internal {

namespace {

// Splits a base URL's text into scheme, host and port, giving nothing as soon as a part does not
// fit. The text is cut from left to right: first the scheme, then the authority, its user-info,
// the host and what follows it. The cuts are views into the caller's string, and only the results
// are copied. No state is kept between calls.
std::string lowerCase(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

// A port's decimal digits, 1 to 65535 (leading zeros allowed); nothing for anything else.
std::optional<unsigned short> portOf(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  long port = 0;
  for (char c : digits) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
    port = port * 10 + (c - '0');
    // Tested after each digit, so `port` stays small however long the text is: 109501 is 10950
    // after five digits and is refused at the sixth.
    if (port > 65535) return std::nullopt;
  }
  if (port < 1) return std::nullopt;
  return static_cast<unsigned short>(port);
}

}  // namespace

std::optional<ServiceAddress> serviceAddress(std::string_view url) {
  const std::size_t schemeEnd = url.find("://");
  if (schemeEnd == std::string_view::npos) return std::nullopt;
  const std::string scheme = lowerCase(url.substr(0, schemeEnd));
  if (scheme != "http" && scheme != "https") return std::nullopt;
  ServiceAddress address;
  address.tls = scheme == "https";

  std::string_view authority = url.substr(schemeEnd + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  // The last '@' ends the user-info, so one inside a password stays out of the host. The authority
  // is cut first, so an '@' in the path is not looked at.
  const std::size_t at = authority.rfind('@');
  if (at != std::string_view::npos) authority.remove_prefix(at + 1);

  std::string_view host;
  std::string_view rest;
  if (!authority.empty() && authority.front() == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(0, close + 1);
    rest = authority.substr(close + 1);
  } else {
    const std::size_t colon = authority.find(':');
    host = authority.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view() : authority.substr(colon);
  }
  if (host.empty() || host == "[]") return std::nullopt;
  if (!rest.empty() && rest.front() != ':') return std::nullopt;

  const std::string shown = lowerCase(host);
  address.host = shown.front() == '[' ? shown.substr(1, shown.size() - 2) : shown;
  address.hostHeader = shown;
  // A lone ":" has size 1: it takes the scheme's port and adds nothing to the Host header.
  if (rest.size() > 1) {
    const std::optional<unsigned short> port = portOf(rest.substr(1));
    if (!port) return std::nullopt;
    address.port = *port;
    address.hostHeader += ":" + std::to_string(*port);
  } else {
    address.port = address.tls ? 443 : 80;
  }
  return address;
}

}  // namespace internal
}  // namespace KoraWebService
}  // namespace kora
