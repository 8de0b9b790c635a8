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

// How a text reads as a number of one type: as a value of it, as a number the type
// cannot hold, or as no number of it at all.
enum class Reading { kValue, kBeyondType, kOther };

Reading readLong(std::string_view text, std::int64_t* value) {
  if (text.empty() || text.front() == '+') return Reading::kOther;
  const char* end = text.data() + text.size();
  const auto result = std::from_chars(text.data(), end, *value, 10);
  if (result.ptr != end) return Reading::kOther;
  if (result.ec == std::errc::result_out_of_range) return Reading::kBeyondType;
  return result.ec == std::errc() ? Reading::kValue : Reading::kOther;
}

Reading readDouble(std::string_view text, double* value) {
  // from_chars also reads "inf", "nan" and "infinity" in any case: those are the names of
  // values no Double column holds. Other texts are taken only when they start like a
  // decimal number.
  if (text.empty()) return Reading::kOther;
  const std::size_t first = text.front() == '-' ? 1 : 0;
  if (first >= text.size()) return Reading::kOther;
  const bool decimal = isDigit(text[first]) || text[first] == '.';
  const char* end = text.data() + text.size();
  double read = 0;
  const auto result = std::from_chars(text.data(), end, read, std::chars_format::general);
  if (result.ptr != end) return Reading::kOther;
  if (result.ec == std::errc::result_out_of_range) {
    return decimal ? Reading::kBeyondType : Reading::kOther;
  }
  if (result.ec != std::errc()) return Reading::kOther;
  if (!std::isfinite(read)) return Reading::kBeyondType;
  if (!decimal) return Reading::kOther;
  *value = read;
  return Reading::kValue;
}

}  // namespace

bool isValueType(std::int64_t number) { return number >= 0 && number <= 3; }

std::string valueTypeRefusal(std::string_view member) {
  return std::string(member) + " must be 0 (String), 1 (Long), 2 (Double) or 3 (Bool)";
}

bool parseLong(std::string_view text, std::int64_t* value) {
  return readLong(text, value) == Reading::kValue;
}

bool parseDouble(std::string_view text, double* value) {
  return readDouble(text, value) == Reading::kValue;
}

bool holdsItsType(ValueType type, std::string_view text) {
  switch (type) {
    case ValueType::kLong: {
      std::int64_t value;
      return readLong(text, &value) != Reading::kBeyondType;
    }
    case ValueType::kDouble: {
      double value;
      return readDouble(text, &value) != Reading::kBeyondType;
    }
    default:
      return true;
  }
}

std::string valueRangeRefusal(std::string_view member, ValueType type) {
  if (type == ValueType::kLong) {
    return std::string(member) +
           " is outside the range of a Long (-9223372036854775808 to 9223372036854775807)";
  }
  return std::string(member) +
         " is not a finite number within the range of a Double (it is infinite, not a "
         "number, or too large or too small in magnitude)";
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
