// The proxy that a transport client goes through (TransportProxy.h): a proxy URL's parts,
// the environment's proxy variables and no_proxy's matching.
#include "TransportProxy.h"

#include <openssl/evp.h>

#include <cctype>
#include <cstdlib>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace kora {
namespace KoraWebService {
namespace internal {

namespace {

// Used when the proxy URL ends at its host; a URL with a ':' must carry a port of its own.
constexpr unsigned short kDefaultProxyPort = 1080;

// The cast to unsigned char is needed because std::tolower is undefined for a negative char, which
// a byte above 127 may be.
std::string lowerCase(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

// The result is a view into the caller's text, not a copy, so that text must outlive it. Text of
// nothing but white space gives an empty view.
std::string_view trimmed(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
    text.remove_prefix(1);
  }
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
    text.remove_suffix(1);
  }
  return text;
}

// A port's digits, 1 to 65535; nothing for anything else.
std::optional<unsigned short> portOf(std::string_view digits) {
  // Five digits at most keep the sum at 99999 or less, so it cannot overflow a long. Leading zeros
  // count: "00080" is port 80, "000080" is refused.
  if (digits.empty() || digits.size() > 5) return std::nullopt;
  long port = 0;
  for (char c : digits) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
    port = port * 10 + (c - '0');
  }
  if (port < 1 || port > 65535) return std::nullopt;
  return static_cast<unsigned short>(port);
}

// Returns 0 to 15, in either letter case, or -1 for a character that is no hex digit;
// percentDecoded() relies on the negative value to refuse an escape.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The user-info's percent-decoded text; nothing when an escape is malformed.
std::optional<std::string> percentDecoded(std::string_view text) {
  std::string decoded;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      decoded += text[i];
      continue;
    }
    // Both digits must lie inside the text: "%4" has size 2, so at i = 0 the test 2 >= 2 refuses
    // it before text[i + 2] is read.
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = hexValue(text[i + 1]);
    const int low = hexValue(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    // "%3A" gives 3 * 16 + 10 = 58, a ':'. The result is not decoded again, so "%2540" becomes
    // "%40".
    decoded += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return decoded;
}

std::string base64(const std::string& text) {
  // Four characters for each started group of three bytes, plus one for the NUL that
  // EVP_EncodeBlock appends: 7 bytes need 4 * 3 + 1 = 13. The returned length, here 12, leaves the
  // NUL out.
  std::vector<unsigned char> encoded(4 * ((text.size() + 2) / 3) + 1);
  const int length =
      EVP_EncodeBlock(encoded.data(), reinterpret_cast<const unsigned char*>(text.data()),
                      static_cast<int>(text.size()));
  return std::string(reinterpret_cast<const char*>(encoded.data()),
                     static_cast<std::size_t>(length));
}

// The URL as a message may show it: without a user-info part, which may hold a password.
// A proxy's URL has no path, so everything up to its last '@' is user-info, even a password
// with a '/' or a '#' that should have been percent-encoded.
std::string withoutUserInfo(const std::string& url) {
  const std::size_t schemeEnd = url.find("://");
  const std::size_t authorityStart = schemeEnd == std::string::npos ? 0 : schemeEnd + 3;
  const std::size_t at = url.rfind('@');
  // An '@' before the authority begins is no user-info separator, and the URL is then shown whole.
  if (at == std::string::npos || at < authorityStart) return url;
  return url.substr(0, authorityStart) + url.substr(at + 1);
}

// The value of the first of `names` that is set and not empty, and its name.
std::optional<EnvironmentProxy> firstSet(std::initializer_list<const char*> names) {
  for (const char* name : names) {
    const char* value = std::getenv(name);
    // A variable holding only white space counts as unset, so the search goes on to the next name.
    if (value != nullptr && !trimmed(value).empty()) {
      // The value is copied at once, since a later change of the environment may invalidate
      // getenv()'s pointer.
      return EnvironmentProxy{std::string(trimmed(value)), name};
    }
  }
  return std::nullopt;
}

}  // namespace

std::string ProxyServer::where() const {
  // A ':' in the host marks an IPv6 address, which parseProxyUrl() stores without its brackets;
  // they go back on here to keep the port distinct.
  const std::string shown = host.find(':') == std::string::npos ? host : "[" + host + "]";
  return shown + ":" + std::to_string(port);
}

ProxyServer parseProxyUrl(const std::string& url, const std::string& source) {
  // Builds the exception without throwing it, so each use reads "throw refused(...)". The URL
  // passes through withoutUserInfo() to keep a password out of the message.
  const auto refused = [&](const std::string& why) {
    return std::invalid_argument("the proxy \"" + withoutUserInfo(url) + "\" of " + source + " " +
                                 why);
  };
  std::string_view rest(url);
  const std::size_t schemeEnd = rest.find("://");
  if (schemeEnd != std::string_view::npos) {
    if (lowerCase(rest.substr(0, schemeEnd)) != "http") {
      throw refused("is not an http:// proxy (the only kind the transport goes through)");
    }
    rest.remove_prefix(schemeEnd + 3);
  }
  ProxyServer proxy;
  // Up to the last '@', as withoutUserInfo() reads it.
  const std::size_t at = rest.rfind('@');
  // The search starts after the '@' so that a '/' in the password does not end the authority: in
  // "u:a/b@h:1/" it starts at 6 and finds the '/' at 9.
  const std::size_t authorityEnd =
      rest.find_first_of("/?#", at == std::string_view::npos ? 0 : at + 1);
  if (authorityEnd != std::string_view::npos) {
    // A single closing '/' is tolerated; a path, query or fragment is refused.
    if (rest.substr(authorityEnd) != "/") {
      throw refused("must be of the form http://[user:password@]host:port");
    }
    rest = rest.substr(0, authorityEnd);
  }
  if (at != std::string_view::npos) {
    const std::string_view userInfo = rest.substr(0, at);
    // The first ':' divides user from password, so a password may contain more of them, while one
    // in the user name must be written "%3A". The split comes before the decoding for that reason.
    const std::size_t colon = userInfo.find(':');
    const auto user = percentDecoded(userInfo.substr(0, colon));
    const auto password = percentDecoded(
        colon == std::string_view::npos ? std::string_view() : userInfo.substr(colon + 1));
    if (!user || !password) throw refused("has a malformed %-escape in its user-info");
    // The ':' is added even without a password: "user" is encoded as "user:".
    proxy.authorization = "Basic " + base64(*user + ":" + *password);
    rest.remove_prefix(at + 1);
  }
  std::string_view portText;
  if (!rest.empty() && rest.front() == '[') {
    const std::size_t close = rest.find(']');
    // A close below 3 leaves fewer than two characters between the brackets; the shortest address,
    // "::", puts it at 3. The character set also refuses a zone suffix such as "%eth0".
    if (close == std::string_view::npos || close < 3 ||
        rest.substr(1, close - 1).find_first_not_of("0123456789abcdefABCDEF:.") !=
            std::string_view::npos) {
      throw refused("names no valid host");
    }
    proxy.host = std::string(rest.substr(1, close - 1));
    rest.remove_prefix(close + 1);
    if (!rest.empty() && rest.front() != ':') throw refused("names no valid host");
    if (!rest.empty()) portText = rest.substr(1);
  } else {
    const std::size_t colon = rest.find(':');
    proxy.host = std::string(rest.substr(0, colon));
    if (colon != std::string_view::npos) portText = rest.substr(colon + 1);
    // An unbracketed "::1" ends up here with an empty host, as its first ':' is taken for the
    // port's.
    if (proxy.host.empty() || proxy.host.find_first_of("[]@ %") != std::string::npos) {
      throw refused("names no valid host");
    }
  }
  // Looking for the ':' as well as the text after it makes "host:" an error instead of a use of
  // the default port.
  if (rest.find(':') != std::string_view::npos || !portText.empty()) {
    const auto port = portOf(portText);
    if (!port) throw refused("has no valid port (1 to 65535)");
    proxy.port = *port;
  } else {
    proxy.port = kDefaultProxyPort;
  }
  return proxy;
}

bool listedInNoProxy(const std::string& noProxy, const std::string& host, unsigned short port) {
  std::string name = lowerCase(host);
  while (!name.empty() && name.back() == '.') name.pop_back();
  std::string_view rest(noProxy);
  while (!rest.empty()) {
    const std::size_t comma = rest.find(',');
    std::string_view entry = trimmed(rest.substr(0, comma));
    // The list advances before any "continue" below, so a skipped entry cannot stall the loop.
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    if (entry == "*") return true;
    if (entry.empty()) continue;
    // The entry's port, when it has one: "[::1]:8080", "host:8080"; a bare IPv6 address
    // has more than one ':'.
    std::optional<unsigned short> entryPort;
    if (entry.front() == '[') {
      const std::size_t close = entry.find(']');
      if (close == std::string_view::npos) continue;
      if (close + 1 < entry.size()) {
        // An entry whose port is malformed is skipped whole, not widened to all ports.
        if (entry[close + 1] != ':' || !(entryPort = portOf(entry.substr(close + 2)))) continue;
      }
      entry = entry.substr(1, close - 1);
    } else if (const std::size_t colon = entry.find(':');
               colon != std::string_view::npos && entry.find(':', colon + 1) == entry.npos) {
      if (!(entryPort = portOf(entry.substr(colon + 1)))) continue;
      entry = entry.substr(0, colon);
    }
    // An entry without a port applies to whichever port the service uses.
    if (entryPort && *entryPort != port) continue;
    std::string listed = lowerCase(entry);
    while (!listed.empty() && listed.front() == '.') listed.erase(0, 1);
    while (!listed.empty() && listed.back() == '.') listed.pop_back();
    // Entries such as "." or ":8080" have no name left and match nothing.
    if (listed.empty()) continue;
    if (name == listed) return true;
    // Below a listed name; an address names itself alone (its text never ends in ".name").
    if (name.size() > listed.size() &&
        name.compare(name.size() - listed.size(), listed.size(), listed) == 0 &&
        name[name.size() - listed.size() - 1] == '.' &&
        listed.find_first_not_of("0123456789.") != std::string::npos) {
      return true;
    }
  }
  return false;
}

std::optional<EnvironmentProxy> environmentProxy(bool tls, const std::string& host,
                                                 unsigned short port) {
  // The URL is returned as found, not checked; parseProxyUrl() is what refuses a malformed one.
  std::optional<EnvironmentProxy> proxy =
      tls ? firstSet({"https_proxy", "HTTPS_PROXY"}) : firstSet({"http_proxy"});
  if (!proxy) return std::nullopt;
  if (const auto noProxy = firstSet({"no_proxy", "NO_PROXY"})) {
    // Here the field named url holds the no_proxy list, because firstSet() returns any variable's
    // value in it.
    if (listedInNoProxy(noProxy->url, host, port)) return std::nullopt;
  }
  return proxy;
}

}  // namespace internal
}  // namespace KoraWebService
}  // namespace kora
