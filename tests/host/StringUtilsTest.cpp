// Tests of the string utilities and of the one conversion between wide text and UTF-8.
#include "kora/StringUtils.h"

#include <climits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using kora::utils::appendUtf8;
using kora::utils::appendWide;
using kora::utils::fromUtf8;
using kora::utils::toUtf8;

// Held as a std::string so that literals can be joined to it with +, as in "a" + kReplacement +
// "b".
const std::string kReplacement = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

// Puts one wchar_t in the text for each code and makes no surrogate pairs, so a code above 0xFFFF
// needs a 32-bit wchar_t. Plain numbers also let a test build text that no literal can name, such
// as a lone 0xD800 or 0x110000.
std::wstring wide(std::initializer_list<unsigned long> codes) {
  std::wstring text;
  for (unsigned long code : codes) text.push_back(static_cast<wchar_t>(code));
  return text;
}

// Each byte becomes two digits and a space, so "\xC3\xA9" reads "C3 A9 " and a failed comparison
// shows the bytes that differ.
std::string hex(const std::string& bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  // Read as unsigned char, 0xC3 gives the indexes 12 and 3. Where char is signed it would be
  // negative, and c >> 4 would index before the table.
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
    out += ' ';
  }
  return out;
}

// Wide text and its UTF-8 form, valid in both directions.
struct ExactCase {
  const char* name;
  std::wstring wide;
  std::string utf8;
};

// The way out is compared as hex and the way back as wide text, so a case fails in the direction
// that is wrong.
TEST(Utf8, ValidTextConvertsExactlyBothWays) {
  // The cases stand on both sides of each change of length (0x7F and 0x80, 0x7FF and 0x800, 0xFFFF
  // and 0x10000) and of the surrogate gap. The embedded NUL case passes its length of 3, since a
  // string made from the bare literal would end at the NUL.
  const std::vector<ExactCase> cases = {
      {"empty", L"", ""},
      {"ascii", L"thirdtable/namespace", "thirdtable/namespace"},
      {"embedded NUL", std::wstring(L"a\0b", 3), std::string("a\0b", 3)},
      {"U+007F, last 1-byte", wide({0x7F}), "\x7F"},
      {"U+0080, first 2-byte", wide({0x80}), "\xC2\x80"},
      {"U+00E9", wide({0xE9}), "\xC3\xA9"},
      {"U+07FF, last 2-byte", wide({0x7FF}), "\xDF\xBF"},
      {"U+0800, first 3-byte", wide({0x800}), "\xE0\xA0\x80"},
      {"U+4E2D", wide({0x4E2D}), "\xE4\xB8\xAD"},
      {"U+D7FF, below the surrogates", wide({0xD7FF}), "\xED\x9F\xBF"},
      {"U+E000, above the surrogates", wide({0xE000}), "\xEE\x80\x80"},
      {"U+FFFD itself", wide({0xFFFD}), kReplacement},
      {"U+FFFF, last 3-byte", wide({0xFFFF}), "\xEF\xBF\xBF"},
      {"U+10000, first 4-byte", wide({0x10000}), "\xF0\x90\x80\x80"},
      {"U+1F600", wide({0x1F600}), "\xF0\x9F\x98\x80"},
      {"U+10FFFF, last scalar", wide({0x10FFFF}), "\xF4\x8F\xBF\xBF"},
      {"mixed", wide({'A', 0xE9, 0x4E2D, 0x1F600, 'z'}), "A\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80z"},
  };
  for (const ExactCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(hex(toUtf8(c.wide)), hex(c.utf8));
    EXPECT_EQ(fromUtf8(c.utf8), c.wide);
  }
}

// Checked in one direction only: the replacement reads back as U+FFFD, never as the element that
// was replaced.
TEST(Utf8, WideTextThatIsNoScalarValueBecomesReplacement) {
  // Each bad element costs one replacement and leaves its neighbours alone. The last case is a
  // negative number where wchar_t is signed, so a range check with only an upper bound would let
  // it through.
  const std::vector<ExactCase> cases = {
      {"lone high surrogate", wide({0xD800}), kReplacement},
      {"lone low surrogate", wide({0xDFFF}), kReplacement},
      {"surrogate between letters", wide({'a', 0xDC00, 'b'}), "a" + kReplacement + "b"},
      {"U+110000", wide({0x110000}), kReplacement},
      {"0x7FFFFFFF", wide({0x7FFFFFFF}), kReplacement},
      {"negative wchar_t", std::wstring(1, static_cast<wchar_t>(-1)), kReplacement},
  };
  for (const ExactCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(hex(toUtf8(c.wide)), hex(c.utf8));
  }
}

// Bytes that begin a valid sequence but are cut short become one U+FFFD together, and the byte
// that broke the sequence is read afresh: E4 B8 z gives one replacement and then z. In E0 80 AF
// the 80 cannot follow E0, so E0, 80 and AF each give their own, three in all.
TEST(Utf8, InvalidUtf8BecomesOneReplacementPerMaximalSubpart) {
  const std::wstring R = wide({0xFFFD});
  // A hex escape takes in every hex digit after it, so the letter that follows one in these
  // literals is z: "\xC3z" is two bytes, while "\xC3a" would be read as one number too large for a
  // char.
  const struct {
    const char* name;
    std::string utf8;
    std::wstring wide;
  } cases[] = {
      {"stray continuation", "a\x80z", L"a" + R + L"z"},
      {"two stray continuations", "\x80\xBF", R + R},
      {"2-byte lead then ASCII", "\xC3z", R + L"z"},
      {"3-byte sequence missing its last byte", "\xE4\xB8z", R + L"z"},
      {"4-byte sequence missing its last byte", "\xF0\x9F\x98z", R + L"z"},
      {"truncated sequence before a valid one", "\xE2\x82\xE2\x82\xAC", R + wide({0x20AC})},
      {"overlong 2-byte C0 AF", "\xC0\xAF", R + R},
      {"overlong 2-byte C1 BF", "\xC1\xBF", R + R},
      {"overlong 3-byte E0 80 AF", "\xE0\x80\xAF", R + R + R},
      {"overlong 4-byte F0 80 80 AF", "\xF0\x80\x80\xAF", R + R + R + R},
      {"encoded surrogate ED A0 80", "\xED\xA0\x80", R + R + R},
      {"encoded surrogate ED BF BF", "\xED\xBF\xBF", R + R + R},
      {"beyond U+10FFFF F4 90 80 80", "\xF4\x90\x80\x80", R + R + R + R},
      {"F5 lead", "\xF5\x80\x80\x80", R + R + R + R},
      {"F8 lead", "\xF8z", R + L"z"},
      {"FE", "\xFE", R},
      {"FF", "\xFFz", R + L"z"},
      {"cut at the end after 1 of 2", "z\xC3", L"z" + R},
      {"cut at the end after 2 of 3", "z\xE4\xB8", L"z" + R},
      {"cut at the end after 3 of 4", "z\xF0\x9F\x98", L"z" + R},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fromUtf8(c.utf8), c.wide);
  }
}

TEST(Utf8, EveryScalarValueSurvivesTheRoundTrip) {
  std::wstring all;
  // Room for all code points, 2048 more than are pushed, so the text is never moved while it
  // grows.
  all.reserve(0x110000);
  for (unsigned long code = 0; code < 0x110000; ++code) {
    // Surrogates would come back as U+FFFD. Leaving them out makes 1114112 - 2048 = 1112064
    // values, the sum of the four counts below.
    if (code >= 0xD800 && code <= 0xDFFF) continue;
    all.push_back(static_cast<wchar_t>(code));
  }
  const std::string utf8 = toUtf8(all);
  // 128 one-byte, 1920 two-byte, 61440 three-byte and 1048576 four-byte forms.
  EXPECT_EQ(utf8.size(), 128u * 1 + 1920u * 2 + 61440u * 3 + 1048576u * 4);
  const std::wstring back = fromUtf8(utf8);
  // Fatal, because the loop below indexes back by the size of all.
  ASSERT_EQ(back.size(), all.size());
  for (std::size_t i = 0; i < all.size(); ++i) {
    // A plain comparison that stops at the first difference, so a broken range does not print a
    // failure for each of its values.
    if (back[i] != all[i]) {
      FAIL() << "U+" << std::hex << static_cast<unsigned long>(all[i]) << " came back as U+"
             << static_cast<unsigned long>(back[i]);
    }
  }
}

TEST(Utf8, AppendKeepsWhatIsThere) {
  std::string out = "prefix:";
  // The second element is a lone surrogate, so both the ordinary path and the replacement path
  // must append after the prefix.
  appendUtf8(wide({0x4E2D, 0xD800}), out);
  EXPECT_EQ(out, "prefix:\xE4\xB8\xAD" + kReplacement);
}

TEST(Utf8, AppendWideKeepsWhatIsThere) {
  std::wstring out = L"prefix:";
  // The C3 at the end is a lead byte with nothing after it, so it must give one U+FFFD even though
  // the input stops there.
  appendWide("\xE4\xB8\xAD\xC3", out);
  EXPECT_EQ(out, L"prefix:" + wide({0x4E2D}) + wide({0xFFFD}));
  // A long ASCII run after text already there, and then nothing.
  const std::string ascii(100, 'a');
  appendWide(ascii, out);
  appendWide("", out);
  EXPECT_EQ(out, L"prefix:" + wide({0x4E2D}) + wide({0xFFFD}) + std::wstring(100, L'a'));
}

TEST(StrReplace, ReplacesTheFirstOccurrenceOnly) {
  // Where {n} is replaced by {n}{n}, the inserted text must not be searched again. The cases with
  // found false expect the text unchanged.
  const struct {
    std::wstring text, placeholder, value;
    bool found;
    std::wstring expected;
  } cases[] = {
      {L"/thirdtable/namespace/{name}/exist", L"{name}", L"a%2Fb", true,
       L"/thirdtable/namespace/a%2Fb/exist"},
      {L"/t/{namespace}/{name}", L"{name}", L"x", true, L"/t/{namespace}/x"},
      {L"{n}{n}", L"{n}", L"v", true, L"v{n}"},
      {L"a{n}b", L"{n}", L"", true, L"ab"},
      {L"{n}", L"{n}", L"{n}{n}", true, L"{n}{n}"},
      {L"/no/placeholder", L"{name}", L"x", false, L"/no/placeholder"},
      {L"", L"{name}", L"x", false, L""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(toUtf8(c.text) + " / " + toUtf8(c.placeholder));
    // strReplace edits its first argument in place, so it works on a copy of the constant case.
    std::wstring text = c.text;
    EXPECT_EQ(kora::utils::strReplace(text, c.placeholder, c.value), c.found);
    EXPECT_EQ(text, c.expected);
  }
}

// INT_MIN is the case to watch: its magnitude, 2147483648, does not fit an int, so a conversion
// that negates first would overflow.
TEST(ToWstring, WritesDecimalText) {
  EXPECT_EQ(kora::utils::toWstring(0), L"0");
  EXPECT_EQ(kora::utils::toWstring(404), L"404");
  EXPECT_EQ(kora::utils::toWstring(-1), L"-1");
  EXPECT_EQ(kora::utils::toWstring(INT_MAX), L"2147483647");
  EXPECT_EQ(kora::utils::toWstring(INT_MIN), L"-2147483648");
}

// Only a carriage return that is the very last character goes, and only one: "two\r\r" keeps its
// first, and "crlf\r\n" is untouched because it ends in a line feed.
TEST(ToWstringTrimTrailingCarriageReturn, RemovesOneTrailingCarriageReturnOnly) {
  const struct {
    std::string text;
    std::wstring expected;
  } cases[] = {
      {"", L""},
      {"\r", L""},
      {"connection refused\r", L"connection refused"},
      {"two\r\r", L"two\r"},
      {"mid\rdle", L"mid\rdle"},
      {"line feed\n", L"line feed\n"},
      {"crlf\r\n", L"crlf\r\n"},
      {"\xE4\xB8\xAD\xE6\x96\x87\r", wide({0x4E2D, 0x6587})},
      {"bad \xFF byte\r", L"bad " + wide({0xFFFD}) + L" byte"},
  };
  for (const auto& c : cases) {
    // Traced as hex, so a carriage return shows as 0D and does not garble the line on a terminal.
    SCOPED_TRACE(hex(c.text));
    EXPECT_EQ(kora::utils::toWstringTrimTrailingCarriageReturn(c.text), c.expected);
  }
}

}  // namespace
