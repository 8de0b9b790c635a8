// Where a transport's requests go and with what settings (ServiceSettings.h).
#include "ServiceSettings.h"

#include <cctype>
#include <cstdint>
#include <stdexcept>

namespace kora {
namespace KoraWebService {
namespace internal {

// Turns a configured base URL and transport options into settings that an exchange can use. The
// URL and the options are checked first, and a bad value throws with a message that leaves out the
// URL's user-info. The proxy is then chosen for the checked address, and the settings are filled
// from all three. Joining a target is separate text work done for a request. Apart from the
// environment, which may name the proxy, the results depend on the arguments alone.
const char kFailedPrefix[] = "the table service request failed: ";

// The URL as it may appear in a message: without a user-info part, which may hold a
// password.
std::string withoutUserInfo(const std::string& url) {
  const size_t schemeEnd = url.find("://");
  const size_t authorityStart = schemeEnd == std::string::npos ? 0 : schemeEnd + 3;
  const size_t authorityEnd = url.find_first_of("/?#", authorityStart);
  const size_t at = url.rfind('@', authorityEnd == std::string::npos ? url.size() : authorityEnd);
  if (at == std::string::npos || at < authorityStart) return url;
  return url.substr(0, authorityStart) + url.substr(at + 1);
}

// Every '%' starts two hexadecimal digits (the dependency's own check lets "%zz" pass).
bool escapesAreWellFormed(const std::string& text) {
  for (size_t i = text.find('%'); i != std::string::npos; i = text.find('%', i + 1)) {
    // The length is tested first, so a '%' among the last two characters is refused before the
    // text is read past its end.
    if (i + 2 >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[i + 1])) ||
        !std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      return false;
    }
  }
  return true;
}

namespace {

// A registered name or IPv4 address, or a bracketed IPv6 address.
bool hostIsWellFormed(const std::string& host) {
  if (host.empty()) return false;
  if (host.front() == '[') {
    // The first character outside the address's set must be the closing bracket at the very end.
    // "[::1]" finds it at index 4 of 5, while "[]" is too short.
    return host.size() > 2 && host.back() == ']' &&
           host.find_first_not_of("0123456789abcdefABCDEF:.", 1) == host.size() - 1;
  }
  return host.find_first_of("[]:@ ") == std::string::npos;
}

}  // namespace

BaseUrl checkedBaseUrl(const std::string& url) {
  if (url.empty()) {
    throw std::invalid_argument(
        "the table service's base URL is not configured (configuration key \"tablestore\")");
  }
  // Must come before the web::uri is made, whose constructor throws an exception of its own type
  // for an invalid URL.
  if (!web::uri::validate(url) || !escapesAreWellFormed(url)) {
    throw std::invalid_argument("the table service's base URL \"" + withoutUserInfo(url) +
                                "\" is not a valid URL");
  }
  web::uri uri(url);
  if (uri.scheme() != "http" && uri.scheme() != "https") {
    throw std::invalid_argument("the table service's base URL \"" + withoutUserInfo(url) +
                                "\" must start with http:// or https://");
  }
  if (!hostIsWellFormed(uri.host())) {
    throw std::invalid_argument("the table service's base URL \"" + withoutUserInfo(url) +
                                "\" names no valid host");
  }
  // Read from the text, not from `uri`, so the port is judged by its digits. Scheme and host have
  // passed by now, which is why the message speaks of the port.
  std::optional<ServiceAddress> address = serviceAddress(url);
  if (!address) {
    throw std::invalid_argument("the table service's base URL \"" + withoutUserInfo(url) +
                                "\" names no valid port (a number from 1 to 65535)");
  }
  return {std::move(uri), std::move(*address)};
}

// The options' values, checked, as a client is made with them.
void checkOptions(const TransportOptions& options) {
  if (options.timeout.count() <= 0) {
    throw std::invalid_argument(
        "the transport option \"timeout\" must be a positive number of milliseconds, not \"" +
        std::to_string(options.timeout.count()) + "\"");
  }
  if (options.maxAnswerMib < 1 || options.maxAnswerMib > kMaxMaxAnswerMib) {
    throw std::invalid_argument(
        "the transport option \"maxAnswerMib\" must be a number of MiB "
        "from 1 to " +
        std::to_string(kMaxMaxAnswerMib) + ", not \"" + std::to_string(options.maxAnswerMib) +
        "\"");
  }
}

std::optional<ProxyServer> chooseProxy(const ServiceAddress& service, const std::string& proxyUrl,
                                       const std::string& source) {
  // A configured proxy wins outright: the environment is not read, so its list of services reached
  // without a proxy has no effect either.
  if (!proxyUrl.empty()) return parseProxyUrl(proxyUrl, source);
  const auto named = environmentProxy(service.tls, service.host, service.port);
  if (!named) return std::nullopt;
  return parseProxyUrl(named->url, "the environment variable " + named->variable);
}

ExchangeSettings settingsFor(const ServiceAddress& service, const TransportOptions& options,
                             const std::optional<ProxyServer>& proxy) {
  ExchangeSettings settings;
  settings.tls = service.tls;
  settings.host = service.host;
  settings.port = service.port;
  settings.hostHeader = service.hostHeader;
  settings.timeout = options.timeout;
  settings.caFile = options.caFile;
  // Widened before the shift, as long may have 32 bits: the largest limit, 1048576 MiB, is 2 to
  // the power of 40 bytes.
  settings.maxAnswerBytes = static_cast<std::uint64_t>(options.maxAnswerMib) << 20;
  settings.proxy = proxy;
  return settings;
}

std::string joinTarget(const std::string& basePath, const std::string& baseQuery,
                       const std::string& path, const std::string& query) {
  // One '/' is kept or added at the seam: "/api/" with "/t" and "/api" with "t" both give
  // "/api/t". If both paths are empty, the target is "/".
  std::string target = basePath;
  const bool baseSlash = !target.empty() && target.back() == '/';
  const bool pathSlash = !path.empty() && path.front() == '/';
  if (baseSlash && pathSlash) {
    target.append(path, 1, std::string::npos);
  } else {
    if (!baseSlash && !pathSlash) target += '/';
    target += path;
  }
  // The '?' is written only if there is a query to follow it, and the '&' only between two that
  // are not empty.
  if (!baseQuery.empty() || !query.empty()) {
    target += '?';
    target += baseQuery;
    if (!baseQuery.empty() && !query.empty()) target += '&';
    target += query;
  }
  return target;
}

}  // namespace internal
}  // namespace KoraWebService
}  // namespace kora
