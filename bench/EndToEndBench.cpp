// What an application waits for against the local table service (in this process, on an
// in-memory database): one addRows of 10,000 rows, and a scan of 10,000 rows read as a
// user reads them, page by page (ten pages of 1,000, the service's largest page).
//
// Beside each, the same requests made directly with a reused cpprestsdk http_client, the
// body built and the answers read with cpprestsdk into the same rows (what an
// application would otherwise write; shown beside the library, not a floor: it is
// slower), and the service's request handler alone given the same requests (what the
// service itself takes, without HTTP and without a client).
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <cpprest/http_client.h>

#include "kora/ConfigManager.h"
#include "kora/LumoTableStore.h"
#include "kora/Platform.h"
#include "kora/StringUtils.h"
#include "kora/local/LocalTableService.h"
#include "kora/local/RequestHandler.h"
#include "support/BenchHandler.h"
#include "support/BenchRows.h"
#include "support/Codec.h"
#include "support/Goals.h"

namespace {

namespace ts = kora::HttpClient::TableStore;
using web::json::value;

constexpr int kRows = 10000;
constexpr int kPageSize = 1000;
constexpr int kPages = kRows / kPageSize;
const wchar_t* const kNamespace = L"bench";
// The table every scan reads, filled once with rows 0 to kRows-1.
const wchar_t* const kScanTable = L"scan";

kora::local::LocalTableService* gService = nullptr;
std::string gBaseUrl;
std::vector<lts_bench::BenchRow>* gRows = nullptr;

web::http::client::http_client& directClient() {
  static auto* const client = new web::http::client::http_client(gBaseUrl);
  return *client;
}

std::string tableName(int64_t number) { return "add" + std::to_string(number); }

// A new, empty table for one iteration's batch; the table of the iteration before is
// deleted, so that the database stays the size of one batch.
class FreshTables {
 public:
  std::wstring next() {
    kora::ErrorCode error;
    if (number_ > 0) ts::deleteTable(kNamespace, current(), error);
    ++number_;
    if (!ts::createTable(kNamespace, current(), error)) {
      throw std::runtime_error("a table for the batch could not be made");
    }
    return current();
  }
  ~FreshTables() {
    kora::ErrorCode error;
    if (number_ > 0) ts::deleteTable(kNamespace, current(), error);
  }

 private:
  std::wstring current() const { return kora::utils::fromUtf8(tableName(number_)); }
  int64_t number_ = 0;
};

void EndToEnd_addRows_library(benchmark::State& state) {
  std::vector<lts_bench::BenchRow> rows = *gRows;
  const std::vector<kora::ITableRow*> pointers = lts_bench::pointersTo(rows);
  FreshTables tables;
  for (auto _ : state) {
    state.PauseTiming();
    const std::wstring table = tables.next();
    state.ResumeTiming();
    if (!ts::addRows(kNamespace, table, pointers, lts_bench::kSchemaVersion)) {
      state.SkipWithError("addRows failed");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

bool directSucceeded(web::http::http_response& response) {
  const value answer = response.extract_json(false).get();
  return response.status_code() == 200 && answer.has_integer_field("code") &&
         answer.at("code").as_integer() == 10000;
}

void EndToEnd_addRows_direct(benchmark::State& state) {
  FreshTables tables;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string table = kora::utils::toUtf8(tables.next());
    state.ResumeTiming();
    web::http::http_request request(web::http::methods::POST);
    request.set_request_uri("/thirdtable/table/bench/" + table + "/row/batch");
    request.set_body(lts_bench::directAddRowsBody(*gRows), "application/json");
    web::http::http_response response = directClient().request(request).get();
    if (!directSucceeded(response)) {
      state.SkipWithError("the direct addRows failed");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

bool handled(kora::local::RequestHandler& handler, const std::string& method,
             const std::string& target, std::string body) {
  return handler.handle(method, target, std::move(body)).code == kora::local::ServiceCode::kOk;
}

void EndToEnd_addRows_handler(benchmark::State& state) {
  std::unique_ptr<kora::local::RequestHandler> handler = lts_bench::openRequestHandler({});
  std::vector<lts_bench::BenchRow> rows = *gRows;
  const std::string body = lts_bench::libraryAddRowsBody(lts_bench::pointersTo(rows));
  int64_t number = 0;
  for (auto _ : state) {
    state.PauseTiming();
    if (number > 0) {
      handled(*handler, "DELETE",
              "/thirdtable/table/bench/" + tableName(number) + "?owner=bench-owner", "");
    }
    ++number;
    const std::string table = "/thirdtable/table/bench/" + tableName(number);
    handled(*handler, "POST", table + "?owner=bench-owner", "");
    std::string copy = body;
    state.ResumeTiming();
    if (!handled(*handler, "POST", table + "/row/batch", std::move(copy))) {
      state.SkipWithError("the request handler refused the batch");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

// The body scanRows sends for page `page` of the partition.
std::string scanBody(int page) {
  return R"({"filterConditionList":{"condition":"MUST_PASS_ALL","fieldFilters":[]},)"
         R"("owner":"bench-owner","page":)" +
         std::to_string(page) + R"(,"pageSize":)" + std::to_string(kPageSize) +
         R"(,"partition":"bench"})";
}

void EndToEnd_scan_library(benchmark::State& state) {
  const ts::RowFactory factory = [] { return std::make_shared<lts_bench::BenchRow>(); };
  for (auto _ : state) {
    size_t read = 0;
    for (int page = 1; page <= kPages; ++page) {
      kora::RowScanFilter filter;
      filter.setPartitionKey(L"bench");
      filter.setPageSize(kPageSize);
      filter.setPageNumber(page);
      read += ts::scanRows(kNamespace, kScanTable, &filter, factory).size();
    }
    if (read != static_cast<size_t>(kRows)) {
      state.SkipWithError("the scan lost rows");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

void EndToEnd_scan_direct(benchmark::State& state) {
  for (auto _ : state) {
    size_t read = 0;
    for (int page = 1; page <= kPages; ++page) {
      web::http::http_request request(web::http::methods::POST);
      request.set_request_uri("/thirdtable/table/bench/scan/data");
      request.set_body(scanBody(page), "application/json");
      web::http::http_response response = directClient().request(request).get();
      const value answer = response.extract_json(false).get();
      if (response.status_code() != 200) break;
      read += lts_bench::directRowsFromValue(answer).size();
    }
    if (read != static_cast<size_t>(kRows)) {
      state.SkipWithError("the direct scan lost rows");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

void EndToEnd_scan_handler(benchmark::State& state) {
  std::unique_ptr<kora::local::RequestHandler> handler = lts_bench::openRequestHandler({});
  std::vector<lts_bench::BenchRow> rows = *gRows;
  if (!handled(*handler, "POST", "/thirdtable/table/bench/scan?owner=bench-owner", "") ||
      !handled(*handler, "POST", "/thirdtable/table/bench/scan/row/batch",
               lts_bench::libraryAddRowsBody(lts_bench::pointersTo(rows)))) {
    state.SkipWithError("the request handler could not be filled");
    return;
  }
  for (auto _ : state) {
    for (int page = 1; page <= kPages; ++page) {
      if (!handled(*handler, "POST", "/thirdtable/table/bench/scan/data", scanBody(page))) {
        state.SkipWithError("the request handler refused a page");
        return;
      }
    }
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

}  // namespace

BENCHMARK(EndToEnd_addRows_library)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(EndToEnd_addRows_direct)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(EndToEnd_addRows_handler)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(EndToEnd_scan_library)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(EndToEnd_scan_direct)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(EndToEnd_scan_handler)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
  try {
    // Never destroyed: the transport's kept connections stay open until the process ends.
    gService = new kora::local::LocalTableService(kora::local::ServiceOptions{});
    std::string startError;
    if (!gService->start(&startError)) {
      throw std::runtime_error("the local table service did not start: " + startError);
    }
    gBaseUrl = "http://127.0.0.1:" + std::to_string(gService->port());
    kora::LumoConfigManager* config = kora::LumoConfigManager::Get();
    config->SetConfigValue(L"tablestore", kora::utils::fromUtf8(gBaseUrl));
    config->SetConfigValue(L"tablestore.owner", lts_bench::kOwner);
    gRows = new std::vector<lts_bench::BenchRow>(lts_bench::makeRows(kRows));
    std::vector<lts_bench::BenchRow> rows = *gRows;
    // The library's first call sets the transport up before the direct client exists.
    kora::ErrorCode error;
    if (!ts::createNamespace(kNamespace, error) ||
        !ts::createTable(kNamespace, kScanTable, error) ||
        !ts::addRows(kNamespace, kScanTable, lts_bench::pointersTo(rows), lts_bench::kSchemaVersion,
                     error)) {
      throw std::runtime_error("the local table service could not be filled: " +
                               kora::utils::toUtf8(error.GetErrorMessage()));
    }
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "bench_e2e: %s\n", failure.what());
    return 1;
  }
  using lts_bench::Goal;
  return lts_bench::runBenchmarks(
      argc, argv,
      // A cpprestsdk http_client is what an application would otherwise write: shown
      // beside the library, not a floor.
      {Goal::comparison("addRows of 10,000 rows, local service: library / cpprestsdk client",
                        "EndToEnd_addRows_library/real_time", "EndToEnd_addRows_direct/real_time"),
       Goal::comparison("scan of 10,000 rows in pages of 1,000: library / cpprestsdk client",
                        "EndToEnd_scan_library/real_time", "EndToEnd_scan_direct/real_time")});
}
