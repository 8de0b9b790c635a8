// Tests of the service's own small parts: how value texts read as types and compare,
// how URL parts decode, and how row records encode, decode and merge.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "ColumnValue.h"
#include "RequestTarget.h"
#include "RowRecord.h"
#include "Text.h"

namespace kora {
namespace local {
namespace internal {
namespace {

// Each test calls the service's free functions directly, with no database or request handler
// behind them. The text tests run tables of literal cases, where a text must first read as its
// type before it can be compared. The target test starts from a raw request line and checks the
// split and decoded parts. The record tests follow a list of columns through its life: normalized
// into name order, encoded to bytes, decoded again, and merged with a second sorted list, with
// SameColumns judging the results.
TEST(ValueTextTest, LongTextsReadOnlyWhenWhollyAnInteger) {
  struct Case {
    const char* text;
    bool parses;
    std::int64_t value;
  };
  const Case cases[] = {
      {"42", true, 42},
      {"-7", true, -7},
      {"007", true, 7},
      {"9223372036854775807", true, std::numeric_limits<std::int64_t>::max()},
      {"-9223372036854775808", true, std::numeric_limits<std::int64_t>::min()},
      {"9223372036854775808", false, 0},
      {"", false, 0},
      {"+5", false, 0},
      {" 5", false, 0},
      {"5 ", false, 0},
      {"12abc", false, 0},
      {"1.5", false, 0},
      {"-", false, 0},
  };
  for (const Case& c : cases) {
    std::int64_t value = 0;
    EXPECT_EQ(parseLong(c.text, &value), c.parses) << c.text;
    if (c.parses) {
      EXPECT_EQ(value, c.value) << c.text;
    }
  }
}

TEST(ValueTextTest, DoubleTextsReadOnlyWhenWhollyAFiniteNumber) {
  struct Case {
    const char* text;
    bool parses;
    double value;
  };
  // "1e999" is well formed but overflows a double, so it is refused just as "inf" is. Hexadecimal,
  // a leading plus and surrounding spaces are refused too, although the C library's strtod would
  // take them.
  const Case cases[] = {
      {"2.500000", true, 2.5}, {"-0.1", true, -0.1}, {"5", true, 5.0},     {"1e20", true, 1e20},
      {".5", true, 0.5},       {"1e999", false, 0},  {"inf", false, 0},    {"nan", false, 0},
      {"0x1A", false, 0},      {"", false, 0},       {"3.5xyz", false, 0}, {" 3.5", false, 0},
      {"+1.0", false, 0},
  };
  for (const Case& c : cases) {
    double value = 0;
    EXPECT_EQ(parseDouble(c.text, &value), c.parses) << c.text;
    if (c.parses) {
      // Exact equality is meant: the text "-0.1" must give the very double the compiler makes of
      // the literal -0.1, not merely a near one.
      EXPECT_EQ(value, c.value) << c.text;
    }
  }
}

TEST(ValueTextTest, ComparisonFollowsTheReferenceType) {
  struct Case {
    ValueType type;
    const char* reference;
    const char* text;
    bool comparable;
    int order;  // text <=> reference
  };
  // Some rows catch tempting shortcuts. 9223372036854775807 and 9223372036854775806 round to the
  // same double, so comparing integers as doubles would give 0, not -1. U+1F600 starts with byte
  // F0 and U+FFFD with EF, so byte order gives 1, while UTF-16 units would put the surrogate D83D
  // first and give -1. A text need not have the reference's own type: "10.5" compares with the
  // integer 10.
  const Case cases[] = {
      // Numbers by value, not by text; integers and fractions mix.
      {ValueType::kLong, "10", "9", true, -1},
      {ValueType::kLong, "10", "10", true, 0},
      {ValueType::kLong, "10", "10.5", true, 1},
      {ValueType::kDouble, "2.5", "2.500000", true, 0},
      {ValueType::kDouble, "2.5", "3", true, 1},
      {ValueType::kLong, "9223372036854775807", "9223372036854775806", true, -1},
      {ValueType::kLong, "1", "one", false, 0},
      // false before true; nothing else is a boolean.
      {ValueType::kBool, "true", "false", true, -1},
      {ValueType::kBool, "false", "false", true, 0},
      {ValueType::kBool, "true", "True", false, 0},
      // Strings by code point: ASCII capitals, small letters, then non-ASCII.
      {ValueType::kString, "a", "Z", true, -1},
      {ValueType::kString, "a", "ab", true, 1},
      {ValueType::kString, "\xC3\xA9", "z", true, -1},                    // é > z
      {ValueType::kString, "\xEF\xBF\xBD", "\xF0\x9F\x98\x80", true, 1},  // U+1F600 > U+FFFD
      {ValueType::kString, "10", "9", true, 1},
  };
  for (const Case& c : cases) {
    TypedValue reference;
    // The reference has to read as its type before anything can be compared with it, so a failure
    // here ends the test.
    ASSERT_TRUE(readTyped(c.type, c.reference, &reference)) << c.reference;
    // 99 is none of the expected results, so a comparison that returns true without setting the
    // order is caught.
    int order = 99;
    EXPECT_EQ(compareWith(c.text, reference, &order), c.comparable) << c.text;
    if (c.comparable) {
      EXPECT_EQ(order, c.order) << c.text << " vs " << c.reference;
    }
  }
}

TEST(TextTest, Utf8ValidityIsStrict) {
  struct Case {
    std::string text;
    bool valid;
  };
  // The length 10 is given because a plain literal would end at its NUL after three bytes. Both
  // overlong forms would decode to "/" (0x2F), which has a one-byte form, and ED A0 80 would
  // decode to U+D800.
  const Case cases[] = {
      {"plain", true},
      {std::string("nul\0inside", 10), true},
      {"\xC3\xA9", true},
      {"\xF0\x9F\x98\x80", true},
      {"\xF4\x8F\xBF\xBF", true},   // U+10FFFF
      {"\xF4\x90\x80\x80", false},  // above U+10FFFF
      {"\xED\xA0\x80", false},      // a surrogate
      {"\xC0\xAF", false},          // overlong
      {"\xE0\x80\xAF", false},      // overlong
      {"\xC3", false},              // cut short
      {"\x80", false},
      {"\xFF", false},
  };
  for (const Case& c : cases) EXPECT_EQ(isValidUtf8(c.text), c.valid) << c.text;
}

TEST(TextTest, TargetsSplitBeforeDecoding) {
  RequestTarget target;
  // %2F must not separate segments and %26 must not separate parameters, which holds only if
  // splitting comes before decoding. The repeated "owner" yields its first value, and "flag"
  // without "=" is present but empty, unlike a missing name, which gives nullptr.
  ASSERT_TRUE(parseRequestTarget(
      "/thirdtable/table/a%2Fb/t%3F%20x/row?owner=o%26wner&flag&owner=second", &target));
  EXPECT_EQ(target.segments,
            (std::vector<std::string>{"thirdtable", "table", "a/b", "t? x", "row"}));
  ASSERT_NE(target.queryValue("owner"), nullptr);
  EXPECT_EQ(*target.queryValue("owner"), "o&wner");
  ASSERT_NE(target.queryValue("flag"), nullptr);
  EXPECT_EQ(*target.queryValue("flag"), "");
  EXPECT_EQ(target.queryValue("missing"), nullptr);

  // The target is reused, so segments[1] would still be "table" if parsing added to the old
  // segments. A "+" in the path stays a plus and does not become a space.
  ASSERT_TRUE(parseRequestTarget("/n/%E4%BD%A0%F0%9F%98%80+", &target));
  EXPECT_EQ(target.segments[1], "\xE4\xBD\xA0\xF0\x9F\x98\x80+");

  // Besides broken shapes and escapes, these include well-formed escapes whose decoded bytes are
  // not valid UTF-8, in the path and in a query value alike.
  for (const char* bad :
       {"", "relative/path", "/a%2", "/a%zz", "/%FF", "/a?owner=%C3", "/%ED%A0%80"}) {
    EXPECT_FALSE(parseRequestTarget(bad, &target)) << bad;
  }
}

// Gives a braced list its type; the call's parentheses also keep the list's commas from splitting
// the arguments of a test macro.
std::vector<ColumnView> Columns(std::initializer_list<ColumnView> list) { return list; }

// Compares position by position, so a right set of columns in the wrong order counts as different.
// The size check keeps b[i] in range.
bool SameColumns(const std::vector<ColumnView>& a, const std::vector<ColumnView>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].name != b[i].name || a[i].type != b[i].type || a[i].value != b[i].value) {
      return false;
    }
  }
  return true;
}

TEST(RowRecordTest, NormalizingSortsByNameAndKeepsTheLastOfEachName) {
  std::vector<ColumnView> columns = Columns({{"b", ValueType::kLong, "1"},
                                             {"a", ValueType::kString, "first"},
                                             {"c", ValueType::kBool, "true"},
                                             {"a", ValueType::kString, "second"}});
  normalizeColumns(&columns);
  EXPECT_TRUE(SameColumns(columns, Columns({{"a", ValueType::kString, "second"},
                                            {"b", ValueType::kLong, "1"},
                                            {"c", ValueType::kBool, "true"}})));
  // Many columns take the other sorting path; it must agree.
  std::vector<std::string> names;
  // The names run n49 down to n0 twice. The first fifty columns carry "early" and the next fifty
  // "late", so each name occurs once with either value.
  for (int i = 99; i >= 0; --i) names.push_back("n" + std::to_string(i % 50));
  std::vector<ColumnView> many;
  for (std::size_t i = 0; i < names.size(); ++i) {
    many.push_back({names[i], ValueType::kLong, i < 50 ? "early" : "late"});
  }
  normalizeColumns(&many);
  ASSERT_EQ(many.size(), 50u);
  // Strictly less proves both the sorting and the absence of duplicates. The order is that of
  // text, so "n10" comes before "n2".
  for (std::size_t i = 1; i < many.size(); ++i) EXPECT_LT(many[i - 1].name, many[i].name);
  for (const ColumnView& column : many) EXPECT_EQ(column.value, "late");
}

TEST(RowRecordTest, RecordsRoundTripAnyBytes) {
  const std::string longValue(100000, 'x');
  // Covers an empty name and value, a NUL inside a name, and a value too long for a one-byte
  // length. "x" under kLong shows that a record carries the text without checking it against the
  // type.
  std::vector<ColumnView> columns = Columns({{"", ValueType::kString, ""},
                                             {std::string_view("k\0y", 3), ValueType::kLong, "x"},
                                             {"long", ValueType::kString, longValue},
                                             {"\xF0\x9F\x98\x80", ValueType::kDouble, "1.5"}});
  normalizeColumns(&columns);
  std::string record;
  encodeRecord(columns, &record);
  std::vector<ColumnView> decoded;
  ASSERT_TRUE(decodeRecord(record, &decoded));
  EXPECT_TRUE(SameColumns(decoded, columns));

  // Both outputs still hold the previous record and its four columns, so this also shows that
  // encoding and decoding replace what was there.
  encodeRecord({}, &record);
  ASSERT_TRUE(decodeRecord(record, &decoded));
  EXPECT_TRUE(decoded.empty());
}

TEST(RowRecordTest, DamagedRecordsAreRejected) {
  std::string record;
  encodeRecord(Columns({{"name", ValueType::kLong, "12345"}}), &record);
  std::vector<ColumnView> decoded;
  EXPECT_FALSE(decodeRecord("", &decoded));
  EXPECT_FALSE(decodeRecord(std::string(1, '\x02') + record.substr(1), &decoded));
  // Every prefix from two bytes to one short of the whole must fail, wherever the cut falls: in
  // the name, the type or the value.
  for (std::size_t cut = 2; cut < record.size(); ++cut) {
    EXPECT_FALSE(decodeRecord(record.substr(0, cut), &decoded)) << cut;
  }
  std::string badType = record;
  // Index 6 skips the leading byte, one length byte and the four bytes of "name", so it moves if
  // the name's length changes.
  badType[1 + 1 + 4] = 9;  // the type byte after the name
  EXPECT_FALSE(decodeRecord(badType, &decoded));
  EXPECT_FALSE(
      decodeRecord(std::string("\x01\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 11), &decoded));
}

TEST(RowRecordTest, MergingReplacesSentColumnsAndKeepsTheOthers) {
  const auto base = Columns({{"a", ValueType::kLong, "1"},
                             {"c", ValueType::kString, "keep"},
                             {"e", ValueType::kBool, "true"}});
  const auto changes = Columns({{"a", ValueType::kDouble, "2.5"},
                                {"b", ValueType::kString, "new"},
                                {"f", ValueType::kLong, "6"}});
  std::vector<ColumnView> merged;
  // Both inputs are sorted by name, and so is the result. "a" takes its type as well as its value
  // from the change, turning from long to double, while "f" lies past the end of the base and must
  // still be added.
  mergeColumns(base, changes, &merged);
  EXPECT_TRUE(SameColumns(merged, Columns({{"a", ValueType::kDouble, "2.5"},
                                           {"b", ValueType::kString, "new"},
                                           {"c", ValueType::kString, "keep"},
                                           {"e", ValueType::kBool, "true"},
                                           {"f", ValueType::kLong, "6"}})));
  // With either side empty the other comes back unchanged, and the five columns left in the output
  // by the first merge must be gone.
  mergeColumns(base, {}, &merged);
  EXPECT_TRUE(SameColumns(merged, base));
  mergeColumns({}, changes, &merged);
  EXPECT_TRUE(SameColumns(merged, changes));
}

}  // namespace
}  // namespace internal
}  // namespace local
}  // namespace kora
