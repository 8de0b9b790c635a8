// The tool's logger: echoes what the library logs to standard error when asked to
// (--verbose), and otherwise keeps it quiet, but for the configuration's warnings about the
// file KORA_CONFIG names (a line that is not "key = value", a file that cannot be read),
// which it always shows. Why a call failed comes from the call's ServiceAnswer and
// ErrorCode, not from the log.
#ifndef TABLESTORE_TOOL_SERVICELOG_H_
#define TABLESTORE_TOOL_SERVICELOG_H_

#include <string>

#include <kora/LogManager.h>

#include "sync/Mutex.h"

namespace tablestore {

class ServiceLog final : public kora::ILogManager {
 public:
  explicit ServiceLog(bool echo) : echo_(echo) {}

  void LogMessage(const std::wstring& message) override;
  void LogSourceMessage(const std::string& file, int line, const std::string& function,
                        const std::wstring& message, const std::wstring& tag) override;

 private:
  void echo(const std::wstring& text) LTS_EXCLUDES(mutex_);

  const bool echo_;
  kora::sync::Mutex mutex_;  // held while a line goes to standard error, so lines never mix
};

}  // namespace tablestore

#endif  // TABLESTORE_TOOL_SERVICELOG_H_
