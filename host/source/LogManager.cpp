// The host log: the process-wide logger and the built-in one, which writes one readable
// UTF-8 line per entry to standard error, for the levels "tablestore.log_level" asks for;
// and the levelled writing of an entry, to whichever logger is installed.
#include "kora/LogManager.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>

#include "ProcessWide.h"
#include "kora/ConfigManager.h"
#include "kora/LevelledLog.h"
#include "kora/StringUtils.h"
#include "sync/Mutex.h"

namespace kora {

namespace {

// Appends `message` as UTF-8, with line breaks written as \n and \r so that every entry
// stays on one line.
void appendOneLine(const std::wstring& message, std::string& out) {
  if (message.find_first_of(L"\r\n") == std::wstring::npos) {
    utils::appendUtf8(message, out);
    return;
  }
  std::wstring flat;
  flat.reserve(message.size() + 8);
  for (wchar_t c : message) {
    if (c == L'\n') {
      flat += L"\\n";
    } else if (c == L'\r') {
      flat += L"\\r";
    } else {
      flat.push_back(c);
    }
  }
  utils::appendUtf8(flat, out);
}

// "2026-12-22T19:30:00.123Z "
void appendTimestamp(std::string& out) {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char buffer[40];
  const size_t length = std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%S", &utc);
  out.append(buffer, length);
  std::snprintf(buffer, sizeof buffer, ".%03dZ ", static_cast<int>(millis));
  out += buffer;
}

// The level of an entry written through LogMessage or LogSourceMessage, which carry
// none: the entries of the table store and of the host are known by their text. An
// exception caught in an operation and the status line of a failed call are errors, the
// pre-check of an ErrorCode and the host's own warnings are warnings.
bool startsWith(const std::wstring& text, const wchar_t* prefix) {
  return text.compare(0, std::char_traits<wchar_t>::length(prefix), prefix) == 0;
}

LogLevel plainLevel(const std::wstring& message) {
  if (startsWith(message, L"TableStore::")) return LogLevel::Error;
  if (startsWith(message, L"warning: ")) return LogLevel::Warning;
  return LogLevel::Info;
}

LogLevel sourceLevel(const std::wstring& message) {
  return startsWith(message, L"[END_API_IMPLEMENTATION]") ? LogLevel::Error : LogLevel::Warning;
}

// Whether "tablestore.log_level" lets an entry of `level` through: off, error, warning
// (the default) or info (everything). Another value logs everything, and says so once.
bool written(LogLevel level) {
  const std::wstring text = LumoConfigManager::Get()->GetConfigValue(L"tablestore.log_level");
  if (text == L"off") return false;
  LogLevel most = LogLevel::Warning;  // also when the value is not set
  if (text == L"error") {
    most = LogLevel::Error;
  } else if (text == L"info") {
    most = LogLevel::Info;
  } else if (!text.empty() && text != L"warning") {
    static std::atomic<bool> reported{false};
    if (!reported.exchange(true)) {
      LogAtLevel(LogLevel::Warning,
                 L"warning: configuration value \"tablestore.log_level\" is \"" + text +
                     L"\", not off, error, warning or info: every entry is logged");
    }
    most = LogLevel::Info;
  }
  return static_cast<int>(level) <= static_cast<int>(most);
}

class StderrLogManager final : public ILogManager, public ILevelledLogManager {
 public:
  void LogMessage(const std::wstring& message) override {
    LogMessageAt(plainLevel(message), message);
  }

  void LogSourceMessage(const std::string& file, int line, const std::string& function,
                        const std::wstring& message, const std::wstring& tag) override {
    LogSourceMessageAt(sourceLevel(message), file, line, function, message, tag);
  }

  void LogMessageAt(LogLevel level, const std::wstring& message) override {
    if (!written(level)) return;
    std::string line;
    line.reserve(message.size() + 32);
    appendTimestamp(line);
    appendOneLine(message, line);
    write(line);
  }

  void LogSourceMessageAt(LogLevel level, const std::string& file, int line,
                          const std::string& function, const std::wstring& message,
                          const std::wstring& tag) override {
    if (!written(level)) return;
    std::string text;
    text.reserve(file.size() + function.size() + message.size() + 64);
    appendTimestamp(text);
    if (!tag.empty()) {
      appendOneLine(tag, text);
      text += ' ';
    }
    if (!file.empty()) {
      text += file;
      text += ':';
      text += std::to_string(line);
      text += ' ';
    }
    if (!function.empty()) {
      text += function;
      text += ": ";
    }
    appendOneLine(message, text);
    write(text);
  }

 private:
  void write(std::string& line) LTS_EXCLUDES(mutex_) {
    line += '\n';
    sync::MutexLock lock(mutex_);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  }

  sync::Mutex mutex_;  // held while a line goes to stderr, so that lines never interleave
};

internal::ProcessWide<ILogManager, StderrLogManager> gLogger;

}  // namespace

ILogManager* ILogManager::Get() { return gLogger.get(); }

void ILogManager::Set(ILogManager* replacement) { gLogger.set(replacement); }

ILogManager::~ILogManager() = default;

ILevelledLogManager::~ILevelledLogManager() = default;

void LogAtLevel(LogLevel level, const std::wstring& message) {
  ILogManager* const logger = ILogManager::Get();
  if (auto* levelled = dynamic_cast<ILevelledLogManager*>(logger)) {
    levelled->LogMessageAt(level, message);
  } else {
    logger->LogMessage(message);
  }
}

void LogSourceAtLevel(LogLevel level, const std::string& file, int line,
                      const std::string& function, const std::wstring& message,
                      const std::wstring& tag) {
  ILogManager* const logger = ILogManager::Get();
  if (auto* levelled = dynamic_cast<ILevelledLogManager*>(logger)) {
    levelled->LogSourceMessageAt(level, file, line, function, message, tag);
  } else {
    logger->LogSourceMessage(file, line, function, message, tag);
  }
}

}  // namespace kora
