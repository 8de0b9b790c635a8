// Tests of the service's storage on SQLite files, through the request handler: a file of
// the earlier layout migrated on open with every row kept, large rows beside small ones,
// and the reading connections held to their number and closed when idle.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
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
  EXPECT_EQ(PragmaOf(file.path(), "user_version"), 2);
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
  Exec(db, "PRAGMA user_version=3");
  sqlite3_close(db);
  std::string error;
  EXPECT_FALSE(OpenHandler(file.path(), &error));
  EXPECT_NE(error.find("schema 3"), std::string::npos) << error;
  EXPECT_EQ(PragmaOf(file.path(), "user_version"), 3);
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

}  // namespace
}  // namespace local
}  // namespace kora
