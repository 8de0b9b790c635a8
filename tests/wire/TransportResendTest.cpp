// A Client's calls through the real transport when it sends a request again on its own (on
// a new connection, after a kept one the service had closed): the answer and the listener
// count every request sent, the transport's too, and the longest time-out of the options is
// as good as none.
#include <chrono>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "kora/LumoTableStore.h"
#include "support/ScriptedServer.h"

namespace kora {
namespace test {
namespace {

namespace ts = kora::HttpClient::TableStore;

class KeysRow final : public TableRow {
 public:
  void serialize(ITableRowSerializeContext* /*context*/) override {}
  void deserialize(ITableRowSerializeContext* /*context*/) override {}
};

std::shared_ptr<ITableRow> makeKeysRow() { return std::make_shared<KeysRow>(); }

struct Recorder final : ts::CallListener {
  void onAttempt(const ts::AttemptRecord& attempt) override { attempts.push_back(attempt.attempt); }
  void onCall(const ts::CallRecord& call) override { calls.push_back(call.attempts); }
  std::vector<int> attempts;  // each record's number
  std::vector<int> calls;     // each call's requests
};

ts::ClientOptions optionsFor(const ScriptedServer& server, std::shared_ptr<Recorder> recorder) {
  ts::ClientOptions options;
  options.baseUrl = server.wideBaseUrl();
  options.owner = L"owner-1";
  options.transport.timeout = std::chrono::milliseconds::max();
  options.retry.maxAttempts = 3;
  options.retry.initialBackoff = std::chrono::milliseconds(1);
  options.retry.maxBackoff = std::chrono::milliseconds(5);
  options.listener = std::move(recorder);
  return options;
}

const char* const kTrue = R"({"code":10000,"data":true})";

// A read whose answers are lost on kept connections: the transport sends it again each
// time, and between the two the library retries a 503 - two attempts of the library, four
// requests received, and four counted.
TEST(TransportResends, AreCountedInTheAnswerAndTheListenersRecords) {
  ScriptedServer server;
  server.setDefaultAnswer(
      ScriptedAnswer::json(R"({"code":10000,"data":{"rows":[{"rowKey":"r"}]}})"));
  auto recorder = std::make_shared<Recorder>();
  const ts::Client client(optionsFor(server, recorder));
  server.enqueue(ScriptedAnswer::json(kTrue));  // the call that leaves a kept connection
  ASSERT_TRUE(client.existNamespace(L"ns"));

  server.enqueue(ScriptedAnswer::withFault(Fault::CloseWithoutAnswer));
  server.enqueue(ScriptedAnswer::json(R"({"code":10503})", 503));
  server.enqueue(ScriptedAnswer::withFault(Fault::CloseWithoutAnswer));
  const ts::Result<std::shared_ptr<ITableRow>> read =
      client.getRow(L"ns", L"t", L"p", L"r", makeKeysRow);
  ASSERT_TRUE(read) << read.message();
  EXPECT_NE(read.value(), nullptr);
  EXPECT_EQ(server.requests().size(), 1u + 4u);
  EXPECT_EQ(read.answer().attempts, 4);
  EXPECT_EQ(recorder->attempts, (std::vector<int>{1, 2, 4}));  // the first record: existNamespace
  EXPECT_EQ(recorder->calls, (std::vector<int>{1, 4}));
}

// A write on a kept connection that the service resets without reading it goes again on a
// new one: two requests sent, of which the service read one.
TEST(TransportResends, OfAWriteTheServiceNeverReadAreCountedToo) {
  ScriptedServer server;
  server.setDefaultAnswer(ScriptedAnswer::withFault(Fault::CloseWhenMoreArrives));
  auto recorder = std::make_shared<Recorder>();
  const ts::Client client(optionsFor(server, recorder));
  const ts::Result<void> first = client.createNamespace(L"first");
  ASSERT_TRUE(first) << first.message();
  EXPECT_EQ(first.answer().attempts, 1);
  const ts::Result<void> second = client.createNamespace(L"second");
  ASSERT_TRUE(second) << second.message();
  EXPECT_EQ(second.answer().attempts, 2);
  EXPECT_EQ(server.requests().size(), 2u);
  EXPECT_EQ(recorder->calls, (std::vector<int>{1, 2}));
}

}  // namespace
}  // namespace test
}  // namespace kora
