// Typed reading and comparison of column value texts.
#include "ColumnValue.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

namespace kora {
namespace local {
namespace internal {
namespace {

template <typename T>
int threeWay(const T& a, const T& b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

// Exact for every 64-bit integer against every double: long double holds both.
int compareNumbers(const TypedValue& a, const TypedValue& b) {
  if (a.isInteger && b.isInteger) return threeWay(a.integer, b.integer);
  const long double x = a.isInteger ? static_cast<long double>(a.integer) : a.real;
  const long double y = b.isInteger ? static_cast<long double>(b.integer) : b.real;
  return threeWay(x, y);
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool isValueType(std::int64_t number) { return number >= 0 && number <= 3; }

std::string valueTypeRefusal(std::string_view member) {
  return std::string(member) + " must be 0 (String), 1 (Long), 2 (Double) or 3 (Bool)";
}

bool parseLong(std::string_view text, std::int64_t* value) {
  if (text.empty() || text.front() == '+') return false;
  const char* end = text.data() + text.size();
  auto result = std::from_chars(text.data(), end, *value, 10);
  return result.ec == std::errc() && result.ptr == end;
}

bool parseDouble(std::string_view text, double* value) {
  // from_chars also reads "inf", "nan" and hexadecimal-free forms such as "1e5"; only
  // texts that start like a decimal number are taken.
  if (text.empty()) return false;
  std::size_t first = text.front() == '-' ? 1 : 0;
  if (first >= text.size() || !(isDigit(text[first]) || text[first] == '.')) return false;
  const char* end = text.data() + text.size();
  auto result = std::from_chars(text.data(), end, *value, std::chars_format::general);
  return result.ec == std::errc() && result.ptr == end && std::isfinite(*value);
}

bool parseBool(std::string_view text, bool* value) {
  if (text == "true") {
    *value = true;
    return true;
  }
  if (text == "false") {
    *value = false;
    return true;
  }
  return false;
}

bool readTyped(ValueType type, std::string_view text, TypedValue* out) {
  out->type = type;
  out->text = text;
  switch (type) {
    case ValueType::kString:
      return true;
    case ValueType::kBool:
      return parseBool(text, &out->boolean);
    case ValueType::kLong:
      out->isInteger = true;
      return parseLong(text, &out->integer);
    case ValueType::kDouble:
      if (parseLong(text, &out->integer)) {
        out->isInteger = true;
        return true;
      }
      out->isInteger = false;
      return parseDouble(text, &out->real);
  }
  return false;
}

bool compareWith(std::string_view text, const TypedValue& reference, int* order) {
  switch (reference.type) {
    case ValueType::kString: {
      const std::size_t common = std::min(text.size(), reference.text.size());
      const int bytes = common == 0 ? 0 : std::memcmp(text.data(), reference.text.data(), common);
      *order = bytes != 0 ? (bytes < 0 ? -1 : 1) : threeWay(text.size(), reference.text.size());
      return true;
    }
    case ValueType::kBool: {
      bool value;
      if (!parseBool(text, &value)) return false;
      *order = threeWay(value, reference.boolean);
      return true;
    }
    case ValueType::kLong:
    case ValueType::kDouble: {
      // A number column compares by value whichever numeric type wrote it.
      TypedValue row;
      if (!readTyped(ValueType::kDouble, text, &row)) return false;
      *order = compareNumbers(row, reference);
      return true;
    }
  }
  return false;
}

}  // namespace internal
}  // namespace local
}  // namespace kora
