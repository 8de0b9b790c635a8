// Row classes for the wire tests of the row operations.
#include "TestRows.h"

#include <gtest/gtest.h>

namespace kora {
namespace test {

// Values cross between C++ fields and the library's columns here, in two styles. PlayerRow names
// its columns itself and converts through wide strings in both directions, while RecordingRow
// sends a prepared list and copies back whatever the context lists. RowMaker builds RecordingRows
// inside its factory and holds them weakly, so its counts show which rows still have an owner
// elsewhere.
void PlayerRow::serialize(ITableRowSerializeContext* context) {
  context->addColumn(ITableColumn::create(L"nickname", String, nickname));
  context->addColumn(ITableColumn::create(L"score", Long, ITableColumn::ValueAsString(score)));
  context->addColumn(ITableColumn::create(L"rating", Double, ITableColumn::ValueAsString(rating)));
  context->addColumn(ITableColumn::create(L"active", Bool, ITableColumn::ValueAsString(active)));
}

void PlayerRow::deserialize(ITableRowSerializeContext* context) {
  // A column the context does not have leaves its field as it was, so a partial row keeps the
  // earlier or default value.
  if (auto column = context->getColumn(L"nickname")) nickname = column->getValue();
  if (auto column = context->getColumn(L"score"))
    score = ITableColumn::ValueAsLong(column->getValue());
  if (auto column = context->getColumn(L"rating")) {
    rating = ITableColumn::ValueAsDouble(column->getValue());
  }
  if (auto column = context->getColumn(L"active"))
    active = ITableColumn::ValueAsBool(column->getValue());
}

bool operator==(const SeenColumn& a, const SeenColumn& b) {
  return a.name == b.name && a.type == b.type && a.value == b.value;
}

void PrintTo(const SeenColumn& column, std::ostream* out) {
  *out << "{" << ::testing::PrintToString(column.name) << ", type " << column.type << ", "
       << ::testing::PrintToString(column.value) << "}";
}

RecordingRow::RecordingRow(const std::wstring& partitionKey, const std::wstring& rowKey,
                           const std::wstring& eTag) {
  setPartitionKey(partitionKey);
  setRowKey(rowKey);
  setETag(eTag);
}

void RecordingRow::serialize(ITableRowSerializeContext* context) {
  if (onSerialize) onSerialize(context);
  for (const auto& column : toSend) context->addColumn(column);
}

void RecordingRow::deserialize(ITableRowSerializeContext* context) {
  // Counted before the hook runs, so a call in which the hook throws still shows in the count
  // while `received` gains nothing.
  ++deserializeCalls;
  if (onDeserialize) onDeserialize(*this);
  // The library hands its own context implementation to rows; listing every column needs it.
  auto* listing = dynamic_cast<TableRowSerializeContext*>(context);
  ASSERT_NE(listing, nullptr) << "the decoder's context is not a TableRowSerializeContext";
  for (const auto& column : listing->getColumns()) {
    received.push_back(
        {column->getColumnName(), static_cast<int>(column->getValueType()), column->getValue()});
  }
}

RowMaker::RowMaker(std::function<void(RecordingRow&)> configure)
    : configure_(std::move(configure)) {}

kora::HttpClient::TableStore::RowFactory RowMaker::factory() {
  // The lambda captures `this`, so the RowMaker has to outlive the use of the factory it gave out.
  return [this]() -> std::shared_ptr<ITableRow> {
    auto row = std::make_shared<RecordingRow>();
    if (configure_) configure_(*row);
    made_.push_back(row);
    return row;
  };
}

int RowMaker::alive() const {
  int count = 0;
  // An expired pointer adds 0: with three rows made and one released this gives 2, while calls()
  // stays at 3.
  for (const auto& row : made_) count += row.expired() ? 0 : 1;
  return count;
}

RecordingRow* asRecording(const std::shared_ptr<ITableRow>& row) {
  return dynamic_cast<RecordingRow*>(row.get());
}

}  // namespace test
}  // namespace kora
