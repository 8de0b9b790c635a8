// Tests of the transport's no_proxy matching (TransportProxy.h) through its own interface,
// without sockets: the host names a test can reach on loopback are too few to try suffixes
// and subdomains through a real proxy.
#include <string>

#include <gtest/gtest.h>

#include "TransportProxy.h"

namespace {

using kora::KoraWebService::internal::listedInNoProxy;

TEST(NoProxy, ListMatchesNamesSuffixesAddressesAndPorts) {
  const struct {
    const char* noProxy;
    const char* host;
    unsigned short port;
    bool listed;
  } cases[] = {
      {"example.com", "example.com", 443, true},
      {"example.com", "EXAMPLE.com", 443, true},
      {"example.com", "api.example.com", 443, true},
      {".example.com", "api.example.com", 443, true},
      {".example.com", "example.com", 443, true},
      {"example.com", "badexample.com", 443, false},
      {"example.com", "example.com.evil.net", 443, false},
      {"api.example.com", "example.com", 443, false},
      {"*", "anything.example", 80, true},
      {"other.net, example.com", "example.com", 80, true},
      {"other.net,,example.com ", "a.example.com", 80, true},
      {"other.net", "example.com", 80, false},
      {"", "example.com", 80, false},
      {"10.0.0.1", "10.0.0.1", 80, true},
      {"10.0.0.1", "10.0.0.12", 80, false},
      {"0.0.1", "10.0.0.1", 80, false},
      {"::1", "::1", 80, true},
      {"[::1]:8080", "::1", 8080, true},
      {"[::1]:8080", "::1", 8081, false},
      {"example.com:8443", "example.com", 8443, true},
      {"example.com:8443", "example.com", 443, false},
      {"10.0.0.1:80", "10.0.0.1", 80, true},
      {"10.0.0.1:80", "10.0.0.1", 81, false},
      {"*.example.com", "a.example.com", 80, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("no_proxy \"") + c.noProxy + "\", " + c.host + ":" +
                 std::to_string(c.port));
    EXPECT_EQ(listedInNoProxy(c.noProxy, c.host, c.port), c.listed);
  }
}

}  // namespace
