// Where a base URL's service is reached, internal to the host library and free of
// cpprestsdk: the scheme, the host without an IPv6 address's brackets, the port, and the
// Host header, read from the URL's own text. (cpprestsdk's web::uri keeps a port as an int
// and loses its text: 109501 would wrap to 43965, and an empty port reads as any number.)
#ifndef KORA_HOST_SOURCE_SERVICEADDRESS_H_
#define KORA_HOST_SOURCE_SERVICEADDRESS_H_

#include <optional>
#include <string>
#include <string_view>

namespace kora {
namespace KoraWebService {
namespace internal {

struct ServiceAddress {
  bool tls = false;         // https
  std::string host;         // lower case, an IPv6 address without its brackets
  unsigned short port = 0;  // the URL's port, else the scheme's (443, 80)
  std::string hostHeader;   // the host as the URL writes it (brackets kept), and ":port" when
                            // the URL gives a port
};

// The address of `url`, "http://[user-info@]host[:port][/...]" or "https://..." (the scheme
// in any case). Nothing when the URL is of another form or scheme, has no host, or gives a
// port that is not a decimal number from 1 to 65535 (an empty port, "host:", is the
// scheme's). The host's own form is not checked here.
std::optional<ServiceAddress> serviceAddress(std::string_view url);

}  // namespace internal
}  // namespace KoraWebService
}  // namespace kora

#endif  // KORA_HOST_SOURCE_SERVICEADDRESS_H_
