// The recording logger.
#include "support/RecordingLog.h"

namespace kora {
namespace test {

void RecordingLog::LogMessage(const std::wstring& message) {
  LogEntry entry;
  entry.message = message;
  std::lock_guard<std::mutex> lock(mutex_);
  entries_.push_back(std::move(entry));
}

void RecordingLog::LogSourceMessage(const std::string& file, int line, const std::string& function,
                                    const std::wstring& message, const std::wstring& tag) {
  LogEntry entry{LogEntry::Kind::Source, file, line, function, message, tag};
  std::lock_guard<std::mutex> lock(mutex_);
  entries_.push_back(std::move(entry));
}

std::vector<LogEntry> RecordingLog::entries() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return entries_;
}

}  // namespace test
}  // namespace kora
