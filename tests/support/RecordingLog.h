// A logger for tests: keeps every entry it is given instead of writing it anywhere. It is
// levelled (kora/LevelledLog.h), so that each entry written with a level keeps it.
//
//   kora::test::RecordingLog log;
//   kora::test::ScopedInstall<kora::ILogManager> installed(log);
//   ... run the code under test ...
//   ASSERT_EQ(log.entries().size(), 1u);
//
// Thread safety: the logging calls and entries() may be made from any thread at once.
#ifndef LTS_TESTS_SUPPORT_RECORDINGLOG_H_
#define LTS_TESTS_SUPPORT_RECORDINGLOG_H_

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kora/LevelledLog.h"
#include "kora/LogManager.h"

namespace kora {
namespace test {

struct LogEntry {
  // LogMessage or LogMessageAt, LogSourceMessage or LogSourceMessageAt
  enum class Kind { Plain, Source };
  Kind kind = Kind::Plain;
  std::string file;      // Source entries only
  int line = 0;          // Source entries only
  std::string function;  // Source entries only
  std::wstring message;
  std::wstring tag;  // Source entries only
  // The level the writer gave, when it wrote through LogAtLevel or LogSourceAtLevel.
  std::optional<LogLevel> level;
};

class RecordingLog : public ILogManager, public ILevelledLogManager {
 public:
  void LogMessage(const std::wstring& message) override;
  void LogSourceMessage(const std::string& file, int line, const std::string& function,
                        const std::wstring& message, const std::wstring& tag) override;
  void LogMessageAt(LogLevel level, const std::wstring& message) override;
  void LogSourceMessageAt(LogLevel level, const std::string& file, int line,
                          const std::string& function, const std::wstring& message,
                          const std::wstring& tag) override;

  // Every entry so far, in the order written.
  std::vector<test::LogEntry> entries() const;

 private:
  mutable std::mutex mutex_;
  std::vector<test::LogEntry> entries_;
};

}  // namespace test
}  // namespace kora

#endif  // LTS_TESTS_SUPPORT_RECORDINGLOG_H_
