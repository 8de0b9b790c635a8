// The application row of the fuzz targets: keeps every column the decoder hands it and
// reads each one as its type says, as an application would.
//
// Its deserialize checks what the decoder promises an application: a Bool or Double
// column that the decoder made from a JSON value is always readable with ValueAsBool and
// ValueAsDouble, and a Long column with ValueAsLong unless its integer lies outside the
// 64-bit range (std::out_of_range). A broken promise aborts, which the fuzzer reports.
#ifndef LTS_FUZZ_FUZZROW_H_
#define LTS_FUZZ_FUZZROW_H_

#include <memory>
#include <stdexcept>
#include <vector>

#include "FuzzHost.h"
#include "kora/LumoTableStore.h"

namespace kora {
namespace fuzz {

class FuzzRow final : public TableRow {
 public:
  std::vector<std::shared_ptr<ITableColumn>> columns;
  int deserializeCalls = 0;

  void serialize(ITableRowSerializeContext* context) override {
    for (const auto& column : columns) context->addColumn(column);
  }

  void deserialize(ITableRowSerializeContext* context) override {
    ++deserializeCalls;
    auto* decoded = dynamic_cast<TableRowSerializeContext*>(context);
    if (decoded == nullptr) fail("the decoder handed over a context of another kind");
    columns = decoded->getColumns();
    for (const auto& column : columns) readAsItsType(*column);
  }

  static std::shared_ptr<ITableRow> make() { return std::make_shared<FuzzRow>(); }

 private:
  static void readAsItsType(const ITableColumn& column) {
    switch (column.getValueType()) {
      case TableValueType::Bool: {
        const std::wstring text = column.getValue();
        if (text != L"true" && text != L"false") fail("a Bool column is neither true nor false");
        break;
      }
      case TableValueType::Double:
        try {
          ITableColumn::ValueAsDouble(column.getValue());
        } catch (const std::exception&) {
          fail("a decoded Double column does not read back as a double");
        }
        break;
      case TableValueType::Long:
        try {
          ITableColumn::ValueAsLong(column.getValue());
        } catch (const std::out_of_range&) {
          // an integer beyond 64 bits keeps its digits and reports the overflow
        } catch (const std::exception&) {
          fail("a decoded Long column does not read back as an integer");
        }
        break;
      case TableValueType::String:
        break;
      default:
        fail("the decoder made a column of an unknown type");
    }
  }
};

}  // namespace fuzz
}  // namespace kora

#endif  // LTS_FUZZ_FUZZROW_H_
