// The frame every operation runs: the pre-check of the caller's ErrorCode, the capture of
// exceptions into the ErrorCode and the log, names that cannot be sent, and the
// configuration and owner read afresh on every call.
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "kora/LumoTableStore.h"
#include "kora/Platform.h"
#include "support/WireTest.h"

namespace kora {
namespace test {
namespace {

namespace ts = kora::HttpClient::TableStore;

const char kSourceFile[] = "source/LumoTableStore/TableStore.cpp";
const wchar_t kGenericPrefix[] = L"[END_API_IMPLEMENTATION][A generic exception caught] message[";

class FrameTest : public WireTest {
 protected:
  // Checks the one log entry of a caught standard exception with `message`.
  void expectStandardExceptionLogged(const std::string& operation, const std::wstring& message) {
    const std::vector<LogEntry> entries = log_.entries();
    ASSERT_EQ(entries.size(), 1u);
    const LogEntry& entry = entries[0];
    EXPECT_EQ(entry.kind, LogEntry::Kind::Source);
    EXPECT_EQ(entry.file, kSourceFile);
    EXPECT_GT(entry.line, 0);
    EXPECT_EQ(entry.function, "kora::HttpClient::TableStore::" + operation);
    EXPECT_EQ(entry.tag, L"[LUMOSDK]");
    EXPECT_EQ(entry.message, kGenericPrefix + message + L"]");
  }
};

TEST_F(FrameTest, AnswerThatIsNotJsonIsAStandardException) {
  struct Case {
    const char* label;
    ScriptedAnswer answer;
  };
  ScriptedAnswer textPlain = ScriptedAnswer::json(R"({"code":10000})");
  textPlain.contentType = "text/plain";
  const std::vector<Case> cases = {
      {"malformed JSON", ScriptedAnswer::json("{\"code\":")},
      {"not JSON at all", ScriptedAnswer::json("<html>busy</html>")},
      {"JSON declared as text", textPlain},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    RecordingLog caseLog;
    ScopedInstall<ILogManager> installed(caseLog);
    server_.enqueue(c.answer);
    ErrorCode error;
    EXPECT_FALSE(ts::createNamespace(L"ns", error));
    const std::wstring message = standardExceptionMessage(error);
    EXPECT_FALSE(message.empty());
    const std::vector<LogEntry> entries = caseLog.entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].message, kGenericPrefix + message + L"]");
  }
}

TEST_F(FrameTest, ExceptionEntryCarriesSourcePositionAndQualifiedName) {
  server_.enqueue(ScriptedAnswer::json("oops"));
  ErrorCode error;
  EXPECT_TRUE(ts::listTables(L"ns", error).empty());
  expectStandardExceptionLogged("listTables", standardExceptionMessage(error));
}

// A name that is empty, "." or ".." would address another path once servers and proxies
// normalise it: the call fails before anything is sent.
TEST_F(FrameTest, NamesThatWouldChangeThePathAreRefused) {
  struct Case {
    const char* label;
    std::function<bool(ErrorCode&)> call;
    const wchar_t* kind;
  };
  const std::vector<Case> cases = {
      {"empty namespace", [](ErrorCode& e) { return ts::createNamespace(L"", e); }, L"namespace"},
      {"dot namespace", [](ErrorCode& e) { return ts::existNamespace(L".", e); }, L"namespace"},
      {"dot-dot namespace", [](ErrorCode& e) { return !ts::listTables(L"..", e).empty(); },
       L"namespace"},
      {"dot-dot namespace of a table", [](ErrorCode& e) { return ts::createTable(L"..", L"t", e); },
       L"namespace"},
      {"empty table", [](ErrorCode& e) { return ts::existTable(L"ns", L"", e); }, L"table"},
      {"dot table", [](ErrorCode& e) { return ts::deleteTable(L"ns", L".", e); }, L"table"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    RecordingLog caseLog;
    ScopedInstall<ILogManager> installed(caseLog);
    ErrorCode error;
    EXPECT_FALSE(c.call(error));
    const std::wstring message = standardExceptionMessage(error);
    EXPECT_NE(message.find(c.kind), std::wstring::npos)
        << std::string(message.begin(), message.end());
    ASSERT_EQ(caseLog.entries().size(), 1u);
    EXPECT_EQ(caseLog.entries()[0].message, kGenericPrefix + message + L"]");
  }
  EXPECT_TRUE(server_.requests().empty());
  // Names that merely contain dots are ordinary names.
  EXPECT_TRUE(ts::createTable(L"...", L".t."));
  EXPECT_EQ(onlyRequest().target, "/thirdtable/table/.../.t.?owner=owner-1");
}

TEST_F(FrameTest, IncomingErrorIsWarnedAboutKeptAndTheCallStillRuns) {
  ErrorCode error;
  error.Assign(kOperationFailed,
               std::make_shared<HttpError>(L"HttpError", L"earlier failure", 5555, 0));
  const std::wstring before = error.GetErrorMessage();
  EXPECT_TRUE(ts::createNamespace(L"ns", error));
  EXPECT_EQ(server_.requests().size(), 1u);
  EXPECT_EQ(error.GetValue(), kOperationFailed);
  EXPECT_EQ(error.GetErrorMessage(), before);
  const std::vector<LogEntry> entries = log_.entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].kind, LogEntry::Kind::Source);
  EXPECT_EQ(entries[0].file, kSourceFile);
  EXPECT_EQ(entries[0].function, "kora::HttpClient::TableStore::createNamespace");
  EXPECT_EQ(entries[0].tag, L"[LUMOSDK]");
  EXPECT_EQ(entries[0].message, L"传入的ErrorCode，已有错误存在:" + before);
  EXPECT_EQ(entries[0].level, LogLevel::Warning);
}

// A logger written against ILogManager alone, with a nested type of the name LogEntry, gets
// the library's entries through its two calls, with the same texts as a levelled one.
TEST_F(FrameTest, ALoggerWithoutLevelsGetsTheLibrarysEntries) {
  struct PlainLog final : ILogManager {
    struct LogEntry {
      std::wstring message;
      std::string function;
    };
    void LogMessage(const std::wstring& message) override { plain.push_back({message, ""}); }
    void LogSourceMessage(const std::string& /*file*/, int /*line*/, const std::string& function,
                          const std::wstring& message, const std::wstring& /*tag*/) override {
      source.push_back({message, function});
    }
    std::vector<LogEntry> plain;
    std::vector<LogEntry> source;
  };
  PlainLog plain;
  {
    ScopedInstall<ILogManager> installed(plain);
    ErrorCode error;
    error.Assign(kOperationFailed, std::make_shared<HttpError>(L"HttpError", L"earlier", 5555, 0));
    server_.enqueue(ScriptedAnswer::json(R"({"code":10404,"message":"no such namespace"})", 404));
    EXPECT_FALSE(ts::deleteNamespace(L"ns", error));
  }
  ASSERT_EQ(plain.source.size(), 1u);
  EXPECT_EQ(plain.source[0].function, "kora::HttpClient::TableStore::deleteNamespace");
  EXPECT_NE(plain.source[0].message.find(L"已有错误存在"), std::wstring::npos);
  ASSERT_EQ(plain.plain.size(), 1u);
  EXPECT_EQ(plain.plain[0].message.rfind(L"TableStore::deleteNamespace", 0), 0u);
}

// One ErrorCode reused across calls, cleared before each: a failure is recorded, and the
// next call neither warns about it nor keeps it.
TEST_F(FrameTest, AClearedErrorCodeIsNotWarnedAbout) {
  ErrorCode error;
  answer("<html>not json</html>");
  EXPECT_FALSE(ts::createNamespace(L"ns", error));
  EXPECT_EQ(error.GetValue(), kOperationFailed);
  ASSERT_EQ(log_.entries().size(), 1u);  // the exception entry, an error
  EXPECT_EQ(log_.entries()[0].level, LogLevel::Error);
  error.Clear();
  EXPECT_TRUE(ts::createTable(L"ns", L"t", error));
  EXPECT_EQ(error.GetValue(), 0);
  EXPECT_EQ(log_.entries().size(), 1u);
}

TEST_F(FrameTest, ValuesThatMeanNoErrorAreNotWarnedAbout) {
  for (int64_t value : {int64_t{0}, int64_t{-402653184}}) {
    ErrorCode error;
    error.Assign(value, nullptr);
    EXPECT_TRUE(ts::createTable(L"ns", L"t", error));
    EXPECT_EQ(error.GetValue(), value);
  }
  EXPECT_TRUE(log_.entries().empty());
}

TEST_F(FrameTest, TransportAndConfigurationFailuresAreRecorded) {
  struct Case {
    const char* label;
    std::wstring baseUrl;
    const wchar_t* mentions;
  };
  ScriptedServer closed;
  const std::wstring closedUrl = closed.wideBaseUrl();
  closed.stop();
  const std::vector<Case> cases = {
      {"nothing listening", closedUrl, L"failed"},
      {"no base URL", L"", L"tablestore"},
      {"not a URL", L"http://exa mple.com:port", L"not a valid URL"},
      {"another scheme", L"ftp://127.0.0.1/", L"http"},
      {"secret in the URL", L"http://user:s3cret@exa mple", L"not a valid URL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    RecordingLog caseLog;
    ScopedInstall<ILogManager> installed(caseLog);
    ScopedConfigValue baseUrl(L"tablestore", c.baseUrl);
    ErrorCode error;
    EXPECT_FALSE(ts::existNamespace(L"ns", error));
    const std::wstring message = standardExceptionMessage(error);
    EXPECT_NE(message.find(c.mentions), std::wstring::npos)
        << std::string(message.begin(), message.end());
    EXPECT_EQ(message.find(L"s3cret"), std::wstring::npos);
    ASSERT_EQ(caseLog.entries().size(), 1u);
  }
  EXPECT_TRUE(server_.requests().empty());
}

class ThrowingApplication : public IApplication {
 public:
  bool GetOwnerInfo(std::wstring&, std::wstring&) override { throw 42; }
};

TEST_F(FrameTest, ExceptionOfAnotherKindIsRecordedAsUnknown) {
  ThrowingApplication throwing;
  ScopedInstall<IApplication> installed(throwing);
  ErrorCode error;
  EXPECT_FALSE(ts::deleteTable(L"ns", L"t", error));
  EXPECT_EQ(error.GetValue(), kOperationFailed);
  auto category = std::dynamic_pointer_cast<HttpError>(error.GetCategory());
  ASSERT_TRUE(category);
  EXPECT_EQ(category->GetCode(), 5556);
  EXPECT_EQ(category->GetSubcode(), 0);
  EXPECT_EQ(category->GetErrorMessage(), L"unknown exception");
  const std::vector<LogEntry> entries = log_.entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].function, "kora::HttpClient::TableStore::deleteTable");
  EXPECT_EQ(entries[0].message, L"[END_API_IMPLEMENTATION]unknown exception occurred");
  EXPECT_EQ(entries[0].level, LogLevel::Error);
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(FrameTest, ShortOverloadGivesTheSameResultAndOnlyLogs) {
  server_.setDefaultAnswer(ScriptedAnswer::json("not json"));
  EXPECT_FALSE(ts::createNamespace(L"ns"));
  EXPECT_FALSE(ts::existNamespace(L"ns"));
  EXPECT_TRUE(ts::listTables(L"ns").empty());
  EXPECT_EQ(log_.entries().size(), 3u);
  server_.setDefaultAnswer(ScriptedAnswer::json(R"({"code":10000,"data":["t"]})"));
  EXPECT_TRUE(ts::createTable(L"ns", L"t"));
  EXPECT_EQ(ts::listTables(L"ns"), std::vector<std::wstring>{L"t"});
}

TEST_F(FrameTest, ConfigurationAndOwnerAreReadOnEveryCall) {
  ScriptedServer second;
  EXPECT_TRUE(ts::createNamespace(L"ns"));
  {
    ScopedConfigValue moved(L"tablestore", second.wideBaseUrl() + L"/base/path");
    application_.setOwnerId(L"owner-2");
    EXPECT_TRUE(ts::createNamespace(L"ns"));
  }
  ASSERT_EQ(server_.requests().size(), 1u);
  ASSERT_EQ(second.requests().size(), 1u);
  EXPECT_EQ(second.requests()[0].target, "/base/path/thirdtable/namespace/ns?owner=owner-2");
}

// The transport reads each answer whole on the calling thread before the call returns, so
// calls one after another go over the one connection it keeps; a client that did not keep
// connections would open one per call.
TEST_F(FrameTest, SequentialCallsReuseConnections) {
  const int calls = 10;
  for (int i = 0; i < calls; ++i) EXPECT_TRUE(ts::createNamespace(L"ns" + std::to_wstring(i)));
  const std::vector<RecordedRequest> requests = server_.requests();
  ASSERT_EQ(requests.size(), static_cast<size_t>(calls));
  std::set<int> connections;
  for (const RecordedRequest& request : requests) connections.insert(request.connectionId);
  EXPECT_EQ(connections.size(), 1u);
}

}  // namespace
}  // namespace test
}  // namespace kora
