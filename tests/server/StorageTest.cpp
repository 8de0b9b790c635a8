// Tests of the service's storage on SQLite files, through the request handler: files of
// the earlier layouts migrated on open with every row kept (and counted), large rows
// beside small ones, the reading connections held to their number and closed when idle,
// and scans that follow every kind of write, a reopening, and writes made beside them.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "RowRecord.h"
#include "ServiceTestSupport.h"
#include "kora/local/RequestHandler.h"

namespace kora {
namespace local {
namespace {

using namespace servertest;  // NOLINT: the request builders

constexpr int kOk = 10000;

// A database file in the temporary directory, removed with its WAL files.
class TemporaryDatabase {
 public:
  TemporaryDatabase() {
    char pattern[] = "/tmp/tablestore-storage-test-XXXXXX";
    const int fd = mkstemp(pattern);
    close(fd);
    path_ = pattern;
    std::remove(path_.c_str());
  }
  ~TemporaryDatabase() {
    for (const char* suffix : {"", "-wal", "-shm"}) std::remove((path_ + suffix).c_str());
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

std::unique_ptr<RequestHandler> OpenHandler(
    const std::string& path, std::string* error, int maxReaders = 8,
    std::chrono::milliseconds idle = std::chrono::seconds(10)) {
  StorageOptions options;
  options.databasePath = path;
  options.maxReaders = maxReaders;
  options.readerIdleTime = idle;
  return RequestHandler::Open(options, error);
}

struct Answer {
  int code = 0;
  rapidjson::Document json;
};

Answer Call(RequestHandler& handler, const std::string& method, const std::string& target,
            const std::string& body = "") {
  Response response = handler.handle(method, target, body);
  Answer answer;
  answer.code = static_cast<int>(response.code);
  answer.json.Parse(response.body.c_str());
  return answer;
}

void Exec(sqlite3* db, const std::string& sql) {
  char* message = nullptr;
  ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK)
      << (message != nullptr ? message : "") << " in " << sql;
}

std::int64_t PragmaOf(const std::string& path, const char* pragma) {
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* statement = nullptr;
  std::int64_t value = -1;
  if (sqlite3_prepare_v2(db, (std::string("PRAGMA ") + pragma).c_str(), -1, &statement, nullptr) ==
          SQLITE_OK &&
      sqlite3_step(statement) == SQLITE_ROW) {
    value = sqlite3_column_int64(statement, 0);
  }
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return value;
}

// One row of a file of the first layout.
struct OldRow {
  std::int64_t table;
  std::string partition;
  std::string rowKey;
  std::string etag;
  std::vector<internal::ColumnView> columns;  // normalized
};

// Writes a database as the service's first layout (schema 1) held it: the same tables,
// marks and records, the rows in one WITHOUT ROWID table.
void WriteFirstLayout(const std::string& path, const std::vector<OldRow>& rows) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  Exec(db, "PRAGMA journal_mode=WAL");
  Exec(db,
       "CREATE TABLE namespaces(id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE,"
       " owner TEXT NOT NULL);"
       "CREATE TABLE tables(id INTEGER PRIMARY KEY, namespace_id INTEGER NOT NULL,"
       " name TEXT NOT NULL, UNIQUE(namespace_id, name));"
       "CREATE TABLE rows(table_id INTEGER NOT NULL, partition_key TEXT NOT NULL,"
       " row_key TEXT NOT NULL, etag TEXT NOT NULL, record BLOB NOT NULL,"
       " PRIMARY KEY(table_id, partition_key, row_key)) WITHOUT ROWID;"
       "PRAGMA application_id=1280594737; PRAGMA user_version=1;"
       "INSERT INTO namespaces VALUES(1, 'ns', 'alice'), (2, 'other', 'bob');"
       "INSERT INTO tables VALUES(1, 1, 't'), (2, 1, 'u'), (3, 2, 't');");
  sqlite3_stmt* insert = nullptr;
  ASSERT_EQ(
      sqlite3_prepare_v2(db, "INSERT INTO rows VALUES(?1, ?2, ?3, ?4, ?5)", -1, &insert, nullptr),
      SQLITE_OK);
  Exec(db, "BEGIN");
  std::string record;
  for (const OldRow& row : rows) {
    internal::encodeRecord(row.columns, &record);
    sqlite3_bind_int64(insert, 1, row.table);
    sqlite3_bind_text(insert, 2, row.partition.data(), static_cast<int>(row.partition.size()),
                      SQLITE_STATIC);
    sqlite3_bind_text(insert, 3, row.rowKey.data(), static_cast<int>(row.rowKey.size()),
                      SQLITE_STATIC);
    sqlite3_bind_text(insert, 4, row.etag.data(), static_cast<int>(row.etag.size()), SQLITE_STATIC);
    sqlite3_bind_blob(insert, 5, record.data(), static_cast<int>(record.size()), SQLITE_STATIC);
    ASSERT_EQ(sqlite3_step(insert), SQLITE_DONE);
    sqlite3_reset(insert);
  }
  Exec(db, "COMMIT");
  sqlite3_finalize(insert);
  sqlite3_close(db);
}

// Every row of a partition, read page by page, as (row key, etag, value of "v").
std::vector<std::vector<std::string>> ReadPartition(RequestHandler& handler, const std::string& ns,
                                                    const std::string& table,
                                                    const std::string& owner,
                                                    const std::string& partition) {
  std::vector<std::vector<std::string>> rows;
  for (long long page = 1;; ++page) {
    Answer answer = Call(handler, "POST", "/thirdtable/table/" + ns + "/" + table + "/data",
                         ScanBody(owner, partition, page, 100));
    EXPECT_EQ(answer.code, kOk);
    if (answer.code != kOk || answer.json["data"]["rows"].Empty()) break;
    for (const auto& row : answer.json["data"]["rows"].GetArray()) {
      std::string value = row.HasMember("v") && row["v"].IsString() ? row["v"].GetString() : "";
      rows.push_back({row["rowKey"].GetString(), row["etag"].GetString(), value});
    }
  }
  return rows;
}

TEST(Storage, AFileOfTheFirstLayoutIsMigratedOnOpenWithEveryRow) {
  TemporaryDatabase file;
  // Rows of three tables of two owners, keys that sort in code-point order, a value of
  // every size up to a few pages, and one row of 3 MB.
  std::vector<std::string> values;
  std::vector<OldRow> rows;
  for (int i = 0; i < 1500; ++i) {
    values.push_back(std::string(static_cast<std::size_t>(i * 7 % 9000), 'a' + i % 26));
  }
  values.push_back(std::string(3 << 20, 'z'));
  for (std::size_t i = 0; i < values.size(); ++i) {
    const std::int64_t table = 1 + static_cast<std::int64_t>(i % 3);
    char key[32];
    std::snprintf(key, sizeof key, "k%05zu", i);
    rows.push_back(OldRow{table,
                          i % 2 == 0 ? "p" : "p\xC3\xA9",
                          key,
                          "etag-" + std::to_string(i),
                          {{"v", internal::ValueType::kString, values[i]}}});
  }
  WriteFirstLayout(file.path(), rows);

  std::string error;
  {
    auto handler = OpenHandler(file.path(), &error);
    ASSERT_TRUE(handler) << error;
    struct Where {
      const char* ns;
      const char* table;
      const char* owner;
      std::int64_t id;
    };
    for (const Where& where : {Where{"ns", "t", "alice", 1}, Where{"ns", "u", "alice", 2},
                               Where{"other", "t", "bob", 3}}) {
      for (const std::string partition : {"p", "p\xC3\xA9"}) {
        std::vector<std::vector<std::string>> expected;
        for (std::size_t i = 0; i < rows.size(); ++i) {
          if (rows[i].table == where.id && rows[i].partition == partition) {
            expected.push_back({rows[i].rowKey, rows[i].etag, values[i]});
          }
        }
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(ReadPartition(*handler, where.ns, where.table, where.owner, partition), expected)
            << where.ns << "/" << where.table << " " << partition;
      }
    }
    // Looked up by key, and written to, as any other rows.
    ASSERT_EQ(rows.back().table, 1);
    Answer found = Call(*handler, "POST", "/thirdtable/table/ns/t/rowkeys",
                        KeysBody("alice", rows.back().partition, {rows.back().rowKey}));
    ASSERT_EQ(found.json["data"]["rows"].Size(), 1u);
    EXPECT_EQ(found.json["data"]["rows"][0]["v"].GetStringLength(), values.back().size());
    EXPECT_EQ(Call(*handler, "POST", "/thirdtable/table/ns/t/row/batch",
                   AddRowsBody("alice", {Row("p", "k00000", {})}))
                  .code,
              10409);
    EXPECT_EQ(Call(*handler, "POST", "/thirdtable/table/ns/t/row/batch",
                   AddRowsBody("alice", {Row("p", "new", {Field("v", 0, "n")})}))
                  .code,
              kOk);
  }
  EXPECT_EQ(PragmaOf(file.path(), "user_version"), 3);
  EXPECT_EQ(PragmaOf(file.path(), "application_id"), 1280594737);

  // Opened again, the migrated file is served as it is.
  auto handler = OpenHandler(file.path(), &error);
  ASSERT_TRUE(handler) << error;
  Answer page = Call(*handler, "POST", "/thirdtable/table/ns/t/data", ScanBody("alice", "p", 1, 1));
  EXPECT_EQ(page.json["data"]["total"].GetInt64(), 252);  // 251 migrated, 1 added
}

TEST(Storage, AFileOfALaterLayoutIsRefusedAndLeftAlone) {
  TemporaryDatabase file;
  WriteFirstLayout(file.path(), {{1, "p", "r", "e", {}}});
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.path().c_str(), &db), SQLITE_OK);
  Exec(db, "PRAGMA user_version=4");
  sqlite3_close(db);
  std::string error;
  EXPECT_FALSE(OpenHandler(file.path(), &error));
  EXPECT_NE(error.find("schema 4"), std::string::npos) << error;
  EXPECT_EQ(PragmaOf(file.path(), "user_version"), 4);
}

// A large row of one owner beside small rows of another: both come back whole, by key
// and by scan, and the small rows' pages are untouched by it.
TEST(Storage, LargeRowsBesideSmallOnes) {
  TemporaryDatabase file;
  std::string error;
  StorageOptions options;
  options.databasePath = file.path();
  auto handler = RequestHandler::Open(options, &error);
  ASSERT_TRUE(handler) << error;
  for (const char* owner : {"alice", "bob"}) {
    ASSERT_EQ(
        Call(*handler, "POST", std::string("/thirdtable/namespace/") + owner + "?owner=" + owner)
            .code,
        kOk);
    ASSERT_EQ(
        Call(*handler, "POST", std::string("/thirdtable/table/") + owner + "/t?owner=" + owner)
            .code,
        kOk);
  }
  std::vector<std::string> small;
  std::vector<std::string> keys;
  for (int i = 0; i < 1000; ++i) {
    keys.push_back("r" + std::to_string(i));
    small.push_back(Row("p", keys.back(), {Field("v", 0, std::to_string(i))}));
  }
  ASSERT_EQ(
      Call(*handler, "POST", "/thirdtable/table/alice/t/row/batch", AddRowsBody("alice", small))
          .code,
      kOk);
  std::string large(10 << 20, 'x');
  for (std::size_t i = 0; i < large.size(); i += 4096) large[i] = 'a' + (i / 4096) % 26;
  ASSERT_EQ(Call(*handler, "POST", "/thirdtable/table/bob/t/row/batch",
                 AddRowsBody("bob", {Row("p", "m", {}), Row("p", "big", {Field("v", 0, large)}),
                                     Row("p", "a", {})}))
                .code,
            kOk);

  Answer mine =
      Call(*handler, "POST", "/thirdtable/table/alice/t/rowkeys", KeysBody("alice", "p", keys));
  ASSERT_EQ(mine.code, kOk);
  ASSERT_EQ(RowKeys(mine.json), keys);
  for (rapidjson::SizeType i = 0; i < 1000; ++i) {
    EXPECT_EQ(mine.json["data"]["rows"][i]["v"].GetString(), std::to_string(i));
  }
  Answer theirs =
      Call(*handler, "POST", "/thirdtable/table/bob/t/rowkeys", KeysBody("bob", "p", {"big"}));
  ASSERT_EQ(RowKeys(theirs.json), std::vector<std::string>{"big"});
  EXPECT_TRUE(theirs.json["data"]["rows"][0]["v"].GetString() == large);
  for (long long page = 1; page <= 3; ++page) {
    Answer scanned =
        Call(*handler, "POST", "/thirdtable/table/bob/t/data", ScanBody("bob", "p", page, 1));
    EXPECT_EQ(RowKeys(scanned.json), std::vector<std::string>{page == 1   ? "a"
                                                              : page == 2 ? "big"
                                                                          : "m"});
    EXPECT_EQ(scanned.json["data"]["total"].GetInt64(), 3);
  }
  // Replaced by a small one, the large row's space serves again.
  ASSERT_EQ(Call(*handler, "PUT", "/thirdtable/table/bob/t/data/batch?owner=bob",
                 UpdateRowsBody("bob", {Row("p", "big", {Field("v", 0, "small")})}))
                .code,
            kOk);
  theirs = Call(*handler, "POST", "/thirdtable/table/bob/t/rowkeys", KeysBody("bob", "p", {"big"}));
  EXPECT_STREQ(theirs.json["data"]["rows"][0]["v"].GetString(), "small");
}

// The connections this process holds open on `path` (the database file itself, not its
// WAL): one per SQLite connection, and never fewer than those open. (SQLite may keep the
// descriptor of a closed connection for the next one, so the count shows the most that
// were ever open rather than those open now.)
int DescriptorsOf(const std::string& path) {
  int count = 0;
  DIR* folder = opendir("/proc/self/fd");
  if (folder == nullptr) return -1;
  char target[4096];
  while (dirent* entry = readdir(folder)) {
    const std::string link = std::string("/proc/self/fd/") + entry->d_name;
    const ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
    if (length > 0 && std::string(target, static_cast<std::size_t>(length)) == path) ++count;
  }
  closedir(folder);
  return count;
}

// Many threads reading at once open no more than the readers allowed; once idle, the
// readers close and SQLite's memory returns to what the writer alone holds.
TEST(Storage, ReadersAreBoundedInNumberAndClosedWhenIdle) {
  TemporaryDatabase file;
  std::string error;
  auto handler = OpenHandler(file.path(), &error, 3, std::chrono::milliseconds(200));
  ASSERT_TRUE(handler) << error;
  ASSERT_EQ(Call(*handler, "POST", "/thirdtable/namespace/ns?owner=alice").code, kOk);
  ASSERT_EQ(Call(*handler, "POST", "/thirdtable/table/ns/t?owner=alice").code, kOk);
  std::vector<std::string> rows;
  for (int i = 0; i < 3000; ++i) {
    rows.push_back(Row("p", "r" + std::to_string(i), {Field("v", 0, std::string(500, 'v'))}));
  }
  ASSERT_EQ(
      Call(*handler, "POST", "/thirdtable/table/ns/t/row/batch", AddRowsBody("alice", rows)).code,
      kOk);
  ASSERT_EQ(DescriptorsOf(file.path()), 1);  // the writer
  const std::int64_t writerAlone = sqlite3_memory_used();

  // Sixteen threads read every page at once.
  std::atomic<bool> done{false};
  std::atomic<int> most{0};
  std::thread watcher([&] {
    while (!done) {
      const int open = DescriptorsOf(file.path());
      if (open > most) most = open;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  std::atomic<int> failures{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 16; ++t) {
    readers.emplace_back([&, t] {
      for (int i = 0; i < 30; ++i) {
        Answer answer = Call(*handler, "POST", "/thirdtable/table/ns/t/data",
                             ScanBody("alice", "p", 1 + (i + t) % 30, 100));
        if (answer.code != kOk || answer.json["data"]["rows"].Size() != 100) ++failures;
      }
    });
  }
  for (std::thread& reader : readers) reader.join();
  done = true;
  watcher.join();
  const std::int64_t afterLoad = sqlite3_memory_used();
  EXPECT_EQ(failures, 0);
  EXPECT_GE(most, 2);
  EXPECT_LE(most, 4);  // the writer and three readers
  EXPECT_GT(afterLoad, writerAlone + (1 << 20)) << "the readers' caches";

  // Idle, the readers close.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (sqlite3_memory_used() > writerAlone + (256 << 10) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const std::int64_t idle = sqlite3_memory_used();
  EXPECT_LE(idle, writerAlone + (256 << 10))
      << "after the load " << afterLoad << ", with the writer alone " << writerAlone;
  std::printf(
      "readers: at most %d connections open; SQLite's memory %lld KiB with the writer "
      "alone, %lld KiB after the load, %lld KiB once idle\n",
      most.load(), static_cast<long long>(writerAlone >> 10),
      static_cast<long long>(afterLoad >> 10), static_cast<long long>(idle >> 10));
  // And reads open them again.
  EXPECT_EQ(Call(*handler, "POST", "/thirdtable/table/ns/t/data", ScanBody("alice", "p", 4, 50))
                .json["data"]["rows"]
                .Size(),
            50u);
  EXPECT_LE(DescriptorsOf(file.path()), 4);
}

// The rows of each partition as the tests expect them: row key -> value of column "n".
using PartitionModel = std::map<std::string, std::map<std::string, int>>;

// Filters of the scans checked against the model: none, and n >= 0.
const std::vector<std::string> kPassing = {FieldFilter("GREATER_OR_EQUAL", "n", 1, "0")};

// The keys of a page and the total, as the model says.
std::pair<std::vector<std::string>, long long> ExpectedPage(const std::map<std::string, int>& rows,
                                                            bool filtered, long long page,
                                                            long long pageSize) {
  std::vector<std::string> keys;
  for (const auto& [key, n] : rows) {
    if (!filtered || n >= 0) keys.push_back(key);
  }
  const auto total = static_cast<long long>(keys.size());
  const long long from = std::min((page - 1) * pageSize, total);
  const long long to = std::min(from + pageSize, total);
  return {std::vector<std::string>(keys.begin() + from, keys.begin() + to), total};
}

// The page and total that the service answers.
std::pair<std::vector<std::string>, long long> ServedPage(RequestHandler& handler,
                                                          const std::string& partition,
                                                          bool filtered, long long page,
                                                          long long pageSize) {
  Answer answer = Call(handler, "POST", "/thirdtable/table/ns/t/data",
                       ScanBody("alice", partition, page, pageSize, "MUST_PASS_ALL",
                                filtered ? kPassing : std::vector<std::string>{}));
  if (answer.code != kOk || !answer.json["data"].IsObject()) return {{}, -1};
  return {RowKeys(answer.json), answer.json["data"]["total"].GetInt64()};
}

// Every partition of the model (and one it lacks) read at its first, middle and last
// pages, and one past the end, with and without the filter, twice (the second time from
// what the service remembers).
void ExpectPartitions(RequestHandler& handler, const PartitionModel& model, const char* after) {
  std::vector<std::string> partitions = {"never-written"};
  for (const auto& [partition, rows] : model) partitions.push_back(partition);
  for (const std::string& partition : partitions) {
    const auto found = model.find(partition);
    const std::map<std::string, int> rows =
        found == model.end() ? std::map<std::string, int>() : found->second;
    for (bool filtered : {false, true}) {
      for (long long pageSize : {1LL, 7LL}) {
        const long long pages = static_cast<long long>(rows.size()) / pageSize + 1;
        for (int again = 0; again < 2; ++again) {
          for (long long page : {1LL, pages / 2 + 1, pages - 1, pages, pages + 1}) {
            if (page < 1) continue;
            EXPECT_EQ(ServedPage(handler, partition, filtered, page, pageSize),
                      ExpectedPage(rows, filtered, page, pageSize))
                << "partition " << partition << (filtered ? ", filtered" : "") << ", page " << page
                << " of " << pageSize << ", after " << after;
          }
        }
      }
    }
  }
}

// Each kind of write, to a file, with scans of every partition after it: the pages and
// totals are those of the rows as they are, read again from what the service remembers
// and after the file is opened anew; each partition's row count is kept by the writes
// and survives the reopening.
TEST(Storage, ScansFollowEveryKindOfWriteAndAReopening) {
  TemporaryDatabase file;
  std::string error;
  auto handler = OpenHandler(file.path(), &error);
  ASSERT_TRUE(handler) << error;
  ASSERT_EQ(Call(*handler, "POST", "/thirdtable/namespace/ns?owner=alice").code, kOk);
  ASSERT_EQ(Call(*handler, "POST", "/thirdtable/table/ns/t?owner=alice").code, kOk);
  PartitionModel model;
  auto row = [](const std::string& partition, const std::string& key, int n,
                const std::string& etag = "") {
    return Row(partition, key, {Field("n", 1, std::to_string(n))}, etag);
  };
  auto add = [&](const std::vector<std::string>& rows) {
    return Call(*handler, "POST", "/thirdtable/table/ns/t/row/batch", AddRowsBody("alice", rows))
        .code;
  };
  std::vector<std::string> initial;
  for (int i = 0; i < 60; ++i) {
    char key[8];
    std::snprintf(key, sizeof key, "k%02d", i);
    const int n = i % 3 == 0 ? -1 : i;
    initial.push_back(row(i % 2 == 0 ? "a" : "b", key, n));
    model[i % 2 == 0 ? "a" : "b"][key] = n;
  }
  ASSERT_EQ(add(initial), kOk);
  ExpectPartitions(*handler, model, "the first rows");

  struct Write {
    const char* what;
    std::function<void()> run;
  };
  const std::vector<Write> writes = {
      {"a batch over three partitions, one of them new",
       [&] {
         ASSERT_EQ(
             add({row("a", "a0", 1), row("b", "k99", -1), row("c", "c1", 3), row("a", "k41", 2)}),
             kOk);
         model["a"]["a0"] = 1;
         model["b"]["k99"] = -1;
         model["c"]["c1"] = 3;
         model["a"]["k41"] = 2;
       }},
      {"a refused batch (its last row exists)",
       [&] {
         ASSERT_EQ(add({row("a", "a1", 1), row("b", "k01", 1)}), 10409);
       }},
      {"forced rows, one replacing a row and one new",
       [&] {
         ASSERT_EQ(add({row("a", "k02", -5, "*"), row("a", "k021", 4, "*")}), kOk);
         model["a"]["k02"] = -5;
         model["a"]["k021"] = 4;
       }},
      {"an update that makes a row pass the filter",
       [&] {
         ASSERT_EQ(Call(*handler, "PUT", "/thirdtable/table/ns/t/data/batch?owner=alice",
                        UpdateRowsBody("alice", {row("b", "k03", 8)}))
                       .code,
                   kOk);
         model["b"]["k03"] = 8;
       }},
      {"deleting rows, one named twice and one that does not exist",
       [&] {
         ASSERT_EQ(Call(*handler, "DELETE", "/thirdtable/table/ns/t/row",
                        KeysBody("alice", "a", {"k00", "k10", "k00", "nothing"}))
                       .code,
                   kOk);
         model["a"].erase("k00");
         model["a"].erase("k10");
       }},
      {"deleting every row of a partition",
       [&] {
         ASSERT_EQ(
             Call(*handler, "DELETE", "/thirdtable/table/ns/t/row", KeysBody("alice", "c", {"c1"}))
                 .code,
             kOk);
         model.erase("c");
       }},
      {"adding to the emptied partition again",
       [&] {
         ASSERT_EQ(add({row("c", "c2", 1)}), kOk);
         model["c"]["c2"] = 1;
       }},
  };
  for (const Write& write : writes) {
    write.run();
    ExpectPartitions(*handler, model, write.what);
  }

  handler.reset();
  handler = OpenHandler(file.path(), &error);
  ASSERT_TRUE(handler) << error;
  ExpectPartitions(*handler, model, "opening the file again");
  ASSERT_EQ(add({row("b", "b0", 0)}), kOk);
  model["b"]["b0"] = 0;
  ExpectPartitions(*handler, model, "a row added after the reopening");

  // A table deleted and made again under its name starts empty.
  ASSERT_EQ(Call(*handler, "DELETE", "/thirdtable/table/ns/t?owner=alice").code, kOk);
  ASSERT_EQ(Call(*handler, "POST", "/thirdtable/table/ns/t?owner=alice").code, kOk);
  model.clear();
  ExpectPartitions(*handler, model, "the table made again");
  ASSERT_EQ(add({row("a", "z", 1)}), kOk);
  model["a"]["z"] = 1;
  ExpectPartitions(*handler, model, "a row in the table made again");
}

// A file of the second layout (rows and versioned tables, no row counts) gets its
// partitions counted when it is opened, and is written to as any other.
TEST(Storage, AFileOfTheSecondLayoutIsCountedOnOpen) {
  TemporaryDatabase file;
  std::string error;
  PartitionModel model;
  {
    auto handler = OpenHandler(file.path(), &error);
    ASSERT_TRUE(handler) << error;
    ASSERT_EQ(Call(*handler, "POST", "/thirdtable/namespace/ns?owner=alice").code, kOk);
    ASSERT_EQ(Call(*handler, "POST", "/thirdtable/table/ns/t?owner=alice").code, kOk);
    std::vector<std::string> rows;
    for (int i = 0; i < 30; ++i) {
      const std::string partition = i < 20 ? "p" : "q";
      const std::string key = "r" + std::to_string(100 + i);
      rows.push_back(Row(partition, key, {Field("n", 1, std::to_string(i % 2 == 0 ? i : -i))}));
      model[partition][key] = i % 2 == 0 ? i : -i;
    }
    ASSERT_EQ(
        Call(*handler, "POST", "/thirdtable/table/ns/t/row/batch", AddRowsBody("alice", rows)).code,
        kOk);
  }
  // The layout as the second schema held it.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.path().c_str(), &db), SQLITE_OK);
  Exec(db, "DROP TABLE partitions; PRAGMA user_version=2;");
  sqlite3_close(db);

  auto handler = OpenHandler(file.path(), &error);
  ASSERT_TRUE(handler) << error;
  EXPECT_EQ(PragmaOf(file.path(), "user_version"), 3);
  ExpectPartitions(*handler, model, "the migration");
  ASSERT_EQ(
      Call(*handler, "DELETE", "/thirdtable/table/ns/t/row", KeysBody("alice", "p", {"r100"})).code,
      kOk);
  model["p"].erase("r100");
  ExpectPartitions(*handler, model, "a delete after the migration");
}

// Two services on one file: what one remembers of a partition's pages does not outlive
// a write that the other makes to it.
TEST(Storage, AWriteByAnotherServiceOnTheFileIsSeen) {
  TemporaryDatabase file;
  std::string error;
  auto first = OpenHandler(file.path(), &error);
  ASSERT_TRUE(first) << error;
  ASSERT_EQ(Call(*first, "POST", "/thirdtable/namespace/ns?owner=alice").code, kOk);
  ASSERT_EQ(Call(*first, "POST", "/thirdtable/table/ns/t?owner=alice").code, kOk);
  auto second = OpenHandler(file.path(), &error);
  ASSERT_TRUE(second) << error;
  std::map<std::string, int> rows;
  auto add = [&](RequestHandler& handler, const std::string& key) {
    ASSERT_EQ(Call(handler, "POST", "/thirdtable/table/ns/t/row/batch",
                   AddRowsBody("alice", {Row("p", key, {Field("n", 1, "1")})}))
                  .code,
              kOk);
    rows[key] = 1;
  };
  for (const char* key : {"b", "d", "f"}) add(*first, key);
  for (const char* key : {"a", "c", "e"}) {
    // The first remembers the pages; the second writes; the first reads them again.
    for (long long page : {1LL, 2LL}) ServedPage(*first, "p", false, page, 2);
    add(*second, key);
    for (long long page : {1LL, 2LL, 3LL}) {
      EXPECT_EQ(ServedPage(*first, "p", false, page, 2), ExpectedPage(rows, false, page, 2))
          << "page " << page << " after " << key;
    }
  }
}

// Readers on their own connections scan while the writer adds a row before their pages and
// removes it again, over and over: each page and total is that of the partition with the
// row or without it, never a mixture, whatever the readers' snapshots and what the service
// remembers of the pages.
TEST(Storage, ScansBesideWritesSeeOneStateOrTheOther) {
  TemporaryDatabase file;
  std::string error;
  auto handler = OpenHandler(file.path(), &error, 4);
  ASSERT_TRUE(handler) << error;
  ASSERT_EQ(Call(*handler, "POST", "/thirdtable/namespace/ns?owner=alice").code, kOk);
  ASSERT_EQ(Call(*handler, "POST", "/thirdtable/table/ns/t?owner=alice").code, kOk);
  std::map<std::string, int> without;
  std::vector<std::string> rows;
  for (int i = 0; i < 2000; ++i) {
    char key[8];
    std::snprintf(key, sizeof key, "r%04d", i);
    const int n = i % 3 == 0 ? -1 : i;
    without[key] = n;
    rows.push_back(Row("p", key, {Field("n", 1, std::to_string(n))}));
  }
  ASSERT_EQ(
      Call(*handler, "POST", "/thirdtable/table/ns/t/row/batch", AddRowsBody("alice", rows)).code,
      kOk);
  std::map<std::string, int> with = without;
  with["r0000a"] = 1;

  struct Scan {
    bool filtered;
    long long page;
  };
  const std::vector<Scan> scans = {{false, 1}, {false, 20}, {false, 21}, {true, 1}, {true, 13}};
  std::atomic<int> mixtures{0};
  std::atomic<bool> writing{true};
  std::thread writer([&] {
    for (int i = 0; i < 200; ++i) {
      const bool adding = i % 2 == 0;
      const int answered =
          adding ? Call(*handler, "POST", "/thirdtable/table/ns/t/row/batch",
                        AddRowsBody("alice", {Row("p", "r0000a", {Field("n", 1, "1")})}))
                       .code
                 : Call(*handler, "DELETE", "/thirdtable/table/ns/t/row",
                        KeysBody("alice", "p", {"r0000a"}))
                       .code;
      if (answered != kOk) ++mixtures;
    }
    writing = false;
  });
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&, t] {
      for (int i = 0; writing || i < 20; ++i) {
        const Scan& scan = scans[static_cast<std::size_t>(i + t) % scans.size()];
        const auto served = ServedPage(*handler, "p", scan.filtered, scan.page, 50);
        if (served != ExpectedPage(without, scan.filtered, scan.page, 50) &&
            served != ExpectedPage(with, scan.filtered, scan.page, 50)) {
          ++mixtures;
        }
      }
    });
  }
  writer.join();
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(mixtures, 0);
  // The writer's last write removed the row.
  for (const Scan& scan : scans) {
    EXPECT_EQ(ServedPage(*handler, "p", scan.filtered, scan.page, 50),
              ExpectedPage(without, scan.filtered, scan.page, 50));
  }
}

}  // namespace
}  // namespace local
}  // namespace kora
