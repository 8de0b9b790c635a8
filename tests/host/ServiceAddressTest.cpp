// Tests of a base URL's service address (ServiceAddress.h) through its own interface: the
// host, the port and the Host header read from the URL's text, and the ports refused.
#include "ServiceAddress.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace {

using kora::KoraWebService::internal::serviceAddress;

// "tls host port hostHeader", or "refused".
std::string described(const char* url) {
  const auto address = serviceAddress(url);
  if (!address) return "refused";
  return std::string(address->tls ? "https " : "http ") + address->host + " " +
         std::to_string(address->port) + " " + address->hostHeader;
}

TEST(ServiceAddress, HostPortAndHostHeaderOfABaseUrl) {
  const struct {
    const char* url;
    const char* address;
  } cases[] = {
      {"http://127.0.0.1:8080/api", "http 127.0.0.1 8080 127.0.0.1:8080"},
      {"http://127.0.0.1", "http 127.0.0.1 80 127.0.0.1"},
      {"https://tables.example.com/", "https tables.example.com 443 tables.example.com"},
      {"HTTPS://Tables.Example.COM:8443?x=1",
       "https tables.example.com 8443 tables.example.com:8443"},
      {"http://[::1]:8080/base/", "http ::1 8080 [::1]:8080"},
      {"https://[fe80::1]/", "https fe80::1 443 [fe80::1]"},
      {"http://user:p@ss@127.0.0.1:81/", "http 127.0.0.1 81 127.0.0.1:81"},
      {"http://127.0.0.1:/", "http 127.0.0.1 80 127.0.0.1"},
      {"http://127.0.0.1:1", "http 127.0.0.1 1 127.0.0.1:1"},
      {"http://127.0.0.1:65535#f", "http 127.0.0.1 65535 127.0.0.1:65535"},
      {"http://127.0.0.1:00080/", "http 127.0.0.1 80 127.0.0.1:80"},
      // Ports outside 1-65535, which would otherwise wrap (109501 to 43965, 65616 to 80).
      {"http://127.0.0.1:109501/", "refused"},
      {"http://127.0.0.1:65616", "refused"},
      {"http://127.0.0.1:65536", "refused"},
      {"http://127.0.0.1:0/", "refused"},
      {"http://127.0.0.1:000/", "refused"},
      {"http://127.0.0.1:99999999999999999999/", "refused"},
      {"http://127.0.0.1:-1/", "refused"},
      {"http://127.0.0.1:+80/", "refused"},
      {"http://127.0.0.1:8o/", "refused"},
      {"http://[::1]x/", "refused"},
      {"http://[::1/", "refused"},
      // Not a service's URL.
      {"ftp://127.0.0.1/", "refused"},
      {"127.0.0.1:80", "refused"},
      {"http:///path", "refused"},
      {"http://:80/", "refused"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(described(c.url), c.address) << c.url;
  }
}

}  // namespace
