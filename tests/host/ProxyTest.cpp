// Tests of the transport through an HTTP proxy: the loopback test proxy and the scripted
// server, with the proxy given in the options, the configuration or the environment. Plain
// requests reach the proxy in absolute form with their credentials and the service without
// them; https ones ask for a tunnel, which a refusing or unreachable proxy fails before
// anything is sent. Clients from explicit options read nothing of the configuration.
//
// The tests set the environment's proxy variables, and each puts back what it found: this
// program is of its own so that no other test meets them.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kora/KoraWebService.h"
#include "kora/StringUtils.h"
#include "support/RefusingPort.h"
#include "support/ScopedConfigValue.h"
#include "support/ScriptedServer.h"
#include "support/TestProxy.h"

namespace {

using kora::KoraWebService::CreateClient;
using kora::KoraWebService::CreateRequest;
using kora::KoraWebService::ExecuteRequest;
using kora::KoraWebService::TransportError;
using kora::KoraWebService::TransportOptions;
using kora::test::RecordedRequest;
using kora::test::RefusingPort;
using kora::test::ScopedConfigValue;
using kora::test::ScriptedAnswer;
using kora::test::ScriptedServer;
using kora::test::TestProxy;

const char* const kProxyVariables[] = {"http_proxy",  "HTTP_PROXY", "https_proxy",
                                       "HTTPS_PROXY", "no_proxy",   "NO_PROXY"};

// The environment's proxy variables for a scope: all unset at first, then as the test sets
// them; what was there before comes back at the end.
class ProxyEnvironment {
 public:
  ProxyEnvironment() {
    for (const char* name : kProxyVariables) {
      const char* value = std::getenv(name);
      saved_.push_back(value == nullptr ? std::nullopt : std::optional<std::string>(value));
      unsetenv(name);
    }
  }
  ProxyEnvironment(const ProxyEnvironment&) = delete;
  ProxyEnvironment& operator=(const ProxyEnvironment&) = delete;
  ~ProxyEnvironment() {
    for (std::size_t i = 0; i < saved_.size(); ++i) {
      if (saved_[i]) {
        setenv(kProxyVariables[i], saved_[i]->c_str(), 1);
      } else {
        unsetenv(kProxyVariables[i]);
      }
    }
  }
  void set(const char* name, const std::string& value) { setenv(name, value.c_str(), 1); }

 private:
  std::vector<std::optional<std::string>> saved_;
};

std::wstring wide(const std::string& text) { return kora::utils::fromUtf8(text); }

struct Reply {
  int status = 0;
  std::string body;
};

Reply get(web::http::client::http_client& client, const std::wstring& path) {
  kora::ErrorCode error;
  web::http::http_response response =
      ExecuteRequest(client, CreateRequest(L"GET", path, web::json::value::null()), error);
  return {response.status_code(), response.extract_utf8string(true).get()};
}

// The TransportError of one GET through `client`; fails the test when there is none.
std::optional<TransportError> failureOf(web::http::client::http_client& client) {
  try {
    get(client, L"/t");
  } catch (const TransportError& failure) {
    return failure;
  }
  ADD_FAILURE() << "the call succeeded";
  return std::nullopt;
}

std::string invalidArgumentOf(const std::function<void()>& step) {
  try {
    step();
  } catch (const std::invalid_argument& failure) {
    return failure.what();
  }
  return "accepted";
}

TransportOptions throughProxy(const std::string& proxy) {
  TransportOptions options;
  options.proxy = proxy;
  return options;
}

class ProxyTest : public ::testing::Test {
 protected:
  ProxyEnvironment environment_;
  ScriptedServer server_;
  TestProxy proxy_;
};

// The proxy is sent the whole URL and its credentials; the service its own path and Host,
// and never the credentials. The connection to the proxy is kept for the next call.
TEST_F(ProxyTest, PlainRequestsGoToTheProxyInAbsoluteFormWithItsCredentials) {
  const struct {
    const char* userInfo;
    const char* authorization;  // "" for none
  } cases[] = {
      {"", ""},
      {"user:secret", "Basic dXNlcjpzZWNyZXQ="},
      {"us%65r:p%40ss%3Aword", "Basic dXNlcjpwQHNzOndvcmQ="},  // user:p@ss:word
      {"user:pa/ss", "Basic dXNlcjpwYS9zcw=="},  // a '/' that should have been encoded
  };
  const std::string service = server_.baseUrl();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("proxy user-info \"") + c.userInfo + "\"");
    const std::size_t before = server_.requests().size();
    const std::size_t proxied = proxy_.requests().size();
    auto client = CreateClient(wide(service + "/base"), throughProxy(proxy_.url(c.userInfo)));
    for (int call = 0; call < 2; ++call) {
      const Reply reply = get(*client, L"/thirdtable/a%2Fb?owner=o");
      EXPECT_EQ(reply.status, 200);
      EXPECT_EQ(reply.body, R"({"code":10000})");
    }
    const std::vector<RecordedRequest> atProxy = proxy_.requests();
    const std::vector<RecordedRequest> atService = server_.requests();
    ASSERT_EQ(atProxy.size(), proxied + 2);
    ASSERT_EQ(atService.size(), before + 2);
    for (std::size_t i = 0; i < 2; ++i) {
      const RecordedRequest& seen = atProxy[proxied + i];
      EXPECT_EQ(seen.target, service + "/base/thirdtable/a%2Fb?owner=o");
      EXPECT_EQ(seen.header("Host").value_or(""), service.substr(7));
      EXPECT_EQ(seen.header("Proxy-Authorization").value_or(""), c.authorization);
      const RecordedRequest& served = atService[before + i];
      EXPECT_EQ(served.target, "/base/thirdtable/a%2Fb?owner=o");
      EXPECT_EQ(served.header("Host").value_or(""), service.substr(7));
      EXPECT_FALSE(served.header("Proxy-Authorization"));
    }
    // One connection to the proxy (and so one from it to the service) for both calls.
    EXPECT_EQ(atService[before].connectionId, atService[before + 1].connectionId);
  }
}

// A proxy that refuses the tunnel fails the call before the request is sent, naming itself
// and its status, never the credentials.
TEST_F(ProxyTest, RefusedTunnelFailsNamingTheProxyAndItsStatus) {
  const struct {
    int status;
    const char* userInfo;
    const char* says;
  } cases[] = {
      {407, "", "(407 Proxy Authentication Required: the proxy wants credentials"},
      {407, "user:secret", "(407 Proxy Authentication Required: the proxy wants other credentials"},
      {403, "user:secret", "(403 Forbidden); the request was not sent"},
  };
  const std::string where = "the proxy 127.0.0.1:" + std::to_string(proxy_.port()) +
                            " refused the tunnel to 127.0.0.1:" + std::to_string(server_.port());
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.userInfo);
    proxy_.refuseTunnels(c.status);
    auto client = CreateClient(L"https://127.0.0.1:" + std::to_wstring(server_.port()),
                               throughProxy(proxy_.url(c.userInfo)));
    const std::optional<TransportError> failure = failureOf(*client);
    ASSERT_TRUE(failure);
    const std::string message = failure->what();
    EXPECT_NE(message.find(where), std::string::npos) << message;
    EXPECT_NE(message.find(c.says), std::string::npos) << message;
    EXPECT_EQ(message.find("secret"), std::string::npos) << message;
    EXPECT_EQ(message.find("dXNlcjpzZWNyZXQ"), std::string::npos) << message;
    EXPECT_FALSE(failure->requestSentWhole());
    const RecordedRequest connect = proxy_.requests().back();
    EXPECT_EQ(connect.method, "CONNECT");
    EXPECT_EQ(connect.target, "127.0.0.1:" + std::to_string(server_.port()));
  }
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(ProxyTest, UnreachableProxyFailsBeforeTheRequestIsSent) {
  const RefusingPort nowhere;
  const std::string proxy = "http://user:secret@127.0.0.1:" + std::to_string(nowhere.port());
  for (const std::string scheme : {"http", "https"}) {
    SCOPED_TRACE(scheme);
    auto client = CreateClient(wide(scheme + "://127.0.0.1:" + std::to_string(server_.port())),
                               throughProxy(proxy));
    const std::optional<TransportError> failure = failureOf(*client);
    ASSERT_TRUE(failure);
    const std::string message = failure->what();
    EXPECT_NE(
        message.find("cannot connect to the proxy 127.0.0.1:" + std::to_string(nowhere.port()) +
                     " for 127.0.0.1:" + std::to_string(server_.port())),
        std::string::npos)
        << message;
    EXPECT_EQ(message.find("secret"), std::string::npos) << message;
    EXPECT_FALSE(failure->requestSentWhole());
  }
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(ProxyTest, ProxyUrlOfAnotherFormIsRefusedWithoutItsUserInfo) {
  const struct {
    std::string proxy;
    std::string says;
  } cases[] = {
      {"https://127.0.0.1:3128", "is not an http:// proxy"},
      {"socks5://user:secret@127.0.0.1:1080", "is not an http:// proxy"},
      {"http://user:secret@:3128", "names no valid host"},
      {"http://user:secret@127.0.0.1:0", "has no valid port"},
      {"http://127.0.0.1:99999", "has no valid port"},
      {"http://127.0.0.1:", "has no valid port"},
      {"http://127.0.0.1:3128/path", "must be of the form http://[user:password@]host:port"},
      {"http://us%zzer:secret@127.0.0.1:3128", "has a malformed %-escape in its user-info"},
      // A password that should have been percent-encoded is still user-info.
      {"http://user:se/cr#et@127.0.0.1:3128/x", "must be of the form"},
      {"http://user:se/cr#et@127.0.0.1:x", "has no valid port"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.proxy);
    const std::string message =
        invalidArgumentOf([&] { CreateClient(wide(server_.baseUrl()), throughProxy(c.proxy)); });
    EXPECT_NE(message.find("of the transport options " + c.says), std::string::npos) << message;
    EXPECT_EQ(message.find("secret"), std::string::npos) << message;
    EXPECT_EQ(message.find("cr#et"), std::string::npos) << message;
  }
  environment_.set("http_proxy", "ftp://user:secret@127.0.0.1:21");
  const std::string message = invalidArgumentOf([&] { CreateClient(wide(server_.baseUrl())); });
  EXPECT_EQ(message,
            "the proxy \"ftp://127.0.0.1:21\" of the environment variable http_proxy is not an "
            "http:// proxy (the only kind the transport goes through)");
}

// Which variable is read, and when no_proxy sends a request straight to the service.
TEST_F(ProxyTest, EnvironmentNamesTheProxyAsCurlReadsIt) {
  const RefusingPort nowhere;
  const std::string unreachable = "http://127.0.0.1:" + std::to_string(nowhere.port());
  const std::string port = std::to_string(server_.port());
  const struct {
    const char* name;
    bool https;
    const char* host;
    std::vector<std::pair<const char*, std::string>> variables;
    bool throughProxy;
  } cases[] = {
      {"http_proxy", false, "127.0.0.1", {{"http_proxy", proxy_.url()}}, true},
      {"HTTP_PROXY is not read", false, "127.0.0.1", {{"HTTP_PROXY", proxy_.url()}}, false},
      {"https_proxy is not for http", false, "127.0.0.1", {{"https_proxy", proxy_.url()}}, false},
      {"https_proxy", true, "127.0.0.1", {{"https_proxy", proxy_.url()}}, true},
      {"HTTPS_PROXY", true, "127.0.0.1", {{"HTTPS_PROXY", proxy_.url()}}, true},
      {"https_proxy before HTTPS_PROXY",
       true,
       "127.0.0.1",
       {{"https_proxy", proxy_.url()}, {"HTTPS_PROXY", unreachable}},
       true},
      {"an empty https_proxy is unset",
       true,
       "127.0.0.1",
       {{"https_proxy", ""}, {"HTTPS_PROXY", proxy_.url()}},
       true},
      {"http_proxy is not for https", true, "127.0.0.1", {{"http_proxy", proxy_.url()}}, false},
      {"no_proxy lists the address",
       false,
       "127.0.0.1",
       {{"http_proxy", unreachable}, {"no_proxy", "example.com, 127.0.0.1"}},
       false},
      {"no_proxy lists the name",
       false,
       "localhost",
       {{"http_proxy", unreachable}, {"no_proxy", "localhost"}},
       false},
      {"no_proxy lists the name with a dot",
       false,
       "localhost",
       {{"http_proxy", unreachable}, {"no_proxy", ".localhost"}},
       false},
      {"no_proxy lists everything",
       true,
       "127.0.0.1",
       {{"https_proxy", unreachable}, {"no_proxy", "*"}},
       false},
      {"no_proxy lists the address and port",
       false,
       "127.0.0.1",
       {{"http_proxy", unreachable}, {"no_proxy", "127.0.0.1:" + port}},
       false},
      {"no_proxy lists another port",
       false,
       "127.0.0.1",
       {{"http_proxy", proxy_.url()}, {"no_proxy", "127.0.0.1:1"}},
       true},
      {"no_proxy lists another address",
       false,
       "127.0.0.1",
       {{"http_proxy", proxy_.url()}, {"no_proxy", "127.0.0.2,localhost"}},
       true},
      {"NO_PROXY",
       false,
       "127.0.0.1",
       {{"http_proxy", unreachable}, {"NO_PROXY", "127.0.0.1"}},
       false},
      {"no_proxy before NO_PROXY",
       false,
       "127.0.0.1",
       {{"http_proxy", proxy_.url()}, {"no_proxy", "example.com"}, {"NO_PROXY", "127.0.0.1"}},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProxyEnvironment scope;
    for (const auto& variable : c.variables) environment_.set(variable.first, variable.second);
    // An https request through the proxy is refused at once: what the proxy recorded tells.
    proxy_.refuseTunnels(403);
    const std::size_t proxied = proxy_.requests().size();
    const std::size_t served = server_.requests().size();
    const std::string url = std::string(c.https ? "https://" : "http://") + c.host + ":" + port;
    // A TLS handshake with the plain scripted server waits for the time-out.
    TransportOptions options;
    options.timeout = std::chrono::milliseconds(1000);
    auto client = CreateClient(wide(url), options);
    std::string outcome;
    try {
      outcome = std::to_string(get(*client, L"/t").status);
    } catch (const TransportError& failure) {
      outcome = failure.what();
    }
    EXPECT_EQ(proxy_.requests().size(), proxied + (c.throughProxy ? 1 : 0)) << outcome;
    if (c.throughProxy) {
      EXPECT_EQ(proxy_.requests().back().method, c.https ? "CONNECT" : "GET");
    } else if (!c.https) {
      EXPECT_EQ(server_.requests().size(), served + 1) << outcome;
    } else {
      // Straight to the plain scripted server: the TLS handshake fails there, not at a proxy.
      EXPECT_EQ(outcome.find("proxy"), std::string::npos) << outcome;
    }
  }
}

// CreateClient(baseUrl) is the configuration's options: its proxy, and what
// TransportOptions::fromConfiguration() reads.
TEST_F(ProxyTest, ConfigurationGivesTheKeptClientsOptions) {
  {
    const ScopedConfigValue proxy(L"tablestore.proxy", wide(proxy_.url("user:secret")));
    const ScopedConfigValue timeout(L"tablestore.timeout_ms", L"4321");
    const ScopedConfigValue trust(L"tablestore.ca_file", L"/etc/ssl/certs/ca-certificates.crt");
    const ScopedConfigValue limit(L"tablestore.max_answer_mib", L"12");
    const TransportOptions options = TransportOptions::fromConfiguration();
    EXPECT_EQ(options.timeout.count(), 4321);
    EXPECT_EQ(options.caFile, "/etc/ssl/certs/ca-certificates.crt");
    EXPECT_EQ(options.maxAnswerMib, 12);
    EXPECT_EQ(options.proxy, proxy_.url("user:secret"));
    auto client = CreateClient(wide(server_.baseUrl()));
    EXPECT_EQ(client, CreateClient(wide(server_.baseUrl())));
    EXPECT_EQ(get(*client, L"/t").status, 200);
    ASSERT_EQ(proxy_.requests().size(), 1u);
    EXPECT_EQ(proxy_.requests()[0].header("Proxy-Authorization").value_or(""),
              "Basic dXNlcjpzZWNyZXQ=");
  }
  const TransportOptions defaults = TransportOptions::fromConfiguration();
  EXPECT_EQ(defaults.timeout.count(), TransportOptions().timeout.count());
  EXPECT_EQ(defaults.caFile, "");
  EXPECT_EQ(defaults.maxAnswerMib, TransportOptions().maxAnswerMib);
  EXPECT_EQ(defaults.proxy, "");
  // Without the proxy, a client of its own goes straight to the service.
  EXPECT_EQ(get(*CreateClient(wide(server_.baseUrl())), L"/t").status, 200);
  EXPECT_EQ(proxy_.requests().size(), 1u);
  EXPECT_EQ(server_.requests().size(), 2u);

  const ScopedConfigValue badProxy(L"tablestore.proxy", L"http://user:secret@127.0.0.1:x");
  EXPECT_EQ(invalidArgumentOf([&] { CreateClient(wide(server_.baseUrl())); }),
            "the proxy \"http://127.0.0.1:x\" of \"tablestore.proxy\" has no valid port (1 to "
            "65535)");
}

// Every option is the client's own, whatever the configuration says; each call makes a new
// client.
TEST_F(ProxyTest, ExplicitOptionsAreHonouredWithoutTheConfiguration) {
  const ScopedConfigValue timeout(L"tablestore.timeout_ms", L"not a number");
  const ScopedConfigValue trust(L"tablestore.ca_file", L"/nonexistent/configured.pem");
  const ScopedConfigValue limit(L"tablestore.max_answer_mib", L"0");
  const ScopedConfigValue proxy(L"tablestore.proxy", L"http://127.0.0.1:1");
  const std::wstring service = wide(server_.baseUrl());

  TransportOptions options;
  auto first = CreateClient(service, options);
  EXPECT_NE(first, CreateClient(service, options));
  EXPECT_EQ(get(*first, L"/t").status, 200);  // not through the configured proxy

  // The answers' limit.
  server_.enqueue(ScriptedAnswer::json("\"" + std::string(1536 * 1024, 'x') + "\""));
  options.maxAnswerMib = 1;
  const std::optional<TransportError> tooLarge = failureOf(*CreateClient(service, options));
  ASSERT_TRUE(tooLarge);
  EXPECT_NE(std::string(tooLarge->what()).find("is larger than 1 MiB"), std::string::npos)
      << tooLarge->what();

  // The time-out.
  server_.setHoldTime(std::chrono::milliseconds(5000));
  server_.enqueue(ScriptedAnswer::withFault(kora::test::Fault::NeverAnswer));
  options = TransportOptions();
  options.timeout = std::chrono::milliseconds(250);
  const std::optional<TransportError> late = failureOf(*CreateClient(service, options));
  ASSERT_TRUE(late);
  EXPECT_NE(std::string(late->what()).find("within the time-out of 250 ms"), std::string::npos)
      << late->what();

  // The authorities' file, read when the client is made.
  const std::wstring secure = L"https://127.0.0.1:" + std::to_wstring(server_.port());
  EXPECT_EQ(invalidArgumentOf([&] { CreateClient(secure, TransportOptions()); }), "accepted");
  options = TransportOptions();
  options.caFile = "/nonexistent/option.pem";
  EXPECT_NE(invalidArgumentOf([&] {
              CreateClient(secure, options);
            }).find("\"tablestore.ca_file\", /nonexistent/option.pem, cannot be used"),
            std::string::npos);

  // Values out of range.
  const struct {
    std::chrono::milliseconds timeout;
    int maxAnswerMib;
    const char* says;
  } refused[] = {
      {std::chrono::milliseconds(0), 256,
       "the transport option \"timeout\" must be a positive number of milliseconds, not \"0\""},
      {std::chrono::milliseconds(-5), 256,
       "the transport option \"timeout\" must be a positive number of milliseconds, not \"-5\""},
      {std::chrono::milliseconds(1000), 0,
       "the transport option \"maxAnswerMib\" must be a number of MiB from 1 to 1048576, not "
       "\"0\""},
      {std::chrono::milliseconds(1000), 1048577,
       "the transport option \"maxAnswerMib\" must be a number of MiB from 1 to 1048576, not "
       "\"1048577\""},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.says);
    options = TransportOptions();
    options.timeout = c.timeout;
    options.maxAnswerMib = c.maxAnswerMib;
    EXPECT_EQ(invalidArgumentOf([&] { CreateClient(service, options); }), c.says);
  }
}

}  // namespace
