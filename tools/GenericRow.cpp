// A row class that keeps whatever columns it is given or served.
#include "GenericRow.h"

#include <stdexcept>
#include <utility>

namespace tablestore {

// Keeps a row's columns as shared pointers and passes them to and from a serialize context without
// looking at their names, types or values.
void GenericRow::addColumn(std::shared_ptr<kora::ITableColumn> column) {
  columns_.push_back(std::move(column));
}

void GenericRow::serialize(kora::ITableRowSerializeContext* context) {
  for (const auto& column : columns_) context->addColumn(column);
}

void GenericRow::deserialize(kora::ITableRowSerializeContext* context) {
  // getColumns() is reached through the concrete context class. The check comes before columns_ is
  // assigned, so a throw leaves the earlier columns in place.
  auto* listing = dynamic_cast<kora::TableRowSerializeContext*>(context);
  if (listing == nullptr) {
    throw std::logic_error("the row's columns cannot be listed from this serialize context");
  }
  columns_ = listing->getColumns();
}

std::shared_ptr<kora::ITableRow> GenericRow::make() { return std::make_shared<GenericRow>(); }

}  // namespace tablestore
