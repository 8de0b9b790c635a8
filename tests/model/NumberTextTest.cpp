// The number texts against the C library: ValueAsString(double) gives exactly what printf's
// "%f" gives, and ValueAsDouble and ValueAsLong read exactly what wcstod and wcstoll read
// (the same value, bit for bit, or the same failure), over many values and texts, the
// extremes included.
#include <gtest/gtest.h>

#include <cerrno>
#include <cfenv>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <limits>
#include <string>
#include <vector>

#include "kora/TableColumn.h"

namespace kora {
namespace {

// Two passes let any length fit: the first call, with no buffer, only counts (DBL_MAX gives 316
// characters), and the second writes.
std::string Printf(double value) {
  const int length = std::snprintf(nullptr, 0, "%f", value);
  // One extra character leaves room for the terminating zero that snprintf writes; without it the
  // last digit would be cut off. The resize below drops it again.
  std::string text(static_cast<size_t>(length) + 1, '\0');
  std::snprintf(&text[0], text.size(), "%f", value);
  text.resize(static_cast<size_t>(length));
  return text;
}

// Widens character by character, which is right only for ASCII such as digits, signs, the point,
// "inf" and "nan".
std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// Copies the bytes, because reading an integer through a double pointer breaks the aliasing rules.
// Each bit pattern is accepted, NaNs included.
double FromBits(uint64_t bits) {
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// Comparing bits is stricter than ==: 0.0 and -0.0 differ here, and a NaN equals itself.
uint64_t BitsOf(double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

// A fixed pseudo-random sequence, so that every run tests the same values.
struct Sequence {
  // Each Sequence object starts from this same state, so the tests draw the same numbers whichever
  // of them run, and in whichever order.
  uint64_t state = 0x9E3779B97F4A7C15u;
  uint64_t next() {
    // Unsigned arithmetic wraps modulo 2^64, which the language defines; a signed state would
    // overflow.
    state = state * 6364136223846793005u + 1442695040888963407u;
    // The lowest bit of state merely alternates, since multiplier and increment are both odd.
    // Folding higher bits down makes the callers' % 2 and % 10 usable.
    return state ^ (state >> 29);
  }
};

// Every kind of double the text form meets: zeros, subnormals, powers of two over the
// whole exponent range and their neighbours, exact ties at the sixth decimal (odd
// multiples of 2^-7 and beyond), the limits of the integer ranges, and random bit patterns
// and random decimals.
std::vector<double> ManyDoubles() {
  // Some literals have no double of their own: 9007199254740993.0 becomes ...992 and
  // 9223372036854775807.0 becomes 2^63. The repeats do no harm.
  std::vector<double> values = {0.0,
                                -0.0,
                                DBL_MIN,
                                -DBL_MIN,
                                DBL_MAX,
                                -DBL_MAX,
                                DBL_EPSILON,
                                std::numeric_limits<double>::denorm_min(),
                                -std::numeric_limits<double>::denorm_min(),
                                0.0000005,
                                0.0000015,
                                -0.0000005,
                                0.0000004999999999,
                                0.1,
                                0.5,
                                2.5,
                                1e15 + 0.3,
                                9007199254740992.0,
                                9007199254740993.0,
                                9223372036854775807.0,
                                -9223372036854775808.0,
                                18446744073709551616.0,
                                std::numeric_limits<double>::infinity(),
                                -std::numeric_limits<double>::infinity()};
  // 2^-1074 is the smallest subnormal and 2^1023 the largest power of two that a double holds, so
  // ldexp is exact at each step.
  for (int e = -1074; e <= 1023; ++e) {
    const double power = std::ldexp(1.0, e);
    // The upward target must lie above the largest power: 2^1023 is about 8.99e307, still below
    // 1e308. At e = -1074 the lower neighbour is zero.
    for (double v : {power, std::nextafter(power, 0.0), std::nextafter(power, 1e308)}) {
      values.push_back(v);
      values.push_back(-v);
    }
  }
  // With k = 7 and j = 1 the value is 0.0078125, exactly halfway between two six-digit texts; ties
  // to even give 0.007812. With j = 3, 0.0234375 goes up to 0.023438.
  for (int k = 7; k <= 30; ++k) {
    // The step of 2 keeps j odd; an even j would cancel against the power of two and repeat a
    // value of a smaller k.
    for (int64_t j = 1; j < 400; j += 2) {
      values.push_back(std::ldexp(static_cast<double>(j), -k));
      values.push_back(std::ldexp(static_cast<double>(-j), -k));
      // The sum is exact, so the added integer part does not disturb the tie: 12345 takes 14 bits
      // and the fraction at most 30, within the 53 of a double.
      values.push_back(std::ldexp(static_cast<double>(j), -k) + 12345.0);
    }
  }
  Sequence random;
  for (int i = 0; i < 200000; ++i) {
    const double v = FromBits(random.next());
    // About one pattern in 2048 has all exponent bits set and is nearly always a NaN. Dropping
    // these keeps the list free of NaN; the text test tries NaN by itself.
    if (!std::isnan(v)) values.push_back(v);
  }
  for (int i = 0; i < 200000; ++i) {
    // The remainder runs from 0 to 2e12, so it fits int64_t before the subtraction centres it on
    // zero.
    const int64_t whole = static_cast<int64_t>(random.next() % 2000000000001ull) - 1000000000000;
    // The scale is 1 to 1e9, giving up to nine decimals, three more than the text keeps, so many
    // of these values need rounding.
    const double scale = std::pow(10.0, static_cast<double>(random.next() % 10));
    values.push_back(static_cast<double>(whole) / scale);
  }
  return values;
}

TEST(NumberTextTest, DoubleTextIsPrintfsFixedText) {
  for (double value : ManyDoubles()) {
    // ASSERT stops at the first difference instead of reporting hundreds of thousands. The bits
    // identify the value where its short decimal form would not.
    ASSERT_EQ(ITableColumn::ValueAsString(value), Wide(Printf(value)))
        << "bits " << std::hex << BitsOf(value);
  }
  // Whether the sign of a NaN is written is up to the C library, so the expected text comes from
  // printf and not from a literal.
  for (double value : {std::nan(""), -std::nan("")}) {
    EXPECT_EQ(ITableColumn::ValueAsString(value), Wide(Printf(value)));
  }
}

TEST(NumberTextTest, DoubleTextFollowsTheRoundingMode) {
  // The rounding mode outlives the test, so it is saved here and put back at the end. The checks
  // between use EXPECT, because a failing ASSERT would return before the restore.
  const int saved = std::fegetround();
  for (int mode : {FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO}) {
    if (std::fesetround(mode) != 0) continue;
    // Where printf follows the mode, 0.0000005 becomes 0.000001 upward but 0.000000 toward zero;
    // the negative values show the same for the downward mode.
    for (double value : {0.0000005, -0.0000005, 2.0000015, 1.0 / 3, -2.0 / 3}) {
      EXPECT_EQ(ITableColumn::ValueAsString(value), Wide(Printf(value))) << mode << " " << value;
    }
  }
  std::fesetround(saved);
}

// What wcstod reads, or which exception ValueAsDouble must throw instead.
void ExpectReadsAsWcstod(const std::wstring& text) {
  SCOPED_TRACE(testing::Message() << "text \"" << std::string(text.begin(), text.end()) << "\"");
  wchar_t* end = nullptr;
  // wcstod sets errno on a range error but does not clear it on success, so an old ERANGE would be
  // taken for this call's.
  errno = 0;
  const double expected = std::wcstod(text.c_str(), &end);
  // An end pointer still at the start means that no number was read, as for "" or "-". This is
  // asked first, since errno says nothing reliable in that case.
  if (end == text.c_str()) {
    EXPECT_THROW(ITableColumn::ValueAsDouble(text), std::invalid_argument);
  } else if (errno == ERANGE) {
    // ERANGE stands for both directions: 1e400 is too large and 1e-400 too small. Whether a
    // subnormal result counts is left to the C library.
    EXPECT_THROW(ITableColumn::ValueAsDouble(text), std::out_of_range);
  } else {
    const double read = ITableColumn::ValueAsDouble(text);
    EXPECT_EQ(BitsOf(read), BitsOf(expected)) << read << " " << expected;
  }
}

TEST(NumberTextTest, DoubleIsReadAsWcstodReadsIt) {
  for (const wchar_t* text : {L"0",
                              L"-0",
                              L"+0",
                              L"-0.000000",
                              L"1.",
                              L".5",
                              L"-.5",
                              L"+2.5",
                              L"2.5x",
                              L" 2.5",
                              L"2.5 ",
                              L"1e5",
                              L"1E-5",
                              L"0x1p3",
                              L"inf",
                              L"-nan",
                              L"",
                              L"-",
                              L"+",
                              L".",
                              L"-.",
                              L"1..2",
                              L"1.2.3",
                              L"١٢",
                              L"0.30000000000000004",
                              L"9007199254740993",
                              L"179769313486231570000000000000000000000000.0",
                              L"1e400",
                              L"1e-400",
                              L"0.0000000000000000000000000000000000001",
                              L"123456789012345678901234567890.123456789",
                              L"00000000000000000000000000000000000000001.5"}) {
    ExpectReadsAsWcstod(text);
  }
  // What is read back is the printed text, not the value: 1e-7 arrives as "0.000000", and the
  // infinities as "inf" and "-inf".
  for (double value : ManyDoubles()) ExpectReadsAsWcstod(Wide(Printf(value)));
  Sequence random;
  for (int i = 0; i < 100000; ++i) {
    std::string text = random.next() % 2 ? "-" : "";
    // Up to 20 digits on each side of the point give far more than the 17 significant digits that
    // identify a double, so correct rounding of the excess is tested too. Leading zeros occur as
    // well.
    const int digits = 1 + static_cast<int>(random.next() % 20);
    for (int d = 0; d < digits; ++d) text += static_cast<char>('0' + random.next() % 10);
    text += '.';
    const int decimals = 1 + static_cast<int>(random.next() % 20);
    for (int d = 0; d < decimals; ++d) text += static_cast<char>('0' + random.next() % 10);
    ExpectReadsAsWcstod(Wide(text));
  }
}

TEST(NumberTextTest, LongIsReadAsWcstollReadsIt) {
  std::vector<std::wstring> texts = {L"0",
                                     L"-0",
                                     L"+0",
                                     L"+",
                                     L"-",
                                     L"",
                                     L" 1",
                                     L"1 ",
                                     L"12x",
                                     L"0x10",
                                     L"٣",
                                     L"--1",
                                     L"+-1",
                                     L"999999999999999999",
                                     L"-999999999999999999",
                                     L"9223372036854775807",
                                     L"-9223372036854775808",
                                     L"9223372036854775808",
                                     L"-9223372036854775809",
                                     L"0000000000000000000000012"};
  Sequence random;
  for (int i = 0; i < 100000; ++i) {
    // The second draw happens only when the first gives no minus, so a third of the texts are
    // negative and two in fifteen carry a plus.
    std::string text = random.next() % 3 == 0 ? "-" : random.next() % 5 == 0 ? "+" : "";
    // The largest int64_t has 19 digits, so lengths up to 21 reach both sides of the limit.
    const int digits = 1 + static_cast<int>(random.next() % 21);
    for (int d = 0; d < digits; ++d) text += static_cast<char>('0' + random.next() % 10);
    texts.push_back(Wide(text));
  }
  for (const std::wstring& text : texts) {
    SCOPED_TRACE(testing::Message() << "text \"" << std::string(text.begin(), text.end()) << "\"");
    wchar_t* end = nullptr;
    errno = 0;
    // Base 10 makes "0x10" read as 0, stopping at the x; base 0 would read 16.
    const long long expected = std::wcstoll(text.c_str(), &end, 10);
    if (end == text.c_str()) {
      EXPECT_THROW(ITableColumn::ValueAsLong(text), std::invalid_argument);
    } else if (errno == ERANGE) {
      EXPECT_THROW(ITableColumn::ValueAsLong(text), std::out_of_range);
    } else {
      EXPECT_EQ(ITableColumn::ValueAsLong(text), expected);
    }
  }
}

}  // namespace
}  // namespace kora
