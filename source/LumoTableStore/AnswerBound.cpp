// The bound of an answer's decoded size (AnswerBound.h).
#include "AnswerBound.h"

namespace kora {
namespace internal {

std::size_t jsonValueBound(const std::uint8_t* text, std::size_t size, std::size_t limit) {
  std::size_t values = 1;
  bool inString = false;
  for (std::size_t i = 0; i < size && values <= limit; ++i) {
    const std::uint8_t c = text[i];
    if (inString) {
      if (c == '\\') {
        ++i;  // the escaped character, whatever it is
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == ',' || c == ':') {
      ++values;
    }
  }
  return values;
}

}  // namespace internal
}  // namespace kora
