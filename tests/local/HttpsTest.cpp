// The local table service over HTTPS, through the real library: a certificate authority
// and a service certificate made for the test, a service that serves with them, and a
// client that trusts that authority. The right name connects; another name, or a
// certificate that no trusted authority signed, fails before any request is sent; the same
// holds through a proxy's tunnel.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "kora/LumoTableStore.h"
#include "kora/Platform.h"
#include "kora/local/LocalTableService.h"
#include "support/ScopedConfigValue.h"
#include "support/TestProxy.h"

namespace kora {
namespace {

namespace ts = HttpClient::TableStore;

// Converts one character at a time with no encoding step, so it is right for ASCII only. The
// paths, URLs and message parts compared in these tests are ASCII; the same holds for Wide.
std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }
std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// A folder of its own, removed with what the test wrote into it.
class Folder {
 public:
  Folder() {
    // mkdtemp writes the unique suffix over the X's in place, so the pattern must be a writable
    // array and not a string literal.
    char pattern[] = "/tmp/lts-https-XXXXXX";
    path_ = ::mkdtemp(pattern);
  }
  ~Folder() {
    // rmdir removes only an empty folder, so the files go first. A name that was handed out but
    // never written, or handed out twice, just makes remove fail, and that result is ignored.
    for (const std::string& file : files_) std::remove(file.c_str());
    ::rmdir(path_.c_str());
  }
  // Gives the path of `name` in the folder and notes it for removal; it does not create the file.
  // The same name gives the same path each time, so a test can ask again for "ca.pem" that SetUp
  // wrote.
  std::string file(const std::string& name) {
    files_.push_back(path_ + "/" + name);
    return files_.back();
  }

 private:
  std::string path_;
  std::vector<std::string> files_;
};

// OpenSSL objects have their own release functions, so each unique_ptr needs a deleter that calls
// the matching one.
struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertificateFree {
  void operator()(X509* certificate) const { X509_free(certificate); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Certificate = std::unique_ptr<X509, CertificateFree>;

// Adds one extension, with `value` in OpenSSL's configuration syntax, e.g. "critical,CA:TRUE".
// Call it before X509_sign, because the signature covers the extensions. A value that OpenSSL
// cannot parse records a failure and returns from here only; the caller carries on.
void AddExtension(X509* certificate, X509* issuer, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  ASSERT_NE(extension, nullptr) << value;
  // The position -1 appends. The certificate takes a copy, so the extension made here must still
  // be freed.
  X509_add_ext(certificate, extension, -1);
  X509_EXTENSION_free(extension);
}

// Writes PEM, replacing what the file held; a null certificate or key is left out. ASSERT_NE needs
// a function that returns void.
void Write(const std::string& path, X509* certificate, EVP_PKEY* key) {
  FILE* out = std::fopen(path.c_str(), "w");
  ASSERT_NE(out, nullptr);
  if (certificate != nullptr) PEM_write_X509(out, certificate);
  // With no cipher given the key is written unencrypted, so it can be loaded without a passphrase.
  if (key != nullptr) PEM_write_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(out);
}

// A certificate authority that exists for one test.
class Authority {
 public:
  // Builds a self-signed root: the key is made first, then the certificate is filled in and signed
  // with that same key.
  explicit Authority(const char* name) : key_(EVP_EC_gen("P-256")), certificate_(X509_new()) {
    X509* ca = certificate_.get();
    // The version field counts from zero, so 2 means X.509 v3, the version that allows the
    // extensions added below.
    X509_set_version(ca, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(ca), 1);
    // Starts an hour back and ends an hour ahead, so the certificate is already valid when the
    // test begins and stays so while it runs.
    X509_gmtime_adj(X509_getm_notBefore(ca), -3600);
    X509_gmtime_adj(X509_getm_notAfter(ca), 3600);
    X509_set_pubkey(ca, key_.get());
    X509_NAME_add_entry_by_txt(X509_get_subject_name(ca), "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(name), -1, -1, 0);
    // Issuer and subject are the same name, which marks the certificate as a root that vouches for
    // itself.
    X509_set_issuer_name(ca, X509_get_subject_name(ca));
    // Without CA:TRUE and keyCertSign a verifier would not accept this certificate as the signer
    // of another.
    AddExtension(ca, ca, NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(ca, ca, NID_key_usage, "critical,keyCertSign,cRLSign");
    // Signing comes last: a field changed afterwards would no longer match the signature.
    X509_sign(ca, key_.get(), EVP_sha256());
  }

  void writeCertificate(const std::string& path) const { Write(path, certificate_.get(), nullptr); }

  // A service certificate for `names` (e.g. "IP:127.0.0.1,DNS:localhost") and its key,
  // valid from `validFrom` to `validUntil` seconds from now.
  void issue(const std::string& names, const std::string& certificatePath,
             const std::string& keyPath, long validFrom = -3600, long validUntil = 3600) const {
    // Each call makes a new key, so the key file of one call never fits the certificate of
    // another.
    Key key(EVP_EC_gen("P-256"));
    Certificate leaf(X509_new());
    X509* cert = leaf.get();
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 2);
    // Both offsets count from now: -7200 and -3600 give a certificate that ended an hour ago, 3600
    // and 7200 one that starts in an hour.
    X509_gmtime_adj(X509_getm_notBefore(cert), validFrom);
    X509_gmtime_adj(X509_getm_notAfter(cert), validUntil);
    X509_set_pubkey(cert, key.get());
    X509_NAME_add_entry_by_txt(X509_get_subject_name(cert), "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("tablestore-local"), -1, -1,
                               0);
    // The issuer must equal the authority's subject, since a verifier finds the signing
    // certificate by that name.
    X509_set_issuer_name(cert, X509_get_subject_name(certificate_.get()));
    // The hosts the certificate is good for stand here. The common name above, tablestore-local,
    // is no host that these tests connect to, so it cannot make a name check pass.
    AddExtension(cert, certificate_.get(), NID_subject_alt_name, names.c_str());
    AddExtension(cert, certificate_.get(), NID_ext_key_usage, "serverAuth");
    // Signed with the authority's `key_`, not with the new `key`, whose public half the
    // certificate carries.
    X509_sign(cert, key_.get(), EVP_sha256());
    Write(certificatePath, cert, nullptr);
    Write(keyPath, nullptr, key.get());
  }

 private:
  Key key_;
  Certificate certificate_;
};

class HttpsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    authority_.writeCertificate(folder_.file("ca.pem"));
    // The stranger signs nothing for the service; its certificate serves as a trust store that
    // does not cover the service's.
    stranger_.writeCertificate(folder_.file("stranger.pem"));
    authority_.issue("IP:127.0.0.1", certificate_, key_);
    options_.tlsCertificateFile = certificate_;
    options_.tlsKeyFile = key_;
  }

  // Must stay the first member: the initialisers of `certificate_` and `key_` call it, and members
  // are built in the order they are declared.
  Folder folder_;
  Authority authority_{"lts test authority"};
  Authority stranger_{"another authority"};
  // Only a path at this point; SetUp has the authority write the file.
  std::string certificate_ = folder_.file("service.pem");
  std::string key_ = folder_.file("service.key");
  local::ServiceOptions options_;
  test::ScopedConfigValue owner_{L"tablestore.owner", L"https-test"};
};

TEST_F(HttpsTest, TheRightNameSignedByATrustedAuthorityConnects) {
  local::LocalTableService service(options_);
  std::string error;
  // The URL below needs the port, which is known only once the service has started.
  ASSERT_TRUE(service.start(&error)) << error;
  test::ScopedConfigValue trust(L"tablestore.ca_file", Wide(folder_.file("ca.pem")));
  test::ScopedConfigValue url(L"tablestore",
                              L"https://127.0.0.1:" + std::to_wstring(service.port()));
  ErrorCode failure;
  ts::ServiceAnswer answer;
  ASSERT_TRUE(ts::createNamespace(L"secure", failure, answer)) << Narrow(failure.GetErrorMessage());
  EXPECT_EQ(answer.httpStatus, 200);
  EXPECT_TRUE(ts::existNamespace(L"secure", failure));
  EXPECT_TRUE(ts::createTable(L"secure", L"t", failure));
  // Listing the table shows that data, and not just a status, comes back over the encrypted
  // connection.
  EXPECT_EQ(ts::listTables(L"secure", failure), std::vector<std::wstring>{L"t"});
}

// What the client is shown instead: no answer, and why, in words that say what to change.
TEST_F(HttpsTest, AnotherNameOrAnUntrustedCertificateFailsBeforeAnyRequest) {
  authority_.issue("IP:127.0.0.1", folder_.file("expired.pem"), folder_.file("expired.key"), -7200,
                   -3600);
  authority_.issue("IP:127.0.0.1", folder_.file("future.pem"), folder_.file("future.key"), 3600,
                   7200);
  struct Case {
    const char* name;
    const char* certificate;  // the service's, "" for the valid one
    const char* host;         // of the URL
    const char* trust;        // the client's trust store
    const char* says;
  };
  // Each case changes one thing in the set-up that connects in the test above: the host, the trust
  // store or the certificate. In the first, localhost leads to the same service, but the
  // certificate carries only IP:127.0.0.1.
  const std::vector<Case> cases = {
      {"a name the certificate does not carry", "", "localhost", "ca.pem",
       "the service's certificate is not for the name localhost"},
      {"a certificate no trusted authority signed", "", "127.0.0.1", "stranger.pem",
       "the service's certificate is signed by an unknown authority"},
      {"the system's authorities alone", "", "127.0.0.1", "",
       "the service's certificate is signed by an unknown authority"},
      {"an expired certificate", "expired", "127.0.0.1", "ca.pem",
       "the service's certificate has expired"},
      {"a certificate not valid yet", "future", "127.0.0.1", "ca.pem",
       "the service's certificate is not valid yet"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared before the service, so that the counter outlives the logger that refers to it.
    int requests = 0;
    local::ServiceOptions options = options_;
    options.requestLogger = [&requests](const local::RequestLogEntry&) { ++requests; };
    if (*c.certificate) {
      options.tlsCertificateFile = folder_.file(std::string(c.certificate) + ".pem");
      options.tlsKeyFile = folder_.file(std::string(c.certificate) + ".key");
    }
    local::LocalTableService service(options);
    std::string error;
    ASSERT_TRUE(service.start(&error)) << error;
    test::ScopedConfigValue trust(L"tablestore.ca_file",
                                  *c.trust ? Wide(folder_.file(c.trust)) : L"");
    test::ScopedConfigValue url(
        L"tablestore", L"https://" +
                           std::wstring(c.host, c.host + std::char_traits<char>::length(c.host)) +
                           L":" + std::to_wstring(service.port()));
    ErrorCode failure;
    ts::ServiceAnswer answer;
    EXPECT_FALSE(ts::createNamespace(L"secure", failure, answer));
    // A status of 0 means that no HTTP answer arrived; the reason is in the ErrorCode.
    EXPECT_EQ(answer.httpStatus, 0);
    const std::string message = Narrow(failure.GetErrorMessage());
    EXPECT_NE(message.find("handshake"), std::string::npos) << message;
    EXPECT_NE(message.find(c.says), std::string::npos) << message;
    // The count is read once the service has stopped, when no request can still arrive and be
    // missed.
    service.stop();
    EXPECT_EQ(requests, 0);
  }
}

// Through a proxy's CONNECT tunnel the certificate is checked against the service's name,
// not the proxy's: the right name passes, another fails naming it. Only the CONNECT carries
// the proxy's credentials.
TEST_F(HttpsTest, TheServicesNameIsCheckedThroughAProxysTunnel) {
  int requests = 0;
  options_.requestLogger = [&requests](const local::RequestLogEntry&) { ++requests; };
  local::LocalTableService service(options_);
  std::string error;
  ASSERT_TRUE(service.start(&error)) << error;
  test::TestProxy proxy;
  test::ScopedConfigValue trust(L"tablestore.ca_file", Wide(folder_.file("ca.pem")));
  test::ScopedConfigValue through(L"tablestore.proxy", Wide(proxy.url("user:secret")));
  const std::string port = std::to_string(service.port());
  {
    // The inner block limits this URL to the calls for the right name; the next block points the
    // library at the same port under another name.
    test::ScopedConfigValue url(L"tablestore", Wide("https://127.0.0.1:" + port));
    ErrorCode failure;
    EXPECT_TRUE(ts::createNamespace(L"tunnelled", failure)) << Narrow(failure.GetErrorMessage());
    EXPECT_TRUE(ts::existNamespace(L"tunnelled", failure)) << Narrow(failure.GetErrorMessage());
  }
  // One request for createNamespace and one for existNamespace.
  EXPECT_EQ(requests, 2);
  {
    test::ScopedConfigValue url(L"tablestore", Wide("https://localhost:" + port));
    ErrorCode failure;
    EXPECT_FALSE(ts::existNamespace(L"tunnelled", failure));
    const std::string message = Narrow(failure.GetErrorMessage());
    EXPECT_NE(message.find("the service's certificate is not for the name localhost"),
              std::string::npos)
        << message;
    EXPECT_NE(message.find("through the proxy 127.0.0.1:" + std::to_string(proxy.port())),
              std::string::npos)
        << message;
    // The message names the proxy by host and port but must not repeat the password from its URL.
    EXPECT_EQ(message.find("secret"), std::string::npos) << message;
  }
  // Still 2: the call for localhost got as far as the proxy, but its handshake failed inside the
  // tunnel, so the service saw no third request.
  EXPECT_EQ(requests, 2);
  const std::vector<test::RecordedRequest> seen = proxy.requests();
  // At least two, not exactly two: the calls of the first block may share a tunnel or open one
  // each, and the other host needs its own.
  ASSERT_GE(seen.size(), 2u);
  // The proxy sees only the CONNECTs, as what follows inside a tunnel is encrypted. A request of
  // another method here would mean that one was sent to the proxy in the open.
  for (const test::RecordedRequest& request : seen) {
    EXPECT_EQ(request.method, "CONNECT");
    EXPECT_EQ(request.header("Proxy-Authorization").value_or(""), "Basic dXNlcjpzZWNyZXQ=");
  }
  // The first tunnel belongs to the first block and the last to the second, so front and back tell
  // the two hosts apart however many lie between.
  EXPECT_EQ(seen.front().target, "127.0.0.1:" + port);
  EXPECT_EQ(seen.front().header("Host").value_or(""), "127.0.0.1:" + port);
  EXPECT_EQ(seen.back().target, "localhost:" + port);
  service.stop();
}

// The client's own authority file: one it cannot use fails every call, naming the file.
TEST_F(HttpsTest, AnAuthorityFileThatCannotBeUsedIsNamed) {
  int requests = 0;
  options_.requestLogger = [&requests](const local::RequestLogEntry&) { ++requests; };
  local::LocalTableService service(options_);
  std::string error;
  ASSERT_TRUE(service.start(&error)) << error;
  test::ScopedConfigValue url(L"tablestore",
                              L"https://127.0.0.1:" + std::to_wstring(service.port()));
  // Two ways to be unusable: missing.pem is never written, and `key_` exists but holds a private
  // key where a certificate is wanted. The service stays up throughout, so only the client's
  // setting changes between the rounds.
  for (const std::string& file : {folder_.file("missing.pem"), key_}) {
    SCOPED_TRACE(file);
    test::ScopedConfigValue trust(L"tablestore.ca_file", Wide(file));
    ErrorCode failure;
    ts::ServiceAnswer answer;
    EXPECT_FALSE(ts::existNamespace(L"secure", failure, answer));
    EXPECT_EQ(answer.httpStatus, 0);
    const std::string message = Narrow(failure.GetErrorMessage());
    // The message must hold the setting's name and the full path, so that a user knows which file
    // to change.
    EXPECT_NE(message.find("\"tablestore.ca_file\", " + file + ", cannot be used"),
              std::string::npos)
        << message;
  }
  service.stop();
  EXPECT_EQ(requests, 0);
}

// start() says which file it could not use, and never what a key holds.
TEST_F(HttpsTest, AServiceWithoutAUsableCertificateDoesNotStart) {
  const std::string otherCertificate = folder_.file("other.pem");
  const std::string otherKey = folder_.file("other.key");
  // This pair is valid in itself and comes from the same authority, so the mismatch case below can
  // fail only because the key and certificate do not belong together.
  authority_.issue("IP:127.0.0.1", otherCertificate, otherKey);
  struct Case {
    const char* name;
    std::string certificate;
    std::string key;
    std::string message;
  };
  // Each case spoils one of the two files and keeps the other usable, so the message has to name
  // the right one. The last gives only half of the pair, which must be refused and not served as
  // plain HTTP.
  const std::vector<Case> cases = {
      {"no such certificate", "/nonexistent/service.pem", key_,
       "cannot use the TLS certificate /nonexistent/service.pem"},
      {"no such key", certificate_, "/nonexistent/service.key",
       "cannot use the TLS private key /nonexistent/service.key"},
      {"the key of another certificate", certificate_, otherKey,
       "the TLS private key " + otherKey + " does not belong to the certificate " + certificate_},
      {"a key given as the certificate", key_, key_, "cannot use the TLS certificate " + key_},
      {"a certificate without a key", certificate_, "",
       "HTTPS needs both a certificate file and a private key file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    local::ServiceOptions options;
    options.tlsCertificateFile = c.certificate;
    options.tlsKeyFile = c.key;
    local::LocalTableService service(options);
    std::string error;
    EXPECT_FALSE(service.start(&error));
    // rfind from position 0 can match only at the start, so this checks how the error begins and
    // lets further detail follow.
    EXPECT_EQ(error.rfind(c.message, 0), 0u) << error;
    // A PEM key file carries these words in its header line, so finding them would mean that the
    // file's content had got into the error.
    EXPECT_EQ(error.find("PRIVATE KEY"), std::string::npos) << error;
    // A service that did not start reports port 0.
    EXPECT_EQ(service.port(), 0);
  }
}

}  // namespace
}  // namespace kora
