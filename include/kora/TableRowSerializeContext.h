/// The serialize context: the column container a row writes its fields into and reads them
/// back from.
///
/// When a row is written, the row's serialize adds one column per field and the encoder then
/// lists them in the order added. When a row is read, the decoder adds the columns found in
/// the service's answer and the row's deserialize looks them up by name. A context has no
/// lock and is meant for one thread at a time. Columns are shared, never copied: the context,
/// the caller that made a column and anyone who fetched it share the same object.
/// \file
#ifndef KORA_TABLEROWSERIALIZECONTEXT_H_
#define KORA_TABLEROWSERIALIZECONTEXT_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kora/Export.h"
#include "kora/TableColumn.h"

namespace kora {

namespace internal {
class ContextAccess;
}  // namespace internal

class KORA_TABLESTORE_API ITableRowSerializeContext {
 public:
  ITableRowSerializeContext() = default;
  ITableRowSerializeContext(const ITableRowSerializeContext&) = default;
  ITableRowSerializeContext& operator=(const ITableRowSerializeContext&) = default;

  /// Adds the column under its name; a later column of the same name hides the earlier one
  /// from getColumn, while both stay listed. Throws std::invalid_argument if the pointer is
  /// empty (and adds nothing).
  virtual void addColumn(const std::shared_ptr<ITableColumn>& column) = 0;
  /// The column most recently added under exactly this name (case-sensitive, no trimming),
  /// or an empty pointer. A lookup never changes the context.
  virtual std::shared_ptr<ITableColumn> getColumn(const std::wstring& name) = 0;
  virtual ~ITableRowSerializeContext();

  /// A new, empty TableRowSerializeContext (one allocation for it and its reference count),
  /// for example to run a row's serialize and deserialize without the service.
  static std::shared_ptr<ITableRowSerializeContext> create();
};

/// The context implementation: the list of every column added, in insertion order, and
/// beside it the name each column had when it was added (asked of the column once, in
/// addColumn, and kept by the context), indexed by the first lookup. A column that changes
/// its name later (a whole TableColumn assigned to it) is still found under the name it was
/// added with. A copy shares the column objects; moving a context copies it.
class KORA_TABLESTORE_API TableRowSerializeContext : public ITableRowSerializeContext {
 public:
  TableRowSerializeContext();
  TableRowSerializeContext(const TableRowSerializeContext& other);
  TableRowSerializeContext& operator=(const TableRowSerializeContext& other);
  ~TableRowSerializeContext() override;

  void addColumn(const std::shared_ptr<ITableColumn>& column) override;
  std::shared_ptr<ITableColumn> getColumn(const std::wstring& name) override;

  /// Every column added, in the order of the addColumn calls, duplicate names included. The
  /// reference is valid until the context is changed or destroyed.
  const std::vector<std::shared_ptr<ITableColumn>>& getColumns() const;

 private:
  // The library's row mapping empties a context to serve the next row read.
  friend class internal::ContextAccess;

  // Brings the hashed index up to date with the names added since the last lookup.
  void indexNewNames();
  std::wstring_view nameOf(size_t column) const;

  std::vector<std::shared_ptr<ITableColumn>> columns_;
  // The names the columns had when they were added, one after another in one text: the
  // name of columns_[i] ends at nameEnds_[i] and begins where the one before it ends.
  std::wstring names_;
  std::vector<size_t> nameEnds_;
  // Open addressing over the names once there are many: 0 is free, else 1 + the index of
  // the last column added under that name. It holds the first indexed_ columns.
  std::vector<uint32_t> slots_;
  size_t indexed_ = 0;
};

}  // namespace kora

#endif  // KORA_TABLEROWSERIALIZECONTEXT_H_
