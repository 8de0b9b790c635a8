// Internal: whole numbers read from the host configuration, with one rule for what is
// accepted and one form of refusal for every such value.
#ifndef KORA_HOST_CONFIGUREDNUMBER_H_
#define KORA_HOST_CONFIGUREDNUMBER_H_

#include <string>

namespace kora {
namespace internal {

// The configuration value `key` as a whole decimal number: `fallback` when the value is
// empty. Accepted is what strtol reads whole (leading white space and a sign allowed,
// nothing after the digits) from `lowest` to `highest`. Anything else throws
// std::invalid_argument with the message
//   configuration value "<key>" must be <expected>, not "<value>"
long configuredNumber(const std::wstring& key, long fallback, long lowest, long highest,
                      const std::string& expected);

}  // namespace internal
}  // namespace kora

#endif  // KORA_HOST_CONFIGUREDNUMBER_H_
