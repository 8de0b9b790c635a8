/// Columns of a table row: the value type tag, the immutable column object and the static
/// conversions that fix the text form of typed values.
///
/// A column is one named, typed value. Its value always travels as text; the type tag says
/// how that text is to be read. Columns are immutable and shared through
/// std::shared_ptr<ITableColumn>; the objects that hold them (serialize contexts, column
/// filters) share them rather than copy them.
/// \file
#ifndef KORA_TABLECOLUMN_H_
#define KORA_TABLECOLUMN_H_

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <type_traits>

#include "kora/Export.h"

namespace kora {

namespace internal {
class ColumnAccess;

// The character types, which are no numbers: ValueAsString('7') would give "55". (int8_t
// and uint8_t, signed and unsigned char, count as integers.)
template <typename T>
constexpr bool kIsCharacter = std::is_same_v<T, char> || std::is_same_v<T, wchar_t> ||
                              std::is_same_v<T, char16_t> || std::is_same_v<T, char32_t>;
}  // namespace internal

/// The type of a column's value text. The numbers travel on the wire and must not change.
/// Nothing checks that a column's text matches its type, nor that a type is one of these four:
/// a column keeps whatever number it was given.
enum TableValueType : int {
  String = 0,  ///< free text
  Long = 1,    ///< a 64-bit signed integer, as ValueAsString(int64_t) writes it
  Double = 2,  ///< a double-precision number, as ValueAsString(double) writes it
  Bool = 3,    ///< "true" or "false", as ValueAsString(bool) writes it
};

/// A named, typed column value. Read operations are const and may run on several threads at
/// once; a column changes only when a whole column is assigned to it.
class KORA_TABLESTORE_API ITableColumn {
 public:
  ITableColumn() = default;
  ITableColumn(const ITableColumn&) = default;
  ITableColumn& operator=(const ITableColumn&) = default;

  virtual std::wstring getColumnName() const = 0;
  virtual TableValueType getValueType() const = 0;
  virtual std::wstring getValue() const = 0;
  virtual ~ITableColumn();

  /// Makes a TableColumn (one allocation for the column and its reference count). Accepts any
  /// input: an empty name, empty text, text that does not match the type, any type number.
  static std::shared_ptr<ITableColumn> create(const std::wstring& name, TableValueType type,
                                              const std::wstring& value);

  // The static conversions keep no state beyond two read-only tables built once on first
  // use; any number of threads may call them at once.

  /// "true" gives true; every other text (also "True", " true", "1", "") gives false.
  static bool ValueAsBool(const std::wstring& text);

  /// Converts the longest leading number (wcstod rules in the C locale: leading white space
  /// skipped, '.' as the decimal point whatever the process's locale, trailing text
  /// ignored). Under a locale whose decimal point is not '.', text written with that point
  /// ("1,5" under de_DE, as earlier versions wrote it) is read too: of the two readings the
  /// one that takes more of the text counts. Throws std::invalid_argument ("invalid stod
  /// argument") when no character forms a number, and std::out_of_range ("stod argument
  /// out of range") when the value is out of the range of double.
  static double ValueAsDouble(const std::wstring& text);

  /// Converts the longest leading base-10 integer (wcstoll rules: leading white space, an
  /// optional sign, digits; no "0x" prefix; trailing text ignored). Throws
  /// std::invalid_argument ("invalid stoll argument") when no digit is found, and
  /// std::out_of_range ("stoll argument out of range") outside the 64-bit range.
  static int64_t ValueAsLong(const std::wstring& text);

  /// The text printf's "%f" makes of the value in the C locale, whatever the process's
  /// locale: '.' as the decimal point, no grouping, no exponent, exactly six rounded
  /// fraction digits, of whatever length the value needs ("1.500000", "-0.100000"). The
  /// text keeps no more than those six digits: 0.1234567 reads back as 0.123457, 1e-7 as 0,
  /// and a large value keeps only the digits a double holds. Keep a number that needs more
  /// in a String column: its text is stored and read back exactly.
  static std::wstring ValueAsString(double value);
  /// The value in decimal: a minus sign if negative, no plus sign, no leading zeros.
  static std::wstring ValueAsString(int64_t value);
  /// "true" or "false".
  static std::wstring ValueAsString(bool value);

  /// Every other integer type (int, long long, size_t, ...) in decimal, as the 64-bit
  /// overload writes it, so that ValueAsString(36) means what it says. An unsigned value
  /// above the largest int64_t keeps its exact digits, which ValueAsLong then refuses with
  /// std::out_of_range rather than reading another number.
  template <typename Integer,
            typename = std::enable_if_t<
                std::is_integral_v<Integer> && !std::is_same_v<Integer, int64_t> &&
                !std::is_same_v<Integer, bool> && !internal::kIsCharacter<Integer>>>
  static std::wstring ValueAsString(Integer value) {
    if constexpr (std::is_unsigned_v<Integer>) {
      if (static_cast<uint64_t>(value) > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
        return std::to_wstring(static_cast<unsigned long long>(value));
    }
    return ValueAsString(static_cast<int64_t>(value));
  }

  /// Not a conversion: a pointer or a string literal would otherwise turn into a bool and
  /// give "true". A text is a String column's value as it is.
  template <typename T>
  static std::wstring ValueAsString(const T* pointer) = delete;
  static std::wstring ValueAsString(std::nullptr_t) = delete;
};

/// The column implementation: three fields read back unchanged. Moving a column copies it.
class KORA_TABLESTORE_API TableColumn : public ITableColumn {
 public:
  /// Empty name and text, type String.
  TableColumn();
  /// Stores the three arguments unchanged. Note the order: name, type, value.
  TableColumn(const std::wstring& name, TableValueType type, const std::wstring& value);
  TableColumn(const TableColumn& other);
  TableColumn& operator=(const TableColumn& other);
  ~TableColumn() override;

  std::wstring getColumnName() const override;
  TableValueType getValueType() const override;
  std::wstring getValue() const override;

 private:
  // The library's row mapping reads and fills the fields in place, without the copies of
  // the getters.
  friend class internal::ColumnAccess;

  // The name followed by the value, in one string: one allocation for both.
  std::wstring text_;
  size_t nameLength_;
  TableValueType valueType_;
};

}  // namespace kora

#endif  // KORA_TABLECOLUMN_H_
