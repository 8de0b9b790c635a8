// The host application's identity: the process-wide application object and the built-in
// one, which gives the configured owner.
#include "kora/Application.h"

#include <cstdint>
#include <string>

#include "ConfigGeneration.h"
#include "ProcessWide.h"
#include "kora/ConfigChanges.h"
#include "kora/ConfigManager.h"

namespace kora {

namespace {

// Gives the configured owner. What it read is kept for the thread until the configuration
// may have changed (kora/ConfigChanges.h), so that a call asks the configuration nothing.
class ConfiguredApplication final : public IApplication {
 public:
  bool GetOwnerInfo(std::wstring& ownerId, std::wstring& ownerName) override {
    struct Seen {
      std::uint64_t generation = 0;
      std::wstring id;
      std::wstring name;
    };
    thread_local Seen seen;
    const std::uint64_t generation = ConfigurationGeneration();
    if (generation == 0 || generation != seen.generation) {
      LumoConfigManager* config = LumoConfigManager::Get();
      seen.id = config->GetConfigValue(L"tablestore.owner");
      seen.name =
          seen.id.empty() ? std::wstring() : config->GetConfigValue(L"tablestore.owner_name");
      seen.generation = generation;
    }
    if (seen.id.empty()) return false;
    ownerId = seen.id;
    ownerName = seen.name;
    return true;
  }
};

internal::ProcessWide<IApplication, ConfiguredApplication> gApplication;

}  // namespace

IApplication* IApplication::Get() { return gApplication.get(); }

void IApplication::Set(IApplication* replacement) {
  gApplication.set(replacement);
  internal::noteConfigurationChanged();
}

IApplication::~IApplication() = default;

}  // namespace kora
