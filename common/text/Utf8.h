// The one UTF-8 decoder of the host and the local service: one sequence at a time, with
// the rules of well-formed UTF-8 (shortest forms only, no surrogate code points, nothing
// above U+10FFFF). The host's conversion to wide text replaces what it refuses with
// U+FFFD; the service refuses text that holds any of it. Inline, for the conversion's
// inner loop.
#ifndef LTS_TEXT_UTF8_H_
#define LTS_TEXT_UTF8_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace kora {
namespace text {

// Whether the eight bytes at `p` are all ASCII.
inline bool isAsciiWord(const unsigned char* p) {
  std::uint64_t word;
  std::memcpy(&word, p, 8);
  return (word & 0x8080808080808080ULL) == 0;
}

struct Utf8Sequence {
  std::uint32_t code;  // the scalar value; meaningless when !valid
  std::size_t next;    // the index after the bytes taken
  bool valid;
};

// Decodes the sequence that starts at index `i` of the `n` bytes at `s` (i < n). A valid
// one gives its scalar value and the index after it. An invalid one (a byte that cannot
// lead, a sequence broken or cut short, an overlong form, a surrogate, a value above
// U+10FFFF) gives the index after its longest valid prefix, which takes at least one byte:
// decoding goes on at the byte that broke it.
inline Utf8Sequence decodeUtf8(const unsigned char* s, std::size_t n, std::size_t i) {
  const unsigned char lead = s[i];
  if (lead < 0x80) return {lead, i + 1, true};
  // The range the second byte must fall in, by lead byte; the others are 80..BF.
  unsigned char low = 0x80, high = 0xBF;
  std::size_t extra;
  std::uint32_t code;
  if (lead >= 0xC2 && lead <= 0xDF) {
    extra = 1;
    code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    extra = 2;
    code = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    extra = 3;
    code = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return {0, i + 1, false};
  }
  std::size_t j = i + 1;
  bool valid = true;
  for (std::size_t k = 0; k < extra; ++k, ++j) {
    const unsigned char b = j < n ? s[j] : 0;
    const bool inRange = j < n && (k == 0 ? (b >= low && b <= high) : (b & 0xC0) == 0x80);
    if (!inRange) {
      valid = false;
      break;
    }
    code = (code << 6) | (b & 0x3F);
  }
  return {code, j, valid};
}

// True when `text` is well-formed UTF-8. Embedded NUL characters are allowed.
bool isValidUtf8(std::string_view text);

}  // namespace text
}  // namespace kora

#endif  // LTS_TEXT_UTF8_H_
