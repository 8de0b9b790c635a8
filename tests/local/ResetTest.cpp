// kora/local/Testing.h as an application's test program uses it: one service for the
// program, pointed at by the library's configuration, emptied before each test by
// reset() while clients stay connected, also while requests run.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kora/LumoTableStore.h"
#include "kora/Platform.h"
#include "kora/local/Testing.h"
#include "support/RawHttp.h"

namespace kora {
namespace {

namespace ts = HttpClient::TableStore;
using local::testing::LocalServiceEnvironment;

::testing::Environment* const kService =
    ::testing::AddGlobalTestEnvironment(new LocalServiceEnvironment);

class Note final : public TableRow {
 public:
  std::wstring text;
  void serialize(ITableRowSerializeContext* context) override {
    context->addColumn(ITableColumn::create(L"text", TableValueType::String, text));
  }
  void deserialize(ITableRowSerializeContext* context) override {
    if (auto column = context->getColumn(L"text")) text = column->getValue();
  }
};

std::shared_ptr<ITableRow> NewNote() { return std::make_shared<Note>(); }

bool AddNote(const std::wstring& ns, const std::wstring& key, ErrorCode& error,
             ts::ServiceAnswer& answer) {
  Note note;
  note.setPartitionKey(L"p");
  note.setRowKey(key);
  note.text = L"note " + key;
  return ts::addRows(ns, L"notes", {&note}, 1, error, answer);
}

class ResetTest : public local::testing::LocalServiceTest {};

TEST_F(ResetTest, TheEnvironmentPointsTheLibraryAtTheService) {
  LumoConfigManager* config = LumoConfigManager::Get();
  EXPECT_EQ(config->GetConfigValue(L"tablestore"),
            L"http://127.0.0.1:" + std::to_wstring(service().port()));
  EXPECT_EQ(LocalServiceEnvironment::Current()->url(), config->GetConfigValue(L"tablestore"));
  EXPECT_FALSE(config->GetConfigValue(L"tablestore.owner").empty());
  ErrorCode error;
  EXPECT_TRUE(ts::createNamespace(L"reached", error)) << error.GetErrorMessage();
}

// An owner the program configured itself is kept; one the environment set is taken back
// with the tablestore URL when its tests end.
TEST_F(ResetTest, AnEnvironmentSetsTheOwnerOnlyWhenNoneIsConfigured) {
  LumoConfigManager* config = LumoConfigManager::Get();
  const std::wstring url = config->GetConfigValue(L"tablestore");
  const std::wstring owner = config->GetConfigValue(L"tablestore.owner");
  for (const bool configured : {false, true}) {
    SCOPED_TRACE(configured ? "an owner configured" : "no owner configured");
    if (configured) {
      config->SetConfigValue(L"tablestore.owner", L"mine");
    } else {
      config->SetConfigValue(L"tablestore.owner", L"");
    }
    {
      LocalServiceEnvironment second;
      second.SetUp();
      EXPECT_EQ(config->GetConfigValue(L"tablestore"), second.url());
      EXPECT_EQ(config->GetConfigValue(L"tablestore.owner"), configured ? L"mine" : L"test");
      second.TearDown();
      EXPECT_EQ(second.service().port(), 0);
      EXPECT_EQ(config->GetConfigValue(L"tablestore.owner"), configured ? L"mine" : L"");
    }
    EXPECT_EQ(LocalServiceEnvironment::Current(), kService);
  }
  config->SetConfigValue(L"tablestore", url);
  config->SetConfigValue(L"tablestore.owner", owner);
}

TEST_F(ResetTest, ResetEmptiesEveryNamespaceTableAndRow) {
  ErrorCode error;
  ts::ServiceAnswer answer;
  for (const wchar_t* ns : {L"a", L"b"}) {
    ASSERT_TRUE(ts::createNamespace(ns, error));
    ASSERT_TRUE(ts::createTable(ns, L"notes", error));
    ASSERT_TRUE(AddNote(ns, L"k1", error, answer));
  }
  std::string failure;
  ASSERT_TRUE(service().reset(&failure)) << failure;

  for (const wchar_t* ns : {L"a", L"b"}) {
    EXPECT_FALSE(ts::existNamespace(ns, error, answer));
    EXPECT_EQ(answer.httpStatus, 200);
    EXPECT_FALSE(ts::existTable(ns, L"notes", error));
  }
  // The names are free again, for any owner, and nothing of the rows came back.
  LumoConfigManager* config = LumoConfigManager::Get();
  const std::wstring owner = config->GetConfigValue(L"tablestore.owner");
  config->SetConfigValue(L"tablestore.owner", L"another-owner");
  EXPECT_TRUE(ts::createNamespace(L"a", error, answer)) << answer.message;
  EXPECT_TRUE(ts::createTable(L"a", L"notes", error));
  EXPECT_FALSE(ts::getRow(L"a", L"notes", L"p", L"k1", NewNote, error, answer));
  EXPECT_EQ(answer.code, 10000);
  config->SetConfigValue(L"tablestore.owner", owner);
}

// The library's connections and one of its own, kept open across the reset, serve on.
TEST_F(ResetTest, KeptConnectionsAreServedAcrossAReset) {
  test::RawConnection kept(service().port());
  ASSERT_TRUE(kept.sendAll(test::rawRequest("POST", "/thirdtable/namespace/a?owner=o", "")));
  ASSERT_EQ(kept.readAnswer().status, 200);
  std::string failure;
  ASSERT_TRUE(service().reset(&failure)) << failure;
  ASSERT_TRUE(kept.sendAll(test::rawRequest("GET", "/thirdtable/namespace/a/exist", "")));
  const test::RawAnswer answer = kept.readAnswer();
  EXPECT_EQ(answer.status, 200);
  EXPECT_NE(answer.body.find("\"data\":false"), std::string::npos) << answer.body;
  ErrorCode error;
  EXPECT_TRUE(ts::createNamespace(L"a", error)) << error.GetErrorMessage();
}

TEST_F(ResetTest, ResetDropsTheStagedFaults) {
  local::Fault fault;
  fault.count = 5;
  ASSERT_TRUE(service().injectFault(fault));
  ASSERT_TRUE(service().reset());
  EXPECT_EQ(service().pendingFaults(), 0);
  ErrorCode error;
  EXPECT_TRUE(ts::createNamespace(L"served", error));
}

// Writers and readers run on while the service is reset again and again: every request
// is either carried out whole or refused for what the reset took away (no namespace, no
// table), never failed or left half done.
TEST_F(ResetTest, ResetWhileRequestsRunLeavesEveryRequestWholeAndTheServiceEmpty) {
  constexpr int kThreads = 4;
  std::atomic<bool> done{false};
  std::atomic<int> carriedOut{0};
  std::vector<std::string> unexpected[kThreads];
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const std::wstring ns = L"ns" + std::to_wstring(t);
      for (int i = 0; !done; ++i) {
        ErrorCode error;
        ts::ServiceAnswer answer;
        bool ok = false;
        switch (i % 4) {
          case 0:
            ok = ts::createNamespace(ns, error, answer);
            break;
          case 1:
            ok = ts::createTable(ns, L"notes", error, answer);
            break;
          case 2:
            ok = AddNote(ns, std::to_wstring(i), error, answer);
            break;
          default:
            ok = ts::getRow(ns, L"notes", L"p", std::to_wstring(i - 1), NewNote, error, answer) !=
                     nullptr ||
                 answer.code == 10000;
            break;
        }
        // 10404: the namespace or table was reset away; 10409: created again before it was.
        if (ok) {
          ++carriedOut;
        } else if (answer.httpStatus != 200 || (answer.code != 10404 && answer.code != 10409)) {
          unexpected[t].push_back(std::to_string(answer.httpStatus) + " " +
                                  std::to_string(answer.code.value_or(0)));
        }
      }
    });
  }
  for (int reset = 0; reset < 50; ++reset) {
    std::string failure;
    ASSERT_TRUE(service().reset(&failure)) << failure;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  done = true;
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_TRUE(unexpected[t].empty()) << unexpected[t].front();
  EXPECT_GT(carriedOut.load(), 0);

  ASSERT_TRUE(service().reset());
  ErrorCode error;
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_FALSE(ts::existNamespace(L"ns" + std::to_wstring(t), error));
  }
}

}  // namespace
}  // namespace kora
