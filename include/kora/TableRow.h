/// Table rows: the interface the library reads and writes rows through, and the abstract base
/// class that an application derives its own row classes from.
///
/// A row is addressed by a partition key and a row key, carries an ETag and two 32-bit times,
/// and holds the application's columns. The library does not know those columns: the derived
/// class moves its fields into a serialize context (serialize) and out of one (deserialize).
/// A row has no lock; use one row from one thread at a time.
/// \file
#ifndef KORA_TABLEROW_H_
#define KORA_TABLEROW_H_

#include <cstdint>
#include <string>

#include "kora/Export.h"

namespace kora {

class ITableRowSerializeContext;

/// The row as the library sees it. It declares no destructor: a row is destroyed by whoever
/// made it (for rows read from the service, the deleter of the std::shared_ptr that the
/// application's factory returns), never through an ITableRow*.
class KORA_TABLESTORE_API ITableRow {
 public:
  ITableRow() = default;
  ITableRow(const ITableRow&) = default;
  ITableRow(ITableRow&&) = default;
  ITableRow& operator=(const ITableRow&) = default;
  ITableRow& operator=(ITableRow&&) = default;

  virtual std::wstring getPartitionKey() const = 0;
  virtual std::wstring getRowKey() const = 0;
  virtual std::wstring getETag() const = 0;
  virtual int32_t getCreationTime() const = 0;
  virtual int32_t getLastModifiedTime() const = 0;
  virtual void setPartitionKey(const std::wstring& partitionKey) = 0;
  virtual void setRowKey(const std::wstring& rowKey) = 0;
  virtual void setETag(const std::wstring& eTag) = 0;

  /// Adds one column per stored field to the context, in the order they are to be sent, each
  /// made by ITableColumn::create with its text in the canonical form of its type. The keys
  /// and the ETag are not columns. The context is never null, belongs to the caller and is
  /// valid only during the call.
  virtual void serialize(ITableRowSerializeContext* context) = 0;
  /// Reads the row's fields from the context by name; getColumn gives an empty pointer for a
  /// column the service did not send. Exceptions (for example a conversion's) propagate to
  /// the caller. The context is never null and is valid only during the call.
  virtual void deserialize(ITableRowSerializeContext* context) = 0;
};

/// Base class of an application's rows: holds the keys, the ETag and the two times, and
/// leaves serialize and deserialize to the derived class. No setter checks its argument.
/// Its destructor is not virtual: declare a derived row class final (or give it a virtual
/// destructor) and destroy it as its own type, as std::make_shared<YourRow>() does.
class KORA_TABLESTORE_API TableRow : public ITableRow {
 public:
  /// Empty texts, both times zero.
  TableRow();
  TableRow(const TableRow& other);
  /// Takes over the three texts, leaving them empty in the source, and copies the times.
  /// Moving a row onto itself changes nothing.
  TableRow(TableRow&& other) noexcept;
  TableRow& operator=(const TableRow& other);
  TableRow& operator=(TableRow&& other) noexcept;
  ~TableRow();

  std::wstring getPartitionKey() const override;
  std::wstring getRowKey() const override;
  std::wstring getETag() const override;
  int32_t getCreationTime() const override;
  int32_t getLastModifiedTime() const override;
  void setPartitionKey(const std::wstring& partitionKey) override;
  void setRowKey(const std::wstring& rowKey) override;
  void setETag(const std::wstring& eTag) override;

  /// The library never reads or writes the two times; they are the application's, in a unit
  /// of its choosing.
  void setCreationTime(int32_t creationTime);
  void setLastModifiedTime(int32_t lastModifiedTime);

 private:
  std::wstring partitionKey_;
  std::wstring rowKey_;
  std::wstring eTag_;
  int32_t creationTime_;
  int32_t lastModifiedTime_;
};

}  // namespace kora

#endif  // KORA_TABLEROW_H_
