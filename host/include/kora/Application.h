/// The host application's identity: the owner of all data the application keeps.
///
/// The built-in application gives the configured owner id (configuration key
/// "tablestore.owner") and owner name ("tablestore.owner_name").
///
/// Thread safety: Get() and Set() may be called from any thread; so may GetOwnerInfo of
/// the built-in application.
/// \file
#ifndef KORA_APPLICATION_H_
#define KORA_APPLICATION_H_

#include <string>

#include "kora/PlatformExport.h"

namespace kora {

class KORA_PLATFORM_API IApplication {
 public:
  /// The process-wide application: the replacement given to Set(), or the built-in one.
  static IApplication* Get();
  /// Installs `replacement` as the process-wide application; nullptr restores the
  /// built-in one. The object is not owned and must outlive its use.
  static void Set(IApplication* replacement);

  virtual ~IApplication();

  /// Fills the owner id and the owner's name. Returns false when no owner id is known
  /// (both are then left as the caller gave them).
  virtual bool GetOwnerInfo(std::wstring& ownerId, std::wstring& ownerName) = 0;
};

}  // namespace kora

#endif  // KORA_APPLICATION_H_
