// Tests of the host log: the built-in logger's lines on standard error, and replacing it.
#include "kora/LevelledLog.h"
#include "kora/LogManager.h"

#include <algorithm>
#include <cctype>
#include <cwchar>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/RecordingLog.h"
#include "support/ScopedConfigValue.h"
#include "support/ScopedInstall.h"

namespace {

using kora::ILogManager;
using kora::LogLevel;

// Runs `write` and returns what it wrote to standard error.
template <typename Write>
std::string stderrOf(Write write) {
  ::testing::internal::CaptureStderr();
  // GoogleTest allows one standard error capture at a time, so calls of this helper must not be
  // nested. Output counts only if it is written before `write` returns, so a callback that starts
  // threads has to join them itself.
  write();
  return ::testing::internal::GetCapturedStderr();
}

// Splits at line feeds and drops them. "a\nb\n" gives two elements, because the final line feed
// does not start another, empty line, so the size equals the number of entries when each ends its
// line.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Whether `text` holds a time of day written "hh:mm:ss".
bool hasTimeOfDay(const std::string& text) {
  // Reads `at` and `at + 1` unchecked; the loop bound below keeps both inside the text. The cast
  // is needed because std::isdigit is undefined for negative values, which UTF-8 bytes become
  // where char is signed.
  auto digits = [&](std::size_t at) {
    return std::isdigit(static_cast<unsigned char>(text[at])) &&
           std::isdigit(static_cast<unsigned char>(text[at + 1]));
  };
  // The addition stays on the left because `text.size() - 8` would wrap round to a huge value for
  // texts shorter than eight characters. The highest index read is `i + 7`.
  for (std::size_t i = 0; i + 8 <= text.size(); ++i) {
    // For "12:34:56" at `i`, digit pairs start at offsets 0, 3 and 6, with colons at 2 and 5. Only
    // the shape is tested, so "99:99:99" passes too.
    if (digits(i) && text[i + 2] == ':' && digits(i + 3) && text[i + 5] == ':' && digits(i + 6)) {
      return true;
    }
  }
  return false;
}

// No level is configured here, so the test relies on this message counting as severe enough for
// the default level, as the table in LevelChoosesTheEntriesWritten expects.
TEST(BuiltInLog, SourceEntryIsOneLineWithTimePositionFunctionTagAndMessage) {
  const std::string out = stderrOf([] {
    ILogManager::Get()->LogSourceMessage("source/LumoTableStore/TableStore.cpp", 123,
                                         "kora::HttpClient::TableStore::createNamespace",
                                         L"[END_API_IMPLEMENTATION]unknown exception occurred",
                                         L"[LUMOSDK]");
  });
  SCOPED_TRACE(out);
  // An assertion rather than an expectation, since back() on an empty string is undefined. Exactly
  // one line feed, found at the very end, means that nothing splits or follows the entry.
  ASSERT_EQ(std::count(out.begin(), out.end(), '\n'), 1);
  EXPECT_EQ(out.back(), '\n');
  EXPECT_TRUE(hasTimeOfDay(out));
  EXPECT_NE(out.find("source/LumoTableStore/TableStore.cpp:123"), std::string::npos);
  EXPECT_NE(out.find("kora::HttpClient::TableStore::createNamespace"), std::string::npos);
  EXPECT_NE(out.find("[LUMOSDK]"), std::string::npos);
  EXPECT_NE(out.find("[END_API_IMPLEMENTATION]unknown exception occurred"), std::string::npos);
}

TEST(BuiltInLog, PlainEntryIsOneLineWithTimeAndMessage) {
  // The text matters: a plain entry with "- code:404" is written at the default level, while one
  // such as "hello" would be held back and leave nothing to check.
  const std::string out =
      stderrOf([] { ILogManager::Get()->LogMessage(L"TableStore::createNamespace - code:404"); });
  SCOPED_TRACE(out);
  ASSERT_EQ(std::count(out.begin(), out.end(), '\n'), 1);
  EXPECT_EQ(out.back(), '\n');
  EXPECT_TRUE(hasTimeOfDay(out));
  EXPECT_NE(out.find("TableStore::createNamespace - code:404"), std::string::npos);
}

TEST(BuiltInLog, LineBreaksInAMessageKeepTheEntryOnOneLine) {
  // Plain texts are information, which the default level does not write.
  kora::test::ScopedConfigValue everything(L"tablestore.log_level", L"info");
  for (const std::wstring message :
       {L"first\nsecond", L"ends in a line feed\n", L"crlf\r\nnext", L"\n\n\n"}) {
    const std::string out = stderrOf([&] {
      ILogManager::Get()->LogMessage(message);
      ILogManager::Get()->LogSourceMessage("file.cpp", 1, "f", message, L"[T]");
    });
    SCOPED_TRACE(out);
    // Two calls, two line feeds. If the break in "first\nsecond" were passed through, each call
    // would write two and the count would be 4.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2);
  }
}

TEST(BuiltInLog, NonAsciiIsWrittenAsUtf8) {
  const std::string out = stderrOf([] {
    // The literal is split before "ErrorCode" because a hex escape takes every hex digit that
    // follows, and E is one. Writing \x1F600 as one character needs a wchar_t wider than 16 bits.
    ILogManager::Get()->LogSourceMessage("file.cpp", 7, "f",
                                         L"\x4F20\x5165\x7684"
                                         L"ErrorCode\xFF0C"
                                         L"lone \xD800 surrogate \x1F600",
                                         L"[T]");
  });
  SCOPED_TRACE(out);
  // The characters up to U+FFFF used here take three bytes each, for example U+4F20 becomes E4 BC
  // A0. The split before "ErrorCode" again ends the hex escape.
  EXPECT_NE(out.find("\xE4\xBC\xA0\xE5\x85\xA5\xE7\x9A\x84"
                     "ErrorCode\xEF\xBC\x8C"),
            std::string::npos);
  // A lone surrogate has no valid UTF-8 form, so U+FFFD (EF BF BD) is expected in its place, with
  // the text around it kept. U+1F600 takes four bytes.
  EXPECT_NE(out.find("lone \xEF\xBF\xBD surrogate \xF0\x9F\x98\x80"), std::string::npos);
}

TEST(BuiltInLog, EntriesFromSeveralThreadsStayWhole) {
  // Plain texts are information, which the default level does not write.
  kora::test::ScopedConfigValue everything(L"tablestore.log_level", L"info");
  constexpr int kThreads = 4;
  constexpr int kEntries = 250;
  const std::string out = stderrOf([] {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      // `t` is captured by value, since the loop goes on changing it while the thread runs. The
      // constexpr counts need no capture.
      threads.emplace_back([t] {
        for (int i = 0; i < kEntries; ++i) {
          ILogManager::Get()->LogMessage(L"thread " + std::to_wstring(t) + L" entry " +
                                         std::to_wstring(i) + L" end");
        }
      });
    }
    // Joining inside the callback makes all output land before the capture ends. Destroying a
    // thread that is still joinable would also terminate the program.
    for (std::thread& thread : threads) thread.join();
  });
  const std::vector<std::string> lines = linesOf(out);
  // 4 threads with 250 entries each make 1000 lines. A lost entry or a missing line feed changes
  // the count.
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kEntries));
  // Each line holds exactly one whole entry.
  for (const std::string& line : lines) {
    const std::size_t start = line.find("thread ");
    ASSERT_NE(start, std::string::npos) << line;
    // A second "thread " would mean that two entries ran together on one line.
    EXPECT_EQ(line.find("thread ", start + 1), std::string::npos) << line;
    // The subtraction cannot wrap, because the line was just found to contain the seven characters
    // of "thread ".
    EXPECT_EQ(line.compare(line.size() - 4, 4, " end"), 0) << line;
  }
}

// "tablestore.log_level" chooses which entries the built-in log writes.
TEST(BuiltInLog, LevelChoosesTheEntriesWritten) {
  // Captureless lambdas convert to plain function pointers, which lets the table hold them.
  struct Entry {
    const char* label;
    void (*write)();
  };
  // These calls pass no level, so the text decides. By the cases below, the first two count as
  // errors, the next two as warnings and the last as information. The order has to match the
  // columns of `written`.
  const Entry entries[] = {
      {"exception",
       [] {
         ILogManager::Get()->LogSourceMessage(
             "f.cpp", 1, "ns::op", L"[END_API_IMPLEMENTATION]unknown exception occurred", L"[T]");
       }},
      {"status line",
       [] { ILogManager::Get()->LogMessage(L"TableStore::createTable - code:404"); }},
      {"pre-check",
       [] {
         ILogManager::Get()->LogSourceMessage("f.cpp", 1, "ns::op", L"\x4F20\x5165\x7684ErrorCode",
                                              L"[T]");
       }},
      {"host warning", [] { ILogManager::Get()->LogMessage(L"warning: something odd"); }},
      {"other", [] { ILogManager::Get()->LogMessage(L"hello"); }},
  };
  struct Case {
    const wchar_t* level;  // nullptr: not configured
    bool written[5];       // per entry, in the order above
  };
  const Case cases[] = {
      {nullptr, {true, true, true, true, false}},  // the default: warning
      {L"info", {true, true, true, true, true}},     {L"warning", {true, true, true, true, false}},
      {L"error", {true, true, false, false, false}}, {L"off", {false, false, false, false, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level ? std::string(c.level, c.level + std::wcslen(c.level)) : "unset");
    // Optional, so that the nullptr row runs with nothing configured. It is destroyed at the end
    // of each pass, before the next row sets its own value.
    std::optional<kora::test::ScopedConfigValue> level;
    if (c.level) level.emplace(L"tablestore.log_level", c.level);
    for (size_t i = 0; i < 5; ++i) {
      SCOPED_TRACE(entries[i].label);
      // Each entry is captured separately, so a failure names the entry and level at fault. For
      // example, "host warning" must give empty output under "error".
      EXPECT_EQ(!stderrOf(entries[i].write).empty(), c.written[i]);
    }
  }
  // A level it does not know logs everything, and says so once.
  kora::test::ScopedConfigValue level(L"tablestore.log_level", L"verbose");
  const std::string first = stderrOf(entries[4].write);
  // Two lines: the notice about the unknown level and the "hello" entry itself.
  EXPECT_EQ(std::count(first.begin(), first.end(), '\n'), 2) << first;
  EXPECT_NE(first.find("\"tablestore.log_level\" is \"verbose\", not off, error, warning or "
                       "info: every entry is logged"),
            std::string::npos)
      << first;
  // The same entry under the same value now gives one line, as the notice is not repeated. This
  // must stay after the first capture.
  const std::string second = stderrOf(entries[4].write);
  EXPECT_EQ(std::count(second.begin(), second.end(), '\n'), 1) << second;
}

// An entry written with its level is written by that level, not by its text.
TEST(BuiltInLog, TheLevelGivenChoosesWhetherAnEntryIsWritten) {
  struct Case {
    const wchar_t* configured;
    LogLevel level;
    bool source;
    bool written;
  };
  const Case cases[] = {
      {L"warning", LogLevel::Error, false, true}, {L"warning", LogLevel::Warning, true, true},
      {L"warning", LogLevel::Info, false, false}, {L"error", LogLevel::Warning, true, false},
      {L"error", LogLevel::Error, true, true},    {L"info", LogLevel::Info, true, true},
      {L"off", LogLevel::Error, false, false},    {L"off", LogLevel::Error, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << static_cast<int>(c.level) << (c.source ? " source" : ""));
    kora::test::ScopedConfigValue configured(L"tablestore.log_level", c.configured);
    // Texts that the old calls would class otherwise.
    const std::string out = stderrOf([&] {
      if (c.source) {
        LogSourceAtLevel(c.level, "f.cpp", 1, "ns::op", L"hello", L"[T]");
      } else {
        LogAtLevel(c.level, L"TableStore::op - code:404 hello");
      }
    });
    EXPECT_EQ(out.find("hello") != std::string::npos, c.written) << out;
  }
}

// A logger written against ILogManager alone, as declared, gets the entries written with a
// level through its two calls; names of its own (a nested type LogEntry, say) clash with
// nothing of the interface.
TEST(Log, ALoggerWithoutLevelsGetsEveryEntry) {
  struct PlainLog final : ILogManager {
    struct LogEntry {
      std::wstring text;
      bool operator==(const LogEntry& other) const { return text == other.text; }
    };
    void LogMessage(const std::wstring& message) override { plain.push_back(LogEntry{message}); }
    void LogSourceMessage(const std::string& file, int line, const std::string& function,
                          const std::wstring& message, const std::wstring& tag) override {
      source.push_back(
          LogEntry{std::wstring(file.begin(), file.end()) + L":" + std::to_wstring(line) + L" " +
                   std::wstring(function.begin(), function.end()) + L" " + message + L" " + tag});
    }
    std::vector<LogEntry> plain;
    std::vector<LogEntry> source;
  };
  static_assert(sizeof(ILogManager) == sizeof(void*), "ILogManager holds its vtable alone");
  PlainLog log;
  {
    kora::test::ScopedInstall<ILogManager> installed(log);
    LogAtLevel(LogLevel::Info, L"plain");
    LogSourceAtLevel(LogLevel::Error, "f.cpp", 3, "ns::f", L"sourced", L"[T]");
  }
  EXPECT_EQ(log.plain, std::vector<PlainLog::LogEntry>{{L"plain"}});
  EXPECT_EQ(log.source, std::vector<PlainLog::LogEntry>{{L"f.cpp:3 ns::f sourced [T]"}});
}

TEST(Log, ReplacementIsToldEachEntrysLevel) {
  kora::test::RecordingLog log;
  {
    kora::test::ScopedInstall<ILogManager> installed(log);
    // An installed logger gets every entry, whatever the built-in one would write.
    kora::test::ScopedConfigValue off(L"tablestore.log_level", L"off");
    LogAtLevel(LogLevel::Info, L"note");
    LogSourceAtLevel(LogLevel::Warning, "f.cpp", 5, "ns::f", L"odd", L"[T]");
  }
  const std::vector<kora::test::LogEntry> entries = log.entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].kind, kora::test::LogEntry::Kind::Plain);
  EXPECT_EQ(entries[0].level, LogLevel::Info);
  EXPECT_EQ(entries[0].message, L"note");
  EXPECT_EQ(entries[1].kind, kora::test::LogEntry::Kind::Source);
  EXPECT_EQ(entries[1].level, LogLevel::Warning);
  EXPECT_EQ(entries[1].line, 5);
}

TEST(Log, ReplacementReceivesEntriesUntilRestored) {
  // Taken before the replacement is installed, to compare with what Get() returns after the block.
  ILogManager* const builtIn = ILogManager::Get();
  kora::test::RecordingLog log;
  {
    kora::test::ScopedInstall<ILogManager> installed(log);
    EXPECT_EQ(ILogManager::Get(), &log);
    const std::string out = stderrOf([] {
      ILogManager::Get()->LogMessage(L"plain");
      ILogManager::Get()->LogSourceMessage("file.cpp", 9, "ns::f", L"sourced", L"[T]");
    });
    // The built-in logger must not write as well while another is installed.
    EXPECT_EQ(out, "");
  }
  EXPECT_EQ(ILogManager::Get(), builtIn);
  const std::vector<kora::test::LogEntry> entries = log.entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].kind, kora::test::LogEntry::Kind::Plain);
  EXPECT_EQ(entries[0].message, L"plain");
  EXPECT_EQ(entries[1].kind, kora::test::LogEntry::Kind::Source);
  EXPECT_EQ(entries[1].file, "file.cpp");
  EXPECT_EQ(entries[1].line, 9);
  EXPECT_EQ(entries[1].function, "ns::f");
  EXPECT_EQ(entries[1].message, L"sourced");
  EXPECT_EQ(entries[1].tag, L"[T]");
}

}  // namespace
