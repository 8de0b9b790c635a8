// A configuration value that lasts for one scope.
#include "support/ScopedConfigValue.h"

#include <utility>

namespace kora {
namespace test {

ScopedConfigValue::ScopedConfigValue(std::wstring key, const std::wstring& value)
    : config_(LumoConfigManager::Get()), key_(std::move(key)) {
  config_->SetConfigValue(key_, value);
}

ScopedConfigValue::~ScopedConfigValue() { config_->ClearConfigValue(key_); }

}  // namespace test
}  // namespace kora
