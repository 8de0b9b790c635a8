// The tool's logger: keeps what the library logs during one operation, so that a failure
// can be explained (the HTTP status the service answered), and echoes it to standard
// error when asked to (--verbose).
#ifndef TABLESTORE_TOOL_SERVICELOG_H_
#define TABLESTORE_TOOL_SERVICELOG_H_

#include <mutex>
#include <string>

#include <kora/ErrorCode.h>
#include <kora/LogManager.h>

namespace tablestore {

class ServiceLog final : public kora::ILogManager {
 public:
  explicit ServiceLog(bool echo) : echo_(echo) {}

  void LogMessage(const std::wstring& message) override;
  void LogSourceMessage(const std::string& file, int line, const std::string& function,
                        const std::wstring& message, const std::wstring& tag) override;

  // Forgets the status seen so far; call it before each operation.
  void clear();
  // The HTTP status of the last status line the library logged since clear(), or 0.
  int lastStatus() const;

 private:
  void echo(const std::wstring& text);

  const bool echo_;
  mutable std::mutex mutex_;
  int lastStatus_ = 0;
};

// What the library recorded or logged about a failed call: the ErrorCode's text when it
// holds an error, else "the service answered HTTP N" when a status other than 200 was
// logged, else empty (the service refused without saying why).
std::string FailureDetail(const kora::ErrorCode& error, const ServiceLog& log);

}  // namespace tablestore

#endif  // TABLESTORE_TOOL_SERVICELOG_H_
