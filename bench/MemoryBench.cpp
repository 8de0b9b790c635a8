// The peak memory of one scanRows call of 100,000 rows (and of 10,000), and its ratio to
// the size of the answer's text, against the same answer read directly with cpprestsdk.
// Beside it, what the local service's request handler allocates above the request body
// it is given: a getRow and a scanRows whose bodies carry 64 MiB of members the service
// does not read, and an addRows batch of 10,000 rows of ten columns.
//
// Every operator new and delete of the process is counted (the program replaces them), so
// the peak is that of the C++ heap during the call, above what was in use before it. The
// answering server runs in a child process, so that none of its memory is counted.
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>
#include <cpprest/http_client.h>

#include "kora/LumoTableStore.h"
#include "kora/Platform.h"
#include "kora/local/RequestHandler.h"
#include "support/BenchHandler.h"
#include "support/BenchRows.h"
#include "support/Codec.h"
#include "support/Goals.h"
#include "support/LoopbackServer.h"

namespace {

std::atomic<int64_t> gInUse{0};
std::atomic<int64_t> gPeak{0};

void* countedAllocation(std::size_t size) {
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) throw std::bad_alloc();
  const int64_t now = gInUse.fetch_add(static_cast<int64_t>(malloc_usable_size(block))) +
                      static_cast<int64_t>(malloc_usable_size(block));
  int64_t peak = gPeak.load(std::memory_order_relaxed);
  while (now > peak && !gPeak.compare_exchange_weak(peak, now)) {
  }
  return block;
}

void countedRelease(void* block) {
  if (block == nullptr) return;
  gInUse.fetch_sub(static_cast<int64_t>(malloc_usable_size(block)));
  std::free(block);
}

}  // namespace

void* operator new(std::size_t size) { return countedAllocation(size); }
void* operator new[](std::size_t size) { return countedAllocation(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return countedAllocation(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return countedAllocation(size);
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void* block) noexcept { countedRelease(block); }
void operator delete[](void* block) noexcept { countedRelease(block); }
void operator delete(void* block, std::size_t) noexcept { countedRelease(block); }
void operator delete[](void* block, std::size_t) noexcept { countedRelease(block); }

namespace {

namespace ts = kora::HttpClient::TableStore;

std::string gBaseUrl;
size_t gAnswer10000Bytes = 0;
size_t gAnswer100000Bytes = 0;

// The counters of a peak: the highest heap use above the start, the answer's size and
// their ratio.
void reportPeak(benchmark::State& state, int64_t highest, size_t answerBytes) {
  state.counters["peak_bytes"] = static_cast<double>(highest);
  state.counters["answer_bytes"] = static_cast<double>(answerBytes);
  state.counters["peak_per_answer_byte"] =
      static_cast<double>(highest) / static_cast<double>(answerBytes);
}

// Runs `call` once per iteration and reports the highest heap use above the start.
template <typename Call>
void measurePeak(benchmark::State& state, size_t rows, Call call) {
  const size_t answerBytes = rows == 10000 ? gAnswer10000Bytes : gAnswer100000Bytes;
  int64_t highest = 0;
  for (auto _ : state) {
    const int64_t before = gInUse.load();
    gPeak.store(before);
    if (!call(rows)) {
      state.SkipWithError("the scan failed");
      return;
    }
    highest = std::max(highest, gPeak.load() - before);
  }
  reportPeak(state, highest, answerBytes);
}

bool libraryScan(size_t rows) {
  kora::RowScanFilter filter;
  filter.setPartitionKey(L"bench");
  filter.setPageSize(static_cast<int>(rows));
  const std::wstring table = L"rows" + std::to_wstring(rows);
  auto result = ts::scanRows(L"bench", table, &filter,
                             [] { return std::make_shared<lts_bench::BenchRow>(); });
  return result.size() == rows;
}

// The same scan by a Client, made once (its channel and its first connection are not the
// call's): it reads the answer in one pass, its rows made as they are read.
ts::Client& benchClient() {
  static ts::Client* const client = [] {
    ts::ClientOptions options;
    options.baseUrl = kora::utils::fromUtf8(gBaseUrl);
    options.owner = lts_bench::kOwner;
    return new ts::Client(options);
  }();
  return *client;
}

bool clientScan(size_t rows) {
  kora::RowScanFilter filter;
  filter.setPartitionKey(L"bench");
  filter.setPageSize(static_cast<int>(rows));
  const std::wstring table = L"rows" + std::to_wstring(rows);
  auto result = benchClient().scanRows(L"bench", table, &filter,
                                       [] { return std::make_shared<lts_bench::BenchRow>(); });
  return result.ok() && result.value().size() == rows;
}

bool directScan(size_t rows) {
  static auto* const client = new web::http::client::http_client(gBaseUrl);
  web::http::http_request request(web::http::methods::POST);
  request.set_request_uri("/thirdtable/table/bench/rows" + std::to_string(rows) + "/data");
  request.set_body(std::string(R"({"owner":"bench-owner","partition":"bench"})"),
                   "application/json");
  web::http::http_response response = client->request(request).get();
  const web::json::value answer = response.extract_json(false).get();
  return lts_bench::directRowsFromValue(answer).size() == rows;
}

// The read step alone: the answer parsed before the count starts, then the rows made from
// it, by the library (which releases each row object once its row is made, as scanRows
// does) and directly. Its peak is what the row mapping adds to the answer's document.
std::string gAnswer100000;

template <typename Decode>
void measureDecodePeak(benchmark::State& state, Decode decode) {
  int64_t highest = 0;
  for (auto _ : state) {
    web::json::value answer = web::json::value::parse(gAnswer100000);
    const int64_t before = gInUse.load();
    gPeak.store(before);
    if (!decode(answer)) {
      state.SkipWithError("the decoding lost rows");
      return;
    }
    highest = std::max(highest, gPeak.load() - before);
  }
  reportPeak(state, highest, gAnswer100000.size());
}

void Peak_readStep_library(benchmark::State& state) {
  measureDecodePeak(state, [](web::json::value& answer) {
    return lts_bench::libraryRowsFromValue(answer).size() == 100000;
  });
}
void Peak_readStep_direct(benchmark::State& state) {
  measureDecodePeak(state, [](web::json::value& answer) {
    return lts_bench::directRowsFromValue(answer).size() == 100000;
  });
}

// A Client's read step alone: the answer's text in memory before the count starts, then
// read in one pass into rows. Its peak is the rows and what the pass keeps beside them.
void Peak_readStep_onePass(benchmark::State& state) {
  int64_t highest = 0;
  int64_t kept = 0;
  for (auto _ : state) {
    const int64_t before = gInUse.load();
    gPeak.store(before);
    const auto rows = lts_bench::libraryRowsInOnePass(gAnswer100000);
    if (rows.size() != 100000) {
      state.SkipWithError("the decoding lost rows");
      return;
    }
    kept = gInUse.load() - before;
    highest = std::max(highest, gPeak.load() - before);
  }
  reportPeak(state, highest, gAnswer100000.size());
  // What the rows themselves hold once made, per byte of the answer.
  state.counters["rows_per_answer_byte"] =
      static_cast<double>(kept) / static_cast<double>(gAnswer100000.size());
}

// The same answer taken as text and parsed on the calling thread: the peak without the
// copies of the parsed document that extract_json's task makes (into the task's result,
// and out of it again in get()).
bool directScanParseHere(size_t rows) {
  static auto* const client = new web::http::client::http_client(gBaseUrl);
  web::http::http_request request(web::http::methods::POST);
  request.set_request_uri("/thirdtable/table/bench/rows" + std::to_string(rows) + "/data");
  request.set_body(std::string(R"({"owner":"bench-owner","partition":"bench"})"),
                   "application/json");
  web::http::http_response response = client->request(request).get();
  web::json::value answer = web::json::value::parse(response.extract_utf8string(false).get());
  return lts_bench::directRowsFromValue(answer).size() == rows;
}

void Peak_scanRows_directParseHere(benchmark::State& state) {
  measurePeak(state, static_cast<size_t>(state.range(0)), directScanParseHere);
}

void Peak_scanRows_library(benchmark::State& state) {
  measurePeak(state, static_cast<size_t>(state.range(0)), libraryScan);
}
void Peak_scanRows_client(benchmark::State& state) {
  measurePeak(state, static_cast<size_t>(state.range(0)), clientScan);
}
void Peak_scanRows_direct(benchmark::State& state) {
  measurePeak(state, static_cast<size_t>(state.range(0)), directScan);
}

// A request body for the handler: 0 getRow of 1,000 keys with a 64 MiB array it does not
// read, 1 scanRows with a 64 MiB object it does not read, 2 addRows of 10,000 rows.
std::string handlerBody(int kind) {
  std::string body;
  if (kind == 0) {
    body = R"({"owner":"bench-owner","partition":"p","rowKeys":[)";
    for (int i = 0; i < 1000; ++i) body += (i ? ",\"k" : "\"k") + std::to_string(i) + "\"";
    body += R"(],"unread":[)";
    while (body.size() < (size_t{64} << 20)) body += "0,";
    body += "0]}";
  } else if (kind == 1) {
    body = R"({"owner":"bench-owner","partition":"p","page":1,"pageSize":10,)"
           R"("filterConditionList":{"condition":"MUST_PASS_ALL","fieldFilters":[]},"unread":{)";
    for (int i = 0; body.size() < (size_t{64} << 20); ++i)
      body += "\"m" + std::to_string(i) + "\":[1],";
    body += R"("z":0}})";
  } else {
    body = R"({"owner":"bench-owner","schemaVersion":1,"rows":[)";
    for (int r = 0; r < 10000; ++r) {
      body += std::string(r ? "," : "") + R"({"etag":"","partition":"p","rowKey":"r)" +
              std::to_string(r) + R"(","fields":[)";
      for (int c = 0; c < 10; ++c) {
        body += std::string(c ? "," : "") + R"({"name":"c)" + std::to_string(c) +
                R"(","type":0,"value":"v"})";
      }
      body += "]}";
    }
    body += "]}";
  }
  return body;
}

// The handler's heap above the body, at its highest during the call, per byte of body.
void Peak_requestHandler(benchmark::State& state) {
  const int kind = static_cast<int>(state.range(0));
  std::unique_ptr<kora::local::RequestHandler> handler;
  try {
    handler = lts_bench::openRequestHandler({"t"});
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
    return;
  }
  const char* const targets[] = {"/thirdtable/table/bench/t/rowkeys",
                                 "/thirdtable/table/bench/t/data",
                                 "/thirdtable/table/bench/t/row/batch"};
  int64_t highest = 0;
  size_t bodyBytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    handler->handle("DELETE", "/thirdtable/table/bench/t?owner=bench-owner", "");
    handler->handle("POST", "/thirdtable/table/bench/t?owner=bench-owner", "");
    std::string body = handlerBody(kind);
    bodyBytes = body.size();
    state.ResumeTiming();
    const int64_t before = gInUse.load();
    gPeak.store(before);
    if (handler->handle("POST", targets[kind], std::move(body)).code !=
        kora::local::ServiceCode::kOk) {
      state.SkipWithError("the request handler refused the request");
      return;
    }
    highest = std::max(highest, gPeak.load() - before);
  }
  state.counters["peak_bytes"] = static_cast<double>(highest);
  state.counters["body_bytes"] = static_cast<double>(bodyBytes);
  state.counters["peak_per_body_byte"] =
      static_cast<double>(highest) / static_cast<double>(bodyBytes);
}

}  // namespace

BENCHMARK(Peak_requestHandler)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(Peak_scanRows_library)
    ->Arg(10000)
    ->Arg(100000)
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(Peak_scanRows_client)
    ->Arg(10000)
    ->Arg(100000)
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(Peak_scanRows_direct)
    ->Arg(10000)
    ->Arg(100000)
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(Peak_scanRows_directParseHere)->Arg(100000)->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(Peak_readStep_library)->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(Peak_readStep_direct)->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(Peak_readStep_onePass)->Iterations(2)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  // The child serves both sizes: the table name says which ("rows10000", "rows100000").
  std::unique_ptr<lts_bench::ChildLoopbackServer> server;
  try {
    std::string small = lts_bench::scanAnswerText(10000);
    std::string large = lts_bench::scanAnswerText(100000);
    gAnswer10000Bytes = small.size();
    gAnswer100000Bytes = large.size();
    gAnswer100000 = large;
    server.reset(new lts_bench::ChildLoopbackServer(
        {{"/rows10000/data", std::move(small)}, {"/rows100000/data", std::move(large)}}));
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "bench_memory: %s\n", failure.what());
    return 1;
  }
  gBaseUrl = server->baseUrl();
  kora::LumoConfigManager::Get()->SetConfigValue(L"tablestore", kora::utils::fromUtf8(gBaseUrl));
  kora::LumoConfigManager::Get()->SetConfigValue(L"tablestore.owner", lts_bench::kOwner);
  if (!ts::existNamespace(L"bench") || !benchClient().existNamespace(L"bench").ok()) {
    std::fprintf(stderr, "bench_memory: the first call failed\n");
    return 1;
  }
  // The handler's parsing does not multiply the body: what it keeps beside the body is at
  // most half again its size (a batch's rows are views into the body, 40 bytes a column).
  std::vector<lts_bench::Goal> goals;
  const char* const titles[] = {"handler heap / body: getRow, 64 MiB unread member",
                                "handler heap / body: scanRows, 64 MiB unread member",
                                "handler heap / body: addRows, 10,000 rows"};
  for (int kind = 0; kind < 3; ++kind) {
    lts_bench::Goal goal;
    goal.title = titles[kind];
    goal.subject = "Peak_requestHandler/" + std::to_string(kind) + "/iterations:2";
    goal.counter = "peak_per_body_byte";
    goal.limit = 1.5;
    goals.push_back(goal);
  }
  // The peak of the library's scan against the size of the answer's text.
  lts_bench::Goal peak = lts_bench::Goal::counterAtLeast(
      "scanRows 100,000 rows: peak heap / answer bytes",
      "Peak_scanRows_library/100000/iterations:2", "peak_per_answer_byte", 8.5);
  peak.atMost = true;
  lts_bench::Goal direct = peak;
  direct.title = "direct cpprestsdk 100,000 rows: peak heap / answer bytes";
  direct.subject = "Peak_scanRows_direct/100000/iterations:2";
  // A Client's scan keeps no document beside its rows: the answer's text and the rows.
  lts_bench::Goal client = peak;
  client.title = "Client scanRows 100,000 rows: peak heap / answer bytes";
  client.subject = "Peak_scanRows_client/100000/iterations:2";
  client.limit = 4;
  lts_bench::Goal client10000 = client;
  client10000.title = "Client scanRows 10,000 rows: peak heap / answer bytes";
  client10000.subject = "Peak_scanRows_client/10000/iterations:2";
  goals.push_back(peak);
  goals.push_back(client);
  goals.push_back(client10000);
  goals.push_back(direct);
  return lts_bench::runBenchmarks(argc, argv, goals);
}
