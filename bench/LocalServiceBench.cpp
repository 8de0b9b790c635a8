// The local table service: rows per second for addRows batches of 100 and 1,000 rows
// through the library over HTTP to tablestore-local in a process of its own (its data in
// memory, and on disk), the same batches sent ready-made over HTTP, and through the
// service's request handler alone, against plain SQLite inserts of the records the service
// stores for the same rows (the floor, in memory and on disk); the time of one filtered
// 1,000-row page; and the time of a normal request while hundreds of slow clients hold
// connections, against the same request to a service that has none. Through the request
// handler: a page read in order deep in a partition of 100,000 rows against page 1 of a
// partition of 1,000; page 1 and a middle page just after a write to partitions of 1,000 to
// 1,000,000 rows; a getRow of 1,000 keys beside another owner's 10 MB row against the same
// beside small rows only; and the disk a database file takes for values of 1,000 bytes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
#include "support/BenchHandler.h"
#include "support/BenchRows.h"
#include "support/Codec.h"
#include "support/Goals.h"
#include "support/ServiceProcess.h"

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

// Ends the setup of a timed step: the small blocks that making its input freed are merged
// now, as the allocator does before it serves its next large block, rather than in the
// step, which is then charged with the setup's garbage.
void settleHeap() {
  void* large = std::malloc(4096);
  benchmark::DoNotOptimize(large);
  std::free(large);
}

// The services the library writes to: tablestore-local in processes of their own, one with
// its data in memory, one on a database file (made in main()).
std::unique_ptr<lts_bench::ServiceProcess> gServices[2];
// The service in this process, which the scan of the library reads.
std::string gInProcessUrl;
std::string gServiceDirectory;

// Points the library's calls at `baseUrl`.
void useService(const std::string& baseUrl) {
  kora::LumoConfigManager::Get()->SetConfigValue(L"tablestore",
                                                 std::wstring(baseUrl.begin(), baseUrl.end()));
}

// Batches of 100 or 1,000 rows through the library over HTTP to tablestore-local, its data in
// memory (0) or on disk (1).
void AddRows_library(benchmark::State& state) {
  const auto count = static_cast<size_t>(state.range(0));
  const lts_bench::ServiceProcess* service = gServices[state.range(1) != 0 ? 1 : 0].get();
  if (service == nullptr) {
    state.SkipWithError("tablestore-local did not start");
    return;
  }
  useService(service->baseUrl());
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
  std::unique_ptr<kora::local::RequestHandler> handler;
  try {
    handler = lts_bench::openRequestHandler({"writes"});
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
    return;
  }
  std::vector<lts_bench::BenchRow> rows;  // the last batch's, freed while the clock is stopped
  for (auto _ : state) {
    state.PauseTiming();
    rows = nextBatch(count);
    std::string body = lts_bench::libraryAddRowsBody(lts_bench::pointersTo(rows));
    settleHeap();
    state.ResumeTiming();
    if (handler->handle("POST", "/thirdtable/table/bench/writes/row/batch", std::move(body)).code !=
        kora::local::ServiceCode::kOk) {
      state.SkipWithError("the request handler refused the batch");
      return;
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * count));
}

// The floor: plain SQLite inserts of the very records the service stores. The rows to
// insert are made before the timed step: the batch is written by a request handler of its
// own (on a database file, outside the timed step), and the floor reads back what that
// handler stored, its keys, ETags and records, with plain SQL. Its database is a copy of
// that file taken before the first batch (the service's schema, namespace and table), in
// memory, or on a file of its own in write-ahead-log mode with the service's synchronous
// setting, as the subject's. The timed step is one transaction of one prepared insert per
// row; it runs no code of the library or the service and repeats none of their logic.
class PlainInserts {
 public:
  explicit PlainInserts(bool onDisk) {
    char directory[] = "/tmp/tablestore-bench-floor-XXXXXX";
    if (mkdtemp(directory) == nullptr) throw std::runtime_error("mkdtemp failed");
    directory_ = directory;
    path_ = directory_ + "/source.db";
    if (onDisk) floorPath_ = directory_ + "/floor.db";
    source_ = lts_bench::openRequestHandler({"writes"}, path_);
    if (sqlite3_open_v2(path_.c_str(), &reader_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK ||
        sqlite3_open_v2(onDisk ? floorPath_.c_str() : ":memory:", &db_,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK)
      throw std::runtime_error("sqlite3_open failed");
    sqlite3_backup* copy = sqlite3_backup_init(db_, "main", reader_, "main");
    if (copy == nullptr || sqlite3_backup_step(copy, -1) != SQLITE_DONE)
      throw std::runtime_error("the copy of the service's database failed");
    sqlite3_backup_finish(copy);
    if (onDisk &&
        (sqlite3_exec(db_, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr) != SQLITE_OK ||
         sqlite3_exec(db_, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr) != SQLITE_OK))
      throw std::runtime_error("the floor's database file could not be set up");
    prepare(reader_,
            "SELECT table_id, partition_key, row_key, etag, record FROM rows WHERE id > ?1"
            " ORDER BY id",
            &select_);
    prepare(db_,
            "INSERT INTO rows(table_id, partition_key, row_key, etag, record)"
            " VALUES(?1, ?2, ?3, ?4, ?5)",
            &insert_);
    prepare(db_, "BEGIN IMMEDIATE", &begin_);
    prepare(db_, "COMMIT", &commit_);
  }
  ~PlainInserts() {
    clearRows();
    for (sqlite3_stmt* statement : {select_, insert_, begin_, commit_}) sqlite3_finalize(statement);
    sqlite3_close(db_);
    sqlite3_close(reader_);
    source_.reset();
    for (const char* suffix : {"", "-wal", "-shm"}) {
      std::remove((path_ + suffix).c_str());
      if (!floorPath_.empty()) std::remove((floorPath_ + suffix).c_str());
    }
    rmdir(directory_.c_str());
  }

  // Outside the timed step: the batch stored by the source handler, read back.
  bool prepareBatch(std::string body) {
    clearRows();
    if (source_->handle("POST", "/thirdtable/table/bench/writes/row/batch", std::move(body)).code !=
        kora::local::ServiceCode::kOk)
      return false;
    sqlite3_bind_int64(select_, 1, lastId_);
    while (sqlite3_step(select_) == SQLITE_ROW) {
      StoredRow row;
      row.tableId = sqlite3_column_int64(select_, 0);
      for (int column = 1; column < 5; ++column) {
        const auto* bytes = static_cast<const char*>(sqlite3_column_blob(select_, column));
        row.texts[static_cast<size_t>(column - 1)].assign(
            bytes == nullptr ? "" : bytes,
            static_cast<size_t>(sqlite3_column_bytes(select_, column)));
      }
      rows_.push_back(std::move(row));
    }
    sqlite3_reset(select_);
    lastId_ += static_cast<sqlite3_int64>(rows_.size());
    return !rows_.empty();
  }

  // The timed step.
  bool insert() {
    if (!run(begin_)) return false;
    for (const StoredRow& row : rows_) {
      sqlite3_bind_int64(insert_, 1, row.tableId);
      for (int column = 0; column < 3; ++column) {
        const std::string& text = row.texts[static_cast<size_t>(column)];
        sqlite3_bind_text(insert_, column + 2, text.data(), static_cast<int>(text.size()),
                          SQLITE_STATIC);
      }
      sqlite3_bind_blob(insert_, 5, row.texts[3].data(), static_cast<int>(row.texts[3].size()),
                        SQLITE_STATIC);
      if (!run(insert_)) return false;
    }
    return run(commit_);
  }

 private:
  static void prepare(sqlite3* db, const char* sql, sqlite3_stmt** statement) {
    if (sqlite3_prepare_v2(db, sql, -1, statement, nullptr) != SQLITE_OK)
      throw std::runtime_error(sqlite3_errmsg(db));
  }
  static bool run(sqlite3_stmt* statement) {
    const int result = sqlite3_step(statement);
    sqlite3_reset(statement);
    return result == SQLITE_DONE;
  }
  void clearRows() { rows_.clear(); }

  // A row as the service stored it: its table, and its partition key, row key, ETag and
  // record.
  struct StoredRow {
    sqlite3_int64 tableId = 0;
    std::array<std::string, 4> texts;
  };

  std::string directory_;
  std::string path_;
  std::string floorPath_;  // empty: the floor's database is in memory
  std::unique_ptr<kora::local::RequestHandler> source_;
  sqlite3* reader_ = nullptr;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* select_ = nullptr;
  sqlite3_stmt* insert_ = nullptr;
  sqlite3_stmt* begin_ = nullptr;
  sqlite3_stmt* commit_ = nullptr;
  sqlite3_int64 lastId_ = 0;
  std::vector<StoredRow> rows_;
};

void AddRows_sqlite(benchmark::State& state) {
  const auto count = static_cast<size_t>(state.range(0));
  std::unique_ptr<PlainInserts> database;
  try {
    database.reset(new PlainInserts(state.range(1) != 0));
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<lts_bench::BenchRow> rows = nextBatch(count);
    const bool made =
        database->prepareBatch(lts_bench::libraryAddRowsBody(lts_bench::pointersTo(rows)));
    rows.clear();
    settleHeap();
    state.ResumeTiming();
    if (!made || !database->insert()) {
      state.SkipWithError("the insert failed");
      return;
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * count));
}

// One page of 1,000 rows out of a partition of 5,000, through the filter active == true
// (which two rows in three pass), decoded into application rows.
void Page_filtered_1000(benchmark::State& state) {
  useService(gInProcessUrl);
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

void mustAnswer(kora::local::RequestHandler& handler, const std::string& method,
                const std::string& target, std::string body) {
  const kora::local::Response response = handler.handle(method, target, std::move(body));
  if (response.code != kora::local::ServiceCode::kOk) {
    throw std::runtime_error("the request handler refused " + method + " " + target + ": " +
                             response.body.substr(0, 200));
  }
}

// `count` of the benchmark rows, from row `first` on, added to `table` in batches of 1,000.
void addBenchRows(kora::local::RequestHandler& handler, const std::string& table, size_t first,
                  size_t count) {
  for (size_t done = 0; done < count; done += 1000) {
    std::vector<lts_bench::BenchRow> rows;
    for (size_t i = done; i < std::min(count, done + 1000); ++i)
      rows.push_back(lts_bench::makeRow(first + i));
    mustAnswer(handler, "POST", "/thirdtable/table/bench/" + table + "/row/batch",
               lts_bench::libraryAddRowsBody(lts_bench::pointersTo(rows)));
  }
}

std::string scanBody(long long page, long long pageSize, bool filtered) {
  return std::string(
             "{\"filterConditionList\":{\"condition\":\"MUST_PASS_ALL\",\"fieldFilters\":[") +
         (filtered ? "{\"compareOp\":\"EQUAL\",\"field\":{\"name\":\"active\",\"type\":3,"
                     "\"value\":\"true\"}}"
                   : "") +
         "]},\"owner\":\"bench-owner\",\"page\":" + std::to_string(page) +
         ",\"pageSize\":" + std::to_string(pageSize) + ",\"partition\":\"bench\"}";
}

// Tables of 1,000 and of 100,000 benchmark rows, made once for the scan benchmarks.
kora::local::RequestHandler& scanHandler() {
  static std::unique_ptr<kora::local::RequestHandler> handler = [] {
    std::unique_ptr<kora::local::RequestHandler> made =
        lts_bench::openRequestHandler({"small", "large"});
    addBenchRows(*made, "small", 0, 1000);
    addBenchRows(*made, "large", 0, 100000);
    return made;
  }();
  return *handler;
}

constexpr long long kScanPageSize = 100;

// Page 1 of the table of 1,000 rows, asked again and again, as a reader starting on the
// partition does (its total is remembered after the first).
void Scan_page1_of_1k(benchmark::State& state) {
  const bool filtered = state.range(0) != 0;
  kora::local::RequestHandler& handler = scanHandler();
  for (auto _ : state) {
    mustAnswer(handler, "POST", "/thirdtable/table/bench/small/data",
               scanBody(1, kScanPageSize, filtered));
  }
}

// The pages of the table of 100,000 rows, read in order, one page per iteration, from
// page 2 to the last and around again: the deep pages a reader of the whole partition asks
// for. The cost of the partition's first page, which counts the total, is in the first
// iteration only.
void Scan_pagesInOrder_of_100k(benchmark::State& state) {
  const bool filtered = state.range(0) != 0;
  const long long pages = (filtered ? 66667 : 100000) / kScanPageSize;
  kora::local::RequestHandler& handler = scanHandler();
  static long long page[2] = {1, 1};
  for (auto _ : state) {
    long long& next = page[filtered ? 1 : 0];
    next = next >= pages ? 2 : next + 1;
    mustAnswer(handler, "POST", "/thirdtable/table/bench/large/data",
               scanBody(next, kScanPageSize, filtered));
  }
}

// Partitions of 1,000, 100,000 and 1,000,000 benchmark rows, each in a table of its own,
// made on first use for the scans after a write.
kora::local::RequestHandler& afterWriteHandler(size_t rows) {
  static std::unique_ptr<kora::local::RequestHandler> handler =
      lts_bench::openRequestHandler({"rows1000", "rows100000", "rows1000000"});
  static bool made[3] = {false, false, false};
  const size_t index = rows == 1000 ? 0 : rows == 100000 ? 1 : 2;
  if (!made[index]) {
    addBenchRows(*handler, "rows" + std::to_string(rows), 0, rows);
    made[index] = true;
  }
  return *handler;
}

// A page just after a write to its partition: page 1, or the middle page (which the reader
// read before the write), of a partition of 1,000, 100,000 or 1,000,000 rows. The write,
// outside the timed step, adds a row near the start of the partition, or removes the one the
// write before added, so that every page after it moves by one row and the partition keeps
// its size.
void Scan_afterAWrite(benchmark::State& state) {
  const auto partitionRows = static_cast<size_t>(state.range(0));
  const bool middle = state.range(1) != 0;
  kora::local::RequestHandler* handler = nullptr;
  try {
    handler = &afterWriteHandler(partitionRows);
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
    return;
  }
  const std::string table = "/thirdtable/table/bench/rows" + std::to_string(partitionRows);
  const long long page = middle ? static_cast<long long>(partitionRows) / 2 / kScanPageSize + 1 : 1;
  const std::string scan = scanBody(page, kScanPageSize, false);
  std::vector<lts_bench::BenchRow> added{lts_bench::makeRow(0)};
  added[0].setRowKey(L"r0000000a");  // after the first row, before the second
  const std::string add = lts_bench::libraryAddRowsBody(lts_bench::pointersTo(added));
  const std::string remove =
      "{\"owner\":\"bench-owner\",\"partition\":\"bench\",\"rowKeys\":[\"r0000000a\"]}";
  bool present = false;
  try {
    mustAnswer(*handler, "POST", table + "/data", scan);  // the reader was here before
    for (auto _ : state) {
      state.PauseTiming();
      if (present) {
        mustAnswer(*handler, "DELETE", table + "/row", remove);
      } else {
        mustAnswer(*handler, "POST", table + "/row/batch", add);
      }
      present = !present;
      state.ResumeTiming();
      mustAnswer(*handler, "POST", table + "/data", scan);
    }
    if (present) mustAnswer(*handler, "DELETE", table + "/row", remove);
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
  }
}

// A getRow of 1,000 keys of one owner, in a database where another owner has only small
// rows (0) or also one row of 10 MB (1).
void GetRow_1000keys(benchmark::State& state) {
  const bool besideLarge = state.range(0) != 0;
  static std::unique_ptr<kora::local::RequestHandler> handlers[2];
  std::unique_ptr<kora::local::RequestHandler>& handler = handlers[besideLarge ? 1 : 0];
  if (!handler) {
    handler = lts_bench::openRequestHandler({"theirs", "mine"});
    addBenchRows(*handler, "theirs", 0, 1000);
    addBenchRows(*handler, "mine", 0, 1000);
    if (besideLarge) {
      mustAnswer(*handler, "POST", "/thirdtable/table/bench/theirs/row/batch",
                 "{\"owner\":\"bench-owner\",\"rows\":[{\"etag\":\"\",\"fields\":[{\"name\":"
                 "\"v\",\"type\":0,\"value\":\"" +
                     std::string(10 << 20, 'x') +
                     "\"}],\"partition\":\"bench\",\"rowKey\":\"r0000500x\"}],"
                     "\"schemaVersion\":1}");
    }
  }
  std::string body = "{\"owner\":\"bench-owner\",\"partition\":\"bench\",\"rowKeys\":[";
  for (size_t i = 0; i < 1000; ++i) {
    char key[16];
    std::snprintf(key, sizeof key, "%s\"r%07zu\"", i == 0 ? "" : ",", i);
    body += key;
  }
  body += "]}";
  for (auto _ : state) mustAnswer(*handler, "POST", "/thirdtable/table/bench/mine/rowkeys", body);
}

// The disk a database file takes for 10,000 rows of one 1,000-byte value each, added in
// batches of 1,000, against the bytes of the values: counter disk_per_value_byte.
void DiskUse_1000ByteValues(benchmark::State& state) {
  constexpr size_t kRows = 10000;
  constexpr size_t kValueBytes = 1000;
  double ratio = 0;
  for (auto _ : state) {
    char pattern[] = "/tmp/tablestore-bench-disk-XXXXXX";
    const int fd = mkstemp(pattern);
    if (fd < 0) {
      state.SkipWithError("no temporary file");
      return;
    }
    close(fd);
    const std::string path = pattern;
    std::remove(path.c_str());
    {
      std::unique_ptr<kora::local::RequestHandler> handler =
          lts_bench::openRequestHandler({"disk"}, path);
      const std::string value(kValueBytes, 'v');
      for (size_t batch = 0; batch < kRows / 1000; ++batch) {
        std::string body = "{\"owner\":\"bench-owner\",\"schemaVersion\":1,\"rows\":[";
        for (size_t i = 0; i < 1000; ++i) {
          char key[16];
          std::snprintf(key, sizeof key, "r%07zu", batch * 1000 + i);
          body += std::string(i == 0 ? "" : ",") +
                  "{\"etag\":\"\",\"partition\":\"p\",\"rowKey\":\"" + key +
                  "\",\"fields\":[{\"name\":\"v\",\"type\":0,\"value\":\"" + value + "\"}]}";
        }
        body += "]}";
        mustAnswer(*handler, "POST", "/thirdtable/table/bench/disk/row/batch", std::move(body));
      }
    }  // closed: the WAL is checkpointed into the file and removed
    struct stat info;
    double bytes = 0;
    for (const char* suffix : {"", "-wal"}) {
      if (stat((path + suffix).c_str(), &info) == 0) bytes += static_cast<double>(info.st_size);
      std::remove((path + suffix).c_str());
    }
    std::remove((path + "-shm").c_str());
    ratio = bytes / static_cast<double>(kRows * kValueBytes);
  }
  state.counters["disk_per_value_byte"] = ratio;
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

// The service's share over HTTP: the same batches, encoded by the library beforehand, sent
// as one request on a kept connection to tablestore-local (in memory, 0, or on disk, 1),
// and its answer read: the library's encoding and transport left out.
void AddRows_http(benchmark::State& state) {
  const auto count = static_cast<size_t>(state.range(0));
  const lts_bench::ServiceProcess* service = gServices[state.range(1) != 0 ? 1 : 0].get();
  if (service == nullptr) {
    state.SkipWithError("tablestore-local did not start");
    return;
  }
  std::unique_ptr<PlainConnection> connection;
  try {
    connection = std::make_unique<PlainConnection>(service->port());
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
    return;
  }
  std::string request;
  for (auto _ : state) {
    state.PauseTiming();
    {
      std::vector<lts_bench::BenchRow> rows = nextBatch(count);
      const std::string body = lts_bench::libraryAddRowsBody(lts_bench::pointersTo(rows));
      request =
          "POST /thirdtable/table/bench/writes/row/batch HTTP/1.1\r\nHost: 127.0.0.1\r\n"
          "Content-Type: application/json\r\nContent-Length: " +
          std::to_string(body.size()) + "\r\n\r\n" + body;
    }
    settleHeap();
    state.ResumeTiming();
    if (!connection->send(request) ||
        connection->readAnswer().find("\"code\":10000,") == std::string::npos) {
      state.SkipWithError("the service refused the batch");
      return;
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * count));
  state.counters["request_bytes"] = static_cast<double>(request.size());
}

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
BENCHMARK(AddRows_library)
    ->ArgsProduct({{100, 1000}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(AddRows_http)
    ->ArgsProduct({{100, 1000}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(AddRows_serviceHandler)
    ->Args({100, 0})
    ->Args({1000, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(AddRows_sqlite)
    ->ArgsProduct({{100, 1000}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(Page_filtered_1000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Scan_page1_of_1k)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(Scan_pagesInOrder_of_100k)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(Scan_afterAWrite)
    ->ArgsProduct({{1000, 100000, 1000000}, {0, 1}})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK(GetRow_1000keys)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(DiskUse_1000ByteValues)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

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
    config->SetConfigValue(L"tablestore.owner", lts_bench::kOwner);
    kora::ErrorCode failure;
    char directory[] = "/tmp/tablestore-bench-service-XXXXXX";
    if (mkdtemp(directory) == nullptr) throw std::runtime_error("mkdtemp failed");
    gServiceDirectory = directory;
    gServices[0] = std::make_unique<lts_bench::ServiceProcess>("");
    gServices[1] = std::make_unique<lts_bench::ServiceProcess>(gServiceDirectory + "/bench.db");
    for (const auto& process : gServices) {
      useService(process->baseUrl());
      if (!ts::createNamespace(kNamespace, failure) ||
          !ts::createTable(kNamespace, kWriteTable, failure)) {
        throw std::runtime_error("tablestore-local's tables could not be made: " +
                                 kora::utils::toUtf8(failure.GetErrorMessage()));
      }
    }
    gInProcessUrl = "http://127.0.0.1:" + std::to_string(service.port());
    useService(gInProcessUrl);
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
  Goal diskGoal;
  diskGoal.title = "disk per byte of 1,000-byte values";
  diskGoal.subject = "DiskUse_1000ByteValues/iterations:1/real_time";
  diskGoal.counter = "disk_per_value_byte";
  diskGoal.limit = 1.5;
  const int result = lts_bench::runBenchmarks(
      argc, argv,
      {Goal::ratio("addRows, batches of 100, in memory: library over HTTP / SQLite",
                   "AddRows_library/100/0/real_time", "AddRows_sqlite/100/0/real_time", 2),
       Goal::ratio("addRows, batches of 1,000, in memory: library over HTTP / SQLite",
                   "AddRows_library/1000/0/real_time", "AddRows_sqlite/1000/0/real_time", 2),
       Goal::ratio("addRows, batches of 100, on disk: library over HTTP / SQLite",
                   "AddRows_library/100/1/real_time", "AddRows_sqlite/100/1/real_time", 2),
       Goal::ratio("addRows, batches of 1,000, on disk: library over HTTP / SQLite",
                   "AddRows_library/1000/1/real_time", "AddRows_sqlite/1000/1/real_time", 2),
       Goal::ratio("addRows, batches of 1,000, in memory: service over HTTP / SQLite",
                   "AddRows_http/1000/0/real_time", "AddRows_sqlite/1000/0/real_time", 2),
       Goal::ratio("addRows, batches of 1,000, on disk: service over HTTP / SQLite",
                   "AddRows_http/1000/1/real_time", "AddRows_sqlite/1000/1/real_time", 2),
       Goal::differenceOf("addRows, batches of 1,000, in memory: service over HTTP - SQLite, us",
                          "AddRows_http/1000/0/real_time", "AddRows_sqlite/1000/0/real_time"),
       Goal::differenceOf("addRows, batches of 1,000, in memory: library over HTTP - SQLite, us",
                          "AddRows_library/1000/0/real_time", "AddRows_sqlite/1000/0/real_time"),
       Goal::ratio("addRows, batches of 100: service's handler / SQLite",
                   "AddRows_serviceHandler/100/0/real_time", "AddRows_sqlite/100/0/real_time", 2),
       Goal::ratio("addRows, batches of 1,000: service's handler / SQLite",
                   "AddRows_serviceHandler/1000/0/real_time", "AddRows_sqlite/1000/0/real_time",
                   1.5),
       Goal::ratio("after a write: page 1 of 1M rows / page 1 of 1k rows",
                   "Scan_afterAWrite/1000000/0/real_time", "Scan_afterAWrite/1000/0/real_time", 2),
       Goal::comparison("after a write: middle page of 1M rows / page 1 of 1k rows",
                        "Scan_afterAWrite/1000000/1/real_time",
                        "Scan_afterAWrite/1000/0/real_time"),
       Goal::ratio("page in order of 100k rows / page 1 of 1k rows",
                   "Scan_pagesInOrder_of_100k/0/real_time", "Scan_page1_of_1k/0/real_time", 1.5),
       Goal::ratio("filtered: page in order of 100k / page 1 of 1k",
                   "Scan_pagesInOrder_of_100k/1/real_time", "Scan_page1_of_1k/1/real_time", 1.5),
       Goal::ratio("getRow of 1,000 keys: beside a 10 MB row / beside small",
                   "GetRow_1000keys/1/real_time", "GetRow_1000keys/0/real_time", 1.2),
       diskGoal,
       slowGoal("a request, 1,000 slow connections / none (median)",
                "Request_whileSlowConnections/1000/manual_time", "ratio_median", 2),
       slowGoal("a request, 1,000 slow connections: slowest answer, ms",
                "Request_whileSlowConnections/1000/manual_time", "loaded_ms_max", 1000)});
  for (auto& process : gServices) process.reset();
  for (const char* suffix : {"", "-wal", "-shm"})
    std::remove((gServiceDirectory + "/bench.db" + suffix).c_str());
  rmdir(gServiceDirectory.c_str());
  return result;
}
