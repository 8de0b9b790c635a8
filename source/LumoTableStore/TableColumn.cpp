// Columns of a table row and the conversions between value text and typed values.
#include "kora/TableColumn.h"

#include <cerrno>
#include <cfenv>
#include <charconv>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <stdexcept>
#include <string>

#if defined(_WIN32)
#include <locale.h>
#else
#include <langinfo.h>
#include <locale.h>
#endif

#include "NumberText.h"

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

// The "%f" text printf made, widened, with the decimal point written '.'. The text is an
// optional '-', the integer digits, the decimal point of the current locale (one or more
// bytes) and six digits; or "inf", "nan" and their signed forms, which have no point.
std::wstring plainFixed(const char* text, size_t length) {
  std::wstring result;
  result.reserve(length);
  size_t i = 0;
  if (i < length && text[i] == '-') {
    result.push_back(L'-');
    ++i;
  }
  while (i < length && text[i] >= '0' && text[i] <= '9') result.push_back(text[i++]);
  if (i == length || result.empty() || result.back() == L'-') {
    for (; i < length; ++i) result.push_back(static_cast<wchar_t>(text[i]));
    return result;
  }
  if (length - i > 6) {
    result.push_back(L'.');
    i = length - 6;
  }
  for (; i < length; ++i) result.push_back(static_cast<wchar_t>(text[i]));
  return result;
}

// Whether the current locale's decimal point is '.'. When it is not, ValueAsDouble also
// reads text written with that point, as earlier versions wrote it under such a locale.
bool localePointIsPlain() {
#if defined(__unix__) || defined(__APPLE__)
  const char* point = nl_langinfo(RADIXCHAR);
  return point[0] == '.' && point[1] == '\0';
#else
  const char* point = std::localeconv()->decimal_point;
  return point[0] == '.' && point[1] == '\0';
#endif
}

// What wcstod reads from `text` in the C locale; `end` is set as wcstod sets it, and
// errno tells a range error.
double wcstodInCLocale(const wchar_t* text, wchar_t** end) {
#if defined(_WIN32)
  static const _locale_t cLocale = _create_locale(LC_NUMERIC, "C");
  return _wcstod_l(text, end, cLocale);
#else
  // uselocale changes the locale of this thread only, for the one conversion.
  static const locale_t cLocale = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(0));
  if (cLocale == static_cast<locale_t>(0)) return std::wcstod(text, end);
  const locale_t previous = uselocale(cLocale);
  const double value = std::wcstod(text, end);
  uselocale(previous);
  return value;
#endif
}

// The texts the conversions below read themselves: an optional sign, then digits, and for
// a double optionally a point and more digits, and nothing else. Anything else (white
// space, an exponent, trailing text, "inf", hexadecimal) is left to wcstod and wcstoll.
constexpr size_t kLongestPlainDouble = 40;  // no overflow or underflow within this length

// The double that wcstod reads from `text` in the C locale, when the text is a plain
// decimal number.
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
  if (i != n || !internal::roundsToNearest()) return false;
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
  double value = wcstodInCLocale(begin, &end);
  bool outOfRange = errno == ERANGE;
  if (!localePointIsPlain()) {
    // Text written with the locale's decimal point ("1,5"): the reading that takes more
    // of the text wins; '.' when both take the same.
    wchar_t* localeEnd = nullptr;
    errno = 0;
    const double localeValue = std::wcstod(begin, &localeEnd);
    if (localeEnd > end) {
      value = localeValue;
      end = localeEnd;
      outOfRange = errno == ERANGE;
    }
  }
  if (end == begin) throw std::invalid_argument("invalid stod argument");
  if (outOfRange) throw std::out_of_range("stod argument out of range");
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
    const size_t length = internal::exactFixed(value, text);
    if (length != 0) return std::wstring(text, length);
  }
  // The longest "%f" text of a double is 317 characters (-DBL_MAX) and a decimal point is
  // at most a few bytes, so one formatting into the stack buffer suffices; the counted
  // second formatting only guards a printf that writes more than that.
  char buffer[512];
  const int length = std::snprintf(buffer, sizeof buffer, "%f", value);
  if (length < 0) return std::wstring();
  if (static_cast<size_t>(length) < sizeof buffer)
    return plainFixed(buffer, static_cast<size_t>(length));
  std::string text(static_cast<size_t>(length) + 1, '\0');
  const int written = std::snprintf(&text[0], text.size(), "%f", value);
  if (written < 0) return std::wstring();
  return plainFixed(text.data(), static_cast<size_t>(written < length ? written : length));
}

std::wstring ITableColumn::ValueAsString(int64_t value) {
  wchar_t text[20];
  return std::wstring(text, internal::decimalText(value, text));
}

std::wstring ITableColumn::ValueAsString(bool value) { return BoolToTextTable()[value ? 1 : 0]; }

TableColumn::TableColumn() : nameLength_(0), valueType_(String) {}

TableColumn::TableColumn(const std::wstring& name, TableValueType type, const std::wstring& value)
    : nameLength_(name.size()), valueType_(type) {
  text_.reserve(name.size() + value.size());
  text_.append(name).append(value);
}

TableColumn::TableColumn(const TableColumn& other) = default;

TableColumn& TableColumn::operator=(const TableColumn& other) = default;

TableColumn::~TableColumn() = default;

std::wstring TableColumn::getColumnName() const { return text_.substr(0, nameLength_); }

TableValueType TableColumn::getValueType() const { return valueType_; }

std::wstring TableColumn::getValue() const { return text_.substr(nameLength_); }

}  // namespace kora
