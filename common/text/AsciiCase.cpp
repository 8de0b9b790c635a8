// Case-insensitive comparison of ASCII tokens.
#include "text/AsciiCase.h"

namespace kora {
namespace text {

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (asciiLower(a[i]) != asciiLower(b[i])) return false;
  }
  return true;
}

}  // namespace text
}  // namespace kora
