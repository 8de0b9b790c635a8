/// Levels for the host log: an optional interface that a logger may implement beside
/// ILogManager, and the functions the library and the host write every entry through.
///
/// Each entry has a level: an error (an exception caught in an operation, the status line
/// of a failed call), a warning (the pre-check of an ErrorCode that already holds an error,
/// a configuration line or file that cannot be used, a retried attempt) or information.
///
/// LogAtLevel and LogSourceAtLevel hand an entry to the process-wide logger
/// (ILogManager::Get()). When that logger also derives from ILevelledLogManager (found with
/// dynamic_cast), the entry goes to LogMessageAt or LogSourceMessageAt with its level;
/// otherwise to LogMessage or LogSourceMessage, with the same text and no level. A logger
/// written against ILogManager alone therefore keeps working unchanged, and one that wants
/// the levels adds this interface:
///
///   class MyLog : public kora::ILogManager, public kora::ILevelledLogManager { ... };
///
/// The built-in logger implements both; for an entry given without a level (through
/// LogMessage or LogSourceMessage) it tells the level from the text.
///
/// Thread safety: as ILogManager's: the functions may be called from any thread, and a
/// logger's calls must be safe from several threads at once. No logging call may throw.
/// \file
#ifndef KORA_LEVELLEDLOG_H_
#define KORA_LEVELLEDLOG_H_

#include <string>

#include "kora/PlatformExport.h"

namespace kora {

/// How much an entry matters; a lower number matters more.
enum class LogLevel : int {
  Error = 0,    ///< a call failed
  Warning = 1,  ///< something the application should look at; the call went on
  Info = 2,     ///< anything else
};

/// What a logger implements, beside ILogManager, to receive each entry's level.
class KORA_PLATFORM_API ILevelledLogManager {
 public:
  virtual ~ILevelledLogManager();

  /// Writes a plain message of `level`.
  virtual void LogMessageAt(LogLevel level, const std::wstring& message) = 0;
  /// Writes a message of `level` with the source position that wrote it and a tag.
  virtual void LogSourceMessageAt(LogLevel level, const std::string& file, int line,
                                  const std::string& function, const std::wstring& message,
                                  const std::wstring& tag) = 0;
};

/// Writes a plain message of `level` to the process-wide logger: LogMessageAt when it is
/// levelled, LogMessage otherwise.
KORA_PLATFORM_API void LogAtLevel(LogLevel level, const std::wstring& message);

/// Writes a message of `level` with its source position and tag to the process-wide
/// logger: LogSourceMessageAt when it is levelled, LogSourceMessage otherwise.
KORA_PLATFORM_API void LogSourceAtLevel(LogLevel level, const std::string& file, int line,
                                        const std::string& function, const std::wstring& message,
                                        const std::wstring& tag);

}  // namespace kora

#endif  // KORA_LEVELLEDLOG_H_
