// Faults that a table service connection meets, each through a real operation and the
// real transport against the scripted loopback server (or the local service for a large
// answer): every one ends in the operation's failure result with a clear ErrorCode message
// or status line, and the next call on the same service works again.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ServiceProcess.h"
#include "TempFolder.h"
#include "TestRow.h"
#include "kora/LumoTableStore.h"
#include "kora/Platform.h"
#include "support/RecordingLog.h"
#include "support/ScopedConfigValue.h"
#include "support/ScopedInstall.h"
#include "support/ScriptedServer.h"
#include "support/TestApplication.h"

namespace kora {
namespace test {
namespace {

namespace ts = kora::HttpClient::TableStore;

constexpr int64_t kOperationFailed = 0xE8000002LL;
constexpr std::chrono::seconds kPatience(10);

std::string narrow(const std::wstring& text) { return utils::toUtf8(text); }

// The message of the HttpError recorded for a caught standard exception, or a failure.
::testing::AssertionResult recordsStandardException(const ErrorCode& error, std::wstring* message) {
  auto category = std::dynamic_pointer_cast<HttpError>(error.GetCategory());
  if (error.GetValue() != kOperationFailed || !category || category->GetCode() != 5555) {
    return ::testing::AssertionFailure() << "recorded: " << narrow(error.GetErrorMessage());
  }
  *message = category->GetErrorMessage();
  return ::testing::AssertionSuccess();
}

class LibraryFaultTest : public ::testing::Test {
 protected:
  // One scan of a partition, the reading operation that decodes rows.
  std::vector<std::shared_ptr<ITableRow>> scan(ErrorCode& error) {
    auto filter = IRowScanFilter::create();
    filter->setPartitionKey(L"p");
    return ts::scanRows(L"ns", L"table", filter.get(), NumberRow::make, error);
  }

  ScriptedServer server;
  ScopedConfigValue service{L"tablestore", server.wideBaseUrl()};
  TestApplication application{L"owner-1"};
  RecordingLog log;
  ScopedInstall<ILogManager> installedLog{log};
};

// A broken exchange is a caught exception: 5555 with a message that says what broke. Each
// case runs on a fresh connection of its own server: on a connection kept from an earlier
// call, a read such as scanRows is sent again when the answer's head breaks off (see
// docs/reliability.md), which would test the second attempt rather than the fault.
TEST(BrokenExchange, FailsWithAClearMessageAndTheNextCallWorks) {
  const struct {
    const char* name;
    Fault fault;
    const wchar_t* says;  // what the recorded message must contain
  } cases[] = {
      {"reset in the middle of the answer", Fault::ResetMidAnswer, L"failed"},
      {"answer cut short", Fault::CutShort, L""},
      {"closed without an answer", Fault::CloseWithoutAnswer, L"failed"},
      {"no answer within the time-out", Fault::NeverAnswer, L"timed out"},
  };
  const struct {
    const char* name;
    std::function<bool(ErrorCode&)> call;
  } operations[] = {
      {"scanRows",
       [](ErrorCode& error) {
         auto filter = IRowScanFilter::create();
         filter->setPartitionKey(L"p");
         return !ts::scanRows(L"ns", L"table", filter.get(), NumberRow::make, error).empty();
       }},
      {"addRows",
       [](ErrorCode& error) {
         NumberRow row(L"p", L"r", 1);
         return ts::addRows(L"ns", L"table", {&row}, 1, error);
       }},
  };
  TestApplication application(L"owner-1");
  RecordingLog log;
  ScopedInstall<ILogManager> installedLog(log);
  ScopedConfigValue timeout(L"tablestore.timeout_ms", L"500");
  for (const auto& c : cases) {
    for (const auto& operation : operations) {
      SCOPED_TRACE(std::string(c.name) + ", " + operation.name);
      ScriptedServer server;
      ScopedConfigValue service(L"tablestore", server.wideBaseUrl());
      server.enqueue(ScriptedAnswer::withFault(c.fault));
      ErrorCode error;
      EXPECT_FALSE(operation.call(error));
      std::wstring message;
      ASSERT_TRUE(recordsStandardException(error, &message));
      EXPECT_FALSE(message.empty());
      EXPECT_NE(message.find(c.says), std::wstring::npos) << narrow(message);

      // The connection that broke is not handed out again.
      server.setDefaultAnswer(
          ScriptedAnswer::json(R"({"code":10000,"data":{"rows":[{"rowKey":"r","n":5}]}})"));
      ErrorCode next;
      EXPECT_TRUE(operation.call(next)) << narrow(next.GetErrorMessage());
      EXPECT_EQ(server.requests().size(), 2u);
    }
  }
}

TEST_F(LibraryFaultTest, RefusedConnectionFailsWithAClearMessage) {
  const std::wstring url = server.wideBaseUrl();
  server.stop();
  ErrorCode error;
  EXPECT_TRUE(scan(error).empty());
  std::wstring message;
  ASSERT_TRUE(recordsStandardException(error, &message));
  EXPECT_NE(message.find(L"failed"), std::wstring::npos) << narrow(message);
}

// The classic failure of pooled clients: the server closes a kept-alive connection while
// it is idle; the next call must go out on a new connection instead of failing, whether
// it sends a body (written in two parts, head and body) or not.
TEST_F(LibraryFaultTest, ServerClosingTheIdleKeptConnectionBetweenTwoCalls) {
  const struct {
    const char* name;
    std::function<bool(ErrorCode&)> call;
    const char* answer;
  } seconds[] = {
      {"existNamespace, no body", [](ErrorCode& error) { return ts::existNamespace(L"ns", error); },
       R"({"code":10000,"data":true})"},
      {"addRows, a body",
       [](ErrorCode& error) {
         NumberRow row(L"p", L"r", 1, std::wstring(2000, L'x'));
         return ts::addRows(L"ns", L"table", {&row}, 1, error);
       },
       R"({"code":10000})"},
      {"scanRows, a body", [this](ErrorCode& error) { return scan(error).size() == 1; },
       R"({"code":10000,"data":{"rows":[{"rowKey":"r","n":1}]}})"},
  };
  size_t closed = 0;
  for (const auto& second : seconds) {
    SCOPED_TRACE(second.name);
    const size_t before = server.requests().size();
    server.enqueue(ScriptedAnswer::withFault(Fault::CloseAfterAnswer));
    server.enqueue(ScriptedAnswer::json(second.answer));
    ErrorCode error;
    EXPECT_TRUE(ts::createNamespace(L"ns", error));
    ASSERT_TRUE(server.waitForClosedConnections(++closed, kPatience));
    EXPECT_TRUE(second.call(error)) << narrow(error.GetErrorMessage());
    EXPECT_EQ(error.GetValue(), 0);
    const std::vector<RecordedRequest> requests = server.requests();
    ASSERT_EQ(requests.size(), before + 2) << "the second call must reach the server exactly once";
    EXPECT_NE(requests[before].connectionId, requests[before + 1].connectionId);
  }
}

// Redirects, refusals and server errors: the status line, and nothing recorded.
TEST_F(LibraryFaultTest, StatusOtherThan200IsLoggedAndFails) {
  for (int status : {301, 307, 400, 403, 404, 409, 500, 502, 503}) {
    SCOPED_TRACE(status);
    ScriptedAnswer answer =
        ScriptedAnswer::json(R"({"code":10000,"data":{"rows":[{"rowKey":"r"}]}})", status);
    server.enqueue(answer);
    RecordingLog caseLog;
    ScopedInstall<ILogManager> installed(caseLog);
    ErrorCode error;
    EXPECT_TRUE(scan(error).empty());
    EXPECT_EQ(error.GetValue(), 0);
    const std::vector<LogEntry> entries = caseLog.entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].message, L"TableStore::scanRows - code:" + std::to_wstring(status));
  }
}

// A redirect fails the call with its status line: the transport does not follow it, so
// nothing of the request (the rows, the owner id in its body or query) reaches the address
// it names, and a write is never mistaken for one that succeeded there.
TEST_F(LibraryFaultTest, RedirectFailsTheCallAndReachesNothingElsewhere) {
  ScriptedServer elsewhere;
  const struct {
    const char* name;
    std::function<bool(ErrorCode&)> call;
  } operations[] = {
      {"addRows",
       [](ErrorCode& error) {
         NumberRow row(L"p", L"r", 1);
         return ts::addRows(L"ns", L"table", {&row}, 1, error);
       }},
      {"createNamespace", [](ErrorCode& error) { return ts::createNamespace(L"ns", error); }},
      {"existNamespace", [](ErrorCode& error) { return ts::existNamespace(L"ns", error); }},
  };
  for (int status : {301, 302, 303, 307, 308}) {
    for (const auto& operation : operations) {
      SCOPED_TRACE(std::string(operation.name) + " answered " + std::to_string(status));
      ScriptedAnswer moved = ScriptedAnswer::json(R"({"code":10000,"data":true})", status);
      moved.headers = {{"Location", elsewhere.baseUrl() + "/thirdtable/namespace/ns"}};
      server.enqueue(moved);
      RecordingLog caseLog;
      ScopedInstall<ILogManager> installed(caseLog);
      ErrorCode error;
      EXPECT_FALSE(operation.call(error));
      EXPECT_EQ(error.GetValue(), 0);
      const std::vector<LogEntry> entries = caseLog.entries();
      ASSERT_EQ(entries.size(), 1u);
      EXPECT_EQ(entries[0].message, L"TableStore::" + utils::fromUtf8(operation.name) +
                                        L" - code:" + std::to_wstring(status));
    }
  }
  EXPECT_EQ(server.requests().size(), 15u);
  EXPECT_TRUE(elsewhere.requests().empty());
}

// The dependency's parser refuses nesting beyond its limit; deeper answers are an error,
// not a stack overflow.
TEST_F(LibraryFaultTest, AnswerNestedDeeperThanTheParserAllowsFails) {
  for (int depth : {200, 100000}) {
    SCOPED_TRACE(depth);
    server.enqueue(ScriptedAnswer::json(R"({"code":10000,"data":)" + std::string(depth, '[') +
                                        std::string(depth, ']') + "}"));
    ErrorCode error;
    EXPECT_TRUE(ts::listTables(L"ns", error).empty());
    std::wstring message;
    ASSERT_TRUE(recordsStandardException(error, &message));
    EXPECT_NE(message.find(L"Nesting too deep"), std::wstring::npos) << narrow(message);
  }
}

// Invalid UTF-8 in an answer: bytes the dependency's parser refuses fail the call with its
// message; the ill-formed sequences it passes on become U+FFFD in the row. Invalid wide
// text in a name is refused before anything is sent.
TEST_F(LibraryFaultTest, InvalidUtf8FailsCleanlyOrBecomesReplacementCharacters) {
  const struct {
    const char* name;
    std::string text;        // inside a JSON string of the answer
    const wchar_t* decoded;  // nullptr: the call fails
  } cases[] = {
      {"byte FF", "a\xff", nullptr},
      {"escaped lone surrogate", "a\\ud800", nullptr},
      {"lead byte without continuation", "a\xc3(", L"a\uFFFD("},
      {"encoded surrogate", "\xed\xa0\x80", L"\uFFFD\uFFFD\uFFFD"},
      {"overlong NUL", "\xc0\x80", L"\uFFFD\uFFFD"},
      {"beyond U+10FFFF", "\xf4\x90\x80\x80", L"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"truncated sequence", "z\xe2\x82", L"z\uFFFD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.enqueue(ScriptedAnswer::json(R"({"code":10000,"data":{"rows":[{"rowKey":"k","s":")" +
                                        c.text + R"("}]}})"));
    ErrorCode error;
    std::vector<std::shared_ptr<ITableRow>> rows = scan(error);
    if (c.decoded == nullptr) {
      EXPECT_TRUE(rows.empty());
      std::wstring message;
      ASSERT_TRUE(recordsStandardException(error, &message));
      EXPECT_NE(message.find(L"Malformed string literal"), std::wstring::npos) << narrow(message);
    } else {
      ASSERT_EQ(rows.size(), 1u) << narrow(error.GetErrorMessage());
      EXPECT_EQ(asNumberRow(rows[0]).s, c.decoded);
    }
  }

  std::wstring badName = L"n";
  badName += static_cast<wchar_t>(0xD800);
  badName += static_cast<wchar_t>(0x110000);
  const size_t received = server.requests().size();
  ErrorCode error;
  EXPECT_FALSE(ts::existNamespace(badName, error));
  std::wstring message;
  ASSERT_TRUE(recordsStandardException(error, &message));
  EXPECT_NE(message.find(L"the namespace name is not Unicode"), std::wstring::npos)
      << narrow(message);
  EXPECT_EQ(server.requests().size(), received);
}

// A line of this process's /proc status ("VmRSS:", "VmHWM:"), in KiB.
long selfStatusKiB(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(field.size()));
  }
  return 0;
}

// An answer of more than 100 MB from the local service: 1000 rows of 100 000 characters
// each in one page. The call succeeds with every row intact; the client's peak memory is
// printed for docs/reliability.md.
TEST(LargeAnswer, HundredMegabytePageArrivesIntact) {
  constexpr int kRows = 1000;
  constexpr int kBatch = 50;
  constexpr size_t kTextLength = 100000;
  TempFolder folder;
  {
    ServiceProcess local({"--port", "0", "--db", folder.file("large.db")});
    ScopedConfigValue service(L"tablestore", local.baseUrl());
    ScopedConfigValue timeout(L"tablestore.timeout_ms", L"120000");
    TestApplication application(L"owner-1");
    ErrorCode error;
    ASSERT_TRUE(ts::createNamespace(L"big", error)) << narrow(error.GetErrorMessage());
    ASSERT_TRUE(ts::createTable(L"big", L"rows", error)) << narrow(error.GetErrorMessage());
    for (int first = 0; first < kRows; first += kBatch) {
      std::vector<NumberRow> rows;
      rows.reserve(kBatch);
      for (int i = first; i < first + kBatch; ++i) {
        rows.emplace_back(L"p", L"row" + std::to_wstring(1000000 + i), i,
                          std::wstring(kTextLength, static_cast<wchar_t>(L'a' + i % 26)));
      }
      std::vector<ITableRow*> batch;
      for (NumberRow& row : rows) batch.push_back(&row);
      ASSERT_TRUE(ts::addRows(L"big", L"rows", batch, 1, error)) << narrow(error.GetErrorMessage());
    }

    auto filter = IRowScanFilter::create();
    filter->setPartitionKey(L"p");
    filter->setPageNumber(1);
    filter->setPageSize(kRows);
    const long before = selfStatusKiB("VmRSS:");
    std::ofstream("/proc/self/clear_refs") << "5";  // restarts the peak (VmHWM) from now
    std::vector<std::shared_ptr<ITableRow>> rows =
        ts::scanRows(L"big", L"rows", filter.get(), NumberRow::make, error);
    const long peak = selfStatusKiB("VmHWM:");
    ASSERT_EQ(rows.size(), static_cast<size_t>(kRows)) << narrow(error.GetErrorMessage());
    for (int i = 0; i < kRows; ++i) {
      const NumberRow& row = asNumberRow(rows[i]);
      ASSERT_EQ(row.n, i);
      ASSERT_EQ(row.s, std::wstring(kTextLength, static_cast<wchar_t>(L'a' + i % 26)));
    }
    std::printf(
        "[ figures  ] answer of %zu MB: client resident memory %ld MiB before the call, "
        "peak %ld MiB during it\n",
        kRows * (kTextLength + 40) / 1000000, before / 1024, peak / 1024);
  }
}

}  // namespace
}  // namespace test
}  // namespace kora
