// The cost of one service call on loopback through the library, against the HTTP floor:
// the library's exact request bytes written on a raw kept-alive socket to the same
// server and the answer's bytes read back, its status looked at and nothing parsed: what
// the library costs above the floor is all of its own work, the JSON included. One call of
// existNamespace and of getRow, and calls per second from 1, 8 and 16 threads with a connection per
// thread. Beside them, the same calls made with a reused cpprestsdk http_client, which is what an
// application would otherwise write (never a floor: it is slower than the library).
//
// The server is the HTTP floor server in a process of its own (bench_floor_server, pinned
// apart from this program where the machine allows; see FloorServerProcess.h), or the
// local table service with LTS_BENCH_SERVICE=local. LTS_BENCH_LOAD=N adds N spinning
// processes for figures under load. Before any benchmark the program checks that the raw
// socket's requests are the library's bytes, byte for byte.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>
#include <cpprest/http_client.h>

#include "kora/KoraWebService.h"
#include "kora/LumoTableStore.h"
#include "kora/Platform.h"
#include "support/BackgroundLoad.h"
#include "support/BenchRows.h"
#include "support/BenchService.h"
#include "support/Codec.h"
#include "support/Goals.h"
#include "support/LoopbackSocket.h"
#include "support/RawHttpFloor.h"

namespace {

namespace ts = kora::HttpClient::TableStore;
using web::http::client::http_client;
using web::json::value;

lts_bench::BenchService* gService = nullptr;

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

// The raw socket of the HTTP floor to the service's host and port: one per thread, as
// the library keeps a connection per concurrent call.
lts_bench::RawHttpConnection& rawConnection() {
  thread_local lts_bench::RawHttpConnection connection(web::uri(gService->baseUrl()).host(),
                                                       web::uri(gService->baseUrl()).port());
  return connection;
}

// The request line and Host header the transport writes, to the service's address or to
// `port`.
std::string rawHead(const char* method, const char* path, int port = 0) {
  const web::uri base(gService->baseUrl());
  return std::string(method) + " " + path + " HTTP/1.1\r\nHost: " + base.host() + ":" +
         std::to_string(port != 0 ? port : base.port()) + "\r\n";
}

// The rest of a request without a body, as the transport writes it.
const char* const kExistTail = "User-Agent: cpprestsdk/2.10.18\r\n\r\n";

// getRow's request bytes as the library sends them: made once, before any benchmark, and
// checked against the library's own (see main).
std::string rawGetRowRequest(const std::string& head) {
  const std::string body =
      "{\"owner\":\"bench-owner\",\"partition\":\"bench\",\"rowKeys\":[\"r0000000\"]}";
  return head + "Content-Type: application/json\r\nUser-Agent: cpprestsdk/2.10.18\r\n" +
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The floor of a call: its request's bytes sent and its answer's bytes received, the status
// looked at, nothing parsed.
bool rawCall(const std::string& request) {
  lts_bench::RawAnswer answer;
  return rawConnection().exchange(request, answer) && answer.status == 200 && !answer.body.empty();
}

// existNamespace on the raw socket.
bool rawExist() {
  static const std::string request = rawHead("GET", kExistPath) + kExistTail;
  return rawCall(request);
}

// getRow on the raw socket.
bool rawGetRow() {
  static const std::string request = rawGetRowRequest(rawHead("POST", kRowKeysPath));
  return rawCall(request);
}

// The answer's body parsed as JSON, as extract_json does it: only with a JSON content type.
bool rawJson(const lts_bench::RawAnswer& answer, value& parsed) {
  if (answer.status != 200 || answer.contentType.rfind("application/json", 0) != 0) return false;
  parsed = value::parse(answer.body);
  return true;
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

// A Client of the same service and owner as the free functions, made at its first call and
// kept to the end (not destroyed at exit); its synchronous calls go to its channel on the
// calling thread.
const ts::Client& benchClient() {
  static const ts::Client* const client = new ts::Client(ts::ClientOptions::fromConfiguration());
  return *client;
}

bool clientExist() {
  const ts::Result<bool> exists = benchClient().existNamespace(lts_bench::kNamespace);
  return exists.ok() && exists.value();
}

bool clientGetRow() {
  const ts::Result<std::shared_ptr<kora::ITableRow>> read = benchClient().getRow(
      lts_bench::kNamespace, lts_bench::kTable, L"bench", L"r0000000", makeBenchRow);
  return read.ok() && read.value() != nullptr;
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
void Call_existNamespace_rawSocket(benchmark::State& state) { repeatCalls(state, 1, rawExist); }
void Call_existNamespace_client(benchmark::State& state) { repeatCalls(state, 1, clientExist); }
void Call_existNamespace_transport(benchmark::State& state) {
  repeatCalls(state, 1, transportExist);
}
void Call_existNamespace_cpprest(benchmark::State& state) {
  repeatCalls(state, 1, [] { return directExist(reusedClient()); });
}
void Call_getRow_library(benchmark::State& state) { repeatCalls(state, 1, libraryGetRow); }
void Call_getRow_rawSocket(benchmark::State& state) { repeatCalls(state, 1, rawGetRow); }
void Call_getRow_client(benchmark::State& state) { repeatCalls(state, 1, clientGetRow); }
void Call_getRow_cpprest(benchmark::State& state) {
  repeatCalls(state, 1, [] { return directGetRow(reusedClient()); });
}

// Item: one call, from every thread at once; items_per_second is the calls per second of
// all threads together.
void Threads_existNamespace_library(benchmark::State& state) {
  repeatCalls(state, 1, libraryExist);
}
void Threads_existNamespace_rawSocket(benchmark::State& state) { repeatCalls(state, 1, rawExist); }
void Threads_existNamespace_cpprest(benchmark::State& state) {
  repeatCalls(state, 1, [] { return directExist(reusedClient()); });
}
void Threads_getRow_library(benchmark::State& state) { repeatCalls(state, 1, libraryGetRow); }
void Threads_getRow_rawSocket(benchmark::State& state) { repeatCalls(state, 1, rawGetRow); }
void Threads_existNamespace_client(benchmark::State& state) { repeatCalls(state, 1, clientExist); }
void Threads_getRow_client(benchmark::State& state) { repeatCalls(state, 1, clientGetRow); }

// The bytes of the first request that arrives on `listener`, read whole (its head and
// its Content-Length body); the request is answered with `answer` and its connection closed.
std::string captureOne(int listener, const std::string& answer) {
  const int fd = accept(listener, nullptr, nullptr);
  if (fd < 0) return std::string();
  timeval limit{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  std::string bytes;
  char chunk[4096];
  for (;;) {
    const size_t headEnd = bytes.find("\r\n\r\n");
    if (headEnd != std::string::npos) {
      const size_t at = bytes.find("Content-Length: ");
      const size_t length =
          at != std::string::npos && at < headEnd ? std::stoul(bytes.substr(at + 16)) : 0;
      if (bytes.size() >= headEnd + 4 + length) break;
    }
    const ssize_t got = recv(fd, chunk, sizeof chunk, 0);
    if (got <= 0) break;
    bytes.append(chunk, static_cast<size_t>(got));
  }
  const std::string whole =
      "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
      std::to_string(answer.size()) + "\r\nConnection: close\r\n\r\n" + answer;
  (void)send(fd, whole.data(), whole.size(), MSG_NOSIGNAL);
  close(fd);
  return bytes;
}

// The library's requests of existNamespace and getRow, caught on a listener of their own,
// must be the raw socket's byte for byte; throws std::runtime_error when they differ.
void checkRawRequests() {
  int port = 0;
  const int listener = lts_bench::listenOnLoopback(4, &port);
  if (listener < 0) throw std::runtime_error("cannot listen on 127.0.0.1 for the request check");
  kora::LumoConfigManager* config = kora::LumoConfigManager::Get();
  const std::wstring service = config->GetConfigValue(L"tablestore");
  config->SetConfigValue(L"tablestore",
                         kora::utils::fromUtf8("http://127.0.0.1:" + std::to_string(port)));
  std::string exist;
  std::string getRow;
  std::thread catcher([&] {
    exist = captureOne(listener, R"({"code":10000,"data":true})");
    getRow = captureOne(listener, lts_bench::rowKeyAnswerText());
  });
  const bool called = libraryExist() && libraryGetRow();
  catcher.join();
  close(listener);
  config->SetConfigValue(L"tablestore", service);
  if (!called) throw std::runtime_error("the library's calls to the request check failed");
  const std::string rawExistBytes = rawHead("GET", kExistPath, port) + kExistTail;
  const std::string rawGetRowBytes = rawGetRowRequest(rawHead("POST", kRowKeysPath, port));
  if (exist != rawExistBytes || getRow != rawGetRowBytes) {
    throw std::runtime_error("the raw socket's requests are not the library's:\n" + exist +
                             "\n---\n" + getRow);
  }
}

}  // namespace

BENCHMARK(Call_existNamespace_library)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(Call_existNamespace_rawSocket)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(Call_existNamespace_client)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(Call_existNamespace_transport)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(Call_existNamespace_cpprest)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(Call_getRow_library)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(Call_getRow_rawSocket)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(Call_getRow_client)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(Call_getRow_cpprest)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(Threads_existNamespace_library)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->Threads(1)
    ->Threads(8)
    ->Threads(16);
BENCHMARK(Threads_existNamespace_rawSocket)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->Threads(1)
    ->Threads(8)
    ->Threads(16)
    ->Threads(64);
BENCHMARK(Threads_existNamespace_cpprest)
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
BENCHMARK(Threads_getRow_rawSocket)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->Threads(1)
    ->Threads(8)
    ->Threads(16)
    ->Threads(64);
BENCHMARK(Threads_existNamespace_client)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->Threads(1)
    ->Threads(8)
    ->Threads(16)
    ->Threads(64);
BENCHMARK(Threads_getRow_client)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->Threads(1)
    ->Threads(8)
    ->Threads(16)
    ->Threads(64);

int main(int argc, char** argv) {
  std::unique_ptr<lts_bench::BackgroundLoad> load;
  try {
    // First, before any thread: the floor server's start pins this process.
    gService = new lts_bench::BenchService;
    lts_bench::BenchService& service = *gService;
    load.reset(new lts_bench::BackgroundLoad(lts_bench::BackgroundLoad::fromEnvironment()));
    // The library's first call sets the transport up before any direct client exists.
    if (!libraryExist()) throw std::runtime_error("the first existNamespace call failed");
    checkRawRequests();
    const std::wstring threads =
        kora::LumoConfigManager::Get()->GetConfigValue(L"tablestore.transport_threads");
    std::printf("Service: %s at %s; %s; tablestore.transport_threads=%s\n", service.kind(),
                service.baseUrl().c_str(),
                service.placement().empty() ? "in this process" : service.placement().c_str(),
                threads.empty() ? "(default)" : kora::utils::toUtf8(threads).c_str());
    std::printf("Background load: %d spinning processes; load average %.2f at the start\n",
                load->processes(), lts_bench::loadAverage());
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "bench_call: %s\n", failure.what());
    return 1;
  }
  using lts_bench::Goal;
  std::vector<Goal> goals{
      Goal::ratio("existNamespace: library / raw socket", "Call_existNamespace_library/real_time",
                  "Call_existNamespace_rawSocket/real_time", 1.5),
      Goal::differenceOf("existNamespace: library - raw socket, us",
                         "Call_existNamespace_library/real_time",
                         "Call_existNamespace_rawSocket/real_time"),
      Goal::ratio("getRow: library / raw socket", "Call_getRow_library/real_time",
                  "Call_getRow_rawSocket/real_time", 1.5),
      Goal::differenceOf("getRow: library - raw socket, us", "Call_getRow_library/real_time",
                         "Call_getRow_rawSocket/real_time"),
      Goal::ratio("existNamespace: transport alone / raw socket",
                  "Call_existNamespace_transport/real_time",
                  "Call_existNamespace_rawSocket/real_time", 1.5)};
  // Calls per second from many threads, `side` (library, client) against the raw socket.
  const auto throughputGoals = [&goals](const std::string& side, const std::string& title,
                                        std::initializer_list<const char*> threadCounts) {
    for (const char* call : {"existNamespace", "getRow"}) {
      for (const char* threads : threadCounts) {
        const std::string suffix = std::string("/real_time/threads:") + threads;
        goals.push_back(Goal::counterRatioAtLeast(
            std::string("calls/s, ") + call + ", " + threads + " threads: " + title +
                " / raw socket",
            std::string("Threads_") + call + "_" + side + suffix,
            std::string("Threads_") + call + "_rawSocket" + suffix, "items_per_second", 0.8));
      }
    }
  };
  throughputGoals("library", "library", {"1", "8", "16"});
  // A Client's synchronous calls, on its channel on the calling thread.
  goals.push_back(Goal::ratio("existNamespace: Client / raw socket",
                              "Call_existNamespace_client/real_time",
                              "Call_existNamespace_rawSocket/real_time", 1.3));
  goals.push_back(Goal::differenceAtMost("existNamespace: Client - raw socket, us",
                                         "Call_existNamespace_client/real_time",
                                         "Call_existNamespace_rawSocket/real_time", 8));
  goals.push_back(Goal::ratio("getRow: Client / raw socket", "Call_getRow_client/real_time",
                              "Call_getRow_rawSocket/real_time", 1.5));
  goals.push_back(Goal::differenceOf("getRow: Client - raw socket, us",
                                     "Call_getRow_client/real_time",
                                     "Call_getRow_rawSocket/real_time"));
  throughputGoals("client", "Client", {"8", "16", "64"});
  // Beside them, not floors: what a reused cpprestsdk client costs against the library.
  goals.push_back(Goal::comparison("existNamespace: reused cpprestsdk client / library",
                                   "Call_existNamespace_cpprest/real_time",
                                   "Call_existNamespace_library/real_time"));
  goals.push_back(Goal::comparison("getRow: reused cpprestsdk client / library",
                                   "Call_getRow_cpprest/real_time",
                                   "Call_getRow_library/real_time"));
  goals.push_back(Goal::comparison("calls/s, existNamespace, 8 threads: cpprestsdk / library",
                                   "Threads_existNamespace_library/real_time/threads:8",
                                   "Threads_existNamespace_cpprest/real_time/threads:8"));
  const int status = lts_bench::runBenchmarks(argc, argv, goals);
  load.reset();
  return status;
}
