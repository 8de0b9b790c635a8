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
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kora/Export.h"
#include "kora/TableColumn.h"

namespace kora {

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

/// The context implementation: the list of every column added, in insertion order, and a
/// name index beside it, built by the first lookup. A copy shares the column objects; moving
/// a context copies it.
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
  // Names the columns added since the last lookup, and indexes them once there are many.
  void indexNewColumns();

  std::vector<std::shared_ptr<ITableColumn>> columns_;
  // The name of columns_[i], for the first names_.size() columns: a view of a
  // TableColumn's own name (columns are immutable and held by columns_), or of a copy in
  // ownNames_ for other column classes, whose getter returns a new string.
  std::vector<std::wstring_view> names_;
  std::deque<std::wstring> ownNames_;
  // Open addressing over names_ once it is long: 0 is free, else 1 + the index of the last
  // column added under that name.
  std::vector<uint32_t> slots_;
};

}  // namespace kora

#endif  // KORA_TABLEROWSERIALIZECONTEXT_H_
