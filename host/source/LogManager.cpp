// The host log: the process-wide logger and the built-in one, which writes one readable
// UTF-8 line per entry to standard error.
#include "kora/LogManager.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>

#include "ProcessWide.h"
#include "kora/StringUtils.h"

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

class StderrLogManager final : public ILogManager {
 public:
  void LogMessage(const std::wstring& message) override {
    std::string line;
    line.reserve(message.size() + 32);
    appendTimestamp(line);
    appendOneLine(message, line);
    write(line);
  }

  void LogSourceMessage(const std::string& file, int line, const std::string& function,
                        const std::wstring& message, const std::wstring& tag) override {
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
  void write(std::string& line) {
    line += '\n';
    std::lock_guard<std::mutex> lock(mutex_);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  }

  std::mutex mutex_;
};

internal::ProcessWide<ILogManager, StderrLogManager> gLogger;

}  // namespace

ILogManager* ILogManager::Get() { return gLogger.get(); }

void ILogManager::Set(ILogManager* replacement) { gLogger.set(replacement); }

ILogManager::~ILogManager() = default;

}  // namespace kora
