// Internal: the row mapping's way into a TableColumn. The getters of ITableColumn return
// copies of wide strings; a column that is exactly a TableColumn (not a class derived from
// it, which may override the getters) is read in place instead, and the columns of an
// answer are made with their texts moved in.
#ifndef LUMOTABLESTORE_COLUMNACCESS_H_
#define LUMOTABLESTORE_COLUMNACCESS_H_

#include <memory>
#include <string>
#include <typeinfo>
#include <utility>

#include "kora/TableColumn.h"

namespace kora {
namespace internal {

class ColumnAccess {
 public:
  // The column as a TableColumn when that is its exact type, else nullptr.
  static const TableColumn* exact(const ITableColumn& column) {
    return typeid(column) == typeid(TableColumn) ? static_cast<const TableColumn*>(&column)
                                                 : nullptr;
  }
  static const std::wstring& name(const TableColumn& column) { return column.columnName_; }
  static const std::wstring& value(const TableColumn& column) { return column.value_; }

  // What ITableColumn::create makes of the same three arguments, the texts moved in.
  static std::shared_ptr<ITableColumn> make(std::wstring&& name, TableValueType type,
                                            std::wstring&& value) {
    auto column = std::make_shared<TableColumn>();
    column->columnName_ = std::move(name);
    column->value_ = std::move(value);
    column->valueType_ = type;
    return column;
  }
};

}  // namespace internal
}  // namespace kora

#endif  // LUMOTABLESTORE_COLUMNACCESS_H_
