// The application row of the reliability tests: a Long column "n" and a String column "s".
#ifndef LTS_TESTS_RELIABILITY_TESTROW_H_
#define LTS_TESTS_RELIABILITY_TESTROW_H_

#include <cstdint>
#include <memory>
#include <string>

#include "kora/LumoTableStore.h"

namespace kora {
namespace test {

class NumberRow final : public TableRow {
 public:
  NumberRow() = default;
  NumberRow(std::wstring partition, std::wstring rowKey, int64_t number, std::wstring text = L"")
      : n(number), s(std::move(text)) {
    setPartitionKey(partition);
    setRowKey(rowKey);
  }

  int64_t n = 0;
  std::wstring s;

  void serialize(ITableRowSerializeContext* context) override {
    context->addColumn(
        ITableColumn::create(L"n", TableValueType::Long, ITableColumn::ValueAsString(n)));
    context->addColumn(ITableColumn::create(L"s", TableValueType::String, s));
  }
  void deserialize(ITableRowSerializeContext* context) override {
    if (auto column = context->getColumn(L"n")) n = ITableColumn::ValueAsLong(column->getValue());
    if (auto column = context->getColumn(L"s")) s = column->getValue();
  }

  static std::shared_ptr<ITableRow> make() { return std::make_shared<NumberRow>(); }
};

inline NumberRow& asNumberRow(const std::shared_ptr<ITableRow>& row) {
  return static_cast<NumberRow&>(*row);
}

}  // namespace test
}  // namespace kora

#endif  // LTS_TESTS_RELIABILITY_TESTROW_H_
