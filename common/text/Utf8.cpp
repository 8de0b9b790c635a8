// Validation of whole texts with the shared decoder.
#include "text/Utf8.h"

namespace kora {
namespace text {

bool isValidUtf8(std::string_view text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    // Runs of ASCII, most of any text, eight bytes at a time.
    while (i + 8 <= n && isAsciiWord(s + i)) i += 8;
    if (i == n) break;
    if (s[i] < 0x80) {
      ++i;
      continue;
    }
    const Utf8Sequence sequence = decodeUtf8(s, n, i);
    if (!sequence.valid) return false;
    i = sequence.next;
  }
  return true;
}

}  // namespace text
}  // namespace kora
