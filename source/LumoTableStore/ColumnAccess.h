// Internal: the row mapping's way into a TableColumn and a TableRowSerializeContext. The getters of
// ITableColumn return copies of wide strings; a column that is exactly a TableColumn (not a class
// derived from it, which may override the getters) is read in place instead, and the columns of an
// answer are made with their texts written in place.
#ifndef LUMOTABLESTORE_COLUMNACCESS_H_
#define LUMOTABLESTORE_COLUMNACCESS_H_

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <typeinfo>

#include "kora/TableColumn.h"
#include "kora/TableRowSerializeContext.h"

namespace kora {
namespace internal {

class ColumnAccess {
 public:
  // The column as a TableColumn when that is its exact type, else nullptr.
  static const TableColumn* exact(const ITableColumn& column) {
    return typeid(column) == typeid(TableColumn) ? static_cast<const TableColumn*>(&column)
                                                 : nullptr;
  }
  static std::wstring_view name(const TableColumn& column) {
    return std::wstring_view(column.text_.data(), column.nameLength_);
  }
  static std::wstring_view value(const TableColumn& column) {
    return std::wstring_view(column.text_.data() + column.nameLength_,
                             column.text_.size() - column.nameLength_);
  }

  // A TableColumn of `name` and `type` whose value `appendValue(text)` appends to the text
  // that holds the name; `valueLength` is room enough for the value, so that the text is
  // allocated once.
  template <typename AppendValue>
  static std::shared_ptr<ITableColumn> make(std::wstring_view name, TableValueType type,
                                            size_t valueLength, AppendValue appendValue) {
    auto column = std::make_shared<TableColumn>();
    fill(*column, name, type, valueLength, appendValue);
    return column;
  }

  // The same, written into a `column` the caller holds (and alone uses), over what it held:
  // its text keeps the room it had.
  template <typename AppendValue>
  static void fill(TableColumn& column, std::wstring_view name, TableValueType type,
                   size_t valueLength, AppendValue appendValue) {
    std::wstring& text = column.text_;
    text.clear();
    text.reserve(name.size() + valueLength);
    text.append(name);
    appendValue(text);
    column.nameLength_ = name.size();
    column.valueType_ = type;
  }
};

// The row mapping's way into a TableRowSerializeContext: the rows of one answer are read
// through one context, emptied before each row, its room kept.
class ContextAccess {
 public:
  static void clear(TableRowSerializeContext& context) {
    context.columns_.clear();
    context.names_.clear();
    context.nameEnds_.clear();
    std::fill(context.slots_.begin(), context.slots_.end(), 0u);
    context.indexed_ = 0;
  }
};

}  // namespace internal
}  // namespace kora

#endif  // LUMOTABLESTORE_COLUMNACCESS_H_
