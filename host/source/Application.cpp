// The host application's identity: the process-wide application object and the built-in
// one, which gives the configured owner.
#include "kora/Application.h"

#include <atomic>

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

std::atomic<IApplication*> gReplacement{nullptr};

IApplication* builtIn() {
    static IApplication* const application = new ConfiguredApplication;
    return application;
}

}  // namespace

IApplication* IApplication::Get() {
    IApplication* replacement = gReplacement.load(std::memory_order_acquire);
    return replacement != nullptr ? replacement : builtIn();
}

void IApplication::Set(IApplication* replacement) {
    gReplacement.store(replacement, std::memory_order_release);
}

IApplication::~IApplication() = default;

}  // namespace kora
