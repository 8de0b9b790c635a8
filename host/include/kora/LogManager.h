/// The host log. Components write entries through the process-wide ILogManager; the
/// built-in one writes one UTF-8 line per entry to standard error, at the level that the
/// configuration value "tablestore.log_level" chooses: "error" (exceptions caught in an
/// operation and the status lines of failed calls), "warning" (also the pre-check of an
/// ErrorCode that already holds an error, and the host's own entries that begin
/// "warning: "), or "info", the default, for every entry. A replacement gets every entry.
///
/// Thread safety: Get() and Set() may be called from any thread. The built-in logger may
/// be called from several threads at once; a replacement must be as well. Neither
/// logging call may throw.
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
