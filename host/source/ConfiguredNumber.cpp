// Whole numbers read from the host configuration (GetConfigNumber of kora/ConfigManager.h).

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

#include "kora/ConfigManager.h"
#include "kora/StringUtils.h"

namespace kora {

long GetConfigNumber(const std::wstring& key, long fallback, long lowest, long highest,
                     const std::string& expected) {
  const std::string text = utils::toUtf8(LumoConfigManager::Get()->GetConfigValue(key));
  // An unset or empty value gives the fallback as it stands, not checked against the bounds.
  if (text.empty()) return fallback;
  // strtol leaves errno alone on success, so an older error would refuse a good number.
  errno = 0;
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 10);
  // With bounds 1 to 100, "12" passes; "12ms" stops at 'm' and "0" is too low, so both throw.
  if (errno != 0 || end == text.c_str() || *end != '\0' || value < lowest || value > highest) {
    throw std::invalid_argument("configuration value \"" + utils::toUtf8(key) + "\" must be " +
                                expected + ", not \"" + text + "\"");
  }
  return value;
}

}  // namespace kora
