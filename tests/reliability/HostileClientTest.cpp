// Clients that try to take the local service down or to confuse its reading of HTTP:
// many slow or idle connections beside a client that must still be answered, heads and
// bodies that never finish, more connections than the service takes, pipelined
// requests, heads framed two ways at once, and stopping while clients hold connections.
// All of it over real sockets against the real service (in this process, or the
// tablestore-local executable).
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ServiceProcess.h"
#include "kora/local/LocalTableService.h"
#include "support/RawHttp.h"

namespace kora {
namespace test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kExistTarget = "/thirdtable/namespace/ns/exist";

std::string getRequest(const std::string& target) {
  return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
}

std::string rowBody(const std::string& rowKey) {
  return R"({"owner":"alice","rows":[{"etag":"","fields":[{"name":"n","type":1,"value":"7"}],)"
         R"("partition":"p","rowKey":")" +
         rowKey + R"("}],"schemaVersion":1})";
}

std::string keysBody(const std::string& rowKey) {
  return R"({"owner":"alice","partition":"p","rowKeys":[")" + rowKey + R"("]})";
}

bool hasCode(const RawAnswer& answer, int code) {
  return answer.body.find("\"code\":" + std::to_string(code)) != std::string::npos;
}

// The head of a body of `length` bytes to the batch route, in either framing; a chunked
// one opens a chunk of that length.
std::string bodyHead(bool chunked, std::size_t length) {
  const std::string start = "POST /thirdtable/table/ns/t/row/batch HTTP/1.1\r\nHost: x\r\n";
  if (!chunked) return start + "Content-Length: " + std::to_string(length) + "\r\n\r\n";
  char size[16];
  std::snprintf(size, sizeof size, "%zx", length);
  return start + "Transfer-Encoding: chunked\r\n\r\n" + size + "\r\n";
}

// Raises this process's soft descriptor limit towards `wanted` and returns the limit
// it has then.
rlim_t raiseDescriptorLimit(rlim_t wanted) {
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  if (limit.rlim_cur < wanted) {
    limit.rlim_cur = std::min(wanted, limit.rlim_max);
    setrlimit(RLIMIT_NOFILE, &limit);
    getrlimit(RLIMIT_NOFILE, &limit);
  }
  return limit.rlim_cur;
}

class HostileClientTest : public ::testing::Test {
 protected:
  // Deadlines generous enough that only the tests of deadlines meet them.
  static kora::local::ServiceOptions patientOptions() {
    kora::local::ServiceOptions options;
    options.maxBodyBytes = 64 << 10;
    options.workerThreads = 2;
    options.idleTimeout = 120s;
    options.requestHeadTimeout = 120s;
    options.stallTimeout = 120s;
    return options;
  }

  void startService(const kora::local::ServiceOptions& options) {
    service_ = std::make_unique<kora::local::LocalTableService>(options);
    std::string error;
    ASSERT_TRUE(service_->start(&error)) << error;
    // The last request asks the service to close the connection, which gives its place
    // under the cap up as it does.
    RawConnection setup(port());
    ASSERT_TRUE(setup.sendAll(rawRequest("POST", "/thirdtable/namespace/ns?owner=alice", "")));
    ASSERT_EQ(setup.readAnswer().status, 200);
    ASSERT_TRUE(setup.sendAll(
        "POST /thirdtable/table/ns/t?owner=alice HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
    ASSERT_EQ(setup.readAnswer().status, 200);
    ASSERT_TRUE(setup.closedByPeer());
  }

  int port() const { return service_->port(); }

  // A normal client on a connection of its own: answered, and with the right answer.
  void expectAnswered() {
    RawConnection client(port());
    ASSERT_TRUE(client.sendAll(getRequest(kExistTarget)));
    const RawAnswer answer = client.readAnswer();
    EXPECT_EQ(answer.status, 200);
    EXPECT_NE(answer.body.find("\"data\":true"), std::string::npos) << answer.body;
  }

  std::unique_ptr<kora::local::LocalTableService> service_;
};

// 1,000 connections (or as many as the descriptor limit lets this process hold on both
// ends): half trickle a request head, a quarter idle after an answer, a quarter never
// send a byte. A normal client is answered all the while.
TEST_F(HostileClientTest, SlowAndIdleConnectionsLeaveOthersAnswered) {
  constexpr rlim_t kSpare = 200;
  const rlim_t limit = raiseDescriptorLimit(2 * 1000 + kSpare);
  const size_t count = std::min<size_t>(1000, (limit - kSpare) / 2);
  ASSERT_GE(count, 100u) << "the descriptor limit leaves too few connections to test";
  startService(patientOptions());

  std::vector<std::unique_ptr<RawConnection>> trickling, kept, silent;
  for (size_t i = 0; i < count; ++i) {
    auto connection = std::make_unique<RawConnection>(port());
    if (i % 4 < 2) {
      ASSERT_TRUE(connection->sendAll("POST /thirdtable/table/ns/t/row/batch HTTP/1.1\r\nHost: x"));
      trickling.push_back(std::move(connection));
    } else if (i % 4 == 2) {
      ASSERT_TRUE(connection->sendAll(getRequest(kExistTarget)));
      ASSERT_EQ(connection->readAnswer().status, 200);
      kept.push_back(std::move(connection));
    } else {
      silent.push_back(std::move(connection));
    }
  }
  for (int round = 0; round < 3; ++round) {
    for (auto& connection : trickling) ASSERT_TRUE(connection->sendAll("x"));
    expectAnswered();
  }
  // The kept connections still serve, and the trickled heads, once whole, are answered.
  ASSERT_TRUE(kept.front()->sendAll(getRequest(kExistTarget)));
  EXPECT_EQ(kept.front()->readAnswer().status, 200);
  ASSERT_TRUE(trickling.front()->sendAll("\r\nContent-Length: 0\r\n\r\n"));
  EXPECT_EQ(trickling.front()->readAnswer().status, 400);  // an empty batch body
}

// Each of these ends with the connection closed by the service, within its deadlines
// (300 ms here) however the client keeps it busy, and the service answers others.
TEST_F(HostileClientTest, DeadlinesEndWhatDoesNotArrive) {
  kora::local::ServiceOptions options = patientOptions();
  options.idleTimeout = 300ms;
  options.requestHeadTimeout = 300ms;
  options.stallTimeout = 300ms;
  options.bodyGraceTime = 300ms;  // and then 64 KiB a second
  startService(options);

  struct Case {
    const char* name;
    std::string start;  // sent at once
    bool trickle;       // then a byte every 20 ms, for up to 10 s
    int status;         // of the answer before the close; 0 for none
  };
  const Case cases[] = {
      {"a head trickled a byte at a time", "GET " + kExistTarget + " HTTP/1.1\r\nX-Slow: ", true,
       408},
      {"a head that stops half-way", "GET " + kExistTarget + " HTTP/1.1\r\nHo", false, 408},
      {"a body that stalls",
       "POST /thirdtable/table/ns/t/row/batch HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n{",
       false, 408},
      {"a chunked body trickled",
       "POST /thirdtable/table/ns/t/row/batch HTTP/1.1\r\nHost: x\r\n"
       "Transfer-Encoding: chunked\r\n\r\n1\r\n{\r\n",
       false, 408},
      {"a body trickled a byte at a time", bodyHead(false, 60000), true, 408},
      {"a chunked body trickled a byte at a time", bodyHead(true, 60000), true, 408},
      {"a kept connection that goes quiet", getRequest(kExistTarget), false, 200},
      {"a connection that never sends", "", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawConnection connection(port());
    ASSERT_TRUE(c.start.empty() || connection.sendAll(c.start));
    // A trickle ends because the service answers, not because the test gives up.
    const auto until = Clock::now() + 10s;
    bool answered = !c.trickle;
    while (!answered && Clock::now() < until) {
      answered = connection.readable(20ms) || !connection.sendAll("a");
    }
    EXPECT_TRUE(answered);
    if (c.status != 0) {
      const RawAnswer answer = connection.readAnswer();
      EXPECT_EQ(answer.status, c.status);
      if (c.status == 408) {
        EXPECT_TRUE(hasCode(answer, 10400)) << answer.body;
        EXPECT_NE(answer.head.find("Connection: close"), std::string::npos) << answer.head;
      }
    }
    EXPECT_TRUE(connection.closedByPeer());
  }
  expectAnswered();
}

TEST_F(HostileClientTest, BeyondTheCapTheIdleMakeRoomAndOthersAreRefusedInWords) {
  kora::local::ServiceOptions options = patientOptions();
  options.maxConnections = 4;

  // All four busy in the middle of a head: the fifth is refused with 503 and closed.
  {
    startService(options);
    std::vector<std::unique_ptr<RawConnection>> busy;
    for (int i = 0; i < 4; ++i) {
      busy.push_back(std::make_unique<RawConnection>(port()));
      ASSERT_TRUE(busy.back()->sendAll("GET " + kExistTarget + " HTTP/1.1\r\n"));
      ASSERT_FALSE(busy.back()->readable(20ms));  // admitted, and waiting for the rest
    }
    RawConnection refused(port());
    ASSERT_TRUE(refused.sendAll(getRequest(kExistTarget)));
    const RawAnswer answer = refused.readAnswer();
    EXPECT_EQ(answer.status, 503);
    EXPECT_TRUE(hasCode(answer, 10500)) << answer.body;
    EXPECT_NE(answer.head.find("Connection: close"), std::string::npos) << answer.head;
    EXPECT_TRUE(refused.closedByPeer());
    // The busy ones were left alone and are answered once their heads are whole.
    ASSERT_TRUE(busy.front()->sendAll("Host: x\r\n\r\n"));
    EXPECT_EQ(busy.front()->readAnswer().status, 200);
    service_->stop();
  }

  // Four idle after an answer: a newcomer is served, and the one idle longest closed.
  startService(options);  // its set-up connection is closed when it returns
  std::vector<std::unique_ptr<RawConnection>> idle;
  for (int i = 0; i < 4; ++i) {
    idle.push_back(std::make_unique<RawConnection>(port()));
    ASSERT_TRUE(idle.back()->sendAll(getRequest(kExistTarget)));
    ASSERT_EQ(idle.back()->readAnswer().status, 200);
  }
  expectAnswered();
  EXPECT_TRUE(idle.front()->closedByPeer());
  for (size_t i = 1; i < idle.size(); ++i) EXPECT_FALSE(idle[i]->readable(0ms)) << i;
}

// Bodies hold the bound on bodies in flight with the bytes they have brought, not with
// what they declare: clients that trickle the first bytes of large bodies leave room
// for others, while bodies that have arrived do hold it, a body beyond the room left is
// refused, and the room comes back when a holder goes. Either framing alike.
TEST_F(HostileClientTest, BodiesHeldAtOnceAreBoundedByTheBytesThatArrived) {
  kora::local::ServiceOptions options = patientOptions();
  options.maxBodyBytes = 64 << 10;
  options.maxBodyBytesInFlight = 100 << 10;
  startService(options);
  const std::string target = "/thirdtable/table/ns/t/row/batch";

  for (const bool chunked : {false, true}) {
    SCOPED_TRACE(chunked ? "chunked" : "Content-Length");
    // Four that declare 64 KiB each and send its first byte: 256 KiB declared.
    std::vector<std::unique_ptr<RawConnection>> trickling;
    for (int i = 0; i < 4; ++i) {
      trickling.push_back(std::make_unique<RawConnection>(port()));
      ASSERT_TRUE(trickling.back()->sendAll(bodyHead(chunked, 64 << 10) + "{"));
    }
    ASSERT_FALSE(trickling.back()->readable(50ms));
    RawConnection served(port());
    ASSERT_TRUE(served.sendAll(
        rawRequest("POST", target, rowBody(chunked ? "c" : "l") + std::string(50 << 10, ' '))));
    const RawAnswer answer = served.readAnswer();
    EXPECT_EQ(answer.status, 200) << answer.body;
    EXPECT_TRUE(hasCode(answer, 10000)) << answer.body;
    for (auto& connection : trickling) EXPECT_FALSE(connection->readable(0ms));
  }

  // One that has sent 60 KiB of its body holds that much.
  RawConnection holder(port());
  ASSERT_TRUE(holder.sendAll(bodyHead(false, 64 << 10) + "{" + std::string(60 << 10, ' ')));
  ASSERT_FALSE(holder.readable(50ms));
  struct Case {
    const char* name;
    std::string request;
    int status;
  };
  const std::vector<Case> cases = {
      {"a body beyond the room left", rawRequest("POST", target, std::string(50 << 10, ' ')), 503},
      {"a chunked body beyond it", bodyHead(true, 50 << 10) + std::string(50 << 10, ' '), 503},
      {"a small body", rawRequest("POST", target, rowBody("small")), 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawConnection client(port());
    ASSERT_TRUE(client.sendAll(c.request) || c.status == 503);
    const RawAnswer answer = client.readAnswer();
    EXPECT_EQ(answer.status, c.status) << answer.body;
    if (c.status == 503) {
      EXPECT_TRUE(hasCode(answer, 10500)) << answer.body;
      EXPECT_NE(answer.head.find("Retry-After"), std::string::npos) << answer.head;
      EXPECT_TRUE(client.closedByPeer());
    }
  }

  // Once the holder has gone, its room is given back.
  holder.close();
  for (int attempt = 0; attempt < 100; ++attempt) {
    RawConnection client(port());
    ASSERT_TRUE(client.sendAll(rawRequest(
        "POST", target, rowBody("row" + std::to_string(attempt)) + std::string(50 << 10, ' '))));
    const int status = client.readAnswer().status;
    if (status == 200) return;
    ASSERT_EQ(status, 503);
    std::this_thread::sleep_for(10ms);  // the service may not have seen the close yet
  }
  FAIL() << "a body that fits once the holder has gone is still refused";
}

// At the cap, with no connection idle, connections that have stopped sending half-way
// through a request make room for a newcomer, the one silent longest first; the others
// are left alone. (Busy ones that still send are not: see the test above.)
TEST_F(HostileClientTest, AtTheCapStalledRequestsMakeRoom) {
  kora::local::ServiceOptions options = patientOptions();
  options.maxConnections = 4;
  options.stallTimeout = 2s;  // a connection silent for 200 ms has stalled
  struct Case {
    const char* name;
    std::string sent;  // by each of the four, then nothing more
  };
  const Case cases[] = {
      {"heads half-sent", "GET " + kExistTarget + " HTTP/1.1\r\nHost: x\r\n"},
      {"bodies half-sent", bodyHead(false, 1000) + "{"},
      {"chunked bodies half-sent", bodyHead(true, 1000) + "{"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    startService(options);
    std::vector<std::unique_ptr<RawConnection>> stalled;
    for (int i = 0; i < 4; ++i) {
      stalled.push_back(std::make_unique<RawConnection>(port()));
      ASSERT_TRUE(stalled.back()->sendAll(c.sent));
      ASSERT_FALSE(stalled.back()->readable(20ms));  // admitted, and waiting for the rest
    }
    std::this_thread::sleep_for(300ms);
    expectAnswered();
    EXPECT_TRUE(stalled.front()->closedByPeer());
    for (size_t i = 1; i < stalled.size(); ++i) EXPECT_FALSE(stalled[i]->readable(0ms)) << i;
    service_->stop();
  }
}

// Slow readers of large pages hold their answers in the service until they read them:
// beyond the bound on answers held (here 96 MiB, with answers of 20 MiB, more than the
// sockets' buffers take, each made of rows that count three times while it is made),
// reads of many rows are refused with
// 503 while other requests are served, and once the readers have read, a scan is
// answered again.
TEST_F(HostileClientTest, AnswersHeldForSlowReadersAreBounded) {
  kora::local::ServiceOptions options = patientOptions();
  options.maxBodyBytes = 4 << 20;
  options.maxAnswerBytes = 96 << 20;
  startService(options);
  std::vector<std::string> keys;
  for (int i = 0; i < 10; ++i) {
    keys.push_back("big" + std::to_string(i));
    const std::string body = R"({"owner":"alice","rows":[{"etag":"","fields":[{"name":"v",)"
                             R"("type":0,"value":")" +
                             std::string(2 << 20, 'x') + R"("}],"partition":"p","rowKey":")" +
                             keys.back() + R"("}],"schemaVersion":1})";
    RawConnection writer(port());
    ASSERT_TRUE(writer.sendAll(rawRequest("POST", "/thirdtable/table/ns/t/row/batch", body)));
    ASSERT_TRUE(hasCode(writer.readAnswer(), 10000));
  }
  const std::string scan =
      rawRequest("POST", "/thirdtable/table/ns/t/data",
                 R"({"filterConditionList":{"condition":"MUST_PASS_ALL","fieldFilters":[]},)"
                 R"("owner":"alice","page":1,"pageSize":10,"partition":"p"})");
  std::string allKeys;
  for (const std::string& key : keys) allKeys += (allKeys.empty() ? "\"" : ",\"") + key + "\"";
  const std::string getAll =
      rawRequest("POST", "/thirdtable/table/ns/t/rowkeys",
                 R"({"owner":"alice","partition":"p","rowKeys":[)" + allKeys + "]}");

  // Two readers that take none of their answers: 40 MiB held.
  std::vector<std::unique_ptr<RawConnection>> slow;
  for (int i = 0; i < 2; ++i) {
    slow.push_back(std::make_unique<RawConnection>(port()));
    ASSERT_TRUE(slow.back()->sendAll(scan));
    ASSERT_TRUE(slow.back()->readable(30s));  // its answer is made and being written
  }
  struct Case {
    const char* name;
    std::string request;
    int status;
  };
  const Case cases[] = {
      {"a scan of the large rows", scan, 503},
      {"a getRow of all of them", getAll, 503},
      {"a getRow of one", rawRequest("POST", "/thirdtable/table/ns/t/rowkeys", keysBody("big0")),
       200},
      {"a write", rawRequest("POST", "/thirdtable/table/ns/t/row/batch", rowBody("small")), 200},
      {"an existence test", getRequest(kExistTarget), 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawConnection client(port());
    ASSERT_TRUE(client.sendAll(c.request));
    const RawAnswer answer = client.readAnswer();
    EXPECT_EQ(answer.status, c.status) << answer.body.substr(0, 200);
    if (c.status == 503) {
      EXPECT_TRUE(hasCode(answer, 10500)) << answer.body;
      EXPECT_NE(answer.head.find("Retry-After"), std::string::npos) << answer.head;
    }
  }

  // Once the readers have read their answers, whole, a scan is answered again.
  for (auto& reader : slow) {
    const RawAnswer answer = reader->readAnswer();
    EXPECT_EQ(answer.status, 200);
    EXPECT_GT(answer.body.size(), 20u << 20);
  }
  for (int attempt = 0; attempt < 100; ++attempt) {
    RawConnection client(port());
    ASSERT_TRUE(client.sendAll(scan));
    const int status = client.readAnswer().status;
    if (status == 200) return;
    ASSERT_EQ(status, 503);
    std::this_thread::sleep_for(10ms);  // the service may not have seen the last write end
  }
  FAIL() << "a scan is still refused once the slow readers have read their answers";
}

// Clients that read none of their answers, of every kind: the bound on answers held
// counts every answer, listTables too, and a refusal quotes only a prefix of what it
// refuses, so the non-readers hold at most the bound and a getRow is served beside them.
TEST_F(HostileClientTest, NonReadersOfAnyAnswerHoldAtMostTheBound) {
  kora::local::ServiceOptions options = patientOptions();
  options.maxBodyBytes = 8 << 20;
  options.maxNameBytes = 64 << 10;
  constexpr std::size_t kBound = 128 << 20;
  options.maxAnswerBytes = kBound;
  startService(options);
  {
    RawConnection writer(port());
    ASSERT_TRUE(
        writer.sendAll(rawRequest("POST", "/thirdtable/table/ns/t/row/batch", rowBody("r"))));
    ASSERT_TRUE(hasCode(writer.readAnswer(), 10000));
  }
  // 300 tables of 60,000-byte names: a listTables answer of 18 MB.
  constexpr int kTables = 300;
  {
    RawConnection writer(port());
    for (int i = 0; i < kTables; ++i) {
      std::string name = "t" + std::to_string(i);
      name.resize(60000, 'x');
      ASSERT_TRUE(
          writer.sendAll(rawRequest("POST", "/thirdtable/table/ns/" + name + "?owner=alice", "")));
      ASSERT_TRUE(hasCode(writer.readAnswer(), 10000));
    }
  }
  const std::string list = getRequest("/thirdtable/namespace/ns/tables?owner=alice");
  const std::string getOne = rawRequest("POST", "/thirdtable/table/ns/t/rowkeys", keysBody("r"));
  auto expectGetRowServed = [&] {
    RawConnection client(port());
    ASSERT_TRUE(client.sendAll(getOne));
    const RawAnswer answer = client.readAnswer();
    EXPECT_EQ(answer.status, 200) << answer.body.substr(0, 200);
    EXPECT_NE(answer.body.find("\"rowKey\":\"r\""), std::string::npos)
        << answer.body.substr(0, 200);
  };

  constexpr int kReaders = 16;
  std::vector<std::unique_ptr<RawConnection>> idle;
  for (int i = 0; i < kReaders; ++i) {
    idle.push_back(std::make_unique<RawConnection>(port()));
    ASSERT_TRUE(idle.back()->sendAll(list));
    ASSERT_TRUE(idle.back()->readable(30s));  // its answer is made and being written
  }
  expectGetRowServed();
  std::size_t answered = 0;
  std::size_t listed = 0;
  for (auto& reader : idle) {
    const RawAnswer answer = reader->readAnswer();
    if (answer.status == 200) {
      ++answered;
      listed = answer.body.size();
      EXPECT_GT(listed, std::size_t{kTables} * 60000);
    } else {
      EXPECT_EQ(answer.status, 503);
      EXPECT_TRUE(hasCode(answer, 10500)) << answer.body;
      EXPECT_NE(answer.head.find("Retry-After: 1"), std::string::npos) << answer.head;
    }
  }
  EXPECT_GE(answered, 1u);
  EXPECT_LE(answered * listed, kBound) << answered << " answers of " << listed << " bytes held";
  idle.clear();

  // Non-readers of refusals that name a key of 6 MiB: each answer is a few hundred bytes.
  const std::string longKey(6 << 20, 'k');
  for (int i = 0; i < 8; ++i) {
    idle.push_back(std::make_unique<RawConnection>(port()));
    ASSERT_TRUE(idle.back()->sendAll(
        rawRequest("POST", "/thirdtable/table/ns/t/row/batch", rowBody(longKey))));
    ASSERT_TRUE(idle.back()->readable(30s));
  }
  expectGetRowServed();
  for (auto& reader : idle) {
    const RawAnswer answer = reader->readAnswer();
    EXPECT_EQ(answer.status, 400);
    EXPECT_TRUE(hasCode(answer, 10400));
    EXPECT_LT(answer.body.size(), 512u) << answer.body.substr(0, 600);
  }
}

TEST_F(HostileClientTest, PipelinedRequestsAreAnsweredInOrder) {
  startService(patientOptions());

  // Two reads sent together.
  {
    RawConnection connection(port());
    ASSERT_TRUE(connection.sendAll(getRequest(kExistTarget) +
                                   getRequest("/thirdtable/namespace/absent/exist")));
    const RawAnswer first = connection.readAnswer();
    const RawAnswer second = connection.readAnswer();
    EXPECT_NE(first.body.find("\"data\":true"), std::string::npos) << first.body;
    EXPECT_NE(second.body.find("\"data\":false"), std::string::npos) << second.body;
  }

  // Writes and reads of what they wrote, with plain and chunked bodies, in one send.
  const std::string chunkedBody = rowBody("r2");
  char chunkSize[16];
  std::snprintf(chunkSize, sizeof chunkSize, "%zx", chunkedBody.size());
  struct Step {
    std::string request;
    int code;
    const char* expected;  // text the answer must hold
  };
  const Step steps[] = {
      {rawRequest("POST", "/thirdtable/table/ns/t/row/batch", rowBody("r1")), 10000, ""},
      {rawRequest("POST", "/thirdtable/table/ns/t/rowkeys", keysBody("r1")), 10000,
       "\"rowKey\":\"r1\""},
      {"POST /thirdtable/table/ns/t/row/batch HTTP/1.1\r\nHost: x\r\n"
       "Transfer-Encoding: chunked\r\n\r\n" +
           std::string(chunkSize) + "\r\n" + chunkedBody + "\r\n0\r\n\r\n",
       10000, ""},
      {rawRequest("POST", "/thirdtable/table/ns/t/row/batch", rowBody("r1")), 10409, ""},
      {rawRequest("POST", "/thirdtable/table/ns/t/rowkeys", keysBody("r2")), 10000,
       "\"rowKey\":\"r2\""},
      {getRequest("/thirdtable/namespace/ns/table/t"), 10000, "\"data\":true"},
      {rawRequest("DELETE", "/thirdtable/table/ns/t/row", keysBody("r1")), 10000, ""},
      {rawRequest("POST", "/thirdtable/table/ns/t/rowkeys", keysBody("r1")), 10000, "\"rows\":[]"},
  };
  std::string all;
  for (const Step& step : steps) all += step.request;
  RawConnection connection(port());
  ASSERT_TRUE(connection.sendAll(all));
  for (const Step& step : steps) {
    SCOPED_TRACE(step.request.substr(0, step.request.find('\r')));
    const RawAnswer answer = connection.readAnswer();
    EXPECT_EQ(answer.status, 200);
    EXPECT_TRUE(hasCode(answer, step.code)) << answer.body;
    EXPECT_NE(answer.body.find(step.expected), std::string::npos) << answer.body;
  }
  // And the connection serves on.
  ASSERT_TRUE(connection.sendAll(getRequest(kExistTarget)));
  EXPECT_EQ(connection.readAnswer().status, 200);
}

// A head sent fast but without end is refused once past its limit (64 KiB), rather than
// kept until its deadline: the service holds no more of it than that.
TEST_F(HostileClientTest, AHeadBeyondItsLimitIsRefused) {
  startService(patientOptions());
  RawConnection connection(port());
  ASSERT_TRUE(connection.sendAll("GET " + kExistTarget + " HTTP/1.1\r\nX-Long: "));
  const std::string piece(4096, 'a');
  for (int i = 0; i < 64 && !connection.readable(0ms); ++i) {
    if (!connection.sendAll(piece)) break;
  }
  const RawAnswer answer = connection.readAnswer();
  EXPECT_EQ(answer.status, 431);
  EXPECT_TRUE(hasCode(answer, 10400)) << answer.body;
  EXPECT_TRUE(connection.closedByPeer());
  expectAnswered();
}

// Answers without a body where HTTP has none: the interim 100 Continue before a body
// the client waits to send, and the answer to HEAD (its Content-Length, no bytes of it),
// each followed on the same connection by a normal answer that must start right after.
TEST_F(HostileClientTest, InterimAndHeadAnswersCarryNoBody) {
  startService(patientOptions());
  RawConnection connection(port());
  const std::string body = rowBody("r1");
  ASSERT_TRUE(
      connection.sendAll("POST /thirdtable/table/ns/t/row/batch HTTP/1.1\r\nHost: x\r\n"
                         "Expect: 100-continue\r\nContent-Length: " +
                         std::to_string(body.size()) + "\r\n\r\n"));
  EXPECT_EQ(connection.readAnswer().status, 100);
  ASSERT_TRUE(connection.sendAll(body));
  const RawAnswer added = connection.readAnswer();
  EXPECT_EQ(added.status, 200);
  EXPECT_TRUE(hasCode(added, 10000)) << added.body;

  ASSERT_TRUE(connection.sendAll("HEAD " + kExistTarget + " HTTP/1.1\r\nHost: x\r\n\r\n" +
                                 getRequest(kExistTarget)));
  const RawAnswer head = connection.readAnswer(true);
  EXPECT_EQ(head.status, 404);
  EXPECT_NE(head.head.find("Content-Length: "), std::string::npos) << head.head;
  const RawAnswer after = connection.readAnswer();
  EXPECT_EQ(after.status, 200) << after.head;
  EXPECT_NE(after.body.find("\"data\":true"), std::string::npos) << after.body;

  // A declared body over the limit is refused at once, without 100 Continue.
  RawConnection large(port());
  ASSERT_TRUE(
      large.sendAll("POST /thirdtable/table/ns/t/row/batch HTTP/1.1\r\nHost: x\r\n"
                    "Expect: 100-continue\r\nContent-Length: 1000000\r\n\r\n"));
  const RawAnswer refused = large.readAnswer();
  EXPECT_EQ(refused.status, 413);
  EXPECT_TRUE(hasCode(refused, 10413)) << refused.body;
}

// Heads whose body length can be read two ways, each followed by a second request that
// a reader of the other way would see: refused with 400 and closed, and the second
// request never carried out.
TEST_F(HostileClientTest, AmbiguousFramingIsRefusedAndTheConnectionClosed) {
  startService(patientOptions());
  const std::string smuggled = rawRequest("POST", "/thirdtable/namespace/smuggled?owner=eve", "");
  const std::string framings[] = {
      "Content-Length: 5\r\nContent-Length: 6",
      "Content-Length: 5\r\nContent-Length: 5",
      "Content-Length: 5, 5",
      "Content-Length: 5\r\nTransfer-Encoding: chunked",
      "Transfer-Encoding: chunked\r\nContent-Length: 5",
      "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked",
      "Transfer-Encoding: gzip",
      "Transfer-Encoding: chunked, gzip",
      "Transfer-Encoding: gzip, chunked",
      "Content-Length: +5",
      "Content-Length: 0x5",
      "Content-Length : 5",
      "Transfer-Encoding : chunked",
  };
  for (const std::string& framing : framings) {
    SCOPED_TRACE(framing);
    RawConnection connection(port());
    ASSERT_TRUE(connection.sendAll("POST /thirdtable/namespace/ns/exist HTTP/1.1\r\nHost: x\r\n" +
                                   framing + "\r\n\r\n0\r\n\r\n" + smuggled));
    const RawAnswer answer = connection.readAnswer();
    EXPECT_EQ(answer.status, 400);
    EXPECT_TRUE(hasCode(answer, 10400)) << answer.body;
    EXPECT_NE(answer.head.find("Connection: close"), std::string::npos) << answer.head;
    EXPECT_TRUE(connection.closedByPeer());
  }
  RawConnection check(port());
  ASSERT_TRUE(check.sendAll(getRequest("/thirdtable/namespace/smuggled/exist")));
  const RawAnswer answer = check.readAnswer();
  EXPECT_NE(answer.body.find("\"data\":false"), std::string::npos) << answer.body;
}

// Heads that break RFC 9112's rules for a head, each followed by a second request that a
// reader who unfolds lines or picks one Host would see: refused with 400 and closed, and
// the second request never carried out. An HTTP/1.0 request may go without Host.
TEST_F(HostileClientTest, FoldedLinesAndMissingOrRepeatedHostAreRefused) {
  startService(patientOptions());
  const std::string smuggled = rawRequest("POST", "/thirdtable/namespace/smuggled?owner=eve", "");
  struct Case {
    const char* name;
    std::string head;  // after the request line, up to the empty line
  };
  const Case cases[] = {
      {"Transfer-Encoding folded onto a continuation line",
       "Host: x\r\nTransfer-Encoding:\r\n chunked\r\n"},
      {"a field folded with a tab", "Host: x\r\nX-Note: a\r\n\tb\r\nContent-Length: 5\r\n"},
      {"Host folded", "Host:\r\n x\r\nContent-Length: 5\r\n"},
      {"a line that starts with a blank right after the request line",
       " Host: x\r\nContent-Length: 5\r\n"},
      {"no Host", "Content-Length: 5\r\n"},
      {"two equal Hosts", "Host: x\r\nHost: x\r\nContent-Length: 5\r\n"},
      {"two Hosts", "Host: x\r\nContent-Length: 5\r\nHost: y\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawConnection connection(port());
    ASSERT_TRUE(connection.sendAll("POST /thirdtable/namespace/ns/exist HTTP/1.1\r\n" + c.head +
                                   "\r\n0\r\n\r\n" + smuggled));
    const RawAnswer answer = connection.readAnswer();
    EXPECT_EQ(answer.status, 400);
    EXPECT_TRUE(hasCode(answer, 10400)) << answer.body;
    EXPECT_NE(answer.head.find("Connection: close"), std::string::npos) << answer.head;
    EXPECT_TRUE(connection.closedByPeer());
  }
  RawConnection check(port());
  ASSERT_TRUE(check.sendAll("GET /thirdtable/namespace/smuggled/exist HTTP/1.0\r\n\r\n"));
  const RawAnswer answer = check.readAnswer();
  EXPECT_EQ(answer.status, 200);
  EXPECT_NE(answer.body.find("\"data\":false"), std::string::npos) << answer.body;
}

// A client that sends its request and shuts its sending side down still reads: its
// request is carried out whole and answered (after an interim 100 Continue), while a
// client that closes the connection whole is still found gone.
TEST_F(HostileClientTest, AHalfClosedClientIsAnswered) {
  kora::local::ServiceOptions options = patientOptions();
  options.maxBodyBytes = 8 << 20;
  startService(options);
  std::string rows;
  for (int i = 0; i < 5000; ++i) {
    if (i > 0) rows += ",";
    rows += R"({"etag":"","fields":[{"name":"n","type":1,"value":"7"}],"partition":"p",)"
            R"("rowKey":"k)" +
            std::to_string(i) + R"("})";
  }
  struct Case {
    const char* name;
    std::string request;
    const char* expected;  // text the answer must hold
  };
  const Case cases[] = {
      {"a batch of 5,000 rows",
       rawRequest("POST", "/thirdtable/table/ns/t/row/batch",
                  R"({"owner":"alice","rows":[)" + rows + R"(],"schemaVersion":1})"),
       "\"code\":10000"},
      {"a scan of what it wrote",
       rawRequest("POST", "/thirdtable/table/ns/t/data",
                  R"({"filterConditionList":{"condition":"MUST_PASS_ALL","fieldFilters":[]},)"
                  R"("owner":"alice","page":1,"pageSize":1000,"partition":"p"})"),
       "\"total\":5000"},
      {"a read of one of the rows",
       rawRequest("POST", "/thirdtable/table/ns/t/rowkeys", keysBody("k4999")),
       "\"rowKey\":\"k4999\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawConnection connection(port());
    ASSERT_TRUE(connection.sendAll(c.request));
    connection.shutdownSending();
    RawAnswer answer = connection.readAnswer();
    if (answer.status == 100) answer = connection.readAnswer();
    EXPECT_EQ(answer.status, 200);
    EXPECT_NE(answer.body.find(c.expected), std::string::npos) << answer.body.substr(0, 200);
    EXPECT_TRUE(connection.closedByPeer());
  }
}

// stop() does not wait for clients: idle, silent, half-sent and stalled connections are
// closed, and it returns long before any of their deadlines.
TEST_F(HostileClientTest, StopClosesEveryConnectionPromptly) {
  startService(patientOptions());
  std::vector<std::unique_ptr<RawConnection>> open;
  for (int i = 0; i < 20; ++i) {
    open.push_back(std::make_unique<RawConnection>(port()));
    ASSERT_TRUE(open.back()->sendAll(getRequest(kExistTarget)));
    ASSERT_EQ(open.back()->readAnswer().status, 200);
    open.push_back(std::make_unique<RawConnection>(port()));  // silent
  }
  open.push_back(std::make_unique<RawConnection>(port()));
  ASSERT_TRUE(open.back()->sendAll("GET " + kExistTarget + " HTTP/1.1\r\nHo"));
  open.push_back(std::make_unique<RawConnection>(port()));
  ASSERT_TRUE(open.back()->sendAll(
      "POST /thirdtable/table/ns/t/row/batch HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n{"));
  ASSERT_FALSE(open.back()->readable(50ms));  // the service has it, and waits for the body

  const auto before = Clock::now();
  service_->stop();
  const auto took = Clock::now() - before;
  // Generous against the 50 ms it takes; what it guards against is waiting for the
  // clients (seconds, their deadlines being two minutes).
  EXPECT_LT(took, 2s);
  for (auto& connection : open) EXPECT_TRUE(connection->closedByPeer(5s));
  EXPECT_EQ(service_->port(), 0);
}

// The executable: SIGTERM stops it while clients hold connections of every kind, its
// request lines reach standard error by then, and --quiet writes none.
TEST(TablestoreLocal, StopsOnSigtermWhateverClientsHoldAndLogsUnlessQuiet) {
  for (const bool quiet : {false, true}) {
    SCOPED_TRACE(quiet ? "--quiet" : "logging");
    std::vector<std::string> arguments = {"--port", "0", "--memory"};
    if (quiet) arguments.push_back("--quiet");
    ServiceProcess service(arguments);
    std::vector<std::unique_ptr<RawConnection>> open;
    for (int i = 0; i < 10; ++i) {
      open.push_back(std::make_unique<RawConnection>(service.port()));
      ASSERT_TRUE(open.back()->sendAll(
          getRequest("/thirdtable/namespace/ns" + std::to_string(i) + "/exist")));
      ASSERT_EQ(open.back()->readAnswer().status, 200);
    }
    open.push_back(std::make_unique<RawConnection>(service.port()));
    ASSERT_TRUE(open.back()->sendAll("GET /x HTTP/1.1\r\nHo"));
    open.push_back(std::make_unique<RawConnection>(service.port()));
    ASSERT_TRUE(open.back()->sendAll(
        "POST /thirdtable/table/ns/t/row/batch HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n{"));
    open.push_back(std::make_unique<RawConnection>(service.port()));  // silent

    const auto before = Clock::now();
    EXPECT_EQ(service.stop(), 0);  // not killed after the test's 10 s of patience
    EXPECT_LT(Clock::now() - before, 5s);
    EXPECT_EQ(service.sanitizerReport(), "");
    for (auto& connection : open) EXPECT_TRUE(connection->closedByPeer(5s));

    const std::string said = service.stderrText();
    EXPECT_NE(said.find("listening on 127.0.0.1 port"), std::string::npos) << said;
    for (int i = 0; i < 10; ++i) {
      const std::string line =
          " GET /thirdtable/namespace/ns" + std::to_string(i) + "/exist 200 10000 ";
      EXPECT_EQ(said.find(line) != std::string::npos, !quiet) << line << "\n" << said;
    }
  }
}

}  // namespace
}  // namespace test
}  // namespace kora
