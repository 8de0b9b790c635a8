// The serialize context: a name index beside the insertion-ordered list of columns.
#include "kora/TableRowSerializeContext.h"

#include <stdexcept>

namespace kora {

ITableRowSerializeContext::~ITableRowSerializeContext() = default;

std::shared_ptr<ITableRowSerializeContext> ITableRowSerializeContext::create() {
  return std::make_shared<TableRowSerializeContext>();
}

TableRowSerializeContext::TableRowSerializeContext() = default;

TableRowSerializeContext::TableRowSerializeContext(const TableRowSerializeContext& other) = default;

TableRowSerializeContext& TableRowSerializeContext::operator=(
    const TableRowSerializeContext& other) = default;

TableRowSerializeContext::~TableRowSerializeContext() = default;

void TableRowSerializeContext::addColumn(const std::shared_ptr<ITableColumn>& column) {
  if (!column) {
    throw std::invalid_argument("TableRowSerializeContext::addColumn: the column pointer is empty");
  }
  // List first, then index: if the index runs out of memory the list entry is taken back,
  // so the two containers never disagree.
  columns_.push_back(column);
  try {
    index_.insert_or_assign(column->getColumnName(), column);
  } catch (...) {
    columns_.pop_back();
    throw;
  }
}

std::shared_ptr<ITableColumn> TableRowSerializeContext::getColumn(const std::wstring& name) {
  const auto found = index_.find(name);
  if (found == index_.end()) return nullptr;
  return found->second;
}

const std::vector<std::shared_ptr<ITableColumn>>& TableRowSerializeContext::getColumns() const {
  return columns_;
}

}  // namespace kora
