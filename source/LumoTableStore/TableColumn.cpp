// Columns of a table row and the conversions between value text and typed values.
#include "kora/TableColumn.h"

#include <cerrno>
#include <cstdio>
#include <cwchar>
#include <stdexcept>
#include <string>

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
