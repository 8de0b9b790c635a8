// Text checks and decoding used on everything that arrives from outside: UTF-8
// validity and percent-decoding of URL parts.
#ifndef KORA_LOCAL_TEXT_H_
#define KORA_LOCAL_TEXT_H_

#include <string>
#include <string_view>

namespace kora {
namespace local {
namespace internal {

// True when `text` is well-formed UTF-8: shortest forms only, no surrogate code points,
// nothing above U+10FFFF. Embedded NUL characters are allowed.
bool isValidUtf8(std::string_view text);

// True when `text` holds a carriage return, a line feed or a NUL character, which no
// namespace, table, partition or row key may hold.
bool hasLineBreakOrNul(std::string_view text);

// Decodes %XX escapes (either case of hex digit) into bytes; every other character,
// '+' included, stands for itself. Returns false on a '%' that is not followed by two
// hex digits, or when the decoded bytes are not valid UTF-8.
[[nodiscard]] bool percentDecode(std::string_view encoded, std::string* decoded);

}  // namespace internal
}  // namespace local
}  // namespace kora

#endif  // KORA_LOCAL_TEXT_H_
