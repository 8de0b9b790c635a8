/// The host log: the process-wide logger, to which components write their entries.
///
/// The built-in logger writes one UTF-8 line per entry to standard error, for the levels
/// that the configuration value "tablestore.log_level" chooses: "off" (nothing), "error",
/// "warning" (errors and warnings, the default: a library inside an application reports
/// what went wrong and nothing else) or "info" (every entry). An installed logger gets
/// every entry, whatever "tablestore.log_level" says; to receive each entry's level as
/// well, it also implements ILevelledLogManager (kora/LevelledLog.h).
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
};

}  // namespace kora

#endif  // KORA_LOGMANAGER_H_
