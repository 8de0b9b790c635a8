// A row of any table: keeps whatever columns it is given or served, in their order.
//
// The library only knows rows through a row class of the application; the tool knows no
// schema, so its row class stores the columns themselves. serialize() hands them to the
// library unchanged; deserialize() keeps every column the service sent.
#ifndef TABLESTORE_TOOL_GENERICROW_H_
#define TABLESTORE_TOOL_GENERICROW_H_

#include <memory>
#include <string>
#include <vector>

#include <kora/LumoTableStore.h>

namespace tablestore {

class GenericRow final : public kora::TableRow {
 public:
  // Appends a column; the row shares it.
  void addColumn(std::shared_ptr<kora::ITableColumn> column);
  // The columns in the order they were added or served.
  const std::vector<std::shared_ptr<kora::ITableColumn>>& columns() const { return columns_; }

  void serialize(kora::ITableRowSerializeContext* context) override;
  // Replaces the columns with the context's. Throws std::logic_error if the context is not
  // a kora::TableRowSerializeContext (its columns could not be listed).
  void deserialize(kora::ITableRowSerializeContext* context) override;

  // The factory the read operations fill: one new, empty GenericRow per call.
  static std::shared_ptr<kora::ITableRow> make();

 private:
  std::vector<std::shared_ptr<kora::ITableColumn>> columns_;
};

}  // namespace tablestore

#endif  // TABLESTORE_TOOL_GENERICROW_H_
