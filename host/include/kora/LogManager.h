/// The host log. Components write entries through the process-wide ILogManager, each entry
/// with its level: an error (an exception caught in an operation, the status line of a
/// failed call), a warning (the pre-check of an ErrorCode that already holds an error, a
/// configuration line or file that cannot be used) or information.
///
/// The built-in logger writes one UTF-8 line per entry to standard error, for the levels
/// that the configuration value "tablestore.log_level" chooses: "off" (nothing), "error",
/// "warning" (errors and warnings, the default: a library inside an application reports
/// what went wrong and nothing else) or "info" (every entry). An installed logger gets
/// every entry with its level, whatever "tablestore.log_level" says.
///
/// Thread safety: Get() and Set() may be called from any thread. The built-in logger may
/// be called from several threads at once; a replacement must be as well. No logging
/// call may throw.
/// \file
#ifndef KORA_LOGMANAGER_H_
#define KORA_LOGMANAGER_H_

#include <string>

#include "kora/PlatformExport.h"

namespace kora {

/// How much an entry matters; a lower number matters more.
enum class LogLevel : int {
  Error = 0,    ///< a call failed
  Warning = 1,  ///< something the application should look at; the call went on
  Info = 2,     ///< anything else
};

class KORA_PLATFORM_API ILogManager {
 public:
  /// The process-wide logger: the replacement given to Set(), or the built-in one.
  static ILogManager* Get();
  /// Installs `replacement` as the process-wide logger; nullptr restores the built-in
  /// one. The object is not owned and must outlive its use.
  static void Set(ILogManager* replacement);

  virtual ~ILogManager();

  /// Writes a plain message.
  virtual void LogMessage(const std::wstring& message) = 0;
  /// Writes a message with the source position that wrote it and a tag.
  virtual void LogSourceMessage(const std::string& file, int line, const std::string& function,
                                const std::wstring& message, const std::wstring& tag) = 0;

  /// Writes a plain message of `level`. The host and the library write every entry through
  /// this call or LogSourceEntry. The default ignores the level and calls LogMessage, so a
  /// logger that does not care about levels overrides only the two calls above.
  virtual void LogEntry(LogLevel level, const std::wstring& message);
  /// Writes a message of `level` with its source position and tag. The default ignores the
  /// level and calls LogSourceMessage.
  virtual void LogSourceEntry(LogLevel level, const std::string& file, int line,
                              const std::string& function, const std::wstring& message,
                              const std::wstring& tag);
};

}  // namespace kora

#endif  // KORA_LOGMANAGER_H_
