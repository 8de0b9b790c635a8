/// Typed rows: an application's own struct as a table row, its columns declared once, and
/// a table whose calls take and return that struct.
///
/// The struct derives from kora::RowBase (the keys, the ETag and the two times) and names
/// its columns in a specialization of kora::RowMapping:
///
///   struct Order : kora::RowBase {
///     std::wstring customer;
///     uint32_t quantity = 0;
///     std::optional<double> discount;
///   };
///   namespace kora {
///   template <>
///   struct RowMapping<Order> {
///     static constexpr auto columns = kora::columns(kora::column(L"customer", &Order::customer),
///                                                   kora::column(L"quantity", &Order::quantity),
///                                                   kora::column(L"discount", &Order::discount));
///   };
///   }  // namespace kora
///
///   const kora::TypedTable<Order, ts::Client> orders(client, L"shop", L"orders");
///   ts::Result<std::shared_ptr<Order>> order = orders.get(L"alice", L"0001");
///   if (!order) std::wcerr << order.message() << L"\n";
///
/// Member types and their columns. Each value is written in the canonical text of its column
/// type (ITableColumn::ValueAsString) and read back with ITableColumn::ValueAsLong,
/// ValueAsDouble or ValueAsBool:
///   - std::wstring: String, the text as it is;
///   - std::string: String, the member's text taken as UTF-8; a std::string that is not
///     valid UTF-8 is refused when written, since its bytes would come back changed;
///   - bool: Bool;
///   - every integer type (int8_t to int64_t, uint8_t to uint64_t, int, long long, size_t,
///     ...; not the character types char, wchar_t, char16_t, char32_t): Long. A value read
///     that the member's type cannot hold is refused; a uint64_t above the largest int64_t
///     is refused when written (a Long column holds 64-bit signed integers);
///   - double and float: Double, with the six fraction digits of that text (0.1234567 comes
///     back as 0.123457, 1e-7 as 0). Not-a-number and infinities are refused when written;
///     a Long column is read as a number too; a value beyond float's range is refused when
///     read into a float;
///   - std::optional of any of these: the same column when it holds a value; an empty
///     optional writes no column, and a column that is missing reads as an empty optional.
/// Any other member type (an enum, long double, a pointer, a container) does not compile.
/// A member that is not an optional keeps the value it had (the struct's default, for a
/// row read by TypedTable) when its column is missing.
///
/// Column types are read strictly: an integer member reads only a Long column, a bool only
/// a Bool, a string only a String, a double or float a Double or a Long. A column that
/// cannot be read as its member's type throws std::invalid_argument or std::out_of_range
/// from the row's deserialize, whose message names the column and the member's type
/// ("column \"quantity\": a String value cannot be read as uint32_t"). The library's read
/// operations catch it as they catch any exception of a row's deserialize: the call fails
/// (its Result is not Done and says why; its ErrorCode holds the message with an HttpError
/// of code 5555), and the log has it. A value refused when written fails the
/// write in the same way, before anything is sent.
///
/// Columns the mapping does not declare are kept: a row read from the service holds them
/// (RowBase::otherColumns) and writes them back unchanged after its declared columns, so
/// that a row read, changed and written again keeps every column of the service's.
///
/// Ownership and threads: a TypedTable holds its two names and its own copy of the service
/// object it calls (a Client copy shares the client's connections); its calls are const and
/// may be made from any
/// number of threads at once, as the operations they make. The rows passed to a call are
/// read during the call only; the rows handed back belong to the caller. A row has no lock:
/// use one from one thread at a time.
/// \file
#ifndef KORA_TYPEDROWS_H_
#define KORA_TYPEDROWS_H_

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "kora/ErrorCode.h"
#include "kora/Export.h"
#include "kora/Result.h"
#include "kora/RowScanFilter.h"
#include "kora/StringUtils.h"
#include "kora/TableColumn.h"
#include "kora/TableRow.h"
#include "kora/TableRowSerializeContext.h"
#include "kora/TableStore.h"

namespace kora {

namespace internal {
struct RowBaseAccess;
}  // namespace internal

/// What a typed row carries besides its declared columns: the partition key, the row key,
/// the ETag, the two times, and the columns read from the service that the row's mapping
/// does not declare. A row read from the service has the ETag the service gave it, so that
/// an update made from it is refused (10412) when another writer changed the row since. An
/// empty ETag asks for no check, "*" writes the row whatever the service holds (with add,
/// it replaces the stored row whole). The library never sends or reads the two times.
class RowBase {
 public:
  std::wstring partitionKey;
  std::wstring rowKey;
  std::wstring eTag;
  int32_t creationTime = 0;
  int32_t lastModifiedTime = 0;

  /// The columns of the last read that the mapping does not declare, as the library's
  /// decoding listed them; empty for a row not read. Written back unchanged with the row.
  const std::vector<std::shared_ptr<ITableColumn>>& otherColumns() const { return otherColumns_; }

  /// Forgets what the last read left: the undeclared columns, and which optional members
  /// held a value (see TypedTable::update). The row is then written as a new one would be.
  void forgetReadColumns() {
    otherColumns_.clear();
    readOptionals_.clear();
  }

 private:
  friend struct internal::RowBaseAccess;

  std::vector<std::shared_ptr<ITableColumn>> otherColumns_;
  // The names of the declared optional columns that the last read found; they view the
  // mapping's names, which live as long as the program.
  std::vector<std::wstring_view> readOptionals_;
};

/// The declaration of one column: its name and the member of `Class` that holds it. Made
/// by kora::column.
template <typename C, typename M>
struct ColumnOf {
  using Class = C;
  using Member = M;

  std::wstring_view name;
  M C::*member;
};

/// The columns of the application's struct T, declared by a specialization:
///
///   template <> struct RowMapping<T> { static constexpr auto columns = kora::columns(...); };
///
/// The names must differ from each other and from "partition", "rowKey" and "etag" (the
/// keys of the service's rows); each member must be one of T's (or of a base of T's) and of
/// a type listed at the top of this file. Columns are written in the order declared.
template <typename T>
struct RowMapping;

namespace internal {

template <typename M>
struct OptionalOf {
  static constexpr bool kIs = false;
  using Value = M;
};
template <typename M>
struct OptionalOf<std::optional<M>> {
  static constexpr bool kIs = true;
  using Value = M;
};

template <typename V>
constexpr bool kIsIntegerValue =
    std::is_integral_v<V> && !std::is_same_v<V, bool> && !kIsCharacter<V>;
template <typename V>
constexpr bool kIsFloatingValue = std::is_same_v<V, double> || std::is_same_v<V, float>;
template <typename V>
constexpr bool kIsTextValue = std::is_same_v<V, std::wstring> || std::is_same_v<V, std::string>;
template <typename V>
constexpr bool kIsColumnValue =
    kIsTextValue<V> || std::is_same_v<V, bool> || kIsIntegerValue<V> || kIsFloatingValue<V>;

// Whether a member of type M maps to a column: one of the values, or an optional of one.
template <typename M>
constexpr bool kMapsToColumn = kIsColumnValue<M> || (OptionalOf<M>::kIs &&
                                                     kIsColumnValue<typename OptionalOf<M>::Value>);

template <typename V>
constexpr TableValueType kColumnTypeOf = kIsTextValue<V>           ? TableValueType::String
                                         : std::is_same_v<V, bool> ? TableValueType::Bool
                                         : kIsIntegerValue<V>      ? TableValueType::Long
                                                                   : TableValueType::Double;

// The member type as a message names it: the fixed-width name of an integer type.
template <typename V>
std::string valueTypeName() {
  if constexpr (std::is_same_v<V, std::wstring>) {
    return "std::wstring";
  } else if constexpr (std::is_same_v<V, std::string>) {
    return "std::string";
  } else if constexpr (std::is_same_v<V, bool>) {
    return "bool";
  } else if constexpr (std::is_same_v<V, float>) {
    return "float";
  } else if constexpr (std::is_same_v<V, double>) {
    return "double";
  } else {
    return std::string(std::is_signed_v<V> ? "int" : "uint") + std::to_string(sizeof(V) * 8) + "_t";
  }
}

template <typename M>
std::string memberTypeName() {
  if constexpr (OptionalOf<M>::kIs) {
    return "std::optional<" + valueTypeName<typename OptionalOf<M>::Value>() + ">";
  } else {
    return valueTypeName<M>();
  }
}

inline const char* columnTypeName(TableValueType type) {
  switch (type) {
    case TableValueType::String:
      return "a String";
    case TableValueType::Long:
      return "a Long";
    case TableValueType::Double:
      return "a Double";
    case TableValueType::Bool:
      return "a Bool";
  }
  return "an unknown type's";
}

inline std::string columnLabel(std::wstring_view name) {
  return "column \"" + utils::toUtf8(name) + "\": ";
}

// A column that cannot be read as the member's type.
template <typename M>
[[noreturn]] void refuseType(std::wstring_view name, TableValueType type) {
  throw std::invalid_argument(columnLabel(name) + columnTypeName(type) +
                              " value cannot be read as " + memberTypeName<M>());
}

// A number that the member's type cannot hold. An unsigned 64-bit member holds what a
// Long holds of it.
template <typename M, typename V>
[[noreturn]] void refuseRange(std::wstring_view name, TableValueType type) {
  std::string range;
  if constexpr (std::is_floating_point_v<V>) {
    range = "";
  } else if constexpr (std::is_unsigned_v<V> && sizeof(V) >= sizeof(int64_t)) {
    range = " (0 to " + std::to_string(std::numeric_limits<int64_t>::max()) + ")";
  } else {
    range = " (" + std::to_string(std::numeric_limits<V>::min()) + " to " +
            std::to_string(std::numeric_limits<V>::max()) + ")";
  }
  throw std::out_of_range(columnLabel(name) + columnTypeName(type) +
                          " value outside the range of " + memberTypeName<M>() + range);
}

// The column of a value to write. Throws for a value the column type cannot carry back.
template <typename M, typename V>
std::shared_ptr<ITableColumn> writeValue(std::wstring_view name, const V& value) {
  const std::wstring columnName(name);
  constexpr TableValueType type = kColumnTypeOf<V>;
  if constexpr (std::is_same_v<V, std::wstring>) {
    return ITableColumn::create(columnName, type, value);
  } else if constexpr (std::is_same_v<V, std::string>) {
    std::wstring text = utils::fromUtf8(value);
    if (utils::toUtf8(text) != value) {
      throw std::invalid_argument(columnLabel(name) + "the " + memberTypeName<M>() +
                                  " is not valid UTF-8 and would not come back as it is");
    }
    return ITableColumn::create(columnName, type, text);
  } else if constexpr (kIsIntegerValue<V>) {
    if constexpr (std::is_unsigned_v<V> &&
                  std::numeric_limits<V>::max() > std::numeric_limits<int64_t>::max()) {
      if (value > static_cast<V>(std::numeric_limits<int64_t>::max())) {
        throw std::out_of_range(columnLabel(name) + "the " + memberTypeName<M>() +
                                " value is above 9223372036854775807, the largest a Long "
                                "column holds");
      }
    }
    return ITableColumn::create(columnName, type, ITableColumn::ValueAsString(value));
  } else if constexpr (kIsFloatingValue<V>) {
    if (!std::isfinite(value)) {
      throw std::invalid_argument(columnLabel(name) + "the " + memberTypeName<M>() +
                                  " value is not finite (NaN or an infinity), which a Double "
                                  "column does not hold");
    }
    return ITableColumn::create(columnName, type,
                                ITableColumn::ValueAsString(static_cast<double>(value)));
  } else if constexpr (std::is_same_v<V, bool>) {
    return ITableColumn::create(columnName, type, ITableColumn::ValueAsString(value));
  } else {
    return nullptr;  // a type kora::column refuses
  }
}

// The member's value read from a column, or an exception that names the column and the
// member's type.
template <typename M, typename V>
V readValue(std::wstring_view name, const ITableColumn& column) {
  const TableValueType type = column.getValueType();
  std::wstring text = column.getValue();
  if constexpr (kIsTextValue<V>) {
    if (type != TableValueType::String) refuseType<M>(name, type);
    if constexpr (std::is_same_v<V, std::string>) {
      return utils::toUtf8(text);
    } else {
      return text;
    }
  } else if constexpr (std::is_same_v<V, bool>) {
    const bool value = ITableColumn::ValueAsBool(text);
    // Only the two canonical texts: ValueAsBool reads every other text as false.
    if (type != TableValueType::Bool || ITableColumn::ValueAsString(value) != text) {
      refuseType<M>(name, type);
    }
    return value;
  } else if constexpr (kIsIntegerValue<V>) {
    if (type != TableValueType::Long) refuseType<M>(name, type);
    int64_t value = 0;
    try {
      value = ITableColumn::ValueAsLong(text);
    } catch (const std::out_of_range&) {
      refuseRange<M, V>(name, type);
    } catch (const std::invalid_argument&) {
      refuseType<M>(name, type);
    }
    // ValueAsLong reads a leading number; a Long's text is that number alone.
    if (ITableColumn::ValueAsString(value) != text) refuseType<M>(name, type);
    // Only a type narrower than a Long's has a range to check.
    constexpr bool kNarrower = sizeof(V) < sizeof(int64_t);
    bool inRange = true;
    if constexpr (std::is_unsigned_v<V>) inRange = value >= 0;
    if constexpr (kNarrower) {
      inRange = inRange && value >= static_cast<int64_t>(std::numeric_limits<V>::min()) &&
                value <= static_cast<int64_t>(std::numeric_limits<V>::max());
    }
    if (!inRange) refuseRange<M, V>(name, type);
    return static_cast<V>(value);
  } else if constexpr (kIsFloatingValue<V>) {
    if (type != TableValueType::Double && type != TableValueType::Long) {
      refuseType<M>(name, type);
    }
    double value = 0;
    try {
      value = ITableColumn::ValueAsDouble(text);
    } catch (const std::out_of_range&) {
      refuseRange<M, V>(name, type);
    } catch (const std::invalid_argument&) {
      refuseType<M>(name, type);
    }
    if constexpr (std::is_same_v<V, float>) {
      if (std::fabs(value) > static_cast<double>(std::numeric_limits<float>::max())) {
        refuseRange<M, V>(name, type);
      }
      return static_cast<float>(value);
    } else {
      return value;
    }
  } else {
    refuseType<M>(name, type);  // a type kora::column refuses
  }
}

// Detects a specialization of RowMapping<T> with a `columns` member.
template <typename T, typename = void>
constexpr bool kHasMapping = false;
template <typename T>
constexpr bool kHasMapping<T, std::void_t<decltype(RowMapping<T>::columns)>> = true;

template <typename T, typename Columns, size_t... I>
constexpr bool membersOf(const Columns& columns, std::index_sequence<I...>) {
  (void)columns;
  return (
      true && ... &&
      (std::is_base_of_v<
          typename std::remove_cv_t<std::remove_reference_t<decltype(std::get<I>(columns))>>::Class,
          T>));
}

template <typename Columns, size_t... I>
constexpr bool namesDiffer(const Columns& columns, std::index_sequence<I...>) {
  if constexpr (sizeof...(I) < 2) {
    (void)columns;
    return true;
  } else {
    const std::wstring_view names[] = {std::get<I>(columns).name...};
    for (size_t i = 0; i < sizeof...(I); ++i) {
      for (size_t j = i + 1; j < sizeof...(I); ++j) {
        if (names[i] == names[j]) return false;
      }
    }
    return true;
  }
}

template <typename Columns, size_t... I>
constexpr bool namesFree(const Columns& columns, std::index_sequence<I...>) {
  (void)columns;
  return (true && ... &&
          (std::get<I>(columns).name != L"partition" && std::get<I>(columns).name != L"rowKey" &&
           std::get<I>(columns).name != L"etag"));
}

// The checks of a mapping, each with its own message; true when T can be a typed row.
template <typename T>
constexpr bool checkMapping() {
  static_assert(std::is_base_of_v<RowBase, T>,
                "a typed row's struct derives from kora::RowBase, which holds its keys, its "
                "ETag and its two times");
  static_assert(std::is_default_constructible_v<T>,
                "a typed row's struct must be default constructible: rows read are made empty "
                "and then filled");
  static_assert(kHasMapping<T>,
                "no kora::RowMapping<T> declares this struct's columns: specialize it with "
                "static constexpr auto columns = kora::columns(kora::column(L\"name\", "
                "&T::member), ...)");
  if constexpr (kHasMapping<T>) {
    constexpr auto& columns = RowMapping<T>::columns;
    using Columns = std::remove_cv_t<std::remove_reference_t<decltype(columns)>>;
    constexpr auto indices = std::make_index_sequence<std::tuple_size_v<Columns>>();
    static_assert(membersOf<T>(columns, indices),
                  "a kora::RowMapping<T> column names a member of another struct than T (or "
                  "its bases)");
    static_assert(namesDiffer(columns, indices),
                  "the column names of a kora::RowMapping must differ from each other");
    static_assert(namesFree(columns, indices),
                  "partition, rowKey and etag are the keys of the service's rows, not column "
                  "names");
  }
  return true;
}

// Reads and fills the part of RowBase that the application does not set.
struct RowBaseAccess {
  static std::vector<std::shared_ptr<ITableColumn>>& otherColumns(RowBase& row) {
    return row.otherColumns_;
  }
  static std::vector<std::wstring_view>& readOptionals(RowBase& row) { return row.readOptionals_; }
  static const std::vector<std::shared_ptr<ITableColumn>>& otherColumns(const RowBase& row) {
    return row.otherColumns_;
  }
  static const std::vector<std::wstring_view>& readOptionals(const RowBase& row) {
    return row.readOptionals_;
  }
};

// How a row is written: as it is, or for an update, where a column not sent keeps the
// service's value.
enum class WriteFor { kAdd, kUpdate };

template <typename T>
bool isDeclared(std::wstring_view name) {
  return std::apply([&](const auto&... column) { return (false || ... || (column.name == name)); },
                    RowMapping<T>::columns);
}

// The columns of `row` into `context`: the declared ones in the mapping's order, then the
// undeclared ones of the last read.
template <typename T>
void writeRow(const T& row, ITableRowSerializeContext* context, WriteFor purpose) {
  std::apply(
      [&](const auto&... column) {
        (
            [&](const auto& declared) {
              using M = std::remove_cv_t<std::remove_reference_t<decltype(row.*declared.member)>>;
              const M& member = row.*declared.member;
              if constexpr (OptionalOf<M>::kIs) {
                if (!member) {
                  const std::vector<std::wstring_view>& read = RowBaseAccess::readOptionals(row);
                  if (purpose == WriteFor::kUpdate &&
                      std::find(read.begin(), read.end(), declared.name) != read.end()) {
                    throw std::invalid_argument(
                        columnLabel(declared.name) +
                        "the row was read with a value and its std::optional is now empty, "
                        "but an update keeps the stored value of every column it does not "
                        "send; give it a value, or write the row whole with add and the ETag "
                        "\"*\"");
                  }
                  return;
                }
                context->addColumn(writeValue<M>(declared.name, *member));
              } else {
                context->addColumn(writeValue<M>(declared.name, member));
              }
            }(column),
            ...);
      },
      RowMapping<T>::columns);
  for (const std::shared_ptr<ITableColumn>& other : RowBaseAccess::otherColumns(row)) {
    // A row copied from a struct of another mapping may hold columns that this one
    // declares: the member is the value to send.
    if (!isDeclared<T>(other->getColumnName())) context->addColumn(other);
  }
}

// Fills `row` from `context`: each declared column that is present into its member, every
// other column into the row's undeclared columns (when the context can list them, as the
// library's can).
template <typename T>
void readRow(T& row, ITableRowSerializeContext* context) {
  std::vector<std::shared_ptr<ITableColumn>>& others = RowBaseAccess::otherColumns(row);
  std::vector<std::wstring_view>& readOptionals = RowBaseAccess::readOptionals(row);
  others.clear();
  readOptionals.clear();
  std::apply(
      [&](const auto&... column) {
        (
            [&](const auto& declared) {
              using M = std::remove_cv_t<std::remove_reference_t<decltype(row.*declared.member)>>;
              M& member = row.*declared.member;
              const std::shared_ptr<ITableColumn> found =
                  context->getColumn(std::wstring(declared.name));
              if constexpr (OptionalOf<M>::kIs) {
                if (!found) {
                  member.reset();
                  return;
                }
                member = readValue<M, typename OptionalOf<M>::Value>(declared.name, *found);
                readOptionals.push_back(declared.name);
              } else {
                if (found) member = readValue<M, M>(declared.name, *found);
              }
            }(column),
            ...);
      },
      RowMapping<T>::columns);
  if (const auto* listed = dynamic_cast<const TableRowSerializeContext*>(context)) {
    for (const std::shared_ptr<ITableColumn>& column : listed->getColumns()) {
      if (!isDeclared<T>(column->getColumnName())) others.push_back(column);
    }
  }
}

// A row being written, seen through ITableRow without a copy. The write operations only
// read a row; its setters are never called.
template <typename T>
class RowView final : public ITableRow {
 public:
  RowView(const T& row, WriteFor purpose) : row_(&row), purpose_(purpose) {}

  std::wstring getPartitionKey() const override { return row_->partitionKey; }
  std::wstring getRowKey() const override { return row_->rowKey; }
  std::wstring getETag() const override { return row_->eTag; }
  int32_t getCreationTime() const override { return row_->creationTime; }
  int32_t getLastModifiedTime() const override { return row_->lastModifiedTime; }
  void setPartitionKey(const std::wstring& /*partitionKey*/) override { refuseChange(); }
  void setRowKey(const std::wstring& /*rowKey*/) override { refuseChange(); }
  void setETag(const std::wstring& /*eTag*/) override { refuseChange(); }
  void serialize(ITableRowSerializeContext* context) override {
    writeRow(*row_, context, purpose_);
  }
  void deserialize(ITableRowSerializeContext* /*context*/) override { refuseChange(); }

 private:
  [[noreturn]] static void refuseChange() {
    throw std::logic_error("a row that is being written is not read into");
  }

  const T* row_;
  WriteFor purpose_;
};

}  // namespace internal

/// One column declaration of a RowMapping: `column(L"quantity", &Order::quantity)`. The
/// member's type must be one of those listed at the top of this file; any other does not
/// compile.
template <typename Class, typename Member>
constexpr ColumnOf<Class, Member> column(std::wstring_view name, Member Class::*member) {
  static_assert(internal::kMapsToColumn<Member>,
                "this member's type maps to no column type: use std::wstring, std::string, "
                "bool, an integer type, double, float, or a std::optional of one of them");
  return {name, member};
}

/// The column list of a RowMapping, in the order the columns are written.
template <typename... Columns>
constexpr std::tuple<Columns...> columns(Columns... declared) {
  return std::tuple<Columns...>(declared...);
}

/// An application's struct T as an ITableRow: holds a T, whose RowBase gives the keys and
/// the ETag, and whose declared members are its columns. Usable with the operations of
/// kora::HttpClient::TableStore directly: pass `&row` to addRows, and
/// `[] { return std::make_shared<kora::TypedRow<T>>(); }` as a read's factory. serialize
/// and deserialize throw as described at the top of this file. serialize does not know
/// which operation writes the row: given to updateRows directly, a row whose read optional
/// was emptied is sent without that column (whose stored value then stays), where
/// TypedTable::update refuses it.
template <typename T>
class TypedRow final : public ITableRow {
  static_assert(internal::checkMapping<T>());

 public:
  TypedRow() = default;
  explicit TypedRow(T row) : row_(std::move(row)) {}

  T& value() { return row_; }
  const T& value() const { return row_; }

  std::wstring getPartitionKey() const override { return row_.partitionKey; }
  std::wstring getRowKey() const override { return row_.rowKey; }
  std::wstring getETag() const override { return row_.eTag; }
  int32_t getCreationTime() const override { return row_.creationTime; }
  int32_t getLastModifiedTime() const override { return row_.lastModifiedTime; }
  void setPartitionKey(const std::wstring& partitionKey) override {
    row_.partitionKey = partitionKey;
  }
  void setRowKey(const std::wstring& rowKey) override { row_.rowKey = rowKey; }
  void setETag(const std::wstring& eTag) override { row_.eTag = eTag; }

  /// The declared columns that hold a value, then the undeclared ones of the last read.
  void serialize(ITableRowSerializeContext* context) override {
    internal::writeRow(row_, context, internal::WriteFor::kAdd);
  }
  /// Each declared column into its member; the others kept for the next write.
  void deserialize(ITableRowSerializeContext* context) override {
    internal::readRow(row_, context);
  }

 private:
  T row_;
};

/// The operations of kora::HttpClient::TableStore as const members returning a Result, as
/// a Client's do: the service that a TypedTable calls unless it is given another. Each runs
/// the free function's call (the host configuration's service and owner, its retries and
/// log entries) and returns its Result. A TypedTable<T, Service> calls these five members
/// of its Service object (a Client has them too), and nothing else.
struct KORA_TABLESTORE_API TableStoreCalls {
  HttpClient::TableStore::Result<void> addRows(const std::wstring& namespaceName,
                                               const std::wstring& tableName,
                                               const std::vector<ITableRow*>& rows,
                                               int schemaVersion) const;
  HttpClient::TableStore::Result<void> updateRows(const std::wstring& namespaceName,
                                                  const std::wstring& tableName,
                                                  const std::vector<ITableRow*>& rows) const;
  HttpClient::TableStore::Result<std::shared_ptr<ITableRow>> getRow(
      const std::wstring& namespaceName, const std::wstring& tableName,
      const std::wstring& partitionKey, const std::wstring& rowKey,
      const HttpClient::TableStore::RowFactory& factory) const;
  HttpClient::TableStore::Result<std::vector<std::shared_ptr<ITableRow>>> scanRows(
      const std::wstring& namespaceName, const std::wstring& tableName, IRowScanFilter* filter,
      const HttpClient::TableStore::RowFactory& factory) const;
  HttpClient::TableStore::Result<std::size_t> scanAllRows(
      const std::wstring& namespaceName, const std::wstring& tableName, IRowScanFilter* filter,
      const HttpClient::TableStore::RowFactory& factory,
      const HttpClient::TableStore::RowVisitor& visit) const;
};

/// One table of the service, read and written as rows of the application's struct T. Each
/// call is one call of the operation it names, with that operation's Result, log entries
/// and retries. The rows of a write are checked and encoded before anything is sent, as the
/// operation does: an empty key fails the call at once (NotSent), and a value that cannot
/// be written (see the top of this file) fails it with a message.
///
/// `Service` is the object whose addRows, updateRows, getRow, scanRows and scanAllRows the
/// table calls, with the parameters and Results of a Client's: TableStoreCalls by default
/// (the free operations), or a Client. The table keeps its own copy of it, so that a table
/// made from a temporary client works as long as the table lives.
template <typename T, typename Service = TableStoreCalls>
class TypedTable {
  static_assert(internal::checkMapping<T>());

 public:
  template <typename V>
  using Result = HttpClient::TableStore::Result<V>;

  /// A table that calls a default-made Service (the free operations, by default);
  /// `schemaVersion` goes with every add.
  template <typename S = Service, typename = std::enable_if_t<std::is_default_constructible_v<S>>>
  TypedTable(std::wstring namespaceName, std::wstring tableName, int schemaVersion = 1)
      : TypedTable(Service{}, std::move(namespaceName), std::move(tableName), schemaVersion) {}

  /// A table that calls its own copy of `service`.
  TypedTable(Service service, std::wstring namespaceName, std::wstring tableName,
             int schemaVersion = 1)
      : service_(std::move(service)),
        namespaceName_(std::move(namespaceName)),
        tableName_(std::move(tableName)),
        schemaVersion_(schemaVersion) {}

  const std::wstring& namespaceName() const { return namespaceName_; }
  const std::wstring& tableName() const { return tableName_; }
  const Service& service() const { return service_; }

  /// addRows: adds the rows, in one batch. A row whose ETag is "*" replaces a stored row.
  Result<void> add(const std::vector<T>& rows) const {
    return write(rows, internal::WriteFor::kAdd);
  }

  /// updateRows: merges the rows' columns into the stored rows, in one batch; a non-empty
  /// ETag must be the stored one (else Refused, code 10412). The service keeps the stored
  /// value of every column not sent, so an empty optional member does not clear its column:
  /// a row read with a value in an optional member that is now empty fails the call before
  /// anything is sent.
  Result<void> update(const std::vector<T>& rows) const {
    return write(rows, internal::WriteFor::kUpdate);
  }

  /// getRow: the row with these keys, or an empty pointer (Done) when the service has none.
  Result<std::shared_ptr<T>> get(const std::wstring& partitionKey,
                                 const std::wstring& rowKey) const {
    Result<std::shared_ptr<ITableRow>> read =
        service_.getRow(namespaceName_, tableName_, partitionKey, rowKey, factory());
    if (!read.ok()) return failed<std::shared_ptr<T>>(read);
    std::shared_ptr<T> value;
    if (std::shared_ptr<ITableRow> row = read.take()) {
      // The factory made it: the pointer shares the TypedRow and shows its T.
      std::shared_ptr<TypedRow<T>> typed = std::static_pointer_cast<TypedRow<T>>(row);
      T* held = &typed->value();
      value = std::shared_ptr<T>(std::move(typed), held);
    }
    return Result<std::shared_ptr<T>>(std::move(value), read.answer(), read.error());
  }

  /// scanRows: one page of the filter's partition; all or nothing, as the operation.
  Result<std::vector<T>> scan(IRowScanFilter* filter) const {
    Result<std::vector<std::shared_ptr<ITableRow>>> read =
        service_.scanRows(namespaceName_, tableName_, filter, factory());
    if (!read.ok()) return failed<std::vector<T>>(read);
    std::vector<T> values;
    values.reserve(read.value().size());
    for (const std::shared_ptr<ITableRow>& row : read.value()) {
      values.push_back(std::move(static_cast<TypedRow<T>&>(*row).value()));
    }
    return Result<std::vector<T>>(std::move(values), read.answer(), read.error());
  }

  /// scanAllRows: every row of the filter's partition that passes it, page after page, to
  /// `visit`, which returns false to end the walk (a success); the number of rows visited.
  /// The row handed to `visit` lives until it returns; move or copy what is to be kept. A
  /// null filter or an empty `visit` fails the call.
  Result<std::size_t> scanAll(IRowScanFilter* filter, const std::function<bool(T&)>& visit) const {
    HttpClient::TableStore::RowVisitor rowVisitor;
    if (visit) {
      rowVisitor = [&visit](const std::shared_ptr<ITableRow>& row) {
        return visit(static_cast<TypedRow<T>&>(*row).value());
      };
    }
    return service_.scanAllRows(namespaceName_, tableName_, filter, factory(), rowVisitor);
  }

 private:
  static HttpClient::TableStore::RowFactory factory() {
    return [] { return std::make_shared<TypedRow<T>>(); };
  }

  template <typename V, typename From>
  static Result<V> failed(const Result<From>& from) {
    return Result<V>(from.outcome(), from.answer(), from.error(), from.message());
  }

  Result<void> write(const std::vector<T>& rows, internal::WriteFor purpose) const {
    std::vector<internal::RowView<T>> views;
    views.reserve(rows.size());
    std::vector<ITableRow*> pointers;
    pointers.reserve(rows.size());
    for (const T& row : rows) {
      views.emplace_back(row, purpose);
      pointers.push_back(&views.back());
    }
    if (purpose == internal::WriteFor::kAdd) {
      return service_.addRows(namespaceName_, tableName_, pointers, schemaVersion_);
    }
    return service_.updateRows(namespaceName_, tableName_, pointers);
  }

  Service service_;
  std::wstring namespaceName_;
  std::wstring tableName_;
  int schemaVersion_;
};

}  // namespace kora

#endif  // KORA_TYPEDROWS_H_
