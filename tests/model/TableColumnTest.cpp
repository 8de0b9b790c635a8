// Columns and the value conversions: text to value (or the exception), value to text, and
// the column object's copy rules.
#include "kora/TableColumn.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cfenv>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "support/ScopedLocale.h"

namespace kora {
namespace {

static_assert(std::is_same_v<std::underlying_type_t<TableValueType>, int>);
// Pins the number behind each type name, so a reordering fails at compile time.
static_assert(String == 0 && Long == 1 && Double == 2 && Bool == 3);

// One case of a text-to-value conversion: either a value or an exception kind and message.
enum class Outcome { kValue, kInvalid, kOutOfRange };

// The value is used only when the outcome is kValue and the message only for the two failures, so
// the tables fill the unused one with 0 or nullptr.
template <typename T>
struct ConversionCase {
  std::wstring text;
  Outcome outcome;
  T value;
  const char* message;
};

// Callers name T explicitly, because it cannot be deduced from a braced list; the type of the
// conversion is deduced from the lambda.
template <typename T, typename Convert>
void RunConversionCases(const std::vector<ConversionCase<T>>& cases, Convert convert) {
  for (const auto& c : cases) {
    // Names the text in each failure of this round. Its narrowing is meant for ASCII, which the
    // tables keep to.
    SCOPED_TRACE(testing::Message()
                 << "text \"" << std::string(c.text.begin(), c.text.end()) << "\"");
    switch (c.outcome) {
      case Outcome::kValue:
        // Integers take the exact branch: compared as doubles, the largest int64_t and its
        // neighbour would both round to 2^63 and look equal.
        if constexpr (std::is_floating_point_v<T>) {
          // EXPECT_DOUBLE_EQ allows a distance of four representable values, and DBL_MAX is only
          // one step from infinity, so infinity needs an exact comparison.
          if (std::isinf(c.value)) {
            EXPECT_EQ(convert(c.text), c.value);
          } else {
            EXPECT_DOUBLE_EQ(convert(c.text), c.value);
          }
        } else {
          EXPECT_EQ(convert(c.text), c.value);
        }
        break;
      case Outcome::kInvalid:
        // EXPECT_THROW would check only the kind; catching by hand gives access to the message
        // too. An exception of another kind passes this handler and fails the test.
        try {
          convert(c.text);
          ADD_FAILURE() << "no exception";
        } catch (const std::invalid_argument& e) {
          EXPECT_STREQ(e.what(), c.message);
        }
        break;
      case Outcome::kOutOfRange:
        // out_of_range and invalid_argument are siblings under logic_error, so one cannot be
        // mistaken for the other here.
        try {
          convert(c.text);
          ADD_FAILURE() << "no exception";
        } catch (const std::out_of_range& e) {
          EXPECT_STREQ(e.what(), c.message);
        }
        break;
    }
  }
}

// Keeps the characters only if they are ASCII; used for comparing number texts and for messages.
std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

// What "%f" makes of the value, counted and written in full: the reference for long texts.
std::string ReferenceFixed(double value) {
  const int length = std::snprintf(nullptr, 0, "%f", value);
  // Room for the digits plus the terminating zero, which the resize removes.
  std::string text(static_cast<size_t>(length) + 1, '\0');
  std::snprintf(&text[0], text.size(), "%f", value);
  text.resize(static_cast<size_t>(length));
  return text;
}

// Leading white space is skipped and anything after the number is ignored, so " 3.5xyz" gives 3.5.
// Hexadecimal is read too: 0x1p4 is 1 times 2^4, or 16. A text without a number is invalid, and
// 1e-400, below the smallest subnormal, is out of range and not 0.
TEST(ValueConversionTest, TextToDouble) {
  const double inf = std::numeric_limits<double>::infinity();
  // The messages are compared letter for letter, so changing their wording breaks these cases.
  const char* const kInvalid = "invalid stod argument";
  const char* const kRange = "stod argument out of range";
  RunConversionCases<double>(
      {
          {L"2.5", Outcome::kValue, 2.5, nullptr},
          {L" 3.5xyz", Outcome::kValue, 3.5, nullptr},
          {L"\t\n -0.25", Outcome::kValue, -0.25, nullptr},
          {L"+1e3", Outcome::kValue, 1000.0, nullptr},
          {L"0x1p4", Outcome::kValue, 16.0, nullptr},
          {L"inf", Outcome::kValue, inf, nullptr},
          {L"-Infinity", Outcome::kValue, -inf, nullptr},
          {L"1.7976931348623157e308", Outcome::kValue, DBL_MAX, nullptr},
          {L"0.123457", Outcome::kValue, 0.123457, nullptr},
          {L"", Outcome::kInvalid, 0, kInvalid},
          {L"abc", Outcome::kInvalid, 0, kInvalid},
          {L"   ", Outcome::kInvalid, 0, kInvalid},
          {L"-", Outcome::kInvalid, 0, kInvalid},
          {L".", Outcome::kInvalid, 0, kInvalid},
          {L"e5", Outcome::kInvalid, 0, kInvalid},
          {L"1e999", Outcome::kOutOfRange, 0, kRange},
          {L"-1e999", Outcome::kOutOfRange, 0, kRange},
          {L"1e-400", Outcome::kOutOfRange, 0, kRange},
      },
      [](const std::wstring& text) { return ITableColumn::ValueAsDouble(text); });
}

TEST(ValueConversionTest, DoubleNanText) {
  // A NaN is not equal to itself, so it cannot stand in the table above, which compares values.
  EXPECT_TRUE(std::isnan(ITableColumn::ValueAsDouble(L"nan")));
}

// Reading is in base 10 and stops at the first character that does not fit: "1.9" gives 1 and
// "0x1A" gives 0. The smallest value must be read although its digits without the sign,
// 9223372036854775808, do not fit int64_t.
TEST(ValueConversionTest, TextToLong) {
  const int64_t kMin = std::numeric_limits<int64_t>::min();
  const int64_t kMax = std::numeric_limits<int64_t>::max();
  const char* const kInvalid = "invalid stoll argument";
  const char* const kRange = "stoll argument out of range";
  RunConversionCases<int64_t>(
      {
          {L"12abc", Outcome::kValue, 12, nullptr},
          {L"1.9", Outcome::kValue, 1, nullptr},
          {L"0x1A", Outcome::kValue, 0, nullptr},
          {L"007", Outcome::kValue, 7, nullptr},
          {L"+5", Outcome::kValue, 5, nullptr},
          {L" \t-12 ", Outcome::kValue, -12, nullptr},
          {L"9223372036854775807", Outcome::kValue, kMax, nullptr},
          {L"-9223372036854775808", Outcome::kValue, kMin, nullptr},
          {L"-", Outcome::kInvalid, 0, kInvalid},
          {L"+", Outcome::kInvalid, 0, kInvalid},
          {L"", Outcome::kInvalid, 0, kInvalid},
          {L"abc", Outcome::kInvalid, 0, kInvalid},
          {L" ", Outcome::kInvalid, 0, kInvalid},
          {L"9223372036854775808", Outcome::kOutOfRange, 0, kRange},
          {L"-9223372036854775809", Outcome::kOutOfRange, 0, kRange},
          {L"99999999999999999999999", Outcome::kOutOfRange, 0, kRange},
      },
      [](const std::wstring& text) { return ITableColumn::ValueAsLong(text); });
}

// Only the exact text "true" is true. Other case, added spaces and an empty text all give false,
// so a caller cannot tell bad text from "false".
TEST(ValueConversionTest, TextToBoolIsExactAndNeverFails) {
  const struct {
    std::wstring text;
    bool value;
  } cases[] = {
      {L"true", true}, {L"false", false}, {L"True", false},  {L"TRUE", false},
      {L"1", false},   {L"yes", false},   {L" true", false}, {L"true ", false},
      {L"", false},    {L"truex", false}, {L"tru", false},
  };
  for (int round = 0; round < 2; ++round) {  // a second round: lookups add nothing
    for (const auto& c : cases) {
      EXPECT_EQ(ITableColumn::ValueAsBool(c.text), c.value) << Narrow(c.text);
    }
  }
}

TEST(ValueConversionTest, BoolTextRoundTrip) {
  EXPECT_EQ(ITableColumn::ValueAsString(true), L"true");
  EXPECT_EQ(ITableColumn::ValueAsString(false), L"false");
  EXPECT_TRUE(ITableColumn::ValueAsBool(ITableColumn::ValueAsString(true)));
  EXPECT_FALSE(ITableColumn::ValueAsBool(ITableColumn::ValueAsString(false)));
}

// A value that rounds to zero keeps its sign, so -0.0000001 gives "-0.000000", while 0.1234567 is
// rounded and not cut, giving 0.123457.
TEST(ValueConversionTest, DoubleToFixedText) {
  const struct {
    double value;
    std::wstring text;
  } cases[] = {
      {2.5, L"2.500000"},
      {-0.1, L"-0.100000"},
      {0.0, L"0.000000"},
      {0.0000001, L"0.000000"},
      {-0.0000001, L"-0.000000"},
      {0.1234567, L"0.123457"},
      {1e20, L"100000000000000000000.000000"},
      {std::numeric_limits<double>::infinity(), L"inf"},
      {-std::numeric_limits<double>::infinity(), L"-inf"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ITableColumn::ValueAsString(c.value), c.text) << c.value;
  }
  // Looks for "nan" inside the text, because some libraries put a sign before it.
  EXPECT_NE(ITableColumn::ValueAsString(std::nan("")).find(L"nan"), std::wstring::npos);
}

TEST(ValueConversionTest, DoubleTextHasNoLengthLimit) {
  // 1e300 has 301 integer digits; -DBL_MAX has 309 and a sign; the powers around 1e56 sit
  // at the boundary of any fixed-size first attempt.
  const struct {
    double value;
    size_t length;
  } cases[] = {
      {1e300, 308}, {-DBL_MAX, 317}, {DBL_MAX, 316}, {1e55, 63}, {1e56, 64},
      {1e57, 65},   {-1e55, 64},     {1e63, 71},     {1e64, 72}, {1e100, 108},
  };
  for (const auto& c : cases) {
    const std::wstring text = ITableColumn::ValueAsString(c.value);
    EXPECT_EQ(text.size(), c.length) << c.value;
    // The nearest double to 1e300 is not exactly that power of ten, so its later digits are not
    // all zero; they are checked against printf and not against a row of zeros.
    EXPECT_EQ(Narrow(text), ReferenceFixed(c.value));
    EXPECT_EQ(text.find(L'e'), std::wstring::npos);
    // Doubles of this size are whole numbers, having no bits left for a fraction, so the decimals
    // must be zero.
    EXPECT_EQ(text.substr(text.size() - 7), L".000000");
  }
  // All 317 characters must also be readable, giving back the identical double.
  EXPECT_EQ(ITableColumn::ValueAsDouble(ITableColumn::ValueAsString(-DBL_MAX)), -DBL_MAX);
}

TEST(ValueConversionTest, DoubleTextKeepsSixFractionDigitsOnly) {
  const std::wstring text = ITableColumn::ValueAsString(0.1234567);
  // Exact equality is right here: the text and the literal are the same decimal, so both give the
  // nearest double. The seventh digit of the original is lost for good.
  EXPECT_EQ(ITableColumn::ValueAsDouble(text), 0.123457);
}

TEST(ValueConversionTest, LongTextRoundTripsEveryMagnitude) {
  std::vector<int64_t> values = {0,
                                 1,
                                 -1,
                                 9,
                                 -9,
                                 10,
                                 -10,
                                 std::numeric_limits<int64_t>::min(),
                                 std::numeric_limits<int64_t>::min() + 1,
                                 std::numeric_limits<int64_t>::max(),
                                 std::numeric_limits<int64_t>::max() - 1};
  // The limit keeps power * 10 within int64_t: the last round has 10^17, and the step to 10^18
  // ends the loop without overflow.
  for (int64_t power = 1; power <= std::numeric_limits<int64_t>::max() / 10; power *= 10) {
    // Covers each change in digit count: for 100 these are 100, 99, 101 and 999, the last being
    // the largest number with as many digits.
    for (int64_t v : {power, power - 1, power + 1, power * 10 - 1}) {
      values.push_back(v);
      values.push_back(-v);
    }
  }
  // A fixed pseudo-random walk over the whole range.
  uint64_t state = 0x9E3779B97F4A7C15u;
  for (int i = 0; i < 1000; ++i) {
    // The state is unsigned so that wrapping is defined; converted to int64_t, values from 2^63 up
    // become negative, which gives both signs.
    state = state * 6364136223846793005u + 1442695040888963407u;
    values.push_back(static_cast<int64_t>(state));
  }
  for (int64_t v : values) {
    const std::wstring text = ITableColumn::ValueAsString(v);
    // The text is checked against the standard library as well as read back, since a writer and a
    // reader with matching mistakes would still round-trip.
    EXPECT_EQ(text, std::to_wstring(v));
    EXPECT_EQ(ITableColumn::ValueAsLong(text), v);
  }
  // The smallest value has no positive counterpart in int64_t, so code that negates first and then
  // writes digits would overflow on it.
  EXPECT_EQ(ITableColumn::ValueAsString(std::numeric_limits<int64_t>::min()),
            L"-9223372036854775808");
}

// The text form does not follow the process's locale: '.' is written and read under every
// locale, and text written with a locale's own decimal point by earlier versions is still
// read under that locale. A locale the system lacks is made at test time, or the case is
// skipped saying why.
struct LocaleCase {
  // Serves both to select the locale and, with its punctuation replaced, to name the test case.
  const char* locale;
  const wchar_t* oldText;  // 2.5 as "%f" wrote it under the locale
};

// GoogleTest finds this function by argument type. Without it, failure output would show the raw
// bytes of the struct, pointers included.
void PrintTo(const LocaleCase& c, std::ostream* out) { *out << c.locale; }

class NumericLocaleTest : public testing::TestWithParam<LocaleCase> {};

TEST_P(NumericLocaleTest, TextUsesThePointWhateverTheLocale) {
  const LocaleCase& c = GetParam();
  {
    // The inner block sets how long the locale lasts: the final check after it relies on the C
    // locale being back.
    test::ScopedLocale locale(c.locale);
    // GTEST_SKIP returns from the whole test, so the check after the block is skipped as well.
    if (!locale.active()) GTEST_SKIP() << locale.why();
    // Written: through the exact conversion, and through printf (beyond 2^63, infinity,
    // another rounding mode).
    EXPECT_EQ(ITableColumn::ValueAsString(1.5), L"1.500000");
    // The sign and the rounding must be unaffected by the locale: 1e-7 on the next line still
    // rounds to zero.
    EXPECT_EQ(ITableColumn::ValueAsString(-0.1), L"-0.100000");
    EXPECT_EQ(ITableColumn::ValueAsString(1e-7), L"0.000000");
    const std::wstring large = ITableColumn::ValueAsString(1e300);
    // 301 digits, one point and six decimals. A two-byte decimal point left in the text, or only
    // half replaced, would change this length.
    EXPECT_EQ(large.size(), 308u);
    // Index 301 is the first position after the integer digits, so the point must be exactly
    // there.
    EXPECT_EQ(large.substr(301), L".000000");
    EXPECT_EQ(ITableColumn::ValueAsString(-1e19), L"-10000000000000000000.000000");
    EXPECT_EQ(ITableColumn::ValueAsString(std::numeric_limits<double>::infinity()), L"inf");
    // Saved before the change and put back right after the check, so that the reading checks below
    // run under the usual rounding.
    const int rounding = std::fegetround();
    if (std::fesetround(FE_UPWARD) == 0) {
      // Rounding upward lifts 0.0000001 to the next six-digit step, where rounding to nearest
      // would give zero.
      EXPECT_EQ(ITableColumn::ValueAsString(0.0000001), L"0.000001");
      std::fesetround(rounding);
    }

    // Read: the plain form, the forms wcstod reads, and the locale's old form.
    EXPECT_EQ(ITableColumn::ValueAsDouble(L"1.500000"), 1.5);
    EXPECT_EQ(ITableColumn::ValueAsDouble(L" 2.25e3"), 2250.0);
    // Text after the number is ignored under each locale, just as in the C locale.
    EXPECT_EQ(ITableColumn::ValueAsDouble(L"-0.5 kg"), -0.5);
    // In the German case "2,500000" must give 2.5; stopping at the comma would give 2.
    EXPECT_EQ(ITableColumn::ValueAsDouble(c.oldText), 2.5);
    EXPECT_THROW(ITableColumn::ValueAsDouble(L"abc"), std::invalid_argument);
    // A failed read must still throw the right kind, so a second attempt with the other decimal
    // point must not hide the range error.
    EXPECT_THROW(ITableColumn::ValueAsDouble(L"1e999"), std::out_of_range);
  }
  // Back under the C locale a comma ends the number: the old form keeps its integer.
  EXPECT_EQ(ITableColumn::ValueAsDouble(L"2,500000"), 2.0);
}

INSTANTIATE_TEST_SUITE_P(Locales, NumericLocaleTest,
                         testing::Values(LocaleCase{"C", L"2.500000"},
                                         LocaleCase{"de_DE.UTF-8", L"2,500000"},
                                         // a decimal point of two UTF-8 bytes
                                         LocaleCase{"ps_AF.UTF-8", L"2\u066B500000"}),
                         [](const testing::TestParamInfo<LocaleCase>& info) {
                           std::string name = info.param.locale;
                           // GoogleTest allows only letters, digits and underscores in these
                           // names, so de_DE.UTF-8 becomes de_DE_UTF_8. Two locales that differ
                           // only in punctuation would collide, which the listed ones do not.
                           for (char& ch : name)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });

// Every integer type writes its number, as the 64-bit overload does; an unsigned value
// beyond the 64-bit signed range keeps its digits, which ValueAsLong then refuses.
TEST(TableColumnTest, EveryIntegerTypeWritesItsNumber) {
  // A plain int converts equally well to bool, double and a 64-bit integer, so the call compiles
  // and writes digits only if integers have a fitting overload.
  EXPECT_EQ(ITableColumn::ValueAsString(36), L"36");
  EXPECT_EQ(ITableColumn::ValueAsString(-36L), L"-36");
  // long long and int64_t can be different types of the same width, so this one is tested
  // separately.
  EXPECT_EQ(ITableColumn::ValueAsString(std::numeric_limits<long long>::min()),
            L"-9223372036854775808");
  EXPECT_EQ(ITableColumn::ValueAsString(std::size_t{7}), L"7");
  // 4000000000 exceeds a signed 32-bit int; passing through one would write -294967296.
  EXPECT_EQ(ITableColumn::ValueAsString(4000000000u), L"4000000000");
  EXPECT_EQ(ITableColumn::ValueAsString(static_cast<short>(-5)), L"-5");
  // int8_t and uint8_t are usually character types, which must be written as numbers here and not
  // as single characters.
  EXPECT_EQ(ITableColumn::ValueAsString(static_cast<int8_t>(-8)), L"-8");
  EXPECT_EQ(ITableColumn::ValueAsString(static_cast<uint8_t>(200)), L"200");
  // Converted to int64_t, this value would become -1. Its digits are kept, and the range error
  // appears only on reading.
  const std::wstring largest = ITableColumn::ValueAsString(std::numeric_limits<uint64_t>::max());
  EXPECT_EQ(largest, L"18446744073709551615");
  EXPECT_THROW(ITableColumn::ValueAsLong(largest), std::out_of_range);
  // The other overloads keep their meaning.
  EXPECT_EQ(ITableColumn::ValueAsString(true), L"true");
  // A float widens to double without loss, so 1.5f takes the six-decimal form.
  EXPECT_EQ(ITableColumn::ValueAsString(1.5f), L"1.500000");
}

// Creating a column does not compare the text with the type: "abc" is stored under Long as it is,
// and the error comes only when ValueAsLong reads it. Code that reads a column must expect that
// exception.
TEST(TableColumnTest, CreateAcceptsAnyInput) {
  const std::shared_ptr<ITableColumn> column = ITableColumn::create(L"count", Long, L"abc");
  ASSERT_NE(column, nullptr);
  EXPECT_EQ(column->getValue(), L"abc");
  EXPECT_EQ(column->getValueType(), Long);
  EXPECT_THROW(ITableColumn::ValueAsLong(column->getValue()), std::invalid_argument);

  const auto unnamed = ITableColumn::create(L"", String, L"");
  EXPECT_EQ(unnamed->getColumnName(), L"");

  // 42 names no type, yet it is stored and returned unchanged, so a switch over the type needs to
  // handle unknown values.
  const auto odd = ITableColumn::create(L"x", static_cast<TableValueType>(42), L"v");
  EXPECT_EQ(static_cast<int>(odd->getValueType()), 42);
}

TEST(TableColumnTest, CopyAndSelfAssignment) {
  const TableColumn source(L"name", Double, L"1.500000");
  TableColumn copy(source);
  EXPECT_EQ(copy.getColumnName(), L"name");
  EXPECT_EQ(copy.getValueType(), Double);
  EXPECT_EQ(copy.getValue(), L"1.500000");

  // Starts from a default column, so each field checked below must have come through the
  // assignment.
  TableColumn assigned;
  assigned = source;
  EXPECT_EQ(assigned.getColumnName(), L"name");
  EXPECT_EQ(assigned.getValue(), L"1.500000");

  // The reference hides the self-assignment from compiler warnings. Name, type and text must all
  // survive it.
  TableColumn& alias = assigned;
  assigned = alias;
  EXPECT_EQ(assigned.getColumnName(), L"name");
  EXPECT_EQ(assigned.getValueType(), Double);
  EXPECT_EQ(assigned.getValue(), L"1.500000");

  // Moving a column copies it: the source keeps its fields.
  TableColumn moved(std::move(copy));
  // A memberwise move could leave these strings empty; keeping their text shows that copy was only
  // read.
  EXPECT_EQ(copy.getColumnName(), L"name");
  EXPECT_EQ(copy.getValue(), L"1.500000");
}

}  // namespace
}  // namespace kora
