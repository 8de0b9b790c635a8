// Columns of a table row and the conversions between value text and typed values.
#include "kora/TableColumn.h"

#include <cerrno>
#include <cfenv>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <stdexcept>
#include <string>

#if defined(__unix__) || defined(__APPLE__)
#include <langinfo.h>
#endif

namespace kora {
namespace {

// The two boolean tables. Function-local statics: built once on first use, safely when
// several threads make that first call together, and only read afterwards.
struct BoolTextEntry {
  std::wstring text;
  bool value;
};

const BoolTextEntry (&TextToBoolTable())[2] {
  static const BoolTextEntry table[2] = {{L"true", true}, {L"false", false}};
  return table;
}

const std::wstring (&BoolToTextTable())[2] {
  static const std::wstring table[2] = {L"false", L"true"};
  return table;
}

// Widens printf output. The output is ASCII except possibly for the decimal point of a
// locale whose point is not a single ASCII character; in that case the text is made again
// by the wide printf so that the point comes out as the locale's character.
std::wstring WidenFixed(const char* text, int length, double value) {
  std::wstring result(static_cast<size_t>(length), L'\0');
  for (int i = 0; i < length; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      // A wide text is never longer than its multibyte form.
      result.assign(static_cast<size_t>(length) + 1, L'\0');
      const int written = std::swprintf(&result[0], result.size(), L"%f", value);
      result.resize(written < 0 ? 0 : static_cast<size_t>(written));
      return result;
    }
    result[static_cast<size_t>(i)] = static_cast<wchar_t>(c);
  }
  return result;
}

#if defined(__unix__) || defined(__APPLE__)
// Whether the C library formats and reads numbers with the decimal point '.' and rounds to
// nearest: then the exact conversions below give what printf and wcstod give.
bool plainNumbers() {
  const char* point = nl_langinfo(RADIXCHAR);
  return point[0] == '.' && point[1] == '\0' && std::fegetround() == FE_TONEAREST;
}
#else
bool plainNumbers() { return false; }
#endif

// The "%f" text of `value` made with integer arithmetic, written to `out` (room for 48
// characters); returns its length, or 0 when printf has to make it: for infinities and
// NaN, magnitudes of 2^63 and more, a decimal point other than '.', and a rounding mode
// other than to nearest. The value is m * 2^e exactly; its six-decimal text is that value
// times 10^6 rounded to an integer as printf rounds (to nearest, ties to even), which 128
// bits hold exactly: m < 2^53 and 10^6 < 2^20.
#if defined(__SIZEOF_INT128__)
size_t exactFixed(double value, wchar_t* out) {
  if (!plainNumbers()) return 0;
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
size_t exactFixed(double, wchar_t*) { return 0; }
#endif

// The texts the conversions below read themselves: an optional sign, then digits, and for
// a double optionally a point and more digits, and nothing else. Anything else (white
// space, an exponent, trailing text, "inf", hexadecimal) is left to wcstod and wcstoll.
constexpr size_t kLongestPlainDouble = 40;  // no overflow or underflow within this length

// The double that wcstod reads from `text`, when the text is a plain decimal number.
bool readPlainDouble(const std::wstring& text, double& value) {
#if defined(__cpp_lib_to_chars)
  const size_t n = text.size();
  if (n == 0 || n > kLongestPlainDouble) return false;
  char narrow[kLongestPlainDouble];
  size_t length = 0;
  size_t i = 0;
  if (text[0] == L'-' || text[0] == L'+') {
    if (text[0] == L'-') narrow[length++] = '-';  // from_chars takes no plus sign
    ++i;
  }
  const auto digits = [&] {
    const size_t start = i;
    while (i < n && text[i] >= L'0' && text[i] <= L'9')
      narrow[length++] = static_cast<char>(text[i++]);
    return i - start;
  };
  if (digits() == 0) return false;
  if (i < n && text[i] == L'.') {
    narrow[length++] = '.';
    ++i;
    if (digits() == 0) return false;
  }
  if (i != n || !plainNumbers()) return false;
  const std::from_chars_result read =
      std::from_chars(narrow, narrow + length, value, std::chars_format::fixed);
  return read.ec == std::errc() && read.ptr == narrow + length;
#else
  (void)text;
  (void)value;
  return false;
#endif
}

// The integer that wcstoll reads from `text`, when it is a sign and at most 18 digits.
bool readPlainLong(const std::wstring& text, int64_t& value) {
  const size_t n = text.size();
  size_t i = n != 0 && (text[0] == L'-' || text[0] == L'+') ? 1 : 0;
  if (n == i || n - i > 18) return false;
  int64_t magnitude = 0;
  for (; i < n; ++i) {
    if (text[i] < L'0' || text[i] > L'9') return false;
    magnitude = magnitude * 10 + (text[i] - L'0');
  }
  value = text[0] == L'-' ? -magnitude : magnitude;
  return true;
}

}  // namespace

ITableColumn::~ITableColumn() = default;

std::shared_ptr<ITableColumn> ITableColumn::create(const std::wstring& name, TableValueType type,
                                                   const std::wstring& value) {
  return std::make_shared<TableColumn>(name, type, value);
}

bool ITableColumn::ValueAsBool(const std::wstring& text) {
  for (const BoolTextEntry& entry : TextToBoolTable()) {
    if (entry.text == text) return entry.value;
  }
  return false;
}

double ITableColumn::ValueAsDouble(const std::wstring& text) {
  {
    double value;
    if (readPlainDouble(text, value)) return value;
  }
  const wchar_t* begin = text.c_str();
  wchar_t* end = nullptr;
  const int savedErrno = errno;
  errno = 0;
  const double value = std::wcstod(begin, &end);
  if (end == begin) throw std::invalid_argument("invalid stod argument");
  if (errno == ERANGE) throw std::out_of_range("stod argument out of range");
  errno = savedErrno;
  return value;
}

int64_t ITableColumn::ValueAsLong(const std::wstring& text) {
  {
    int64_t value;
    if (readPlainLong(text, value)) return value;
  }
  const wchar_t* begin = text.c_str();
  wchar_t* end = nullptr;
  const int savedErrno = errno;
  errno = 0;
  const long long value = std::wcstoll(begin, &end, 10);
  if (end == begin) throw std::invalid_argument("invalid stoll argument");
  if (errno == ERANGE) throw std::out_of_range("stoll argument out of range");
  errno = savedErrno;
  return static_cast<int64_t>(value);
}

std::wstring ITableColumn::ValueAsString(double value) {
  {
    wchar_t text[48];
    const size_t length = exactFixed(value, text);
    if (length != 0) return std::wstring(text, length);
  }
  // The longest "%f" text of a double is 317 characters (-DBL_MAX), so one formatting into
  // the stack buffer suffices; the counted second formatting only guards a printf that
  // writes more than that.
  char buffer[512];
  const int length = std::snprintf(buffer, sizeof buffer, "%f", value);
  if (length < 0) return std::wstring();
  if (static_cast<size_t>(length) < sizeof buffer) return WidenFixed(buffer, length, value);
  std::string text(static_cast<size_t>(length) + 1, '\0');
  const int written = std::snprintf(&text[0], text.size(), "%f", value);
  if (written < 0) return std::wstring();
  return WidenFixed(text.data(), written < length ? written : length, value);
}

std::wstring ITableColumn::ValueAsString(int64_t value) {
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
  return std::wstring(p, end);
}

std::wstring ITableColumn::ValueAsString(bool value) { return BoolToTextTable()[value ? 1 : 0]; }

TableColumn::TableColumn() : valueType_(String) {}

TableColumn::TableColumn(const std::wstring& name, TableValueType type, const std::wstring& value)
    : columnName_(name), value_(value), valueType_(type) {}

TableColumn::TableColumn(const TableColumn& other) = default;

TableColumn& TableColumn::operator=(const TableColumn& other) = default;

TableColumn::~TableColumn() = default;

std::wstring TableColumn::getColumnName() const { return columnName_; }

TableValueType TableColumn::getValueType() const { return valueType_; }

std::wstring TableColumn::getValue() const { return value_; }

}  // namespace kora
