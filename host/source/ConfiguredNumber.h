// Internal: whole numbers read from the host configuration, with one rule for what is
// accepted and one form of refusal for every such value.
#ifndef KORA_HOST_CONFIGUREDNUMBER_H_
#define KORA_HOST_CONFIGUREDNUMBER_H_

#include <string>

#include "kora/ConfigManager.h"

namespace kora {
namespace internal {

// GetConfigNumber of kora/ConfigManager.h, under the name the host's own sources use.
inline long configuredNumber(const std::wstring& key, long fallback, long lowest, long highest,
                             const std::string& expected) {
  return GetConfigNumber(key, fallback, lowest, highest, expected);
}

}  // namespace internal
}  // namespace kora

#endif  // KORA_HOST_CONFIGUREDNUMBER_H_
