// Internal: the rule that what the library sends is Unicode text.
//
// A wide text that holds a lone surrogate or a number past U+10FFFF has no UTF-8 form. The
// conversion (utils::toUtf8) stays total and would send U+FFFD in its place, so that two
// different names would address one namespace, or a stored value would differ from the one
// given. Such text is refused before anything is sent: requireUnicode throws
// std::invalid_argument, which the operation's frame records as it records any other input
// refused before sending. The message names the member and the position, for example
//   the row key of row 2 of 5 is not Unicode: its wide character at index 3 is 0xD800,
//   a lone surrogate
// (rows and column filters counted from 1, wide characters from 0).
#ifndef LUMOTABLESTORE_SENTTEXT_H_
#define LUMOTABLESTORE_SENTTEXT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <cpprest/json.h>

namespace kora {
namespace internal {

// Whether the wide character `c` may be no Unicode scalar value: a surrogate (on a 16-bit
// wchar_t one half of a pair is fine, which firstNotUnicode tells) or a number past
// U+10FFFF.
inline bool mayNotBeUnicode(wchar_t c) {
  const auto code = static_cast<uint32_t>(c);
  return (code - 0xD800u < 0x800u) | (code > 0x10FFFFu);
}

// The index of the first wide character of `text` that is no Unicode scalar value, or
// std::wstring_view::npos when the text is Unicode.
size_t firstNotUnicode(std::wstring_view text);

// Throws std::invalid_argument for the character at `index` of `text`, which is not
// Unicode; `member` names what the text is ("the row key of row 2 of 5").
[[noreturn]] void refuseNotUnicode(std::wstring_view text, size_t index, const std::string& member);

// Throws std::invalid_argument when `text` is not Unicode. `describe()` gives the member's
// name, and is called only then.
template <typename Describe>
void requireUnicode(std::wstring_view text, Describe describe) {
  const size_t index = firstNotUnicode(text);
  if (index != std::wstring_view::npos) refuseNotUnicode(text, index, describe());
}
inline void requireUnicode(std::wstring_view text, const char* member) {
  requireUnicode(text, [member] { return std::string(member); });
}

// The JSON string of `text` to send, refused as above when it is not Unicode.
web::json::value sentString(std::wstring_view text, const char* member);

}  // namespace internal
}  // namespace kora

#endif  // LUMOTABLESTORE_SENTTEXT_H_
