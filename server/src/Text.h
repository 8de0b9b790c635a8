// Text checks and decoding used on everything that arrives from outside: UTF-8
// validity, the size and characters of names, percent-decoding of URL parts, and how a
// refusal quotes what it refuses.
#ifndef KORA_LOCAL_TEXT_H_
#define KORA_LOCAL_TEXT_H_

#include <cstddef>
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

// The refusal of a name or key longer than `maxBytes` (StorageOptions::maxNameBytes): "`what` is
// longer than N bytes, the most the service takes for a name or key". `what` names the member.
std::string nameTooLong(std::string_view what, std::size_t maxBytes);

// `text` in single quotes as a refusal quotes it: whole when it is short, else its first
// few dozen bytes (cut where a UTF-8 character starts), "...", and its size, so that an
// answer never echoes more than a short prefix of what a client sent.
std::string quoted(std::string_view text);

// Decodes %XX escapes (either case of hex digit) into bytes; every other character,
// '+' included, stands for itself. Returns false on a '%' that is not followed by two
// hex digits, or when the decoded bytes are not valid UTF-8.
[[nodiscard]] bool percentDecode(std::string_view encoded, std::string* decoded);

}  // namespace internal
}  // namespace local
}  // namespace kora

#endif  // KORA_LOCAL_TEXT_H_
