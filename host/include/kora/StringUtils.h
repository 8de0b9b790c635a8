/// String utilities of the host, and the one conversion between wide text and UTF-8.
///
/// Wide text (std::wstring) holds Unicode scalar values: UTF-32 where wchar_t has 32 bits,
/// UTF-16 where it has 16. Narrow text is UTF-8. The conversions are exact for every
/// scalar value and never fail: a lone surrogate, a value beyond U+10FFFF or an invalid
/// UTF-8 sequence becomes U+FFFD. All functions are pure and safe to call from any thread.
/// \file
#ifndef KORA_STRINGUTILS_H_
#define KORA_STRINGUTILS_H_

#include <string>
#include <string_view>

#include "kora/PlatformExport.h"

namespace kora {
namespace utils {

/// Replaces the first occurrence of `placeholder` in `text` by `value`. Returns whether
/// the placeholder was found; `text` is unchanged when it was not.
KORA_PLATFORM_API bool strReplace(std::wstring& text, const std::wstring& placeholder,
                                  const std::wstring& value);

/// The decimal text of `value`.
KORA_PLATFORM_API std::wstring toWstring(int value);

/// UTF-8 text as wide text, with one trailing carriage return removed if present.
KORA_PLATFORM_API std::wstring toWstringTrimTrailingCarriageReturn(const std::string& text);

/// Wide text as UTF-8.
KORA_PLATFORM_API std::string toUtf8(std::wstring_view text);
/// Appends the UTF-8 form of `text` to `out`.
KORA_PLATFORM_API void appendUtf8(std::wstring_view text, std::string& out);

/// UTF-8 as wide text.
KORA_PLATFORM_API std::wstring fromUtf8(std::string_view text);
/// Appends the wide form of UTF-8 `text` to `out`.
KORA_PLATFORM_API void appendWide(std::string_view text, std::wstring& out);

}  // namespace utils
}  // namespace kora

#endif  // KORA_STRINGUTILS_H_
