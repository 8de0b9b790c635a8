// The serialize context: a name index beside the insertion-ordered list of columns.
#include "kora/TableRowSerializeContext.h"

#include <functional>
#include <stdexcept>

#include "ColumnAccess.h"

namespace kora {

ITableRowSerializeContext::~ITableRowSerializeContext() = default;

std::shared_ptr<ITableRowSerializeContext> ITableRowSerializeContext::create() {
  return std::make_shared<TableRowSerializeContext>();
}

namespace {

// Up to this many columns a lookup compares the names from the last one back, which for the
// few columns of a row costs less than hashing; beyond it the names are hashed.
constexpr size_t kScanLimit = 16;

size_t hashOf(std::wstring_view name) { return std::hash<std::wstring_view>()(name); }

}  // namespace

TableRowSerializeContext::TableRowSerializeContext() = default;

// A copy takes the list only: the names of the source may be views of its own copies, and
// the copy's first lookup names its columns afresh.
TableRowSerializeContext::TableRowSerializeContext(const TableRowSerializeContext& other)
    : ITableRowSerializeContext(other), columns_(other.columns_) {}

TableRowSerializeContext& TableRowSerializeContext::operator=(
    const TableRowSerializeContext& other) {
  if (this == &other) return *this;
  std::vector<std::shared_ptr<ITableColumn>> columns(other.columns_);
  ITableRowSerializeContext::operator=(other);
  columns_.swap(columns);
  names_.clear();
  ownNames_.clear();
  slots_.clear();
  return *this;
}

TableRowSerializeContext::~TableRowSerializeContext() = default;

void TableRowSerializeContext::addColumn(const std::shared_ptr<ITableColumn>& column) {
  if (!column) {
    throw std::invalid_argument("TableRowSerializeContext::addColumn: the column pointer is empty");
  }
  // A row's columns fit the first allocation.
  if (columns_.capacity() == 0) columns_.reserve(kScanLimit);
  columns_.push_back(column);
}

void TableRowSerializeContext::indexNewColumns() {
  // Naming first: if a copy of a name runs out of memory, names_ still matches a prefix of
  // columns_ and the next lookup goes on from there.
  names_.reserve(columns_.size());
  for (size_t i = names_.size(); i < columns_.size(); ++i) {
    const ITableColumn& column = *columns_[i];
    if (const TableColumn* exact = internal::ColumnAccess::exact(column)) {
      names_.push_back(internal::ColumnAccess::name(*exact));
    } else {
      ownNames_.push_back(column.getColumnName());
      names_.push_back(ownNames_.back());
    }
  }
  if (names_.size() <= kScanLimit) return;

  // The table holds at most half as many names as slots; grown, it is filled anew.
  size_t filled = 0;
  if (slots_.size() < 2 * names_.size()) {
    size_t size = 64;
    while (size < 2 * names_.size()) size *= 2;
    slots_.assign(size, 0);
  } else {
    for (uint32_t slot : slots_) filled = slot > filled ? slot : filled;
  }
  const size_t mask = slots_.size() - 1;
  for (size_t i = filled; i < names_.size(); ++i) {
    size_t at = hashOf(names_[i]) & mask;
    while (slots_[at] != 0 && names_[slots_[at] - 1] != names_[i]) at = (at + 1) & mask;
    slots_[at] = static_cast<uint32_t>(i + 1);  // the later column of a name wins
  }
}

std::shared_ptr<ITableColumn> TableRowSerializeContext::getColumn(const std::wstring& name) {
  if (names_.size() != columns_.size()) indexNewColumns();
  const std::wstring_view wanted(name);
  if (names_.size() <= kScanLimit) {
    for (size_t i = names_.size(); i-- > 0;) {
      if (names_[i] == wanted) return columns_[i];
    }
    return nullptr;
  }
  const size_t mask = slots_.size() - 1;
  for (size_t at = hashOf(wanted) & mask; slots_[at] != 0; at = (at + 1) & mask) {
    if (names_[slots_[at] - 1] == wanted) return columns_[slots_[at] - 1];
  }
  return nullptr;
}

const std::vector<std::shared_ptr<ITableColumn>>& TableRowSerializeContext::getColumns() const {
  return columns_;
}

}  // namespace kora
