// Column value types and how the service reads a column's text as a typed value: for
// the typed JSON of rows it answers with, and for comparisons in scan filters.
#ifndef KORA_LOCAL_COLUMNVALUE_H_
#define KORA_LOCAL_COLUMNVALUE_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace kora {
namespace local {
namespace internal {

// The type numbers of the wire: String 0, Long 1, Double 2, Bool 3.
enum class ValueType : std::uint8_t { kString = 0, kLong = 1, kDouble = 2, kBool = 3 };

// True for the four numbers above.
bool isValueType(std::int64_t number);

// The message that refuses a number other than those four as the type in the member
// `member` of a column object, named as "member rows[0].fields[1].type".
std::string valueTypeRefusal(std::string_view member);

// An optional '-' and decimal digits, the whole text, within the signed 64-bit range.
bool parseLong(std::string_view text, std::int64_t* value);
// A decimal number with optional '-', fraction and exponent, the whole text, finite.
// Independent of the process locale.
bool parseDouble(std::string_view text, double* value);

// Whether the service keeps `text` as a column of `type`: false for a number that the
// type cannot hold, which the service could not give back as that type. A Long: an
// optional '-' and decimal digits outside the signed 64-bit range. A Double: a decimal
// number as parseDouble reads it whose value is beyond a double's range (1e999, 1e-400),
// or an optional '-' and a name of a value that is not finite (nan, inf, infinity, in
// any letter case). Every other text is kept: one that does not read as its type comes
// back as a string, as sent.
bool holdsItsType(ValueType type, std::string_view text);

// The message that refuses the value in the member `member` (named as "member
// rows[0].fields[1].value") of a column of `type` for which holdsItsType() is false.
std::string valueRangeRefusal(std::string_view member, ValueType type);
// Exactly "true" or "false".
bool parseBool(std::string_view text, bool* value);

// A value ready for comparison, as a scan filter holds it.
struct TypedValue {
  ValueType type = ValueType::kString;
  std::string_view text;   // kString: the text compared
  bool isInteger = false;  // kLong, kDouble: which of the two numbers is set
  std::int64_t integer = 0;
  double real = 0;
  bool boolean = false;
};

// Reads `text` as `type` (kLong: parseLong; kDouble: an integer or parseDouble; kBool:
// parseBool; kString: always). Returns false when the text does not parse as the type.
// `out->text` points into `text`.
bool readTyped(ValueType type, std::string_view text, TypedValue* out);

// Compares the row's column text, read as `reference.type`, with `reference`: -1, 0 or
// 1, like `text` <=> reference. Numbers compare by value whether integer or not; false
// comes before true; strings compare bytewise, which for UTF-8 is code-point order.
// Returns false when the text does not read as that type: the column then passes no
// comparison.
bool compareWith(std::string_view text, const TypedValue& reference, int* order);

}  // namespace internal
}  // namespace local
}  // namespace kora

#endif  // KORA_LOCAL_COLUMNVALUE_H_
