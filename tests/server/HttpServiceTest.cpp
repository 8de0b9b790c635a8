// Tests of the local table service over real HTTP on the loopback interface: starting
// and stopping, the routes as a client reaches them, body limits, file databases that
// outlive a restart, and clients working at once.
#include "kora/local/LocalTableService.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ServiceTestSupport.h"
#include "support/RawHttp.h"

namespace kora {
namespace local {
namespace {

using namespace servertest;  // NOLINT: the request builders

// A database file in the temporary directory, removed with its WAL files.
class TemporaryDatabase {
 public:
  TemporaryDatabase() {
    // mkstemp writes the chosen name over the X's in place, so the pattern has to be a writable
    // array and is copied to `path_` only after the call.
    char pattern[] = "/tmp/tablestore-local-test-XXXXXX";
    const int fd = mkstemp(pattern);
    close(fd);
    path_ = pattern;
    std::remove(path_.c_str());  // the service creates it
  }
  ~TemporaryDatabase() {
    // The side files may be gone already, or never have existed; remove then fails and its result
    // is ignored.
    for (const char* suffix : {"", "-wal", "-shm"}) std::remove((path_ + suffix).c_str());
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// `status` is the HTTP status and `code` the envelope's own number, and the two vary
// independently: a wrong owner is answered with status 200 and code 10403. Both stay 0 when no
// response came at all.
struct Answer {
  int status = 0;
  int code = 0;
  std::string contentType;
  rapidjson::Document json;
};

// Sends one request and takes the envelope apart. A transport error, or a body without an integer
// `code`, is recorded as a failure of the running test but does not end it; the caller then sees
// code 0.
Answer Send(httplib::Client& client, const std::string& method, const std::string& target,
            const std::string& body = std::string()) {
  httplib::Result result = [&] {
    if (method == "GET") return client.Get(target.c_str());
    if (method == "POST") return client.Post(target.c_str(), body, "application/json");
    if (method == "PUT") return client.Put(target.c_str(), body, "application/json");
    // Whatever is not GET, POST or PUT goes out as DELETE, so another method, such as PATCH,
    // cannot be sent through here. A GET drops `body`.
    return client.Delete(target.c_str(), body, "application/json");
  }();
  Answer answer;
  if (!result) {
    ADD_FAILURE() << method << " " << target << ": " << httplib::to_string(result.error());
    return answer;
  }
  answer.status = result->status;
  answer.contentType = result->get_header_value("Content-Type");
  answer.json.Parse(result->body.c_str());
  // IsObject has to come first: RapidJSON asserts when HasMember is asked of a value that is not
  // an object.
  if (answer.json.IsObject() && answer.json.HasMember("code") && answer.json["code"].IsInt()) {
    answer.code = answer.json["code"].GetInt();
  } else {
    ADD_FAILURE() << "not an envelope: " << result->body;
  }
  return answer;
}

// Each test constructs its own LocalTableService, so that it can choose the options, restart it or
// run a second one beside it. The fixture itself holds no state.
class HttpServiceTest : public ::testing::Test {
 protected:
  ServiceOptions options(const std::string& databasePath = "") {
    ServiceOptions o;
    o.databasePath = databasePath;
    // 1 << 20 is 1,048,576 bytes; the tests of status 413 send bodies built from this same number,
    // so the two must change together.
    o.maxBodyBytes = 1 << 20;
    return o;
  }

  // The port is read when the client is made, so the service must have started: port() is 0 after
  // stop(). A client made before a restart should not be used after it.
  static std::unique_ptr<httplib::Client> ClientFor(const LocalTableService& service) {
    auto client = std::make_unique<httplib::Client>("127.0.0.1", service.port());
    client->set_read_timeout(60);
    return client;
  }

  // Namespace "ns" of "alice" with table "t".
  static void MakeTable(httplib::Client& client) {
    // A failing ASSERT leaves only this helper; the calling test goes on without its table and
    // fails at its next check.
    ASSERT_EQ(Send(client, "POST", "/thirdtable/namespace/ns?owner=alice").code, 10000);
    ASSERT_EQ(Send(client, "POST", "/thirdtable/table/ns/t?owner=alice").code, 10000);
  }
};

// The steps depend on each other: r1 goes in with n = 1 and is updated to 10, r2 is deleted, and
// so the scan for n > 5 finds r1 alone. The table and the namespace are removed last, and the
// final existence test shows it.
TEST_F(HttpServiceTest, ServesTheTwelveOperations) {
  LocalTableService service(options());
  std::string error;
  ASSERT_TRUE(service.start(&error)) << error;
  ASSERT_GT(service.port(), 0);
  auto client = ClientFor(service);

  // %2F has to reach the router still encoded. Decoded before the path is split, the name n/1
  // would become two segments and match another route or none.
  const std::string ns = "/thirdtable/namespace/n%2F1";
  const std::string table = "/thirdtable/table/n%2F1/t%20%C3%A9";
  EXPECT_EQ(Send(*client, "POST", ns + "?owner=alice").code, 10000);
  EXPECT_TRUE(Send(*client, "GET", ns + "/exist").json["data"].IsTrue());
  EXPECT_EQ(Send(*client, "POST", table + "?owner=alice").code, 10000);
  EXPECT_TRUE(Send(*client, "GET", ns + "/table/t%20%C3%A9").json["data"].IsTrue());
  Answer tables = Send(*client, "GET", ns + "/tables?owner=alice");
  ASSERT_EQ(tables.json["data"].Size(), 1u);
  EXPECT_STREQ(tables.json["data"][0].GetString(), "t \xC3\xA9");

  EXPECT_EQ(Send(*client, "POST", table + "/row/batch",
                 AddRowsBody("alice", {Row("p", "r1", {Field("n", 1, "1")}),
                                       Row("p", "r2", {Field("n", 1, "2")})}))
                .code,
            10000);
  EXPECT_EQ(Send(*client, "PUT", table + "/data/batch?owner=alice",
                 UpdateRowsBody("alice", {Row("p", "r1", {Field("n", 1, "10")})}))
                .code,
            10000);
  Answer row = Send(*client, "POST", table + "/rowkeys", KeysBody("alice", "p", {"r1"}));
  EXPECT_EQ(row.json["data"]["rows"][0]["n"].GetInt64(), 10);
  // deleteRows sends its JSON body with DELETE.
  EXPECT_EQ(Send(*client, "DELETE", table + "/row", KeysBody("alice", "p", {"r2"})).code, 10000);
  Answer scan =
      Send(*client, "POST", table + "/data",
           ScanBody("alice", "p", 1, 10, "MUST_PASS_ALL", {FieldFilter("GREATER", "n", 1, "5")}));
  EXPECT_EQ(RowKeys(scan.json), std::vector<std::string>{"r1"});
  EXPECT_EQ(scan.contentType, "application/json");

  EXPECT_EQ(Send(*client, "DELETE", table + "?owner=alice").code, 10000);
  EXPECT_EQ(Send(*client, "DELETE", ns + "?owner=alice").code, 10000);
  EXPECT_TRUE(Send(*client, "GET", ns + "/exist").json["data"].IsFalse());
}

TEST_F(HttpServiceTest, AnswersEveryRefusalWithTheEnvelope) {
  LocalTableService service(options());
  ASSERT_TRUE(service.start());
  auto client = ClientFor(service);
  MakeTable(*client);

  struct Case {
    const char* method;
    std::string target;
    std::string body;
    int status;
    int code;
  };
  // There are two kinds of refusal. A request the protocol cannot accept gets an HTTP error
  // status, while one refused because of what is stored (the name exists, the owner differs) is an
  // HTTP 200 with the reason in the code. The last body is one byte over the limit.
  const Case cases[] = {
      {"GET", "/nowhere", "", 404, 10404},
      {"POST", "/thirdtable/namespace/ns?owner=alice", "", 200, 10409},
      {"GET", "/thirdtable/namespace/ns/tables?owner=bob", "", 200, 10403},
      {"POST", "/thirdtable/table/ns/t/row/batch", "{", 400, 10400},
      {"POST", "/thirdtable/table/ns/t/row/batch", std::string((1 << 20) + 1, ' '), 413, 10413},
  };
  for (const Case& c : cases) {
    Answer answer = Send(*client, c.method, c.target, c.body);
    EXPECT_EQ(answer.status, c.status) << c.target;
    EXPECT_EQ(answer.code, c.code) << c.target;
    EXPECT_EQ(answer.contentType, "application/json") << c.target;
  }
  // A method that no route takes is refused by the HTTP layer, with the envelope too.
  httplib::Result patch = client->Patch("/thirdtable/namespace/ns", "", "application/json");
  ASSERT_TRUE(patch);
  EXPECT_GE(patch->status, 400);
  // Just the first three digits are matched, so a code from 10400 to 10499 passes here.
  EXPECT_NE(patch->body.find("\"code\":104"), std::string::npos) << patch->body;
  // The connection still serves after each refusal.
  EXPECT_TRUE(Send(*client, "GET", "/thirdtable/namespace/ns/exist").json["data"].IsTrue());
}

TEST_F(HttpServiceTest, BodiesAreHeldToTheLimitHoweverTheyArrive) {
  LocalTableService service(options());
  ASSERT_TRUE(service.start());
  auto client = ClientFor(service);
  MakeTable(*client);
  const std::string target = "/thirdtable/table/ns/t/row/batch";

  // Chunked: the length is not known in advance.
  size_t sent = 0;
  httplib::Result chunked = client->Post(
      target.c_str(),
      [&sent](size_t, httplib::DataSink& sink) {
        // The provider is called again until it says done: 48 chunks of 64 KiB make 3 MiB, three
        // times the limit.
        if (sent >= (3u << 20)) {
          sink.done();
          return true;
        }
        const std::string chunk(64 << 10, ' ');
        sent += chunk.size();
        return sink.write(chunk.data(), chunk.size());
      },
      "application/json");
  ASSERT_TRUE(chunked);
  EXPECT_EQ(chunked->status, 413);
  EXPECT_NE(chunked->body.find("\"code\":10413"), std::string::npos);

  // A chunked body within the limit is read whole.
  const std::string body = AddRowsBody("alice", {Row("p", "chunked", {})});
  // Keeps the body from being written twice if the provider is asked more than once.
  bool done = false;
  httplib::Result small = client->Post(
      target.c_str(),
      [&](size_t, httplib::DataSink& sink) {
        if (!done) sink.write(body.data(), body.size());
        done = true;
        sink.done();
        return true;
      },
      "application/json");
  ASSERT_TRUE(small);
  EXPECT_EQ(small->status, 200) << small->body;

  // A request with neither a length nor chunks has an empty body: it is answered at
  // once, as a bad request, instead of waiting for the connection to close.
  httplib::Request request;
  request.method = "POST";
  request.path = target;
  httplib::Result bare = client->send(request);
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->status, 400);
}

TEST_F(HttpServiceTest, AFileDatabaseKeepsItsDataAcrossRestarts) {
  // Declared before the services, so destroyed after them: the files are removed once no service
  // has them open.
  TemporaryDatabase database;
  LocalTableService service(options(database.path()));
  ASSERT_TRUE(service.start());
  {
    auto client = ClientFor(service);
    MakeTable(*client);
    ASSERT_EQ(Send(*client, "POST", "/thirdtable/table/ns/t/row/batch",
                   AddRowsBody("alice", {Row("p", "r", {Field("v", 2, "1.5")})}))
                  .code,
              10000);
  }
  service.stop();
  service.stop();  // idempotent
  // port() goes back to 0, so it also tells whether the service is running.
  EXPECT_EQ(service.port(), 0);

  ASSERT_TRUE(service.start());
  auto client = ClientFor(service);
  Answer row =
      Send(*client, "POST", "/thirdtable/table/ns/t/rowkeys", KeysBody("alice", "p", {"r"}));
  ASSERT_EQ(RowKeys(row.json), std::vector<std::string>{"r"});
  // The value was sent as the text 1.5 with type 2 and is a JSON number after the restart, so the
  // file keeps the type along with the text.
  EXPECT_EQ(row.json["data"]["rows"][0]["v"].GetDouble(), 1.5);
  // Ownership is kept in the file as well: bob is still refused.
  EXPECT_EQ(Send(*client, "GET", "/thirdtable/namespace/ns/tables?owner=bob").code, 10403);

  // A second service on the same file sees the same data.
  LocalTableService second(options(database.path()));
  // The first service is still running here, so both have the file open at the same time.
  ASSERT_TRUE(second.start());
  auto secondClient = ClientFor(second);
  EXPECT_TRUE(Send(*secondClient, "GET", "/thirdtable/namespace/ns/table/t").json["data"].IsTrue());
}

TEST_F(HttpServiceTest, StartReportsWhatPreventsIt) {
  LocalTableService running(options());
  ASSERT_TRUE(running.start());
  std::string error;
  // Starting a running service again must fail without disturbing it: its port is what the clash
  // below needs occupied.
  EXPECT_FALSE(running.start(&error));
  EXPECT_FALSE(error.empty());

  ServiceOptions samePort = options();
  samePort.port = running.port();
  LocalTableService clash(samePort);
  error.clear();
  EXPECT_FALSE(clash.start(&error));
  EXPECT_NE(error.find(std::to_string(running.port())), std::string::npos) << error;
  EXPECT_EQ(clash.port(), 0);

  // A database of some other program is left alone.
  TemporaryDatabase foreign;
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(foreign.path().c_str(), &db), SQLITE_OK);
  // Writing a table makes this a real SQLite file that the service did not create; opening alone
  // need not write anything.
  ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE mine(x); INSERT INTO mine VALUES(1)", nullptr, nullptr,
                         nullptr),
            SQLITE_OK);
  // Closed before the service looks at the file, so that a refusal cannot come from a lock held
  // here.
  sqlite3_close(db);
  LocalTableService other(options(foreign.path()));
  error.clear();
  EXPECT_FALSE(other.start(&error));
  EXPECT_NE(error.find("other program"), std::string::npos) << error;
  EXPECT_NE(error.find(foreign.path()), std::string::npos) << error;

  // So is a file that is no database at all.
  std::FILE* file = std::fopen(foreign.path().c_str(), "w");
  std::fputs("this is not a database, but it is long enough to look like a header of one....",
             file);
  std::fclose(file);
  LocalTableService notDatabase(options(foreign.path()));
  EXPECT_FALSE(notDatabase.start(&error));
  // `error` was not cleared after the previous case, so the exact comparison also shows that start
  // replaces the text rather than adding to it.
  EXPECT_EQ(error, "cannot open database " + foreign.path() + ": file is not a database");
}

TEST_F(HttpServiceTest, LogsOneLinePerRequestWithoutTheQuery) {
  std::mutex mutex;
  std::vector<RequestLogEntry> entries;
  ServiceOptions o = options();
  o.requestLogger = [&](const RequestLogEntry& entry) {
    // The logger is not called on the test's thread, hence the lock around the vector.
    std::lock_guard<std::mutex> lock(mutex);
    entries.push_back(entry);
  };
  LocalTableService service(o);
  ASSERT_TRUE(service.start());
  {
    auto client = ClientFor(service);
    Send(*client, "POST", "/thirdtable/namespace/ns?owner=secret-owner");
    Send(*client, "GET", "/thirdtable/namespace/ns/tables?owner=other");
    Send(*client, "POST", "/thirdtable/table/ns/t/row/batch", std::string((1 << 20) + 1, ' '));
  }
  // The entries are read below without the lock, which relies on stop() having ended the logging.
  service.stop();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].method, "POST");
  EXPECT_EQ(entries[0].path, "/thirdtable/namespace/ns");
  EXPECT_EQ(entries[0].httpStatus, 200);
  EXPECT_EQ(entries[0].code, 10000);
  EXPECT_EQ(entries[1].code, 10403);
  // Table t was never made here, yet the answer is 413 and not a missing table: the size is judged
  // first.
  EXPECT_EQ(entries[2].httpStatus, 413);
  EXPECT_EQ(entries[2].code, 10413);
}

// A scan that walks a large partition for rows no filter passes: given up by its client,
// it stops and is logged as failed; the same scan with its client waiting is answered.
TEST_F(HttpServiceTest, ARequestWhoseClientHasGoneStops) {
  std::mutex mutex;
  std::condition_variable logged;
  std::vector<RequestLogEntry> scans;
  ServiceOptions o = options();
  // Raised to 8 MiB to leave room for the batches of 10,000 rows below.
  o.maxBodyBytes = 8 << 20;
  o.requestLogger = [&](const RequestLogEntry& entry) {
    // The requests that fill the table are logged too; leaving them out lets `scans` hold the two
    // scans alone.
    if (entry.path != "/thirdtable/table/ns/t/data") return;
    std::lock_guard<std::mutex> lock(mutex);
    scans.push_back(entry);
    logged.notify_all();
  };
  LocalTableService service(o);
  ASSERT_TRUE(service.start());
  auto client = ClientFor(service);
  MakeTable(*client);
  // A batch may hold at most 10,000 rows, so ten of them make the keys r0 to r99999, with n = 1 in
  // each row.
  for (int batch = 0; batch < 10; ++batch) {
    std::vector<std::string> rows;
    for (int i = 0; i < 10000; ++i) {
      rows.push_back(Row("p", "r" + std::to_string(batch * 10000 + i), {Field("n", 1, "1")}));
    }
    ASSERT_EQ(
        Send(*client, "POST", "/thirdtable/table/ns/t/row/batch", AddRowsBody("alice", rows)).code,
        10000);
  }
  // No row has n = 2, so a page never fills up and the scan has the whole partition to walk.
  const std::string scan =
      ScanBody("alice", "p", 1, 1000, "MUST_PASS_ALL", {FieldFilter("EQUAL", "n", 1, "2")});

  {
    test::RawConnection gone(service.port());
    ASSERT_TRUE(gone.sendAll(test::rawRequest("POST", "/thirdtable/table/ns/t/data", scan)));
  }  // closed at once
  {
    std::unique_lock<std::mutex> lock(mutex);
    // Waiting for the first entry before sending the second scan fixes their order in `scans`. The
    // predicate covers an entry logged before the wait begins.
    ASSERT_TRUE(logged.wait_for(lock, std::chrono::seconds(60), [&] { return !scans.empty(); }));
  }
  EXPECT_EQ(Send(*client, "POST", "/thirdtable/table/ns/t/data", scan).code, 10000);
  service.stop();
  ASSERT_EQ(scans.size(), 2u);
  EXPECT_EQ(scans[0].httpStatus, 500);
  EXPECT_EQ(scans[1].httpStatus, 200);
  // The times are printed and not checked, since they depend on the machine.
  std::printf("a scan of 100,000 rows: %lld us when given up at once, %lld us in full\n",
              static_cast<long long>(scans[0].duration.count()),
              static_cast<long long>(scans[1].duration.count()));
}

// A request that runs past ServiceOptions::maxRequestTime is stopped, rolled back and
// answered 503 with Retry-After: a scan through a large partition, and a deleteTable of
// its rows, which keeps them all. Under the default bound both are served.
TEST_F(HttpServiceTest, ARequestPastItsTimeBoundIsStoppedAndRolledBack) {
  TemporaryDatabase database;
  ServiceOptions unbounded = options(database.path());
  unbounded.maxBodyBytes = 8 << 20;
  // The copy differs in its time bound alone, so both services use the same file and the same body
  // limit.
  ServiceOptions bounded = unbounded;
  bounded.maxRequestTime = std::chrono::milliseconds(1);
  // With a page size of 1 the answer stays small, while the total still makes the scan count
  // 100,000 passing rows.
  const std::string scan =
      ScanBody("alice", "p", 1, 1, "MUST_PASS_ALL", {FieldFilter("EQUAL", "n", 1, "1")});
  {
    // The rows are loaded without the short bound, which could stop the loading itself.
    LocalTableService service(unbounded);
    ASSERT_TRUE(service.start());
    auto client = ClientFor(service);
    MakeTable(*client);
    for (int batch = 0; batch < 10; ++batch) {
      std::vector<std::string> rows;
      for (int i = 0; i < 10000; ++i) {
        rows.push_back(Row("p", "r" + std::to_string(batch * 10000 + i), {Field("n", 1, "1")}));
      }
      ASSERT_EQ(
          Send(*client, "POST", "/thirdtable/table/ns/t/row/batch", AddRowsBody("alice", rows))
              .code,
          10000);
    }
  }
  {
    LocalTableService service(bounded);
    ASSERT_TRUE(service.start());
    auto client = ClientFor(service);
    const std::string message =
        "the request ran longer than the service allows (1 ms) and was stopped; nothing of it "
        "was kept";
    // Posted directly and not through Send, because Answer does not keep the Retry-After header.
    httplib::Result result = client->Post("/thirdtable/table/ns/t/data", scan, "application/json");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 503);
    EXPECT_EQ(result->get_header_value("Retry-After"), "1");
    rapidjson::Document json;
    json.Parse(result->body.c_str());
    ASSERT_TRUE(json.IsObject()) << result->body;
    EXPECT_EQ(json["code"].GetInt(), 10500);
    EXPECT_EQ(json["message"].GetString(), message);

    const Answer deleted = Send(*client, "DELETE", "/thirdtable/table/ns/t?owner=alice");
    EXPECT_EQ(deleted.status, 503);
    EXPECT_EQ(deleted.code, 10500);
    EXPECT_EQ(deleted.json["message"].GetString(), message);
    // A request that does little is served: the bound is looked at only in long work.
    EXPECT_TRUE(Send(*client, "GET", "/thirdtable/namespace/ns/table/t").json["data"].IsTrue());
  }
  LocalTableService service(unbounded);
  ASSERT_TRUE(service.start());
  auto client = ClientFor(service);
  const Answer full = Send(*client, "POST", "/thirdtable/table/ns/t/data", scan);
  ASSERT_EQ(full.code, 10000);
  // The full total shows that the stopped deletion removed nothing; the same deletion then
  // succeeds under the default bound.
  EXPECT_EQ(full.json["data"]["total"].GetInt64(), 100000);
  EXPECT_EQ(Send(*client, "DELETE", "/thirdtable/table/ns/t?owner=alice").code, 10000);
}

TEST_F(HttpServiceTest, ConcurrentClientsLoseNothing) {
  TemporaryDatabase database;
  LocalTableService service(options(database.path()));
  ASSERT_TRUE(service.start());
  {
    auto client = ClientFor(service);
    MakeTable(*client);
  }
  constexpr int kThreads = 8;
  constexpr int kBatches = 20;
  // 8 threads times 20 batches times 25 rows make 4,000 rows, 500 in each partition. That is below
  // the page size of 1000 used here, so one page shows a partition whole.
  constexpr int kRowsPerBatch = 25;
  std::vector<std::thread> threads;
  // One slot for each thread, so the counting needs no lock; the vector is not resized while the
  // threads run.
  std::vector<int> failures(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    // `t` is captured by value because the loop goes on changing it; the rest is captured by
    // reference and outlives the threads, which are joined below.
    threads.emplace_back([&, t] {
      httplib::Client client("127.0.0.1", service.port());
      client.set_read_timeout(60);
      const std::string partition = "p" + std::to_string(t);
      for (int b = 0; b < kBatches; ++b) {
        std::vector<std::string> rows;
        for (int r = 0; r < kRowsPerBatch; ++r) {
          rows.push_back(Row(partition, std::to_string(b * kRowsPerBatch + r),
                             {Field("thread", 1, std::to_string(t))}));
        }
        auto added = client.Post("/thirdtable/table/ns/t/row/batch", AddRowsBody("alice", rows),
                                 "application/json");
        if (!added || added->body.find("\"code\":10000") == std::string::npos) ++failures[t];
        // Read back what this thread has written so far, meanwhile others write.
        auto scanned = client.Post("/thirdtable/table/ns/t/data",
                                   ScanBody("alice", partition, 1, 1000), "application/json");
        rapidjson::Document json;
        // After batch b the thread must see (b + 1) * 25 rows of its own: 75 after the third,
        // where b is 2. A failed request is tested first, so that its missing body is not read.
        if (!scanned || json.Parse(scanned->body.c_str()).HasParseError() ||
            RowKeys(json).size() != static_cast<size_t>((b + 1) * kRowsPerBatch)) {
          ++failures[t];
        }
      }
    });
  }
  // The failure counts may be read only once the threads have ended.
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;

  auto client = ClientFor(service);
  for (int t = 0; t < kThreads; ++t) {
    Answer scan = Send(*client, "POST", "/thirdtable/table/ns/t/data",
                       ScanBody("alice", "p" + std::to_string(t), 1, 1000));
    EXPECT_EQ(scan.json["data"]["total"].GetInt64(), kBatches * kRowsPerBatch);
  }
}

}  // namespace
}  // namespace local
}  // namespace kora
