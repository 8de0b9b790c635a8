// The rule that what the library sends is Unicode text, and its refusal.
#include "SentText.h"

#include <cstdio>
#include <stdexcept>

#include "kora/StringUtils.h"

namespace kora {
namespace internal {

size_t firstNotUnicode(std::wstring_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const auto code = static_cast<uint32_t>(text[i]);
    if (!mayNotBeUnicode(text[i])) continue;
    if constexpr (sizeof(wchar_t) == 2) {
      // UTF-16: a high surrogate followed by a low one is one character.
      if (code < 0xDC00u && i + 1 < text.size() &&
          static_cast<uint32_t>(text[i + 1]) - 0xDC00u < 0x400u) {
        ++i;
        continue;
      }
    }
    return i;
  }
  return std::wstring_view::npos;
}

void refuseNotUnicode(std::wstring_view text, size_t index, const std::string& member) {
  const auto code = static_cast<uint32_t>(text[index]);
  char number[16];
  std::snprintf(number, sizeof number, "0x%X", static_cast<unsigned>(code));
  throw std::invalid_argument(member + " is not Unicode: its wide character at index " +
                              std::to_string(index) + " is " + number +
                              (code - 0xD800u < 0x800u ? ", a lone surrogate" : ", past U+10FFFF"));
}

web::json::value sentString(std::wstring_view text, const char* member) {
  requireUnicode(text, member);
  return web::json::value::string(utils::toUtf8(text));
}

}  // namespace internal
}  // namespace kora
