// Internal: the exact text forms of numbers that the column conversions and the row
// mapping share, written into a caller's buffer so that no string is made in between.
#ifndef LUMOTABLESTORE_NUMBERTEXT_H_
#define LUMOTABLESTORE_NUMBERTEXT_H_

#include <cfenv>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kora {
namespace internal {

// Whether the floating-point environment rounds to nearest: then the exact conversions
// below give what printf and wcstod give in the C locale. The decimal point is always '.',
// whatever the process's locale.
inline bool roundsToNearest() { return std::fegetround() == FE_TONEAREST; }

// The "%f" text of `value` made with integer arithmetic, written to `out` (room for 48
// characters); returns its length, or 0 when printf has to make it: for infinities and
// NaN, magnitudes of 2^63 and more, and a rounding mode other than to nearest. The value is m * 2^e
// exactly; its six-decimal text is that value times 10^6 rounded to an integer as printf rounds (to
// nearest, ties to even), which 128 bits hold exactly: m < 2^53 and 10^6 < 2^20.
#if defined(__SIZEOF_INT128__)
inline size_t exactFixed(double value, wchar_t* out) {
  if (!roundsToNearest()) return 0;
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  const bool negative = (bits >> 63) != 0;
  const int exponentField = static_cast<int>((bits >> 52) & 0x7FF);
  const uint64_t fraction = bits & ((uint64_t{1} << 52) - 1);
  if (exponentField == 0x7FF) return 0;
  const uint64_t m = exponentField == 0 ? fraction : fraction | (uint64_t{1} << 52);
  const int e = exponentField == 0 ? -1074 : exponentField - 1075;

  constexpr uint64_t kMillion = 1000000;
  uint64_t whole;
  uint64_t millionths;
  if (e >= 0) {
    if (e > 10) return 0;  // m * 2^e may reach 2^63
    whole = m << e;
    millionths = 0;
  } else if (-e >= 74) {
    // m * 10^6 < 2^73 is below half of 2^-e: the text is zero.
    whole = 0;
    millionths = 0;
  } else {
    using U128 = unsigned __int128;
    const int shift = -e;
    const U128 scaled = static_cast<U128>(m) * kMillion;
    U128 units = scaled >> shift;
    const U128 rest = scaled - (units << shift);
    const U128 half = static_cast<U128>(1) << (shift - 1);
    if (rest > half || (rest == half && (units & 1) != 0)) ++units;
    // units < 2^73, and its whole part < 2^53.
    whole = static_cast<uint64_t>(units / kMillion);
    millionths = static_cast<uint64_t>(units % kMillion);
  }

  wchar_t digits[20];
  wchar_t* const digitsEnd = digits + 20;
  wchar_t* d = digitsEnd;
  do {
    *--d = static_cast<wchar_t>(L'0' + whole % 10);
    whole /= 10;
  } while (whole != 0);
  wchar_t* p = out;
  if (negative) *p++ = L'-';
  while (d != digitsEnd) *p++ = *d++;
  *p++ = L'.';
  for (int i = 5; i >= 0; --i) {
    p[i] = static_cast<wchar_t>(L'0' + millionths % 10);
    millionths /= 10;
  }
  p += 6;
  return static_cast<size_t>(p - out);
}
#else
inline size_t exactFixed(double, wchar_t*) { return 0; }
#endif

// The decimal text of `value` (a minus sign if negative, no leading zeros), written to
// `out` (room for 20 characters); returns its length.
inline size_t decimalText(int64_t value, wchar_t* out) {
  wchar_t buffer[20];  // 19 digits and a sign
  wchar_t* const end = buffer + 20;
  wchar_t* p = end;
  // The magnitude in unsigned arithmetic, so that the smallest value needs no special case.
  uint64_t magnitude = value < 0 ? static_cast<uint64_t>(0) - static_cast<uint64_t>(value)
                                 : static_cast<uint64_t>(value);
  do {
    *--p = static_cast<wchar_t>(L'0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) *--p = L'-';
  const size_t length = static_cast<size_t>(end - p);
  std::memcpy(out, p, length * sizeof(wchar_t));
  return length;
}

}  // namespace internal
}  // namespace kora

#endif  // LUMOTABLESTORE_NUMBERTEXT_H_
