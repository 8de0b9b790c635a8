// tablestore-local's command line: what it says, and its exit status, when it is asked
// for its version and when it cannot start (a busy port, a file that is no database, a
// damaged database under --check); and what it serves from a file whose key index is
// damaged.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "ServiceProcess.h"
#include "TempFolder.h"
#include "kora/Version.h"
#include "kora/local/RequestHandler.h"
#include "support/RawHttp.h"

namespace {

struct Outcome {
  int status = -1;
  std::string output;  // standard output and standard error together
};

// Runs the service to its end; one that is still running after 60 s (it started when it
// should have refused to) is stopped, with the status 124.
Outcome RunService(const std::string& arguments) {
  Outcome run;
  const std::string command =
      "timeout 60 " + std::string(TABLESTORE_LOCAL_PATH) + " " + arguments + " 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  char chunk[512];
  std::size_t size;
  while ((size = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) run.output.append(chunk, size);
  const int status = ::pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// A loopback port that this process listens on.
class TakenPort {
 public:
  TakenPort() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::listen(fd_, 1) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
      port_ = ntohs(address.sin_port);
    }
  }
  ~TakenPort() { ::close(fd_); }
  int port() const { return port_; }

 private:
  int fd_;
  int port_ = 0;
};

TEST(ServiceCommandLineTest, VersionPrintsTheNameAndVersion) {
  const Outcome run = RunService("--version");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.output, std::string("tablestore-local ") + LUMOTABLESTORE_VERSION_STRING + "\n");
}

TEST(ServiceCommandLineTest, ABusyPortSaysWhyAndFails) {
  TakenPort taken;
  ASSERT_NE(taken.port(), 0);
  const Outcome run = RunService("--memory --port " + std::to_string(taken.port()));
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.output, "tablestore-local: cannot listen on 127.0.0.1 port " +
                            std::to_string(taken.port()) + ": Address already in use\n");
}

TEST(ServiceCommandLineTest, ABadCommandLineIsAUsageErrorThatSaysWhy) {
  struct Case {
    std::string arguments;
    std::string output;  // part of what it says
  };
  const Case cases[] = {
      {"--memory --port 99999", "--port: 99999 is not a port: a port is 0 to 65535"},
      {"--memory --port -1", "--port: -1 is not a port"},
      {"--memory --port x", "--port: x is not a port"},
      {"--memory --threads 5000", "--threads"},
      {"--bogus", "--bogus"},
      {"--memory --max-name-bytes 0", "--max-name-bytes"},
      {"--memory --fault crash", "--fault: the fault \"crash\" does not start with its kind"},
      {"--memory --fault answer,count=x", "count=x is not a whole number of 0 or more"},
      {"--memory --fault answer,wait=3", "the fault's setting \"wait\" is none of match"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    const Outcome run = RunService(c.arguments);
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.output.find(c.output), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("Run with --help"), std::string::npos) << run.output;
  }
}

// Faults staged from the command line act as staged ones do, each with the Retry-After it
// says (none unless it says); one that injectFault refuses stops the start.
TEST(ServiceCommandLineTest, FaultsStagedOnTheCommandLine) {
  kora::test::ServiceProcess service(
      {"--memory", "--quiet", "--port", "0", "--fault",
       "answer,match=existNamespace,status=503,retry-after=5,message=staged, with a comma",
       "--fault", "answer,match=GET /thirdtable/namespace/{ns}/exist,status=429"});
  std::vector<kora::test::RawAnswer> answers;
  for (int i = 0; i < 3; ++i) {
    kora::test::RawConnection connection(service.port());
    ASSERT_TRUE(
        connection.sendAll(kora::test::rawRequest("GET", "/thirdtable/namespace/ns/exist", "")));
    answers.push_back(connection.readAnswer());
  }
  EXPECT_EQ(answers[0].status, 503);
  EXPECT_NE(answers[0].head.find("Retry-After: 5\r\n"), std::string::npos) << answers[0].head;
  EXPECT_NE(answers[0].body.find("\"message\":\"staged, with a comma\""), std::string::npos)
      << answers[0].body;
  EXPECT_EQ(answers[1].status, 429);
  EXPECT_EQ(answers[1].head.find("Retry-After"), std::string::npos) << answers[1].head;
  EXPECT_EQ(answers[2].status, 200);
  EXPECT_EQ(service.stop(), 0);

  const Outcome refused = RunService("--memory --port 0 --fault answer,match=nothing");
  EXPECT_EQ(refused.status, 2);
  EXPECT_NE(refused.output.find("--fault answer,match=nothing: the fault's match \"nothing\""),
            std::string::npos)
      << refused.output;
}

std::string Contents(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// A row of about 100 bytes, row key "r<i>".
std::string HundredByteRow(int i) {
  return R"({"etag":"","fields":[{"name":"v","type":0,"value":")" + std::string(100, 'x') +
         R"("}],"partition":"p","rowKey":"r)" + std::to_string(i) + R"("})";
}

// A database file of the service holding `rows` rows of partition "p" of table t of
// namespace ns, row i given by `row(i)` as a batch's JSON object; closed.
void WriteDatabase(const std::string& path, int rows,
                   const std::function<std::string(int)>& row = HundredByteRow) {
  kora::local::StorageOptions options;
  options.databasePath = path;
  std::string error;
  auto handler = kora::local::RequestHandler::Open(options, &error);
  ASSERT_TRUE(handler) << error;
  ASSERT_EQ(handler->handle("POST", "/thirdtable/namespace/ns?owner=o", "").httpStatus, 200);
  ASSERT_EQ(handler->handle("POST", "/thirdtable/table/ns/t?owner=o", "").httpStatus, 200);
  std::string body = R"({"owner":"o","rows":[)";
  for (int i = 0; i < rows; ++i) {
    if (i > 0) body += ",";
    body += row(i);
  }
  body += R"(],"schemaVersion":1})";
  const auto added = handler->handle("POST", "/thirdtable/table/ns/t/row/batch", body);
  ASSERT_EQ(added.httpStatus, 200) << added.body;
}

// Overwrites one page in the middle of the file, past the schema, with bytes that are
// no page of SQLite.
void DamageMiddlePage(const std::string& path) {
  constexpr long kPage = 4096;
  std::FILE* file = std::fopen(path.c_str(), "r+b");
  ASSERT_NE(file, nullptr);
  std::fseek(file, 0, SEEK_END);
  const long pages = std::ftell(file) / kPage;
  ASSERT_GT(pages, 20);
  std::fseek(file, pages / 2 * kPage, SEEK_SET);
  const std::string garbage(kPage, '\x5A');
  ASSERT_EQ(std::fwrite(garbage.data(), 1, garbage.size(), file), garbage.size());
  std::fclose(file);
}

// Without --check a damaged page is found only when a request reads it; with it, the
// service refuses the file at once, names it, and leaves it as it was.
TEST(ServiceCommandLineTest, CheckRefusesADamagedDatabaseNamingIt) {
  kora::test::TempFolder folder;
  const std::string path = folder.file("rows.db");
  WriteDatabase(path, 2000);
  {
    kora::test::ServiceProcess sound({"--check", "--quiet", "--port", "0", "--db", path});
    EXPECT_EQ(sound.stop(), 0);
  }
  DamageMiddlePage(path);
  const std::string before = Contents(path);

  const Outcome run = RunService("--check --port 0 --db " + path);
  EXPECT_EQ(run.status, 1);
  const std::string expected = "tablestore-local: cannot open database " + path +
                               ": the file is damaged (SQLite's integrity check: ";
  EXPECT_EQ(run.output.substr(0, expected.size()), expected) << run.output;
  EXPECT_EQ(run.output.back(), '\n');
  EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), 1) << run.output;
  EXPECT_TRUE(Contents(path) == before) << "the refused file was changed";

  kora::test::ServiceProcess unchecked({"--quiet", "--port", "0", "--db", path});
  EXPECT_EQ(unchecked.stop(), 0);
}

// What SQLite's quick check (`pragma` "quick_check") or its full check
// ("integrity_check") says of the file: its first finding.
std::string SqliteCheck(const std::string& path, const char* pragma) {
  sqlite3* db = nullptr;
  std::string finding = "cannot open";
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* s = nullptr;
    const std::string sql = std::string("PRAGMA ") + pragma;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) == SQLITE_OK &&
        sqlite3_step(s) == SQLITE_ROW) {
      finding = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
    }
    sqlite3_finalize(s);
  }
  sqlite3_close(db);
  return finding;
}

// Runs `sql` on the database file at `path`, as another program could.
void ExecuteOn(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  char* failure = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &failure), SQLITE_OK)
      << (failure != nullptr ? failure : "");
  sqlite3_free(failure);
  sqlite3_close(db);
}

// A partition whose kept count of rows is not what it holds passes SQLite's integrity check
// but gives scans wrong totals and pages: --check refuses the file, saying which partition
// and both numbers, and leaves it as it was.
TEST(ServiceCommandLineTest, CheckRefusesAPartitionCountedWrong) {
  const struct {
    const char* damage;
    const char* finding;
  } cases[] = {
      {"UPDATE partitions SET rows = rows + 1", "partition \"p\" counts 41 rows and holds 40"},
      {"DELETE FROM partitions", "partition \"p\" counts 0 rows and holds 40"},
      {"DELETE FROM rows WHERE id IN (SELECT id FROM rows LIMIT 40)",
       "partition \"p\" counts 40 rows and holds 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.damage);
    kora::test::TempFolder folder;
    const std::string path = folder.file("rows.db");
    WriteDatabase(path, 40);
    {
      kora::test::ServiceProcess sound({"--check", "--quiet", "--port", "0", "--db", path});
      EXPECT_EQ(sound.stop(), 0);
    }
    ExecuteOn(path, c.damage);
    ASSERT_EQ(SqliteCheck(path, "integrity_check"), "ok");
    const std::string before = Contents(path);

    const Outcome run = RunService("--check --port 0 --db " + path);
    EXPECT_EQ(run.status, 1);
    const std::string expected = "tablestore-local: cannot open database " + path +
                                 ": the file is damaged (partition counts: ";
    EXPECT_EQ(run.output.substr(0, expected.size()), expected) << run.output;
    EXPECT_NE(run.output.find(c.finding), std::string::npos) << run.output;
    EXPECT_TRUE(Contents(path) == before) << "the refused file was changed";
  }
}

// Every row of the file as its rows table holds it (id, keys, ETag, record), in id order.
std::string RowsTable(const std::string& path) {
  sqlite3* db = nullptr;
  std::string rows;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db,
                           "SELECT id, table_id, partition_key, row_key, etag, hex(record) FROM "
                           "rows ORDER BY id",
                           -1, &s, nullptr) == SQLITE_OK) {
      while (sqlite3_step(s) == SQLITE_ROW) {
        for (int i = 0; i < 6; ++i) {
          rows += reinterpret_cast<const char*>(sqlite3_column_text(s, i));
          rows += i < 5 ? ' ' : '\n';
        }
      }
    }
    sqlite3_finalize(s);
  }
  sqlite3_close(db);
  return rows;
}

// The page size and the first page of the key index rows_by_key, as SQLite says.
void IndexPage(const std::string& path, long* pageSize, long* rootPage) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  for (const auto& [sql, out] :
       {std::pair<const char*, long*>{"PRAGMA page_size", pageSize},
        {"SELECT rootpage FROM sqlite_master WHERE name = 'rows_by_key'", rootPage}}) {
    sqlite3_stmt* s = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, sql, -1, &s, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
    *out = static_cast<long>(sqlite3_column_int64(s, 0));
    sqlite3_finalize(s);
  }
  sqlite3_close(db);
}

// Makes the index entry of row key `key` name the next row: in the index's page, the
// entry's record ends with the row key's text and then the row's id in one byte. Only
// that byte changes, so every page stays well formed (the quick check passes) while the
// index no longer matches its table.
void MisdirectIndexEntry(const std::string& path, const std::string& key) {
  long pageSize = 0;
  long rootPage = 0;
  IndexPage(path, &pageSize, &rootPage);
  ASSERT_GT(rootPage, 1);
  std::string bytes = Contents(path);
  const std::size_t start = static_cast<std::size_t>((rootPage - 1) * pageSize);
  ASSERT_LE(start + pageSize, bytes.size());
  const std::string_view page(bytes.data() + start, static_cast<std::size_t>(pageSize));
  const std::size_t at = page.find(key);
  ASSERT_NE(at, std::string_view::npos) << "the index's page does not hold the key";
  ASSERT_EQ(page.find(key, at + 1), std::string_view::npos) << "the key is in it twice";
  char& id = bytes[start + at + key.size()];
  ASSERT_GT(id, 0);
  ASSERT_LT(id, 126);
  ++id;
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The file's index entry of k0050 names the row of k0051 (SQLite's integrity check: "row
// 51 missing from index rows_by_key"; its quick check passes). --check refuses the file,
// naming that finding. Without --check the service starts on it, and every read and
// write that the index leads to a row with other keys is refused with 500, naming the
// table, and changes nothing; the rows that the index leads right are served.
TEST(ServiceCommandLineTest, ADamagedKeyIndexIsFoundByCheckAndNeverServesAnotherRow) {
  kora::test::TempFolder folder;
  const std::string sound = folder.file("sound.db");
  WriteDatabase(sound, 100, [](int i) {
    char key[8];
    std::snprintf(key, sizeof key, "k%04d", i);
    return std::string(R"({"etag":"","fields":[{"name":"v","type":0,)") + R"("value":"value of )" +
           key + R"("}],"partition":"p","rowKey":")" + key + "\"}";
  });
  if (HasFatalFailure()) return;
  const std::string damaged = folder.file("damaged.db");
  std::filesystem::copy_file(sound, damaged);
  MisdirectIndexEntry(damaged, "k0050");
  ASSERT_EQ(SqliteCheck(damaged, "quick_check"), "ok");
  ASSERT_EQ(SqliteCheck(damaged, "integrity_check"), "row 51 missing from index rows_by_key");

  {
    kora::test::ServiceProcess checked({"--check", "--quiet", "--port", "0", "--db", sound});
    EXPECT_EQ(checked.stop(), 0);
  }
  const std::string before = Contents(damaged);
  const Outcome run = RunService("--check --port 0 --db " + damaged);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.output, "tablestore-local: cannot open database " + damaged +
                            ": the file is damaged (SQLite's integrity check: row 51 missing "
                            "from index rows_by_key)\n");
  EXPECT_TRUE(Contents(damaged) == before) << "the refused file was changed";

  kora::test::ServiceProcess service({"--quiet", "--port", "0", "--db", damaged});
  auto ask = [&](const std::string& method, const std::string& target, const std::string& body) {
    kora::test::RawConnection connection(service.port());
    EXPECT_TRUE(connection.sendAll(kora::test::rawRequest(method, target, body)));
    return connection.readAnswer();
  };
  auto keys = [](const std::string& key) {
    return R"({"owner":"o","partition":"p","rowKeys":[")" + key + "\"]}";
  };
  auto row = [](const std::string& key, const std::string& value, const char* extra) {
    return std::string(R"({"etag":"",)") + extra + R"("fields":[{"name":"v","type":0,"value":")" +
           value + R"("}],"partition":"p","rowKey":")" + key + "\"}";
  };
  const std::string rowKeys = "/thirdtable/table/ns/t/rowkeys";
  const kora::test::RawAnswer next = ask("POST", rowKeys, keys("k0051"));
  ASSERT_EQ(next.status, 200) << next.body;
  ASSERT_NE(next.body.find("\"v\":\"value of k0051\""), std::string::npos) << next.body;

  const std::string refusal =
      R"("message":"table 't' of namespace 'ns' is damaged: its key index leads row )";
  struct Case {
    const char* what;
    const char* method;
    std::string target;
    std::string body;
    const char* rowKey;  // the row the message names
  };
  const Case cases[] = {
      {"getRow", "POST", rowKeys, keys("k0050"), "k0050"},
      {"updateRows", "PUT", "/thirdtable/table/ns/t/data/batch?owner=o",
       R"({"condition":[)" + row("k0050", "overwritten", "") + R"(],"owner":"o"})", "k0050"},
      {"a forced addRows", "POST", "/thirdtable/table/ns/t/row/batch",
       R"({"owner":"o","rows":[)" + row("k0050", "overwritten", R"("force":1,)") +
           R"(],"schemaVersion":1})",
       "k0050"},
      {"addRows", "POST", "/thirdtable/table/ns/t/row/batch",
       R"({"owner":"o","rows":[)" + row("k0050", "new", "") + R"(],"schemaVersion":1})", "k0050"},
      {"deleteRows", "DELETE", "/thirdtable/table/ns/t/row", keys("k0050"), "k0050"},
      {"scanRows", "POST", "/thirdtable/table/ns/t/data",
       R"({"filterConditionList":{"condition":"MUST_PASS_ALL","fieldFilters":[]},"owner":"o",)"
       R"("page":6,"pageSize":10,"partition":"p"})",
       "k0050"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const kora::test::RawAnswer answer = ask(c.method, c.target, c.body);
    EXPECT_EQ(answer.status, 500) << answer.body;
    EXPECT_NE(answer.body.find(R"("code":10500)"), std::string::npos) << answer.body;
    EXPECT_NE(answer.body.find(refusal + "'" + c.rowKey + "' of partition 'p'"), std::string::npos)
        << answer.body;
  }
  // Nothing changed: k0051 has its value and ETag, and every row is as it was.
  const kora::test::RawAnswer after = ask("POST", rowKeys, keys("k0051"));
  EXPECT_EQ(after.body, next.body);
  EXPECT_EQ(service.stop(), 0);
  EXPECT_EQ(SqliteCheck(damaged, "integrity_check"), "row 51 missing from index rows_by_key");
  EXPECT_EQ(RowsTable(damaged), RowsTable(sound));
}

TEST(ServiceCommandLineTest, AFileThatIsNoDatabaseIsNamed) {
  kora::test::TempFolder folder;
  const std::string path = folder.file("notes.txt");
  {
    std::ofstream file(path, std::ios::binary);
    for (int i = 0; i < 200; ++i) file << "this is a line of notes, and no database at all\n";
  }
  const Outcome run = RunService("--port 0 --db " + path);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.output,
            "tablestore-local: cannot open database " + path + ": file is not a database\n");
}

}  // namespace
