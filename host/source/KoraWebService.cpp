// The host's web transport: one kept cpprestsdk http_client per base URL and options (and
// clients of the caller's own from explicit options), whose requests the transport's own HTTP
// engine carries out (CpprestStage.h, HttpExchange.h), requests with JSON bodies, and transport
// failures as clear exceptions.
#include "kora/KoraWebService.h"

#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <map>
#include <optional>
#include <stdexcept>
#include <tuple>
#include <utility>

#include <pplx/threadpool.h>

#include "CpprestStage.h"
#include "ServiceSettings.h"
#include "TransportProxy.h"
#include "kora/ConfigManager.h"
#include "kora/StringUtils.h"
#include "sync/Mutex.h"

namespace kora {
namespace KoraWebService {

namespace {

using web::http::client::http_client;

constexpr long kDefaultTimeoutMs = 30000;
constexpr long kDefaultMaxAnswerMib = 256;
using internal::BaseUrl;
using internal::checkedBaseUrl;
using internal::checkOptions;
using internal::chooseProxy;
using internal::escapesAreWellFormed;
using internal::kMaxMaxAnswerMib;
constexpr size_t kMaxKeptClients = 64;
// The exchange and the extraction of the answer's body both run on the calling thread
// (kora/InlineContinuations.h): the pool serves the application's own tasks only, and is
// left to the dependency unless the configuration sizes it.
constexpr long kDefaultTransportThreads = 0;
constexpr long kMaxTransportThreads = 1024;

long configuredTimeoutMs() {
  return GetConfigNumber(L"tablestore.timeout_ms", kDefaultTimeoutMs, 1,
                         std::numeric_limits<long>::max(), "a positive number of milliseconds");
}

// "tablestore.max_answer_mib": the largest answer body taken, in MiB.
long configuredMaxAnswerMib() {
  return GetConfigNumber(L"tablestore.max_answer_mib", kDefaultMaxAnswerMib, 1, kMaxMaxAnswerMib,
                         "a number of MiB from 1 to " + std::to_string(kMaxMaxAnswerMib));
}

// "tablestore.transport_threads": the size of the dependency's thread pool, 0 for the
// dependency's own default.
long configuredTransportThreads() {
  return GetConfigNumber(L"tablestore.transport_threads", kDefaultTransportThreads, 0,
                         kMaxTransportThreads,
                         "a number of threads from 0 (the dependency's default) to " +
                             std::to_string(kMaxTransportThreads));
}

// "tablestore.ca_file": a PEM file of certificate authorities that https connections trust
// besides the system's; empty for the system's alone.
std::string configuredCaFile() {
  return utils::toUtf8(LumoConfigManager::Get()->GetConfigValue(L"tablestore.ca_file"));
}

// Sizes the dependency's process-wide thread pool, when the configuration asks for it,
// before the first client is made. A pool that exists
// already (set up by the application, or made by an earlier use of the dependency) is
// kept as it is. Runs once; a configuration value that is refused is read again next time.
void sizeThreadPoolOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    const long threads = configuredTransportThreads();
    if (threads == 0) return;
    try {
      crossplat::threadpool::initialize_with_threads(static_cast<size_t>(threads));
    } catch (const std::runtime_error&) {
      // The pool was set up before: the application's choice stands.
    }
  });
}

// What a kept client is made for: the base URL, the time-out, the certificate authority
// file, the answers' limit and the proxy: the configuration's URL, or the environment's
// variables. A change of any of them gives the next call a client of its own.
using ClientKey = std::tuple<std::string, long long, std::string, int, std::string>;

// The environment's proxy variables, as a kept client's key holds them: a change of any
// gives the next call a client of its own.
std::string environmentProxyVariables() {
  std::string values;
  for (const char* name : {"https_proxy", "HTTPS_PROXY", "http_proxy", "no_proxy", "NO_PROXY"}) {
    const char* value = std::getenv(name);
    values += value == nullptr ? std::string("\n") : std::string(value) + "\n";
  }
  return values;
}

// The kept clients, each with the engine stage that carries out its requests and keeps its
// connections. Never destroyed: a client must not outlive the dependency's thread pool,
// which is torn down at exit.
struct KeptClients {
  sync::Mutex mutex;
  std::map<ClientKey, std::shared_ptr<http_client>> clients LTS_GUARDED_BY(mutex);
};

KeptClients& keptClients() {
  static KeptClients* const kept = new KeptClients;
  return *kept;
}

std::shared_ptr<http_client> makeClient(const BaseUrl& base, const TransportOptions& options,
                                        const std::optional<internal::ProxyServer>& proxy) {
  web::http::client::http_client_config config;
  // Not the time-out: the dependency holds it in microseconds, which a long one would pass;
  // its own HTTP client, the only reader, is never used.
  config.set_validate_certificates(true);
  auto client = std::make_shared<http_client>(base.uri, config);
  // Answers every request itself: the dependency's own HTTP client behind it is never used.
  client->add_handler(
      internal::makeEngineStage(base.uri, internal::settingsFor(base.address, options, proxy)));
  return client;
}

}  // namespace

TransportOptions TransportOptions::fromConfiguration() {
  TransportOptions options;
  options.timeout = std::chrono::milliseconds(configuredTimeoutMs());
  options.caFile = configuredCaFile();
  options.maxAnswerMib = static_cast<int>(configuredMaxAnswerMib());
  options.proxy = utils::toUtf8(LumoConfigManager::Get()->GetConfigValue(L"tablestore.proxy"));
  return options;
}

std::shared_ptr<http_client> CreateClient(const std::wstring& baseUrl) {
  const std::string url = utils::toUtf8(baseUrl);
  const TransportOptions options = TransportOptions::fromConfiguration();
  KeptClients& kept = keptClients();
  ClientKey key(url, static_cast<long long>(options.timeout.count()), options.caFile,
                options.maxAnswerMib,
                options.proxy.empty() ? environmentProxyVariables() : "=" + options.proxy);
  {
    // A kept client's URL passed every check below when the client was made.
    sync::MutexLock lock(kept.mutex);
    auto found = kept.clients.find(key);
    if (found != kept.clients.end()) return found->second;
  }
  const BaseUrl base = checkedBaseUrl(url);
  const auto proxy = chooseProxy(base.address, options.proxy, "\"tablestore.proxy\"");
  sizeThreadPoolOnce();

  sync::MutexLock lock(kept.mutex);
  // Another thread may have made the same client meanwhile.
  auto found = kept.clients.find(key);
  if (found != kept.clients.end()) return found->second;

  if (kept.clients.size() >= kMaxKeptClients) {
    // Forget the clients nobody is using; their connections close with them.
    for (auto it = kept.clients.begin(); it != kept.clients.end();) {
      it = it->second.use_count() == 1 ? kept.clients.erase(it) : std::next(it);
    }
  }
  auto client = makeClient(base, options, proxy);
  kept.clients.emplace(std::move(key), client);
  return client;
}

std::shared_ptr<http_client> CreateClient(const std::wstring& baseUrl,
                                          const TransportOptions& options) {
  const BaseUrl base = checkedBaseUrl(utils::toUtf8(baseUrl));
  checkOptions(options);
  return makeClient(base, options,
                    chooseProxy(base.address, options.proxy, "the transport options"));
}

std::shared_ptr<web::http::http_request> CreateRequest(std::wstring method, const std::wstring& url,
                                                       const web::json::value& body) {
  auto request = std::make_shared<web::http::http_request>(utils::toUtf8(method));
  const std::string target = utils::toUtf8(url);
  if (!web::uri::validate(target) || !escapesAreWellFormed(target)) {
    throw std::invalid_argument("the request URL is not a valid relative URI");
  }
  request->set_request_uri(web::uri(target));
  if (!body.is_null()) request->set_body(body);
  return request;
}

void MarkSafeToRepeat(web::http::http_request& request) {
  request.headers()[internal::kSafeToRepeatHeader] = "1";
}

web::http::http_response ExecuteRequest(http_client& client,
                                        std::shared_ptr<web::http::http_request> request,
                                        ErrorCode& /*error*/) {
  // The kept client's engine stage carries the request out on this thread; its failures
  // are TransportErrors with the whole story in their message.
  return client.request(*request).get();
}

}  // namespace KoraWebService
}  // namespace kora
