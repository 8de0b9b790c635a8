// The host application's identity: the process-wide application object and the built-in
// one, which gives the configured owner.
#include "kora/Application.h"

#include "ProcessWide.h"
#include "kora/ConfigManager.h"

namespace kora {

namespace {

class ConfiguredApplication final : public IApplication {
 public:
  bool GetOwnerInfo(std::wstring& ownerId, std::wstring& ownerName) override {
    LumoConfigManager* config = LumoConfigManager::Get();
    std::wstring id = config->GetConfigValue(L"tablestore.owner");
    if (id.empty()) return false;
    ownerId = std::move(id);
    ownerName = config->GetConfigValue(L"tablestore.owner_name");
    return true;
  }
};

internal::ProcessWide<IApplication, ConfiguredApplication> gApplication;

}  // namespace

IApplication* IApplication::Get() { return gApplication.get(); }

void IApplication::Set(IApplication* replacement) { gApplication.set(replacement); }

IApplication::~IApplication() = default;

}  // namespace kora
