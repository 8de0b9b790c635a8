// Row scan filters: partition, page and the column filters handed to scanRows.
#include "kora/RowScanFilter.h"

namespace kora {

// Keeps the settings of a scan as plain values: the setters store what they are given unchecked,
// and a new filter starts with page size and number 0, MUST_PASS_ALL and no column filters.
IRowScanFilter::~IRowScanFilter() = default;

std::shared_ptr<IRowScanFilter> IRowScanFilter::create() {
  return std::make_shared<RowScanFilter>();
}

RowScanFilter::RowScanFilter() : pageSize_(0), pageNumber_(0), condition_(MUST_PASS_ALL) {}

// Copies the list of pointers, not the column filters, so both copies share the same filter
// objects.
RowScanFilter::RowScanFilter(const RowScanFilter& other) = default;

RowScanFilter& RowScanFilter::operator=(const RowScanFilter& other) = default;

RowScanFilter::~RowScanFilter() = default;

int RowScanFilter::getPageSize() const { return pageSize_; }

int RowScanFilter::getPageNumber() const { return pageNumber_; }

std::wstring RowScanFilter::getPartitionKey() const { return partitionKey_; }

FilterConditon RowScanFilter::getFilterCondition() const { return condition_; }

// Returns the list itself, so callers add filters through it; the reference is valid only while
// this object lives.
std::vector<std::shared_ptr<IColumnFilter>>& RowScanFilter::ColumnFilters() {
  return columnFilters_;
}

void RowScanFilter::setPageSize(int pageSize) { pageSize_ = pageSize; }

void RowScanFilter::setPageNumber(int pageNumber) { pageNumber_ = pageNumber; }

void RowScanFilter::setPartitionKey(const std::wstring& partitionKey) {
  partitionKey_ = partitionKey;
}

void RowScanFilter::setFilterCondition(FilterConditon condition) { condition_ = condition; }

}  // namespace kora
