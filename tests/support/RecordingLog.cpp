// The recording logger.
#include "support/RecordingLog.h"

namespace kora {
namespace test {

// Keeps log calls in memory, in the order in which they get the lock, for a test to read back.
// Each logging method builds an entry from its arguments and appends it to entries_, which mutex_
// guards; the strings are copied before the lock is taken.
void RecordingLog::LogMessage(const std::wstring& message) {
  test::LogEntry entry;
  entry.message = message;
  std::lock_guard<std::mutex> lock(mutex_);
  entries_.push_back(std::move(entry));
}

void RecordingLog::LogSourceMessage(const std::string& file, int line, const std::string& function,
                                    const std::wstring& message, const std::wstring& tag) {
  // This call carries no level, and nullopt records that.
  test::LogEntry entry{
      test::LogEntry::Kind::Source, file, line, function, message, tag, std::nullopt};
  std::lock_guard<std::mutex> lock(mutex_);
  entries_.push_back(std::move(entry));
}

void RecordingLog::LogMessageAt(LogLevel level, const std::wstring& message) {
  test::LogEntry entry;
  entry.message = message;
  entry.level = level;
  std::lock_guard<std::mutex> lock(mutex_);
  entries_.push_back(std::move(entry));
}

void RecordingLog::LogSourceMessageAt(LogLevel level, const std::string& file, int line,
                                      const std::string& function, const std::wstring& message,
                                      const std::wstring& tag) {
  test::LogEntry entry{test::LogEntry::Kind::Source, file, line, function, message, tag, level};
  std::lock_guard<std::mutex> lock(mutex_);
  entries_.push_back(std::move(entry));
}

std::vector<test::LogEntry> RecordingLog::entries() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // The copy is made while the lock is held, so later log calls do not change the caller's vector.
  return entries_;
}

}  // namespace test
}  // namespace kora
