// Security of the wire: names and the owner id stay data (one percent-encoded path segment,
// one query value, one JSON string) and cannot steer a request elsewhere; no secret of the
// base URL reaches a log line or an error message; https checks certificates by default;
// the local service binds to loopback unless told otherwise, and warns when it is.
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <stdlib.h>

#include <httplib.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ServiceProcess.h"
#include "TempFolder.h"
#include "TestRow.h"
#include "kora/LumoTableStore.h"
#include "kora/Platform.h"
#include "kora/local/LocalTableService.h"
#include "support/RecordingLog.h"
#include "support/ScopedConfigValue.h"
#include "support/ScopedInstall.h"
#include "support/ScriptedServer.h"
#include "support/TestApplication.h"

namespace kora {
namespace test {
namespace {

namespace ts = kora::HttpClient::TableStore;

std::string narrow(const std::wstring& text) { return utils::toUtf8(text); }

// Percent-decoding of one segment or query value; nothing else is interpreted.
std::string percentDecoded(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

bool onlyUnreservedOrEscaped(const std::string& text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') continue;
    if (c == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      i += 2;
      continue;
    }
    return false;
  }
  return true;
}

std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::stringstream stream(text);
  std::string part;
  while (std::getline(stream, part, separator)) parts.push_back(part);
  return parts;
}

const std::wstring kHostileTexts[] = {
    L"a/b",        L"../../etc", L"a?owner=evil", L"a&owner=evil",
    L"a#fragment", L"a%2Fb",     L"a b",          L"a\r\nX-Injected: yes",
    L"a;b=c",      L"a\\b",      L"中文/名",      L"%00",
    L"a\"b",       L"+plus+",
};

// Every hostile text as a namespace name, a table name and an owner id arrives as exactly
// one path segment or the one owner value, decoding back to itself.
TEST(WireInjection, NamesAndOwnerStayOneSegmentAndOneQueryValue) {
  ScriptedServer server;
  ScopedConfigValue service(L"tablestore", server.wideBaseUrl());
  TestApplication application(L"");
  for (const std::wstring& hostile : kHostileTexts) {
    SCOPED_TRACE(narrow(hostile));
    application.setOwnerId(hostile);
    ErrorCode error;
    EXPECT_TRUE(ts::createTable(hostile, L"x" + hostile, error)) << narrow(error.GetErrorMessage());
    const RecordedRequest request = server.requests().back();
    EXPECT_FALSE(request.header("X-Injected")) << "a header was injected";
    const size_t question = request.target.find('?');
    ASSERT_NE(question, std::string::npos);
    const std::string path = request.target.substr(0, question);
    const std::string query = request.target.substr(question + 1);

    const std::vector<std::string> segments = split(path, '/');
    ASSERT_EQ(segments.size(), 5u) << request.target;
    EXPECT_EQ(segments[1], "thirdtable");
    EXPECT_EQ(segments[2], "table");
    for (size_t i : {3, 4}) EXPECT_TRUE(onlyUnreservedOrEscaped(segments[i])) << segments[i];
    EXPECT_EQ(percentDecoded(segments[3]), narrow(hostile));
    EXPECT_EQ(percentDecoded(segments[4]), narrow(L"x" + hostile));

    ASSERT_EQ(query.rfind("owner=", 0), 0u) << query;
    const std::string owner = query.substr(6);
    EXPECT_TRUE(onlyUnreservedOrEscaped(owner)) << owner;
    EXPECT_EQ(percentDecoded(owner), narrow(hostile));
  }
}

// Against the local service: an owner id or a name made to look like another owner's,
// another path or another JSON member reaches nothing but its own data.
TEST(WireInjection, HostileOwnerAndNamesReachOnlyTheirOwnData) {
  kora::local::LocalTableService local(kora::local::ServiceOptions{});
  std::string startError;
  ASSERT_TRUE(local.start(&startError)) << startError;
  ScopedConfigValue service(L"tablestore", L"http://127.0.0.1:" + std::to_wstring(local.port()));
  RecordingLog log;
  ScopedInstall<ILogManager> installedLog(log);
  TestApplication application(L"victim");
  ErrorCode error;
  ASSERT_TRUE(ts::createNamespace(L"shared", error));
  ASSERT_TRUE(ts::createTable(L"shared", L"t", error));
  NumberRow secret(L"p", L"r", 42);
  ASSERT_TRUE(ts::addRows(L"shared", L"t", {&secret}, 1, error));

  for (const std::wstring owner : {L"evil&owner=victim", L"victim\r\n", L"victim#", L"victim%00",
                                   L"evil\",\"owner\":\"victim"}) {
    SCOPED_TRACE(narrow(owner));
    application.setOwnerId(owner);
    EXPECT_FALSE(ts::deleteNamespace(L"shared", error));
    EXPECT_FALSE(ts::deleteTable(L"shared", L"t", error));
    EXPECT_FALSE(ts::getRow(L"shared", L"t", L"p", L"r", NumberRow::make, error));
    NumberRow overwrite(L"p", L"r", -1);
    overwrite.setETag(L"*");
    EXPECT_FALSE(ts::updateRows(L"shared", L"t", {&overwrite}, error));
  }
  application.setOwnerId(L"victim");
  auto row = ts::getRow(L"shared", L"t", L"p", L"r", NumberRow::make, error);
  ASSERT_TRUE(row);
  EXPECT_EQ(asNumberRow(row).n, 42);

  // Names that look like paths are names.
  EXPECT_TRUE(ts::createNamespace(L"shared/t", error));
  EXPECT_TRUE(ts::existNamespace(L"shared/t", error));
  EXPECT_TRUE(ts::existTable(L"shared", L"t", error));
  EXPECT_FALSE(ts::existNamespace(L"shared%2Ft", error));
  EXPECT_TRUE(ts::createTable(L"shared", L"../../shared", error));
  const std::vector<std::wstring> tables = ts::listTables(L"shared", error);
  EXPECT_EQ(tables, (std::vector<std::wstring>{L"../../shared", L"t"}));

  // Keys with quotes and backslashes stay keys.
  NumberRow quoted(L"p\",\"partition\":\"q", L"r\\\"", 7);
  ASSERT_TRUE(ts::addRows(L"shared", L"t", {&quoted}, 1, error));
  row = ts::getRow(L"shared", L"t", quoted.getPartitionKey(), quoted.getRowKey(), NumberRow::make,
                   error);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->getPartitionKey(), quoted.getPartitionKey());
  EXPECT_EQ(asNumberRow(row).n, 7);
  EXPECT_FALSE(ts::getRow(L"shared", L"t", L"q", L"r\\\"", NumberRow::make, error));
}

// The user-info part of a base URL, in clear or as the Basic credentials it stands for,
// appears in no log line and no recorded error, whatever the exchange meets.
TEST(Secrets, UserInfoOfTheBaseUrlIsNeverLoggedNorRecorded) {
  const std::string secrets[] = {"s3cret",
                                 "dXNlcjpzM2NyZXQ"};  // the password; base64 of user:s3cret
  ScriptedServer server;
  ScriptedServer closed;
  const int closedPort = closed.port();
  closed.stop();
  ScopedConfigValue timeout(L"tablestore.timeout_ms", L"300");
  TestApplication application(L"owner-1");
  RecordingLog log;
  ScopedInstall<ILogManager> installedLog(log);
  const struct {
    const char* name;
    int port;
    ScriptedAnswer answer;
  } cases[] = {
      {"success", server.port(), ScriptedAnswer::json(R"({"code":10000,"data":true})")},
      {"status 500", server.port(), ScriptedAnswer::json("{}", 500)},
      {"status 401", server.port(), ScriptedAnswer::json("{}", 401)},
      {"not JSON", server.port(), ScriptedAnswer::json("<html>")},
      {"reset", server.port(), ScriptedAnswer::withFault(Fault::ResetMidAnswer)},
      {"never answers", server.port(), ScriptedAnswer::withFault(Fault::NeverAnswer)},
      {"refused", closedPort, ScriptedAnswer()},
  };
  std::string everything;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedConfigValue service(L"tablestore",
                              L"http://user:s3cret@127.0.0.1:" + std::to_wstring(c.port) + L"/api");
    server.enqueue(c.answer);
    ErrorCode error;
    ts::existNamespace(L"ns", error);
    everything += narrow(error.GetErrorMessage()) + "\n";
  }
  for (const LogEntry& entry : log.entries())
    everything += narrow(entry.message) + " " + entry.function + "\n";
  for (const std::string& secret : secrets)
    EXPECT_EQ(everything.find(secret), std::string::npos) << everything;
  EXPECT_FALSE(log.entries().empty());
}

// The local service's own request log shows neither the credentials nor the query.
TEST(Secrets, LocalServiceLogsNoCredentials) {
  ServiceProcess local({"--port", "0", "--memory"});
  ScopedConfigValue service(L"tablestore",
                            L"http://user:s3cret@127.0.0.1:" + std::to_wstring(local.port()));
  TestApplication application(L"owner-secret-id");
  ErrorCode error;
  EXPECT_TRUE(ts::createNamespace(L"ns", error)) << narrow(error.GetErrorMessage());
  EXPECT_TRUE(ts::existNamespace(L"ns", error));
  EXPECT_EQ(local.stop(), 0);
  const std::string said = local.stderrText();
  EXPECT_NE(said.find("/thirdtable/namespace/ns"), std::string::npos) << said;
  for (const char* secret : {"s3cret", "dXNlcjpzM2NyZXQ", "Authorization", "owner-secret-id"}) {
    EXPECT_EQ(said.find(secret), std::string::npos) << said;
  }
}

// A self-signed certificate naming `subjectAltName` (e.g. "IP:127.0.0.1"), written as PEM.
void writeSelfSignedCertificate(const std::string& subjectAltName,
                                const std::string& certificatePath, const std::string& keyPath) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  ASSERT_NE(key, nullptr);
  X509* certificate = X509_new();
  X509_set_version(certificate, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
  X509_gmtime_adj(X509_getm_notBefore(certificate), -3600);
  X509_gmtime_adj(X509_getm_notAfter(certificate), 3600);
  X509_set_pubkey(certificate, key);
  X509_NAME* name = X509_get_subject_name(certificate);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("lts test"), -1, -1, 0);
  X509_set_issuer_name(certificate, name);
  X509_EXTENSION* names =
      X509V3_EXT_conf_nid(nullptr, nullptr, NID_subject_alt_name, subjectAltName.c_str());
  ASSERT_NE(names, nullptr);
  X509_add_ext(certificate, names, -1);
  X509_EXTENSION_free(names);
  ASSERT_GT(X509_sign(certificate, key, EVP_sha256()), 0);
  FILE* out = std::fopen(certificatePath.c_str(), "w");
  PEM_write_X509(out, certificate);
  std::fclose(out);
  out = std::fopen(keyPath.c_str(), "w");
  PEM_write_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(out);
  X509_free(certificate);
  EVP_PKEY_free(key);
}

// Points OpenSSL's default trust store at one file for a scope.
class ScopedTrustStore {
 public:
  explicit ScopedTrustStore(const std::string& file) {
    const char* old = std::getenv("SSL_CERT_FILE");
    if (old != nullptr) previous_ = old;
    hadPrevious_ = old != nullptr;
    setenv("SSL_CERT_FILE", file.c_str(), 1);
  }
  ~ScopedTrustStore() {
    if (hadPrevious_) {
      setenv("SSL_CERT_FILE", previous_.c_str(), 1);
    } else {
      unsetenv("SSL_CERT_FILE");
    }
  }

 private:
  std::string previous_;
  bool hadPrevious_ = false;
};

// https checks the service's certificate and its name by default: a certificate that
// nobody vouches for, or one for another name, fails the call before any request is
// sent; the same service with its certificate trusted answers (which shows that it is
// the check that refused the others).
TEST(Https, CertificatesAndNamesAreCheckedByDefault) {
  const struct {
    const char* name;
    const char* subjectAltName;
    bool trusted;
    bool answers;
  } cases[] = {
      {"certificate nobody vouches for", "IP:127.0.0.1", false, false},
      {"trusted certificate for this address", "IP:127.0.0.1", true, true},
      {"trusted certificate for another name", "DNS:elsewhere.example", true, false},
  };
  RecordingLog log;
  ScopedInstall<ILogManager> installedLog(log);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    writeSelfSignedCertificate(c.subjectAltName, folder.file("cert.pem"), folder.file("key.pem"));
    httplib::SSLServer tls(folder.file("cert.pem").c_str(), folder.file("key.pem").c_str());
    ASSERT_TRUE(tls.is_valid());
    std::atomic<int> served{0};
    tls.Get(".*", [&](const httplib::Request&, httplib::Response& response) {
      ++served;
      response.set_content(R"({"code":10000,"data":true})", "application/json");
    });
    const int port = tls.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { tls.listen_after_bind(); });
    {
      ScopedTrustStore trust(c.trusted ? folder.file("cert.pem") : folder.file("nothing.pem"));
      ScopedConfigValue service(L"tablestore", L"https://127.0.0.1:" + std::to_wstring(port));
      ErrorCode error;
      EXPECT_EQ(ts::existNamespace(L"ns", error), c.answers) << narrow(error.GetErrorMessage());
      EXPECT_EQ(served.load(), c.answers ? 1 : 0);
      if (!c.answers) {
        auto category = std::dynamic_pointer_cast<HttpError>(error.GetCategory());
        ASSERT_TRUE(category);
        EXPECT_EQ(category->GetCode(), 5555);
        EXPECT_NE(narrow(category->GetErrorMessage()).find("SSL handshake"), std::string::npos)
            << narrow(category->GetErrorMessage());
      }
    }
    tls.stop();
    serving.join();
  }
}

std::string portHex(int port) {
  char hex[8];
  std::snprintf(hex, sizeof hex, "%04X", port);
  return hex;
}

// The listening sockets of `port` in /proc/net/tcp and tcp6, as "address:port" in the
// kernel's hexadecimal form.
std::vector<std::string> listeningAddresses(int port) {
  const std::string hex = portHex(port);
  std::vector<std::string> found;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state;
      fields >> slot >> local >> remote >> state;
      if (state == "0A" && local.size() > 5 && local.substr(local.size() - 4) == hex)
        found.push_back(local);
    }
  }
  return found;
}

TEST(Binding, LocalServiceListensOnLoopbackByDefault) {
  kora::local::LocalTableService embedded(kora::local::ServiceOptions{});
  ASSERT_TRUE(embedded.start());
  EXPECT_EQ(listeningAddresses(embedded.port()),
            std::vector<std::string>{"0100007F:" + portHex(embedded.port())});
  embedded.stop();

  ServiceProcess standalone({"--port", "0", "--memory"});
  EXPECT_EQ(listeningAddresses(standalone.port()),
            std::vector<std::string>{"0100007F:" + portHex(standalone.port())});
  EXPECT_EQ(standalone.stop(), 0);
  EXPECT_NE(standalone.stderrText().find("listening on 127.0.0.1 port"), std::string::npos);
  EXPECT_EQ(standalone.stderrText().find("WARNING"), std::string::npos);
}

// Told to listen on every address, it does, and says plainly what that means. The test
// talks to it over loopback only.
TEST(Binding, LocalServiceWarnsWhenToldToBindBeyondLoopback) {
  ServiceProcess exposed({"--port", "0", "--memory", "--bind", "0.0.0.0"});
  const std::vector<std::string> addresses = listeningAddresses(exposed.port());
  ASSERT_EQ(addresses.size(), 1u);
  EXPECT_EQ(addresses[0].substr(0, 9), "00000000:");
  EXPECT_EQ(exposed.stop(), 0);
  const std::string said = exposed.stderrText();
  EXPECT_NE(said.find("WARNING"), std::string::npos) << said;
  EXPECT_NE(said.find("reachable from beyond this machine"), std::string::npos) << said;
  EXPECT_NE(said.find("no authentication"), std::string::npos) << said;
}

}  // namespace
}  // namespace test
}  // namespace kora
