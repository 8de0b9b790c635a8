// Comparison of protocol tokens (header names, codings, "100-continue") without regard to
// the case of ASCII letters; every other byte compares as itself, whatever the locale.
#ifndef LTS_TEXT_ASCIICASE_H_
#define LTS_TEXT_ASCIICASE_H_

#include <string_view>

namespace kora {
namespace text {

// The byte with an ASCII capital letter made small; every other byte as it is.
constexpr char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// True when `a` and `b` have the same length and the same bytes once ASCII letters are
// made small.
bool equalsIgnoringCase(std::string_view a, std::string_view b);

}  // namespace text
}  // namespace kora

#endif  // LTS_TEXT_ASCIICASE_H_
