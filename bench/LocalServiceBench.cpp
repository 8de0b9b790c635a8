// The local table service: rows per second for addRows batches of 100 and 1,000 rows
// through the library, and through the service's request handler alone, against
// inserting the same rows straight into SQLite with the service's table layout (the
// floor); the time of one filtered 1,000-row page; and the time of a normal request while
// hundreds of slow clients hold connections, against the same request to a service that
// has none.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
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

// A blocking loopback connection that sends request texts and reads answers whose
// length is given by Content-Length.
class PlainConnection {
 public:
  explicit PlainConnection(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (fd_ < 0 || connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      if (fd_ >= 0) close(fd_);
      throw std::runtime_error("cannot connect to the service");
    }
    int on = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  }
  ~PlainConnection() { close(fd_); }
  PlainConnection(const PlainConnection&) = delete;
  PlainConnection& operator=(const PlainConnection&) = delete;

  bool send(const std::string& text) {
    return ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
  }

  // The answer's body, or the empty text when the connection closed first.
  std::string readAnswer() {
    for (;;) {
      const size_t headEnd = pending_.find("\r\n\r\n");
      if (headEnd != std::string::npos) {
        const size_t length = pending_.find("Content-Length: ");
        const size_t size =
            length < headEnd ? std::strtoul(pending_.c_str() + length + 16, nullptr, 10) : 0;
        if (pending_.size() >= headEnd + 4 + size) {
          std::string body = pending_.substr(headEnd + 4, size);
          pending_.erase(0, headEnd + 4 + size);
          return body;
        }
      }
      char buffer[4096];
      const ssize_t got = recv(fd_, buffer, sizeof buffer, 0);
      if (got <= 0) return std::string();
      pending_.append(buffer, static_cast<size_t>(got));
    }
  }

 private:
  int fd_ = -1;
  std::string pending_;
};

// Two services alike; one has `count` slow clients: half send a request head a byte at a
// time (a byte to each every 100 ms, from a thread of their own), half have been answered
// once and idle.
class SlowClients {
 public:
  explicit SlowClients(size_t count) {
    kora::local::ServiceOptions options;
    // Deadlines beyond the benchmark's run, so that the slow clients stay.
    options.requestHeadTimeout = std::chrono::hours(1);
    options.idleTimeout = std::chrono::hours(1);
    loaded_ = std::make_unique<kora::local::LocalTableService>(options);
    quiet_ = std::make_unique<kora::local::LocalTableService>(options);
    std::string error;
    if (!loaded_->start(&error) || !quiet_->start(&error))
      throw std::runtime_error("a service did not start: " + error);
    for (size_t i = 0; i < count; ++i) {
      auto connection = std::make_unique<PlainConnection>(loaded_->port());
      if (i % 2 == 0) {
        connection->send("POST /thirdtable/table/bench/t/row/batch HTTP/1.1\r\nX-Slow: ");
      } else {
        connection->send(kRequest);
        connection->readAnswer();
      }
      slow_.push_back(std::move(connection));
    }
    trickler_ = std::thread([this] {
      while (!done_) {
        for (size_t i = 0; i < slow_.size() && !done_; i += 2) slow_[i]->send("a");
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    });
  }
  ~SlowClients() {
    done_ = true;
    trickler_.join();
  }

  int loadedPort() const { return loaded_->port(); }
  int quietPort() const { return quiet_->port(); }

  static constexpr const char* kRequest =
      "GET /thirdtable/namespace/bench/exist HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

 private:
  std::unique_ptr<kora::local::LocalTableService> loaded_;
  std::unique_ptr<kora::local::LocalTableService> quiet_;
  std::vector<std::unique_ptr<PlainConnection>> slow_;
  std::atomic<bool> done_{false};
  std::thread trickler_;
};

// As many slow clients as asked, or as this process's descriptors allow (each takes one
// here and one in the service).
size_t slowClientsThatFit(size_t wanted) {
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  const rlim_t needed = 2 * wanted + 256;
  if (limit.rlim_cur < needed) {
    limit.rlim_cur = std::min(needed, limit.rlim_max);
    setrlimit(RLIMIT_NOFILE, &limit);
    getrlimit(RLIMIT_NOFILE, &limit);
  }
  return std::min<size_t>(wanted, limit.rlim_cur > 256 ? (limit.rlim_cur - 256) / 2 : 0);
}

double percentile(std::vector<double> values, double fraction) {
  std::sort(values.begin(), values.end());
  return values[static_cast<size_t>(fraction * static_cast<double>(values.size() - 1))];
}

// One normal request (existNamespace on a kept connection) to the service with the slow
// clients, timed, and the same to the service without, interleaved; the iteration time is
// the first. Counters: the ratio of the two times per pair (median, 10th and 90th
// percentile), the medians of each, and the slowest answer under load.
void Request_whileSlowConnections(benchmark::State& state) {
  const size_t count = slowClientsThatFit(static_cast<size_t>(state.range(0)));
  std::unique_ptr<SlowClients> clients;
  try {
    clients = std::make_unique<SlowClients>(count);
  } catch (const std::exception& failure) {
    state.SkipWithError(failure.what());
    return;
  }
  PlainConnection loaded(clients->loadedPort());
  PlainConnection quiet(clients->quietPort());
  auto timed = [](PlainConnection& connection) {
    const auto start = std::chrono::steady_clock::now();
    if (!connection.send(SlowClients::kRequest) || connection.readAnswer().empty()) return -1.0;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  std::vector<double> ratios, loadedTimes, quietTimes;
  bool loadedFirst = true;
  for (auto _ : state) {
    double underLoad = 0, alone = 0;
    if (loadedFirst) {
      underLoad = timed(loaded);
      alone = timed(quiet);
    } else {
      alone = timed(quiet);
      underLoad = timed(loaded);
    }
    loadedFirst = !loadedFirst;
    if (underLoad < 0 || alone < 0) {
      state.SkipWithError("a request was not answered");
      return;
    }
    state.SetIterationTime(underLoad);
    loadedTimes.push_back(underLoad);
    quietTimes.push_back(alone);
    ratios.push_back(underLoad / alone);
  }
  state.counters["slow_connections"] = static_cast<double>(count);
  state.counters["ratio_median"] = percentile(ratios, 0.5);
  state.counters["ratio_p10"] = percentile(ratios, 0.1);
  state.counters["ratio_p90"] = percentile(ratios, 0.9);
  state.counters["loaded_us_median"] = percentile(loadedTimes, 0.5) * 1e6;
  state.counters["quiet_us_median"] = percentile(quietTimes, 0.5) * 1e6;
  state.counters["loaded_ms_max"] = percentile(loadedTimes, 1.0) * 1e3;
}

}  // namespace

BENCHMARK(Request_whileSlowConnections)
    ->Arg(100)
    ->Arg(1000)
    ->Unit(benchmark::kMicrosecond)
    ->UseManualTime();
BENCHMARK(AddRows_library)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(AddRows_serviceHandler)
    ->Arg(100)
    ->Arg(1000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(AddRows_sqlite)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Page_filtered_1000)->Unit(benchmark::kMillisecond)->UseRealTime();

// A counter of the slow-connection benchmark, at most `limit`.
lts_bench::Goal slowGoal(std::string title, std::string subject, std::string counter,
                         double limit) {
  lts_bench::Goal goal = lts_bench::Goal::counterAtLeast(std::move(title), std::move(subject),
                                                         std::move(counter), limit);
  goal.atMost = true;
  return goal;
}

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
                   "AddRows_serviceHandler/1000/real_time", "AddRows_sqlite/1000/real_time", 2),
       slowGoal("a request, 1,000 slow connections / none (median)",
                "Request_whileSlowConnections/1000/manual_time", "ratio_median", 2),
       slowGoal("a request, 1,000 slow connections: slowest answer, ms",
                "Request_whileSlowConnections/1000/manual_time", "loaded_ms_max", 1000)});
}
