/// Column filters: one comparison of a named row column with a value, part of a scan filter.
///
/// The filter column (an ITableColumn) names the row column to test and holds the value and
/// type to compare with; the operator says how. The library evaluates no filter itself: the
/// service applies it. A filter has no lock and is meant for one thread at a time; its column
/// is shared, so a change seen through one holder is seen through all.
/// \file
#ifndef KORA_COLUMNFILTER_H_
#define KORA_COLUMNFILTER_H_

#include <memory>

#include "kora/Export.h"
#include "kora/TableColumn.h"

namespace kora {

/// The comparison the service applies. The numbers are what the filters store; on the wire
/// each travels as its name. A value outside this list is stored and returned unchanged.
enum ColumnFilterCompareOp : int {
  LESS = 0,
  LESS_OR_EQUAL = 1,
  EQUAL = 2,
  GREATER_OR_EQUAL = 3,
  GREATER = 4,
};

class KORA_TABLESTORE_API IColumnFilter {
 public:
  IColumnFilter() = default;
  IColumnFilter(const IColumnFilter&) = default;
  IColumnFilter& operator=(const IColumnFilter&) = default;

  /// The stored pointer: the caller shares the column. Empty if none was set.
  virtual std::shared_ptr<ITableColumn> getFilterValue() const = 0;
  virtual ColumnFilterCompareOp getFilterComparerOp() const = 0;
  /// The filter shares the given column (an empty pointer is stored too).
  virtual void setFilterValue(const std::shared_ptr<ITableColumn>& column) = 0;
  virtual void setFilterComparerOp(ColumnFilterCompareOp op) = 0;
  virtual ~IColumnFilter();

  /// A new ColumnFilter sharing the column (one allocation for it and its reference count).
  /// Accepts an empty column and any operator value; an empty column cannot be sent.
  static std::shared_ptr<IColumnFilter> create(const std::shared_ptr<ITableColumn>& column,
                                               ColumnFilterCompareOp op);
};

/// The column filter implementation. Copies share the column; moving a filter copies it.
class KORA_TABLESTORE_API ColumnFilter : public IColumnFilter {
 public:
  /// No column, operator LESS.
  ColumnFilter();
  ColumnFilter(const std::shared_ptr<ITableColumn>& column, ColumnFilterCompareOp op);
  ColumnFilter(const ColumnFilter& other);
  ColumnFilter& operator=(const ColumnFilter& other);
  ~ColumnFilter() override;

  std::shared_ptr<ITableColumn> getFilterValue() const override;
  ColumnFilterCompareOp getFilterComparerOp() const override;
  void setFilterValue(const std::shared_ptr<ITableColumn>& column) override;
  void setFilterComparerOp(ColumnFilterCompareOp op) override;

 private:
  std::shared_ptr<ITableColumn> column_;
  ColumnFilterCompareOp op_;
};

}  // namespace kora

#endif  // KORA_COLUMNFILTER_H_
