// Sets one value of the host configuration for a scope.
//
//   kora::test::ScopedConfigValue service(L"tablestore", server.wideBaseUrl());
//
// The constructor calls SetConfigValue on the configuration that LumoConfigManager::Get()
// gives at that moment; the destructor calls ClearConfigValue for the key on that same
// object, so that the environment and the configuration file count again. A value that
// was set before the scope began is not brought back: do not nest two of these for one key.
#ifndef LTS_TESTS_SUPPORT_SCOPEDCONFIGVALUE_H_
#define LTS_TESTS_SUPPORT_SCOPEDCONFIGVALUE_H_

#include <string>

#include "kora/ConfigManager.h"

namespace kora {
namespace test {

class ScopedConfigValue {
 public:
  ScopedConfigValue(std::wstring key, const std::wstring& value);
  ScopedConfigValue(const ScopedConfigValue&) = delete;
  ScopedConfigValue& operator=(const ScopedConfigValue&) = delete;
  ~ScopedConfigValue();

 private:
  LumoConfigManager* config_;
  std::wstring key_;
};

}  // namespace test
}  // namespace kora

#endif  // LTS_TESTS_SUPPORT_SCOPEDCONFIGVALUE_H_
