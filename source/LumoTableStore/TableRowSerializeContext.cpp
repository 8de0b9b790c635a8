// The serialize context: a name index beside the insertion-ordered list of columns.
#include "kora/TableRowSerializeContext.h"

#include <algorithm>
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
// The first room for the names' text, in wide characters: a row's names fit it.
constexpr size_t kNamesText = 128;

size_t hashOf(std::wstring_view name) { return std::hash<std::wstring_view>()(name); }

}  // namespace

TableRowSerializeContext::TableRowSerializeContext() = default;

// Every member is a value of its own (the names are the context's copies), so a copy is a
// copy of each.
TableRowSerializeContext::TableRowSerializeContext(const TableRowSerializeContext& other) = default;

TableRowSerializeContext& TableRowSerializeContext::operator=(
    const TableRowSerializeContext& other) {
  if (this == &other) return *this;
  // Copied whole before anything changes: running out of memory leaves this as it was.
  TableRowSerializeContext copy(other);
  ITableRowSerializeContext::operator=(other);
  columns_.swap(copy.columns_);
  names_.swap(copy.names_);
  nameEnds_.swap(copy.nameEnds_);
  slots_.swap(copy.slots_);
  indexed_ = copy.indexed_;
  return *this;
}

TableRowSerializeContext::~TableRowSerializeContext() = default;

void TableRowSerializeContext::addColumn(const std::shared_ptr<ITableColumn>& column) {
  if (!column) {
    throw std::invalid_argument("TableRowSerializeContext::addColumn: the column pointer is empty");
  }
  // The column is asked for its name now, and the context keeps what it answered. A
  // TableColumn's name is read in place (its getter would make a copy to be copied again);
  // another class is asked through its getter.
  std::wstring asked;
  std::wstring_view name;
  if (const TableColumn* exact = internal::ColumnAccess::exact(*column)) {
    name = internal::ColumnAccess::name(*exact);
  } else {
    asked = column->getColumnName();
    name = asked;
  }
  // Room first, so that once the name is kept nothing below can fail: a context that runs
  // out of memory is left as it was. A row's columns and names fit the first allocations.
  if (columns_.size() == columns_.capacity())
    columns_.reserve(columns_.empty() ? kScanLimit : 2 * columns_.size());
  if (nameEnds_.size() == nameEnds_.capacity())
    nameEnds_.reserve(nameEnds_.empty() ? kScanLimit : 2 * nameEnds_.size());
  if (names_.capacity() < names_.size() + name.size())
    names_.reserve(std::max({names_.size() + name.size(), 2 * names_.capacity(), kNamesText}));
  names_.append(name);
  nameEnds_.push_back(names_.size());
  columns_.push_back(column);
}

std::wstring_view TableRowSerializeContext::nameOf(size_t column) const {
  const size_t begin = column == 0 ? 0 : nameEnds_[column - 1];
  return std::wstring_view(names_).substr(begin, nameEnds_[column] - begin);
}

void TableRowSerializeContext::indexNewNames() {
  // The table holds at most half as many names as slots; grown, it is filled anew.
  const size_t count = columns_.size();
  if (slots_.size() < 2 * count) {
    size_t size = 64;
    while (size < 2 * count) size *= 2;
    slots_.assign(size, 0);
    indexed_ = 0;
  }
  const size_t mask = slots_.size() - 1;
  for (size_t i = indexed_; i < count; ++i) {
    const std::wstring_view name = nameOf(i);
    size_t at = hashOf(name) & mask;
    while (slots_[at] != 0 && nameOf(slots_[at] - 1) != name) at = (at + 1) & mask;
    slots_[at] = static_cast<uint32_t>(i + 1);  // the later column of a name wins
  }
  indexed_ = count;
}

std::shared_ptr<ITableColumn> TableRowSerializeContext::getColumn(const std::wstring& name) {
  const std::wstring_view wanted(name);
  const size_t count = columns_.size();
  if (count <= kScanLimit) {
    for (size_t i = count; i-- > 0;) {
      if (nameOf(i) == wanted) return columns_[i];
    }
    return nullptr;
  }
  if (indexed_ != count) indexNewNames();
  const size_t mask = slots_.size() - 1;
  for (size_t at = hashOf(wanted) & mask; slots_[at] != 0; at = (at + 1) & mask) {
    if (nameOf(slots_[at] - 1) == wanted) return columns_[slots_[at] - 1];
  }
  return nullptr;
}

const std::vector<std::shared_ptr<ITableColumn>>& TableRowSerializeContext::getColumns() const {
  return columns_;
}

}  // namespace kora
