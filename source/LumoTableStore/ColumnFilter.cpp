// Column filters: one comparison of a named row column with a value.
#include "kora/ColumnFilter.h"

namespace kora {

// Stores one comparison as a column and an operator and hands both back unevaluated;
// columnFilterToJson reads them through the getters.
IColumnFilter::~IColumnFilter() = default;

std::shared_ptr<IColumnFilter> IColumnFilter::create(const std::shared_ptr<ITableColumn>& column,
                                                     ColumnFilterCompareOp op) {
  return std::make_shared<ColumnFilter>(column, op);
}

// The column starts out empty, and columnFilterToJson throws on such a filter until setFilterValue
// supplies one.
ColumnFilter::ColumnFilter() : op_(LESS) {}

ColumnFilter::ColumnFilter(const std::shared_ptr<ITableColumn>& column, ColumnFilterCompareOp op)
    : column_(column), op_(op) {}

// The copy shares the column object, so a change made to that column shows in both filters.
ColumnFilter::ColumnFilter(const ColumnFilter& other) = default;

ColumnFilter& ColumnFilter::operator=(const ColumnFilter& other) = default;

ColumnFilter::~ColumnFilter() = default;

std::shared_ptr<ITableColumn> ColumnFilter::getFilterValue() const { return column_; }

ColumnFilterCompareOp ColumnFilter::getFilterComparerOp() const { return op_; }

void ColumnFilter::setFilterValue(const std::shared_ptr<ITableColumn>& column) { column_ = column; }

void ColumnFilter::setFilterComparerOp(ColumnFilterCompareOp op) { op_ = op; }

}  // namespace kora
