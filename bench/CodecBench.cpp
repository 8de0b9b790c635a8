// The cost of the library's row mapping without the network: the addRows body from
// application rows to text, and a scanRows answer from text to application rows, each
// against the same work done directly with cpprestsdk, at 1,000, 10,000 and 100,000 rows.
// Beside them, the same two operations end to end against the instant loopback server.
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <cpprest/http_client.h>

#include "kora/LumoTableStore.h"
#include "kora/Platform.h"
#include "support/BenchRows.h"
#include "support/Codec.h"
#include "support/Goals.h"
#include "support/LoopbackServer.h"

namespace {

namespace ts = kora::HttpClient::TableStore;
using web::json::value;

// Each benchmark prepares its rows or answer text before its timed loop, so the loop holds just
// the work being compared. Rows come from one cached set and answer texts from a cache keyed by
// row count, so the library and direct variants work on equal input. The Call_ benchmarks also
// share gServer and, on the direct side, one http client. The main function checks the results,
// starts the server, configures the library and makes a first call before it hands over to the
// runner. The goals find measurements by benchmark name, so the registrations and the goal strings
// must change together.
constexpr int kGoalRows = 10000;

// The first call makes at least 100,000 rows whatever the count, so the runs at 1,000, 10,000 and
// 100,000 share one build. A count of 200,000 would rebuild the set at that size. The returned
// vector can therefore be longer than count, and callers must cut it themselves.
const std::vector<lts_bench::BenchRow>& rowsOf(size_t count) {
  static std::vector<lts_bench::BenchRow> rows;
  if (rows.size() < count) rows = lts_bench::makeRows(100000 > count ? 100000 : count);
  return rows;
}

// The first `count` rows, as the application hands them to addRows.
std::vector<lts_bench::BenchRow> copyOfRows(size_t count) {
  // The count never passes the end here, because rowsOf has grown the set to at least that many
  // rows. Callers get their own copy, which they may take mutable pointers to without touching the
  // shared set.
  const auto& all = rowsOf(count);
  return std::vector<lts_bench::BenchRow>(all.begin(), all.begin() + static_cast<long>(count));
}

// Builds the answer text for a row count once and keeps it for later runs with the same count. A
// new count may move the stored strings when the vector grows, so a returned reference holds only
// until the next call with an unseen count; the benchmarks here fetch it once, before their loop.
const std::string& answerOf(size_t count) {
  static std::vector<std::pair<size_t, std::string>> answers;
  for (const auto& answer : answers) {
    if (answer.first == count) return answer.second;
  }
  answers.emplace_back(count, lts_bench::scanAnswerText(count));
  return answers.back().second;
}

// Call it after the timed loop, when state.iterations() is final. The byte figure is the size of
// one iteration's text: 20 iterations of 10,000 rows report 200,000 items and 20 times that size.
// Zero means there is no text to measure, and the byte rate is left out.
void perRow(benchmark::State& state, size_t rows, size_t bytes) {
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * rows));
  if (bytes != 0) state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

// The pointers refer into the local rows, so rows must outlive the loop and must not be resized
// after pointersTo. Copying the rows and collecting the pointers stay outside the timing.
void Encode_library(benchmark::State& state) {
  const auto count = static_cast<size_t>(state.range(0));
  std::vector<lts_bench::BenchRow> rows = copyOfRows(count);
  const std::vector<kora::ITableRow*> pointers = lts_bench::pointersTo(rows);
  size_t bytes = 0;
  for (auto _ : state) {
    std::string body = lts_bench::libraryAddRowsBody(pointers);
    bytes = body.size();
    // Using the result's address keeps the optimizer from dropping the body as unused. The string
    // is also freed inside the loop, so that cost is part of each iteration here and in
    // Encode_direct.
    benchmark::DoNotOptimize(body.data());
  }
  perRow(state, count, bytes);
}

// The floor for Encode_library: same rows and same loop, but the body is built straight from the
// rows, with no ITableRow pointers between.
void Encode_direct(benchmark::State& state) {
  const auto count = static_cast<size_t>(state.range(0));
  const std::vector<lts_bench::BenchRow> rows = copyOfRows(count);
  size_t bytes = 0;
  for (auto _ : state) {
    std::string body = lts_bench::directAddRowsBody(rows);
    bytes = body.size();
    benchmark::DoNotOptimize(body.data());
  }
  perRow(state, count, bytes);
}

// Only the application's serialize of every row into a serialize context: the part of
// the encoding that belongs to the data model rather than to the JSON mapping.
void Encode_serializeOnly(benchmark::State& state) {
  const auto count = static_cast<size_t>(state.range(0));
  std::vector<lts_bench::BenchRow> rows = copyOfRows(count);
  for (auto _ : state) {
    for (lts_bench::BenchRow& row : rows) {
      // Each row gets a fresh context, so creating and destroying one is timed per row along with
      // serialize.
      kora::TableRowSerializeContext context;
      row.serialize(&context);
      benchmark::DoNotOptimize(context.getColumns().data());
    }
  }
  perRow(state, count, 0);
}

// Times the step from answer text to a container of rows, including the destruction of those rows
// at the end of each iteration. The byte rate is based on the input text, where the encoders use
// their output.
void Decode_library(benchmark::State& state) {
  const auto count = static_cast<size_t>(state.range(0));
  const std::string& answer = answerOf(count);
  for (auto _ : state) {
    auto rows = lts_bench::libraryRowsFromAnswer(answer);
    benchmark::DoNotOptimize(rows.data());
  }
  perRow(state, count, answer.size());
}

// Reads the same cached text as Decode_library, so the ratio of the two depends on the decoding
// alone and not on the input.
void Decode_direct(benchmark::State& state) {
  const auto count = static_cast<size_t>(state.range(0));
  const std::string& answer = answerOf(count);
  for (auto _ : state) {
    auto rows = lts_bench::directRowsFromAnswer(answer);
    benchmark::DoNotOptimize(rows.data());
  }
  perRow(state, count, answer.size());
}

void Decode_libraryExtracted(benchmark::State& state) {
  const auto count = static_cast<size_t>(state.range(0));
  const std::string& answer = answerOf(count);
  for (auto _ : state) {
    auto rows = lts_bench::libraryRowsFromResponse(answer);
    // A wrong row count is reported as an error, so that a decoder that loses rows does not pass
    // for a fast one.
    if (rows.size() != count) state.SkipWithError("wrong row count");
    benchmark::DoNotOptimize(rows.data());
  }
  perRow(state, count, answer.size());
}

// The direct counterpart of Decode_libraryExtracted, with the same text and the same count check,
// so the two can be set side by side.
void Decode_directExtracted(benchmark::State& state) {
  const auto count = static_cast<size_t>(state.range(0));
  const std::string& answer = answerOf(count);
  for (auto _ : state) {
    auto rows = lts_bench::directRowsFromResponse(answer);
    if (rows.size() != count) state.SkipWithError("wrong row count");
    benchmark::DoNotOptimize(rows.data());
  }
  perRow(state, count, answer.size());
}

// Makes no application rows. Its distance from Decode_library shows what the mapping into rows
// adds to reading the JSON. The returned value goes to DoNotOptimize, so the walk cannot be
// removed as dead code.
void Decode_parseAndWalk(benchmark::State& state) {
  const auto count = static_cast<size_t>(state.range(0));
  const std::string& answer = answerOf(count);
  for (auto _ : state) benchmark::DoNotOptimize(lts_bench::parseAndWalk(answer));
  perRow(state, count, answer.size());
}

// A Client's reading of the same answer: one pass, rows made as they are read.
void Decode_onePass(benchmark::State& state) {
  const auto count = static_cast<size_t>(state.range(0));
  const std::string& answer = answerOf(count);
  for (auto _ : state) {
    auto rows = lts_bench::libraryRowsInOnePass(answer);
    benchmark::DoNotOptimize(rows.data());
  }
  perRow(state, count, answer.size());
}

// The base for the one-pass goal and for two comparisons in main. It reads the same text as
// Decode_onePass but produces a value from the walk instead of rows.
void Decode_rapidjsonParseAndWalk(benchmark::State& state) {
  const auto count = static_cast<size_t>(state.range(0));
  const std::string& answer = answerOf(count);
  for (auto _ : state) benchmark::DoNotOptimize(lts_bench::rapidjsonParseAndWalk(answer));
  perRow(state, count, answer.size());
}

// A getRow's answer of one row, as a Client read it before (a document, then the row) and
// reads it now (one pass): the parse step of a small call.
void Decode_oneRow_document(benchmark::State& state) {
  const std::string& answer = answerOf(1);
  for (auto _ : state) {
    auto rows = lts_bench::libraryRowsFromAnswer(answer);
    benchmark::DoNotOptimize(rows.data());
  }
  perRow(state, 1, answer.size());
}

// Shares the one-row text with Decode_oneRow_document, so the comparison in main sets one way of
// reading against the other on equal input.
void Decode_oneRow_onePass(benchmark::State& state) {
  const std::string& answer = answerOf(1);
  for (auto _ : state) {
    auto rows = lts_bench::libraryRowsInOnePass(answer);
    benchmark::DoNotOptimize(rows.data());
  }
  perRow(state, 1, answer.size());
}

// End to end: the whole operation against the loopback server, which answers at once.
lts_bench::LoopbackServer* gServer = nullptr;

// The client is made on the first call, from the server's address, so gServer must be set before
// then. It is shared by the direct benchmarks, so its construction is paid once, and it is never
// deleted.
web::http::client::http_client& directClient() {
  static auto* const client = new web::http::client::http_client(gServer->baseUrl());
  return *client;
}

void Call_addRows_library(benchmark::State& state) {
  std::vector<lts_bench::BenchRow> rows = copyOfRows(kGoalRows);
  const std::vector<kora::ITableRow*> pointers = lts_bench::pointersTo(rows);
  for (auto _ : state) {
    if (!ts::addRows(L"bench", L"rows", pointers, lts_bench::kSchemaVersion)) {
      // SkipWithError marks the run as failed but does not leave a range-based loop by itself, so
      // the return does that. A failed run then sets no item count.
      state.SkipWithError("addRows failed");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * kGoalRows);
}

void Call_addRows_direct(benchmark::State& state) {
  const std::vector<lts_bench::BenchRow> rows = copyOfRows(kGoalRows);
  for (auto _ : state) {
    web::http::http_request request(web::http::methods::POST);
    request.set_request_uri("/thirdtable/table/bench/rows/row/batch");
    // The body is built inside the loop because the library's addRows also has to turn its rows
    // into text within the timed call.
    request.set_body(lts_bench::directAddRowsBody(rows), "application/json");
    web::http::http_response response = directClient().request(request).get();
    const value answer = response.extract_json(false).get();
    // The 10000 is the value the answer's code field must hold, not the row count; it stays as it
    // is if kGoalRows changes.
    if (response.status_code() != 200 || answer.at("code").as_integer() != 10000) {
      state.SkipWithError("the direct addRows failed");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * kGoalRows);
}

void Call_scanRows_library(benchmark::State& state) {
  // The scan answer is state on the shared server. Each scan benchmark sets it for itself, so it
  // gives the same work when a filter runs it alone or in another order.
  gServer->setScanAnswer(answerOf(kGoalRows));
  kora::RowScanFilter filter;
  filter.setPartitionKey(L"bench");
  // With the page size equal to the goal's row count, one call is expected to bring back the full
  // answer, and the size check below relies on that.
  filter.setPageSize(kGoalRows);
  const ts::RowFactory factory = [] { return std::make_shared<lts_bench::BenchRow>(); };
  for (auto _ : state) {
    auto rows = ts::scanRows(L"bench", L"rows", &filter, factory);
    if (rows.size() != static_cast<size_t>(kGoalRows)) {
      state.SkipWithError("scanRows failed");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * kGoalRows);
}

// The same scan by a Client: its channel, and its answer read in one pass.
void Call_scanRows_client(benchmark::State& state) {
  gServer->setScanAnswer(answerOf(kGoalRows));
  ts::ClientOptions options;
  // The Client gets its address and owner through its options, where the free functions are called
  // without either and depend on the configuration set in main. It is built before the loop, so
  // its setup is not timed.
  options.baseUrl = kora::utils::fromUtf8(gServer->baseUrl());
  options.owner = lts_bench::kOwner;
  const ts::Client client(options);
  kora::RowScanFilter filter;
  filter.setPartitionKey(L"bench");
  filter.setPageSize(kGoalRows);
  const ts::RowFactory factory = [] { return std::make_shared<lts_bench::BenchRow>(); };
  for (auto _ : state) {
    auto rows = client.scanRows(L"bench", L"rows", &filter, factory);
    // The ok() test must come first, so that value() is read only from a successful result.
    if (!rows.ok() || rows.value().size() != static_cast<size_t>(kGoalRows)) {
      state.SkipWithError("the Client's scanRows failed");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * kGoalRows);
}

web::http::http_response directScanRequest() {
  web::http::http_request request(web::http::methods::POST);
  request.set_request_uri("/thirdtable/table/bench/rows/data");
  // The page size is written out in the text, so it has to be changed by hand together with
  // kGoalRows. The two raw strings join into one JSON object.
  request.set_body(R"({"filterConditionList":{"condition":"MUST_PASS_ALL","fieldFilters":[]},)"
                   R"("owner":"bench-owner","page":1,"pageSize":10000,"partition":"bench"})",
                   "application/json");
  return directClient().request(request).get();
}

// The answer parsed by the dependency's extract_json, as the library's frame reads every
// answer: the parse runs as a task on the dependency's thread pool.
void Call_scanRows_direct(benchmark::State& state) {
  gServer->setScanAnswer(answerOf(kGoalRows));
  for (auto _ : state) {
    web::http::http_response response = directScanRequest();
    const value answer = response.extract_json(false).get();
    // The row count is the check on this path: the HTTP status is not looked at, and a short
    // answer ends the run as an error.
    auto rows = lts_bench::directRowsFromValue(answer);
    if (rows.size() != static_cast<size_t>(kGoalRows)) {
      state.SkipWithError("the direct scan failed");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * kGoalRows);
}

// The answer's text taken whole and parsed on the calling thread.
void Call_scanRows_directParseHere(benchmark::State& state) {
  gServer->setScanAnswer(answerOf(kGoalRows));
  for (auto _ : state) {
    web::http::http_response response = directScanRequest();
    const std::string text = response.extract_utf8string(false).get();
    // The same decoder that Decode_direct times without a network, so the two figures can be
    // compared.
    auto rows = lts_bench::directRowsFromAnswer(text);
    if (rows.size() != static_cast<size_t>(kGoalRows)) {
      state.SkipWithError("the direct scan failed");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * kGoalRows);
}

}  // namespace

// Each Arg adds a suffix to the name, giving Encode_library/1000 and so on. The goals use the
// 10,000 run for the ratio and the 1,000 and 100,000 runs for the growth, so dropping an Arg
// leaves a goal without its measurement.
BENCHMARK(Encode_library)->Unit(benchmark::kMillisecond)->Arg(1000)->Arg(10000)->Arg(100000);
BENCHMARK(Encode_direct)->Unit(benchmark::kMillisecond)->Arg(1000)->Arg(10000)->Arg(100000);
BENCHMARK(Encode_serializeOnly)->Unit(benchmark::kMillisecond)->Arg(10000);
BENCHMARK(Decode_library)->Unit(benchmark::kMillisecond)->Arg(1000)->Arg(10000)->Arg(100000);
BENCHMARK(Decode_direct)->Unit(benchmark::kMillisecond)->Arg(1000)->Arg(10000)->Arg(100000);
BENCHMARK(Decode_libraryExtracted)->Unit(benchmark::kMillisecond)->Arg(10000);
BENCHMARK(Decode_directExtracted)->Unit(benchmark::kMillisecond)->Arg(10000);
BENCHMARK(Decode_parseAndWalk)->Unit(benchmark::kMillisecond)->Arg(1000)->Arg(10000)->Arg(100000);
BENCHMARK(Decode_onePass)->Unit(benchmark::kMillisecond)->Arg(10000);
BENCHMARK(Decode_rapidjsonParseAndWalk)->Unit(benchmark::kMillisecond)->Arg(10000);
// Registered without an Arg, so the name has no suffix, and in microseconds because a single row
// is too little work for milliseconds.
BENCHMARK(Decode_oneRow_document)->Unit(benchmark::kMicrosecond);
BENCHMARK(Decode_oneRow_onePass)->Unit(benchmark::kMicrosecond);
// These calls wait on a server and on other threads, which the calling thread's CPU time would
// miss, so wall time is used. UseRealTime also adds /real_time to the name, and the goals spell it
// that way.
BENCHMARK(Call_addRows_library)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Call_addRows_direct)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Call_scanRows_library)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Call_scanRows_client)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Call_scanRows_direct)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Call_scanRows_directParseHere)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
  try {
    // Runs before the server starts and inside the try, so an exception from it ends the program
    // with status 1 before anything is measured.
    lts_bench::checkSameResults(1000);
    // Never destroyed: the transport's kept connections stay open until the process ends.
    gServer = new lts_bench::LoopbackServer;
    // The address and owner have to be in place before the first free-function call below, since
    // those calls pass neither.
    kora::LumoConfigManager::Get()->SetConfigValue(L"tablestore",
                                                   kora::utils::fromUtf8(gServer->baseUrl()));
    kora::LumoConfigManager::Get()->SetConfigValue(L"tablestore.owner", lts_bench::kOwner);
    // The library's first call sets the transport up before the direct client exists.
    if (!ts::existNamespace(L"bench")) throw std::runtime_error("the first call failed");
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "bench_codec: %s\n", failure.what());
    return 1;
  }
  using lts_bench::Goal;
  // The names must match the registered ones exactly, suffixes included; the compiler does not
  // check them. Growth compares cost per row: 1.5 ms at 1,000 rows and 180 ms at 100,000 are 1.5
  // and 1.8 microseconds a row, a growth of 1.2, which is then set against the direct encoder's or
  // decoder's own growth.
  std::vector<Goal> goals = {
      Goal::ratio("encode 10,000 rows: library / cpprestsdk build and serialize",
                  "Encode_library/10000", "Encode_direct/10000", 1.1),
      Goal::growth("encode, per-row growth 1,000 to 100,000 rows: library / floor",
                   "Encode_library/100000", "Encode_library/1000", "Encode_direct/100000",
                   "Encode_direct/1000", 100000, 1000, 1.0),
      Goal::ratio("decode 10,000 rows: library / cpprestsdk parse and walk into rows",
                  "Decode_library/10000", "Decode_direct/10000", 1.2),
      Goal::growth("decode, per-row growth 1,000 to 100,000 rows: library / floor",
                   "Decode_library/100000", "Decode_library/1000", "Decode_direct/100000",
                   "Decode_direct/1000", 100000, 1000, 1.0),
      // A Client's scan reads its answer in one pass: against RapidJSON's own parse and
      // walk of the same answer.
      Goal::ratio("decode 10,000 rows in one pass (Client): library / RapidJSON parse and walk",
                  "Decode_onePass/10000", "Decode_rapidjsonParseAndWalk/10000", 2.0),
      Goal::comparison("decode 10,000 rows: free functions' read / RapidJSON parse and walk",
                       "Decode_library/10000", "Decode_rapidjsonParseAndWalk/10000"),
      Goal::comparison("decode a getRow's answer of one row: one pass / document",
                       "Decode_oneRow_onePass", "Decode_oneRow_document"),
      // Beside them, without a goal: the parse alone, and the whole calls against a
      // cpprestsdk http_client (what an application would otherwise write, not a floor).
      Goal::comparison("decode 10,000 rows: library / parse and walk only", "Decode_library/10000",
                       "Decode_parseAndWalk/10000"),
      Goal::comparison("addRows 10,000 rows end to end: library / cpprestsdk client",
                       "Call_addRows_library/real_time", "Call_addRows_direct/real_time"),
      Goal::comparison("scanRows 10,000 rows end to end: library / cpprestsdk client",
                       "Call_scanRows_library/real_time", "Call_scanRows_direct/real_time"),
      Goal::comparison("scanRows 10,000 rows end to end: Client / free function",
                       "Call_scanRows_client/real_time", "Call_scanRows_library/real_time"),
      Goal::comparison("scanRows 10,000 rows end to end: Client / RapidJSON parse and walk",
                       "Call_scanRows_client/real_time", "Decode_rapidjsonParseAndWalk/10000"),
  };
  // The registered benchmarks run from here, after gServer and the configuration are ready, and
  // outside the try above. The runner's result becomes the exit status.
  return lts_bench::runBenchmarks(argc, argv, goals);
}
