// Where a transport's requests go and with what settings, internal to the host library:
// the base URL and the transport options checked, the proxy chosen, the exchange's settings
// made from them, and a request's target joined to the base URL's path. Shared by the
// cpprestsdk transport (KoraWebService.h) and the channel (ServiceChannel.h), so that both
// accept and refuse the same URLs and options with the same words.
#ifndef KORA_HOST_SOURCE_SERVICESETTINGS_H_
#define KORA_HOST_SOURCE_SERVICESETTINGS_H_

#include <cstdint>
#include <optional>
#include <string>

#include <cpprest/base_uri.h>

#include "HttpExchange.h"
#include "ServiceAddress.h"
#include "TransportProxy.h"
#include "kora/KoraWebService.h"

namespace kora {
namespace KoraWebService {
namespace internal {

// The largest answer limit, in MiB.
constexpr long kMaxMaxAnswerMib = 1024 * 1024;

// What every transport failure's message begins with.
extern const char kFailedPrefix[];

// The URL as it may appear in a message: without a user-info part, which may hold a
// password.
std::string withoutUserInfo(const std::string& url);

// Every '%' starts two hexadecimal digits (the dependency's own check lets "%zz" pass).
bool escapesAreWellFormed(const std::string& text);

// A base URL, checked, and the address of its service.
struct BaseUrl {
  web::uri uri;
  ServiceAddress address;
};

// The base URL, checked: http or https, well formed, with a valid host and port. Throws
// std::invalid_argument naming the problem (and the URL without its user-info).
BaseUrl checkedBaseUrl(const std::string& url);

// The options' values, checked; throws std::invalid_argument naming the option.
void checkOptions(const TransportOptions& options);

// The proxy a client for `service` goes through: `proxyUrl` (read from `source`) when it is
// set, else the environment's.
std::optional<ProxyServer> chooseProxy(const ServiceAddress& service, const std::string& proxyUrl,
                                       const std::string& source);

// The exchange's settings for `service` with `options` (checked already), going through
// `proxy` (chooseProxy's) when it is set: a new transport option reaches the exchange here.
ExchangeSettings settingsFor(const ServiceAddress& service, const TransportOptions& options,
                             const std::optional<ProxyServer>& proxy);

// The request line's target: `path` appended to the base URL's path with one '/' between
// them, and their queries joined, all as they are (already percent-encoded).
std::string joinTarget(const std::string& basePath, const std::string& baseQuery,
                       const std::string& path, const std::string& query);

}  // namespace internal
}  // namespace KoraWebService
}  // namespace kora

#endif  // KORA_HOST_SOURCE_SERVICESETTINGS_H_
