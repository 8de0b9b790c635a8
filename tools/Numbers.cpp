// The tool's reading of numbers from text.
#include "Numbers.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace tablestore {

namespace {

// Turns text into numbers in two steps: a strict check of the text's shape, then strtoll() or
// strtod() for the value. The check has to come first, because those functions skip leading blanks
// and stop quietly at trailing junk, and strtod() also takes hexadecimal, "inf" and "nan".
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Whether `text` has the decimal shape [sign] (digits [. [digits]] | . digits) [e [sign]
// digits].
bool isDecimalText(const std::string& text) {
  size_t i = 0;
  const size_t n = text.size();
  if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
  size_t digits = 0;
  while (i < n && isDigit(text[i])) ++i, ++digits;
  if (i < n && text[i] == '.') {
    ++i;
    while (i < n && isDigit(text[i])) ++i, ++digits;
  }
  // Digits on either side of the point count together, so "5." and ".5" pass while "." and "-" do
  // not.
  if (digits == 0) return false;
  if (i < n && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
    size_t exponentDigits = 0;
    while (i < n && isDigit(text[i])) ++i, ++exponentDigits;
    if (exponentDigits == 0) return false;
  }
  return i == n;
}

}  // namespace

bool isIntegerText(const std::string& text) {
  size_t i = text.empty() || (text[0] != '+' && text[0] != '-') ? 0 : 1;
  // Nothing is left after the optional sign: the text is empty, "+" or "-".
  if (i == text.size()) return false;
  for (; i < text.size(); ++i) {
    if (!isDigit(text[i])) return false;
  }
  return true;
}

std::optional<int64_t> readLong(const std::string& text) {
  if (!isIntegerText(text)) return std::nullopt;
  // strtoll() sets errno on overflow but does not clear it on success, so an old ERANGE would make
  // a good number look out of range.
  errno = 0;
  const long long value = std::strtoll(text.c_str(), nullptr, 10);
  if (errno == ERANGE) return std::nullopt;
  return static_cast<int64_t>(value);
}

std::optional<double> readDouble(const std::string& text) {
  if (!isDecimalText(text)) return std::nullopt;
  errno = 0;
  const double value = std::strtod(text.c_str(), nullptr);
  // "1e400" overflows and gives no value.
  if (errno == ERANGE || !std::isfinite(value)) return std::nullopt;
  return value;
}

}  // namespace tablestore
