// The proxy that a transport client goes through, internal to the host library and free of
// cpprestsdk: the form of a proxy's URL ("http://[user:password@]host:port"), the proxy that
// the environment names for a service (https_proxy, HTTPS_PROXY, http_proxy, as curl reads
// them), and the environment's list of services reached without one (no_proxy, NO_PROXY).
//
// Thread safety: every function may be called from any thread; those that read the
// environment must not meet a setenv() of another thread.
#ifndef KORA_HOST_SOURCE_TRANSPORTPROXY_H_
#define KORA_HOST_SOURCE_TRANSPORTPROXY_H_

#include <optional>
#include <string>

namespace kora {
namespace KoraWebService {
namespace internal {

// An HTTP proxy: plain requests go to it in absolute form, https ones through a CONNECT
// tunnel.
struct ProxyServer {
  std::string host;  // a name or an address (an IPv6 address without brackets)
  unsigned short port = 0;
  // The Proxy-Authorization header's value ("Basic ...") for the URL's user-info; empty
  // without one. Sent to the proxy alone, and never part of a message.
  std::string authorization;

  // "host:port" ("[::1]:3128" for an IPv6 address), as messages name the proxy: never
  // with the user-info.
  std::string where() const;
};

// The proxy of `url`: "http://[user:password@]host[:port]" (the scheme may be left out, as
// curl allows; the port is 1080 when it is; the user-info is percent-decoded). Throws
// std::invalid_argument, naming `source` ("\"tablestore.proxy\"", "the environment variable
// https_proxy") and the URL without its user-info, when the URL is of another form or
// scheme.
ProxyServer parseProxyUrl(const std::string& url, const std::string& source);

// Whether `noProxy` (the form of no_proxy: a comma-separated list) names the service at
// `host` (lower or upper case; an IPv6 address without brackets) and `port`: "*" names every
// service; a host name names itself and every name below it ("example.com" and
// ".example.com" both name "a.example.com"); an IP address names that address alone; an
// entry with ":port" names that port alone.
bool listedInNoProxy(const std::string& noProxy, const std::string& host, unsigned short port);

// The proxy URL that the environment names for a service, and where it was read.
struct EnvironmentProxy {
  std::string url;
  std::string variable;  // "https_proxy", "HTTPS_PROXY" or "http_proxy"
};

// The environment's proxy for the service at `host` and `port` (https when `tls`):
// https_proxy, else HTTPS_PROXY, for https; http_proxy alone for http (HTTP_PROXY is not
// read: a CGI program is given the client's "Proxy:" header under that name). Nothing when
// the variable is unset or empty, or when no_proxy (else NO_PROXY) lists the service.
std::optional<EnvironmentProxy> environmentProxy(bool tls, const std::string& host,
                                                 unsigned short port);

}  // namespace internal
}  // namespace KoraWebService
}  // namespace kora

#endif  // KORA_HOST_SOURCE_TRANSPORTPROXY_H_
