// The cost of one service call on loopback, through the library and directly with a
// cpprestsdk http_client (the floor), for one call, for 1,000 sequential calls (connection
// reuse) and from several threads at once; and one call against the HTTP floor: the same
// request's bytes on a raw kept-alive socket, the answer read and its JSON checked.
//
// The transport's settings (its thread pool, its kept clients) are made by the library's
// first call, which runs before any benchmark, so the direct clients share them.
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>
#include <cpprest/http_client.h>

#include "kora/KoraWebService.h"
#include "kora/LumoTableStore.h"
#include "kora/Platform.h"
#include "support/BenchRows.h"
#include "support/BenchService.h"
#include "support/Codec.h"
#include "support/Goals.h"
#include "support/RawHttpFloor.h"

namespace {

namespace ts = kora::HttpClient::TableStore;
using web::http::client::http_client;
using web::json::value;

lts_bench::BenchService* gService = nullptr;

constexpr int kSequentialCalls = 1000;
const char* const kExistPath = "/thirdtable/namespace/bench/exist";
const char* const kRowKeysPath = "/thirdtable/table/bench/rows/rowkeys";

std::shared_ptr<kora::ITableRow> makeBenchRow() { return std::make_shared<lts_bench::BenchRow>(); }

web::http::client::http_client_config directConfig() {
  web::http::client::http_client_config config;
  config.set_timeout(std::chrono::milliseconds(30000));
  return config;
}

http_client& reusedClient() {
  static http_client* const client = new http_client(gService->baseUrl(), directConfig());
  return *client;
}

// existNamespace made directly: the same request, the same checks of the answer.
bool directExist(http_client& client) {
  web::http::http_request request(web::http::methods::GET);
  request.set_request_uri(kExistPath);
  web::http::http_response response = client.request(request).get();
  if (response.status_code() != 200) return false;
  const value answer = response.extract_json(false).get();
  return answer.has_integer_field("code") && answer.at("code").as_integer() == 10000 &&
         answer.has_boolean_field("data") && answer.at("data").as_bool();
}

// getRow made directly: the same body, and the answer's row walked into the same fields.
bool directGetRow(http_client& client) {
  web::http::http_request request(web::http::methods::POST);
  request.set_request_uri(kRowKeysPath);
  request.set_body(value::object(
      std::vector<std::pair<std::string, value>>{
          {"owner", value::string("bench-owner")},
          {"partition", value::string("bench")},
          {"rowKeys", value::array({value::string("r0000000")})}},
      false));
  web::http::http_response response = client.request(request).get();
  if (response.status_code() != 200) return false;
  const value answer = response.extract_json(false).get();
  if (!answer.has_integer_field("code") || answer.at("code").as_integer() != 10000) return false;
  const std::vector<lts_bench::BenchRow> rows = lts_bench::directRowsFromValue(answer);
  return !rows.empty() && rows[0].getRowKey() == L"r0000000";
}

// The raw socket of the HTTP floor, to the service's host and port.
lts_bench::RawHttpConnection& rawConnection() {
  static lts_bench::RawHttpConnection* const connection = [] {
    const web::uri base(gService->baseUrl());
    return new lts_bench::RawHttpConnection(base.host(), base.port());
  }();
  return *connection;
}

// The head the transport writes for a request without a body of its own.
std::string rawHead(const char* method, const char* path) {
  const web::uri base(gService->baseUrl());
  return std::string(method) + " " + path + " HTTP/1.1\r\nHost: " + base.host() + ":" +
         std::to_string(base.port()) + "\r\nUser-Agent: cpprestsdk/2.10.18\r\n";
}

// The answer's body parsed as JSON, as extract_json does it: only with a JSON content type.
bool rawJson(const lts_bench::RawAnswer& answer, value& parsed) {
  if (answer.status != 200 || answer.contentType.rfind("application/json", 0) != 0) return false;
  parsed = value::parse(answer.body);
  return true;
}

// existNamespace on the raw socket: the same request bytes, the same checks of the answer.
bool rawExist() {
  static const std::string request = rawHead("GET", kExistPath) + "\r\n";
  lts_bench::RawAnswer answer;
  value parsed;
  if (!rawConnection().exchange(request, answer) || !rawJson(answer, parsed)) return false;
  return parsed.has_integer_field("code") && parsed.at("code").as_integer() == 10000 &&
         parsed.has_boolean_field("data") && parsed.at("data").as_bool();
}

// getRow on the raw socket: the same body made and sent, the answer's row walked.
bool rawGetRow() {
  static const std::string head = rawHead("POST", kRowKeysPath);
  const std::string body = value::object(
                               std::vector<std::pair<std::string, value>>{
                                   {"owner", value::string("bench-owner")},
                                   {"partition", value::string("bench")},
                                   {"rowKeys", value::array({value::string("r0000000")})}},
                               false)
                               .serialize();
  const std::string request = head + "Content-Length: " + std::to_string(body.size()) +
                              "\r\nContent-Type: application/json\r\n\r\n" + body;
  lts_bench::RawAnswer answer;
  value parsed;
  if (!rawConnection().exchange(request, answer) || !rawJson(answer, parsed)) return false;
  if (!parsed.has_integer_field("code") || parsed.at("code").as_integer() != 10000) return false;
  const std::vector<lts_bench::BenchRow> rows = lts_bench::directRowsFromValue(parsed);
  return !rows.empty() && rows[0].getRowKey() == L"r0000000";
}

// existNamespace's exchange through the transport alone: the same client, request and
// answer as the library's call, with the body read and parsed on the calling thread as
// the raw socket does it, so that the two differ by the transport's own work only (the
// library reads the body with extract_json, which parses on cpprestsdk's pool).
bool transportExist() {
  static const std::wstring base = kora::utils::fromUtf8(gService->baseUrl());
  const auto client = kora::KoraWebService::CreateClient(base);
  kora::ErrorCode error;
  const web::http::http_response response = kora::KoraWebService::ExecuteRequest(
      *client,
      kora::KoraWebService::CreateRequest(L"GET", kora::utils::fromUtf8(kExistPath), value::null()),
      error);
  lts_bench::RawAnswer answer;
  answer.status = response.status_code();
  answer.contentType = response.headers().content_type();
  auto body = response.body().streambuf();
  answer.body.resize(body.in_avail());
  body.getn(reinterpret_cast<uint8_t*>(&answer.body[0]), answer.body.size()).get();
  value parsed;
  if (!rawJson(answer, parsed)) return false;
  return parsed.has_integer_field("code") && parsed.at("code").as_integer() == 10000 &&
         parsed.has_boolean_field("data") && parsed.at("data").as_bool();
}

bool libraryExist() { return ts::existNamespace(lts_bench::kNamespace); }

bool libraryGetRow() {
  return ts::getRow(lts_bench::kNamespace, lts_bench::kTable, L"bench", L"r0000000",
                    makeBenchRow) != nullptr;
}

// A kept connection that the service closed while it lay idle fails the next request
// that has a body (cpprestsdk retries only those without); a few calls without a body
// first clear such connections out of the client's pool.
void clearIdleConnections() {
  for (int i = 0; i < 4; ++i) libraryExist();
}

template <typename Call>
void repeatCalls(benchmark::State& state, int callsPerIteration, Call call) {
  clearIdleConnections();
  for (auto _ : state) {
    for (int i = 0; i < callsPerIteration; ++i) {
      if (!call()) {
        state.SkipWithError("a call failed");
        return;
      }
    }
  }
  state.SetItemsProcessed(state.iterations() * callsPerIteration);
}

// Item: one call.
void Call_existNamespace_library(benchmark::State& state) { repeatCalls(state, 1, libraryExist); }
void Call_existNamespace_floor(benchmark::State& state) {
  repeatCalls(state, 1, [] { return directExist(reusedClient()); });
}
void Call_existNamespace_rawSocket(benchmark::State& state) { repeatCalls(state, 1, rawExist); }
void Call_existNamespace_transport(benchmark::State& state) {
  repeatCalls(state, 1, transportExist);
}
void Call_getRow_library(benchmark::State& state) { repeatCalls(state, 1, libraryGetRow); }
void Call_getRow_floor(benchmark::State& state) {
  repeatCalls(state, 1, [] { return directGetRow(reusedClient()); });
}
void Call_getRow_rawSocket(benchmark::State& state) { repeatCalls(state, 1, rawGetRow); }

// Item: 1,000 sequential calls.
void Sequential_library(benchmark::State& state) {
  repeatCalls(state, kSequentialCalls, libraryExist);
}
void Sequential_reusedClient(benchmark::State& state) {
  repeatCalls(state, kSequentialCalls, [] { return directExist(reusedClient()); });
}
void Sequential_freshClient(benchmark::State& state) {
  repeatCalls(state, kSequentialCalls, [] {
    http_client client(gService->baseUrl(), directConfig());
    return directExist(client);
  });
}

// Item: calls per second from several threads.
void Threads_existNamespace_library(benchmark::State& state) {
  repeatCalls(state, 1, libraryExist);
}
void Threads_existNamespace_floor(benchmark::State& state) {
  repeatCalls(state, 1, [] { return directExist(reusedClient()); });
}
void Threads_getRow_library(benchmark::State& state) { repeatCalls(state, 1, libraryGetRow); }

}  // namespace

BENCHMARK(Call_existNamespace_library)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(Call_existNamespace_floor)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(Call_existNamespace_rawSocket)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(Call_existNamespace_transport)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(Call_getRow_library)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(Call_getRow_floor)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(Call_getRow_rawSocket)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(Sequential_library)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Sequential_reusedClient)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Sequential_freshClient)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Threads_existNamespace_library)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->Threads(1)
    ->Threads(8)
    ->Threads(16);
BENCHMARK(Threads_existNamespace_floor)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->Threads(1)
    ->Threads(8)
    ->Threads(16);
BENCHMARK(Threads_getRow_library)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->Threads(1)
    ->Threads(8)
    ->Threads(16);

int main(int argc, char** argv) {
  try {
    // Never destroyed: the transport's kept connections stay open until the process ends.
    gService = new lts_bench::BenchService;
    lts_bench::BenchService& service = *gService;
    // The library's first call sets the transport up before any direct client exists.
    if (!libraryExist()) throw std::runtime_error("the first existNamespace call failed");
    const std::wstring threads =
        kora::LumoConfigManager::Get()->GetConfigValue(L"tablestore.transport_threads");
    std::printf("Service: %s at %s; tablestore.transport_threads=%s\n", service.kind(),
                service.baseUrl().c_str(),
                threads.empty() ? "(default)" : kora::utils::toUtf8(threads).c_str());
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "bench_call: %s\n", failure.what());
    return 1;
  }
  using lts_bench::Goal;
  return lts_bench::runBenchmarks(
      argc, argv,
      {Goal::ratio("existNamespace: transport alone / raw socket",
                   "Call_existNamespace_transport/real_time",
                   "Call_existNamespace_rawSocket/real_time", 1.5),
       Goal::ratio("existNamespace: library / raw socket", "Call_existNamespace_library/real_time",
                   "Call_existNamespace_rawSocket/real_time", 2.5),
       Goal::ratio("existNamespace: library / reused raw client",
                   "Call_existNamespace_library/real_time", "Call_existNamespace_floor/real_time",
                   1.10),
       Goal::ratio("getRow: library / reused raw client", "Call_getRow_library/real_time",
                   "Call_getRow_floor/real_time", 1.10),
       Goal::ratio("1,000 calls: library / reused raw client", "Sequential_library/real_time",
                   "Sequential_reusedClient/real_time", 1.0),
       Goal::ratio("1,000 calls: library / fresh client per call", "Sequential_library/real_time",
                   "Sequential_freshClient/real_time", 0.8)});
}
