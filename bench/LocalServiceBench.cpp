// The local table service: rows per second for addRows batches of 100 and 1,000 rows
// through the library, and through the service's request handler alone, against
// inserting the same rows straight into SQLite with the service's table layout (the
// floor), and the time of one filtered 1,000-row page.
#include <sqlite3.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "kora/LumoTableStore.h"
#include "kora/Platform.h"
#include "kora/local/LocalTableService.h"
#include "kora/local/RequestHandler.h"
#include "support/BenchRows.h"
#include "support/Codec.h"
#include "support/Goals.h"

namespace {

namespace ts = kora::HttpClient::TableStore;

const wchar_t* const kNamespace = L"bench";
const wchar_t* const kWriteTable = L"writes";
const wchar_t* const kScanTable = L"scans";
constexpr size_t kScanRows = 5000;

// Rows of the write benchmarks are never written twice: each batch takes the next keys.
size_t gNextRow = 0;

std::vector<lts_bench::BenchRow> nextBatch(size_t count) {
  std::vector<lts_bench::BenchRow> rows;
  rows.reserve(count);
  for (size_t i = 0; i < count; ++i) rows.push_back(lts_bench::makeRow(gNextRow++));
  return rows;
}

void AddRows_library(benchmark::State& state) {
  const auto count = static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<lts_bench::BenchRow> rows = nextBatch(count);
    const std::vector<kora::ITableRow*> pointers = lts_bench::pointersTo(rows);
    state.ResumeTiming();
    kora::ErrorCode error;
    if (!ts::addRows(kNamespace, kWriteTable, pointers, lts_bench::kSchemaVersion, error)) {
      state.SkipWithError("addRows failed");
      return;
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * count));
}

// The service's own share: the same batches, encoded by the library beforehand, handed
// straight to the service's request handler, without client, transport or HTTP.
void AddRows_serviceHandler(benchmark::State& state) {
  const auto count = static_cast<size_t>(state.range(0));
  std::string error;
  std::unique_ptr<kora::local::RequestHandler> handler =
      kora::local::RequestHandler::Open(kora::local::StorageOptions{}, &error);
  if (!handler ||
      handler->handle("POST", "/thirdtable/namespace/bench?owner=bench-owner", "").code !=
          kora::local::ServiceCode::kOk ||
      handler->handle("POST", "/thirdtable/table/bench/writes?owner=bench-owner", "").code !=
          kora::local::ServiceCode::kOk) {
    state.SkipWithError(("the request handler could not be set up: " + error).c_str());
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<lts_bench::BenchRow> rows = nextBatch(count);
    std::string body = lts_bench::libraryAddRowsBody(lts_bench::pointersTo(rows));
    state.ResumeTiming();
    if (handler->handle("POST", "/thirdtable/table/bench/writes/row/batch", std::move(body)).code !=
        kora::local::ServiceCode::kOk) {
      state.SkipWithError("the request handler refused the batch");
      return;
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * count));
}

// The floor: the service's rows table in an in-memory database, one transaction per
// batch, one prepared statement, each row's columns as one record.
class DirectSqlite {
 public:
  DirectSqlite() {
    if (sqlite3_open(":memory:", &db_) != SQLITE_OK)
      throw std::runtime_error("sqlite3_open failed");
    exec(
        "CREATE TABLE rows(table_id INTEGER NOT NULL, partition_key TEXT NOT NULL, row_key TEXT NOT NULL,"
        " etag TEXT NOT NULL, record BLOB NOT NULL, PRIMARY KEY(table_id, partition_key, row_key))"
        " WITHOUT ROWID");
    if (sqlite3_prepare_v2(db_, "INSERT INTO rows VALUES(1, ?1, ?2, ?3, ?4)", -1, &insert_,
                           nullptr) != SQLITE_OK) {
      throw std::runtime_error(sqlite3_errmsg(db_));
    }
  }
  ~DirectSqlite() {
    sqlite3_finalize(insert_);
    sqlite3_close(db_);
  }

  bool insert(const std::vector<lts_bench::BenchRow>& rows) {
    exec("BEGIN IMMEDIATE");
    std::string record;
    for (const lts_bench::BenchRow& row : rows) {
      const std::string partition = kora::utils::toUtf8(row.getPartitionKey());
      const std::string rowKey = kora::utils::toUtf8(row.getRowKey());
      encode(row, record);
      sqlite3_bind_text(insert_, 1, partition.data(), static_cast<int>(partition.size()),
                        SQLITE_STATIC);
      sqlite3_bind_text(insert_, 2, rowKey.data(), static_cast<int>(rowKey.size()), SQLITE_STATIC);
      sqlite3_bind_text(insert_, 3, "e", 1, SQLITE_STATIC);
      sqlite3_bind_blob(insert_, 4, record.data(), static_cast<int>(record.size()), SQLITE_STATIC);
      const int result = sqlite3_step(insert_);
      sqlite3_reset(insert_);
      if (result != SQLITE_DONE) {
        exec("ROLLBACK");
        return false;
      }
    }
    exec("COMMIT");
    return true;
  }

 private:
  void exec(const char* sql) {
    if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
      throw std::runtime_error(sqlite3_errmsg(db_));
  }

  // Name, type and value text of every column, each text behind its length.
  static void encode(const lts_bench::BenchRow& row, std::string& record) {
    record.clear();
    auto put = [&record](const char* name, char type, const std::string& text) {
      record += name;
      record += '\0';
      record += type;
      record += static_cast<char>(text.size());
      record += text;
    };
    put("name", 0, kora::utils::toUtf8(row.name));
    put("city", 0, kora::utils::toUtf8(row.city));
    put("email", 0, kora::utils::toUtf8(row.email));
    put("note", 0, kora::utils::toUtf8(row.note));
    put("age", 1, std::to_string(row.age));
    put("visits", 1, std::to_string(row.visits));
    put("balance", 1, std::to_string(row.balance));
    put("score", 2, std::to_string(row.score));
    put("ratio", 2, std::to_string(row.ratio));
    put("active", 3, row.active ? "true" : "false");
  }

  sqlite3* db_ = nullptr;
  sqlite3_stmt* insert_ = nullptr;
};

void AddRows_sqlite(benchmark::State& state) {
  const auto count = static_cast<size_t>(state.range(0));
  DirectSqlite database;
  for (auto _ : state) {
    state.PauseTiming();
    const std::vector<lts_bench::BenchRow> rows = nextBatch(count);
    state.ResumeTiming();
    if (!database.insert(rows)) {
      state.SkipWithError("the insert failed");
      return;
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * count));
}

// One page of 1,000 rows out of a partition of 5,000, through the filter active == true
// (which two rows in three pass), decoded into application rows.
void Page_filtered_1000(benchmark::State& state) {
  kora::RowScanFilter filter;
  filter.setPartitionKey(L"bench");
  filter.setPageNumber(1);
  filter.setPageSize(1000);
  filter.ColumnFilters().push_back(kora::IColumnFilter::create(
      kora::ITableColumn::create(L"active", kora::TableValueType::Bool, L"true"), kora::EQUAL));
  const ts::RowFactory factory = [] { return std::make_shared<lts_bench::BenchRow>(); };
  for (auto _ : state) {
    kora::ErrorCode error;
    if (ts::scanRows(kNamespace, kScanTable, &filter, factory, error).size() != 1000) {
      state.SkipWithError("the page did not hold 1,000 rows");
      return;
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * 1000));
}

}  // namespace

BENCHMARK(AddRows_library)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(AddRows_serviceHandler)
    ->Arg(100)
    ->Arg(1000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(AddRows_sqlite)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Page_filtered_1000)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
  kora::local::LocalTableService service{kora::local::ServiceOptions{}};
  try {
    std::string error;
    if (!service.start(&error))
      throw std::runtime_error("the local table service did not start: " + error);
    kora::LumoConfigManager* config = kora::LumoConfigManager::Get();
    config->SetConfigValue(L"tablestore", L"http://127.0.0.1:" + std::to_wstring(service.port()));
    config->SetConfigValue(L"tablestore.owner", lts_bench::kOwner);
    kora::ErrorCode failure;
    if (!ts::createNamespace(kNamespace, failure) ||
        !ts::createTable(kNamespace, kWriteTable, failure) ||
        !ts::createTable(kNamespace, kScanTable, failure)) {
      throw std::runtime_error("the tables could not be made: " +
                               kora::utils::toUtf8(failure.GetErrorMessage()));
    }
    std::vector<lts_bench::BenchRow> rows = lts_bench::makeRows(kScanRows);
    if (!ts::addRows(kNamespace, kScanTable, lts_bench::pointersTo(rows), lts_bench::kSchemaVersion,
                     failure)) {
      throw std::runtime_error("the scanned rows could not be added: " +
                               kora::utils::toUtf8(failure.GetErrorMessage()));
    }
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "bench_local: %s\n", failure.what());
    return 1;
  }
  using lts_bench::Goal;
  return lts_bench::runBenchmarks(
      argc, argv,
      {Goal::ratio("addRows, batches of 100: library and service / SQLite",
                   "AddRows_library/100/real_time", "AddRows_sqlite/100/real_time", 2),
       Goal::ratio("addRows, batches of 1,000: library and service / SQLite",
                   "AddRows_library/1000/real_time", "AddRows_sqlite/1000/real_time", 2),
       Goal::ratio("addRows, batches of 100: service's handler / SQLite",
                   "AddRows_serviceHandler/100/real_time", "AddRows_sqlite/100/real_time", 2),
       Goal::ratio("addRows, batches of 1,000: service's handler / SQLite",
                   "AddRows_serviceHandler/1000/real_time", "AddRows_sqlite/1000/real_time", 2)});
}
