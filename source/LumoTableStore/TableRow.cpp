// Table rows: the base class that holds a row's keys, ETag and times.
#include "kora/TableRow.h"

#include <utility>

namespace kora {

// Stores each value as given, without checks, and hands back copies, so a caller's string is
// unaffected by later setters. A new row has empty strings and both times at 0. Copying duplicates
// every member, while moving empties the source's strings but leaves its times in place.
TableRow::TableRow() : creationTime_(0), lastModifiedTime_(0) {}

TableRow::TableRow(const TableRow& other) = default;

// Moving the base first touches only the ITableRow part of the source, so its strings are still
// intact for the initializers that follow.
TableRow::TableRow(TableRow&& other) noexcept
    : ITableRow(std::move(other)),
      partitionKey_(std::move(other.partitionKey_)),
      rowKey_(std::move(other.rowKey_)),
      eTag_(std::move(other.eTag_)),
      creationTime_(other.creationTime_),
      lastModifiedTime_(other.lastModifiedTime_) {
  // A moved-from string is only "valid but unspecified"; the source is left empty.
  other.partitionKey_.clear();
  other.rowKey_.clear();
  other.eTag_.clear();
}

TableRow& TableRow::operator=(const TableRow& other) = default;

TableRow& TableRow::operator=(TableRow&& other) noexcept {
  // Without this check, a self-move would reach the clears below and erase the row's own keys and
  // ETag.
  if (this == &other) return *this;
  ITableRow::operator=(std::move(other));
  partitionKey_ = std::move(other.partitionKey_);
  rowKey_ = std::move(other.rowKey_);
  eTag_ = std::move(other.eTag_);
  creationTime_ = other.creationTime_;
  lastModifiedTime_ = other.lastModifiedTime_;
  other.partitionKey_.clear();
  other.rowKey_.clear();
  other.eTag_.clear();
  return *this;
}

TableRow::~TableRow() = default;

std::wstring TableRow::getPartitionKey() const { return partitionKey_; }

std::wstring TableRow::getRowKey() const { return rowKey_; }

std::wstring TableRow::getETag() const { return eTag_; }

int32_t TableRow::getCreationTime() const { return creationTime_; }

int32_t TableRow::getLastModifiedTime() const { return lastModifiedTime_; }

// An empty key is accepted here, but encodeRows in TableStore.cpp later rejects the whole batch
// containing such a row.
void TableRow::setPartitionKey(const std::wstring& partitionKey) { partitionKey_ = partitionKey; }

void TableRow::setRowKey(const std::wstring& rowKey) { rowKey_ = rowKey; }

void TableRow::setETag(const std::wstring& eTag) { eTag_ = eTag; }

void TableRow::setCreationTime(int32_t creationTime) { creationTime_ = creationTime; }

void TableRow::setLastModifiedTime(int32_t lastModifiedTime) {
  lastModifiedTime_ = lastModifiedTime;
}

}  // namespace kora
