// The tool's logger and the text of a failed call.
#include "ServiceLog.h"

#include <cstdlib>
#include <iostream>

#include <kora/StringUtils.h>

namespace tablestore {

void ServiceLog::LogMessage(const std::wstring& message) {
  // The library's status line ends in " - code:" and the HTTP status.
  static const std::wstring kMarker = L" - code:";
  const size_t at = message.rfind(kMarker);
  if (at != std::wstring::npos) {
    int status = std::atoi(kora::utils::toUtf8(message.substr(at + kMarker.size())).c_str());
    std::lock_guard<std::mutex> lock(mutex_);
    lastStatus_ = status;
  }
  echo(message);
}

void ServiceLog::LogSourceMessage(const std::string& file, int line, const std::string& function,
                                  const std::wstring& message, const std::wstring& tag) {
  (void)file;
  (void)line;
  echo(tag + L" " + kora::utils::fromUtf8(function) + L": " + message);
}

void ServiceLog::clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  lastStatus_ = 0;
}

int ServiceLog::lastStatus() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lastStatus_;
}

void ServiceLog::echo(const std::wstring& text) {
  if (!echo_) return;
  std::lock_guard<std::mutex> lock(mutex_);
  std::cerr << "log: " << kora::utils::toUtf8(text) << '\n';
}

std::string FailureDetail(const kora::ErrorCode& error, const ServiceLog& log) {
  if (error.GetCategory()) return kora::utils::toUtf8(error.GetErrorMessage());
  if (int status = log.lastStatus()) return "the service answered HTTP " + std::to_string(status);
  return "";
}

}  // namespace tablestore
