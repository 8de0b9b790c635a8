// The tool's logger.
#include "ServiceLog.h"

#include <iostream>

#include <kora/StringUtils.h>

namespace tablestore {

// Messages with the configuration prefix bypass echo_; the rest go through echo().
void ServiceLog::LogMessage(const std::wstring& message) {
  // What the configuration cannot use is the user's to fix: always shown.
  static const std::wstring kConfigurationWarning = L"warning: configuration file";
  // A message shorter than the prefix simply compares unequal.
  if (message.compare(0, kConfigurationWarning.size(), kConfigurationWarning) == 0) {
    kora::sync::MutexLock lock(mutex_);
    std::cerr << "tablestore: " << kora::utils::toUtf8(message) << '\n';
    return;
  }
  echo(message);
}

// Drops the file and line; the echoed form is "log: TAG function: message".
void ServiceLog::LogSourceMessage(const std::string& file, int line, const std::string& function,
                                  const std::wstring& message, const std::wstring& tag) {
  (void)file;
  (void)line;
  echo(tag + L" " + kora::utils::fromUtf8(function) + L": " + message);
}

void ServiceLog::echo(const std::wstring& text) {
  // echo_ is const, so it can be read before taking the lock.
  if (!echo_) return;
  kora::sync::MutexLock lock(mutex_);
  std::cerr << "log: " << kora::utils::toUtf8(text) << '\n';
}

}  // namespace tablestore
