/// Row scan filters: what an application hands to scanRows to say which rows it wants back.
///
/// A scan filter names the partition to scan, the page size and page number, a list of column
/// filters and the condition that combines them. scanRows only reads it during the call; it
/// stays the application's. No member checks its argument. A filter has no lock and is meant
/// for one thread at a time; its column filters are shared through std::shared_ptr.
/// \file
#ifndef KORA_ROWSCANFILTER_H_
#define KORA_ROWSCANFILTER_H_

#include <memory>
#include <string>
#include <vector>

#include "kora/ColumnFilter.h"
#include "kora/Export.h"

namespace kora {

/// How the service combines the column filters. A value outside this list is stored and
/// returned unchanged.
enum FilterConditon : int {
  MUST_PASS_ALL = 0,  ///< a row must pass every column filter
  MUST_PASS_ONE = 1,  ///< a row must pass at least one column filter
};

class KORA_TABLESTORE_API IRowScanFilter {
 public:
  IRowScanFilter() = default;
  IRowScanFilter(const IRowScanFilter&) = default;
  IRowScanFilter& operator=(const IRowScanFilter&) = default;

  virtual int getPageSize() const = 0;
  virtual int getPageNumber() const = 0;
  virtual std::wstring getPartitionKey() const = 0;
  virtual FilterConditon getFilterCondition() const = 0;
  /// The filter's own list of column filters, in the order they are sent; the only way to
  /// add, remove or reorder them. Valid while the filter lives.
  virtual std::vector<std::shared_ptr<IColumnFilter>>& ColumnFilters() = 0;
  virtual void setPageSize(int pageSize) = 0;
  virtual void setPageNumber(int pageNumber) = 0;
  virtual void setPartitionKey(const std::wstring& partitionKey) = 0;
  virtual void setFilterCondition(FilterConditon condition) = 0;
  virtual ~IRowScanFilter();

  /// A new RowScanFilter with the defaults (one allocation for it and its reference count).
  static std::shared_ptr<IRowScanFilter> create();
};

/// The scan filter implementation. Defaults: page size 0, page number 0, empty partition key,
/// MUST_PASS_ALL, no column filters. A copy shares the column filter objects (a change to one
/// of them is seen through both lists) but has its own list. Moving a filter copies it.
class KORA_TABLESTORE_API RowScanFilter : public IRowScanFilter {
 public:
  RowScanFilter();
  RowScanFilter(const RowScanFilter& other);
  RowScanFilter& operator=(const RowScanFilter& other);
  ~RowScanFilter() override;

  int getPageSize() const override;
  int getPageNumber() const override;
  std::wstring getPartitionKey() const override;
  FilterConditon getFilterCondition() const override;
  std::vector<std::shared_ptr<IColumnFilter>>& ColumnFilters() override;
  void setPageSize(int pageSize) override;
  void setPageNumber(int pageNumber) override;
  void setPartitionKey(const std::wstring& partitionKey) override;
  void setFilterCondition(FilterConditon condition) override;

 private:
  int pageSize_;
  int pageNumber_;
  std::wstring partitionKey_;
  FilterConditon condition_;
  std::vector<std::shared_ptr<IColumnFilter>> columnFilters_;
};

}  // namespace kora

#endif  // KORA_ROWSCANFILTER_H_
