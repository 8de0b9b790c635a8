// Quickstart: every table operation once, step by step.
//
//   quickstart
//
// A row class with the four value types; a namespace and a table created; a batch of rows
// added; a filtered scan printed as a table; a row fetched, updated with its ETag, and a
// second update with the stale ETag refused; rows deleted; and everything removed again.
//
// The service is the configured one ("tablestore" from KORA_TABLESTORE or from the file
// named by KORA_CONFIG). Built in the project tree with none configured, it starts the
// local table service in its own process, on a free port, with the data in memory. The
// namespace is named after the process, so that a configured service's data is not
// touched; the owner is "tablestore.owner", or "quickstart" when none is configured.
//
// Exit code: 0 when every step worked, 1 when a step failed, 2 when no service is
// configured.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <kora/LumoTableStore.h>
#include <kora/StringUtils.h>

#include "ExampleService.h"

namespace ts = kora::HttpClient::TableStore;
using kora::ITableColumn;
using kora::TableValueType;

// A product of a shop: one column of each value type.
class Product final : public kora::TableRow {
 public:
  std::wstring name;    // String
  int64_t stock = 0;    // Long
  double price = 0;     // Double
  bool onSale = false;  // Bool

  void serialize(kora::ITableRowSerializeContext* context) override {
    context->addColumn(ITableColumn::create(L"name", TableValueType::String, name));
    context->addColumn(
        ITableColumn::create(L"stock", TableValueType::Long, ITableColumn::ValueAsString(stock)));
    context->addColumn(
        ITableColumn::create(L"price", TableValueType::Double, ITableColumn::ValueAsString(price)));
    context->addColumn(
        ITableColumn::create(L"onSale", TableValueType::Bool, ITableColumn::ValueAsString(onSale)));
  }

  void deserialize(kora::ITableRowSerializeContext* context) override {
    if (auto column = context->getColumn(L"name")) name = column->getValue();
    if (auto column = context->getColumn(L"stock"))
      stock = ITableColumn::ValueAsLong(column->getValue());
    if (auto column = context->getColumn(L"price"))
      price = ITableColumn::ValueAsDouble(column->getValue());
    if (auto column = context->getColumn(L"onSale"))
      onSale = ITableColumn::ValueAsBool(column->getValue());
  }
};

std::shared_ptr<kora::ITableRow> NewProduct() { return std::make_shared<Product>(); }

Product MakeProduct(const std::wstring& rowKey, const std::wstring& name, int64_t stock,
                    double price, bool onSale) {
  Product product;
  product.setPartitionKey(L"fruit");
  product.setRowKey(rowKey);
  product.name = name;
  product.stock = stock;
  product.price = price;
  product.onSale = onSale;
  return product;
}

std::string Utf8(const std::wstring& text) { return kora::utils::toUtf8(text); }

// Runs the steps against the configured service; a failed step ends the run.
class Quickstart {
 public:
  explicit Quickstart(std::wstring ns) : ns_(std::move(ns)) {}

  ~Quickstart() {
    // After a failure, take away what was made, as far as the service lets us.
    if (namespaceMade_) ts::deleteNamespace(ns_);
  }

  bool run() {
    std::printf("1. Create the namespace \"%s\" and its table \"%s\".\n", Utf8(ns_).c_str(),
                Utf8(table_).c_str());
    if (!check("createNamespace", ts::createNamespace(ns_, error_, answer_))) return false;
    namespaceMade_ = true;
    if (!check("createTable", ts::createTable(ns_, table_, error_, answer_))) return false;
    if (!check("existTable", ts::existTable(ns_, table_, error_, answer_))) return false;
    const auto tables = ts::listTables(ns_, error_, answer_);
    if (!check("listTables", tables.size() == 1 && tables[0] == table_)) return false;

    std::vector<Product> products = {
        MakeProduct(L"apple", L"Apple", 120, 0.5, false),
        MakeProduct(L"banana", L"Banana", 80, 0.25, true),
        MakeProduct(L"cherry", L"Cherry", 0, 12.0, true),
        MakeProduct(L"mango", L"Mango", 15, 1.75, true),
        MakeProduct(L"pear", L"Pear", 42, 0.6, true),
        MakeProduct(L"plum", L"Plum", 7, 2.1, false),
    };
    std::vector<kora::ITableRow*> batch;
    for (Product& product : products) batch.push_back(&product);
    std::printf("2. Add a batch of %zu products to the partition \"fruit\".\n", batch.size());
    if (!check("addRows", ts::addRows(ns_, table_, batch, 1, error_, answer_))) return false;

    std::printf("3. Scan the products on sale that are in stock (onSale = true and stock > 0):\n");
    auto filter = kora::IRowScanFilter::create();
    filter->setPartitionKey(L"fruit");
    filter->setPageNumber(1);
    filter->setPageSize(100);
    filter->setFilterCondition(kora::MUST_PASS_ALL);
    filter->ColumnFilters().push_back(kora::IColumnFilter::create(
        ITableColumn::create(L"onSale", TableValueType::Bool, ITableColumn::ValueAsString(true)),
        kora::EQUAL));
    filter->ColumnFilters().push_back(
        kora::IColumnFilter::create(ITableColumn::create(L"stock", TableValueType::Long,
                                                         ITableColumn::ValueAsString(int64_t{0})),
                                    kora::GREATER));
    const auto found = ts::scanRows(ns_, table_, filter.get(), NewProduct, error_, answer_);
    if (!check("scanRows", found.size() == 3)) return false;
    printTable(found);

    std::printf("4. Fetch \"apple\", then update its price with the ETag it came with.\n");
    auto apple = std::static_pointer_cast<Product>(
        ts::getRow(ns_, table_, L"fruit", L"apple", NewProduct, error_, answer_));
    if (!check("getRow", apple != nullptr && apple->name == L"Apple")) return false;
    const std::wstring etag = apple->getETag();
    std::printf("   ETag read: %s\n", Utf8(etag).c_str());
    apple->price = 0.55;
    if (!check("updateRows", ts::updateRows(ns_, table_, {apple.get()}, error_, answer_)))
      return false;
    auto updated = std::static_pointer_cast<Product>(
        ts::getRow(ns_, table_, L"fruit", L"apple", NewProduct, error_, answer_));
    if (!check("getRow after the update", updated && updated->price == 0.55)) return false;
    std::printf("   Updated: price %.2f, new ETag %s\n", updated->price,
                Utf8(updated->getETag()).c_str());

    std::printf("5. Update \"apple\" again with the old ETag: the service must refuse it.\n");
    apple->price = 9.99;  // apple still holds the ETag read before the first update
    if (ts::updateRows(ns_, table_, {apple.get()}, error_, answer_)) {
      return fail("updateRows with a stale ETag", "the service accepted it");
    }
    if (!check("the refused update", ts::isCode(answer_.code, ts::ServiceCode::kEtagMismatch)))
      return false;
    auto unchanged = std::static_pointer_cast<Product>(
        ts::getRow(ns_, table_, L"fruit", L"apple", NewProduct, error_, answer_));
    if (!check("getRow after the refusal", unchanged && unchanged->price == 0.55)) return false;
    std::printf("   Refused; the price is still %.2f.\n", unchanged->price);

    std::printf("6. Delete \"banana\" and \"plum\".\n");
    if (!check("deleteRows",
               ts::deleteRows(ns_, table_, L"fruit", {L"banana", L"plum"}, error_, answer_))) {
      return false;
    }
    // An empty pointer is also what a failed call returns: the answer must say "none".
    const auto deleted = ts::getRow(ns_, table_, L"fruit", L"banana", NewProduct, error_, answer_);
    if (!check("getRow of a deleted row", !deleted && answeredSuccess())) return false;

    std::printf("7. Clean up: delete the table and the namespace.\n");
    if (!check("deleteTable", ts::deleteTable(ns_, table_, error_, answer_))) return false;
    if (!check("deleteNamespace", ts::deleteNamespace(ns_, error_, answer_))) return false;
    namespaceMade_ = false;
    const bool exists = ts::existNamespace(ns_, error_, answer_);
    if (!check("existNamespace", !exists && answeredSuccess())) return false;
    return true;
  }

 private:
  // Whether the last call's answer was the service's success (HTTP 200, code 10000).
  bool answeredSuccess() const {
    return answer_.httpStatus == 200 && ts::isCode(answer_.code, ts::ServiceCode::kOk);
  }

  // A step that is not `ok` fails with the last call's reason: no answer (the ErrorCode
  // says why), the service's refusal, or an answer other than expected.
  bool check(const char* step, bool ok) {
    if (ok) return true;
    if (answer_.httpStatus == 0) return fail(step, Utf8(error_.GetErrorMessage()));
    std::string why = "HTTP " + std::to_string(answer_.httpStatus);
    if (answer_.code) why += ", code " + std::to_string(*answer_.code);
    if (!answer_.message.empty()) why += ": " + Utf8(answer_.message);
    if (answeredSuccess()) why += ", but not the expected answer";
    return fail(step, why);
  }

  static bool fail(const char* step, const std::string& why) {
    std::fprintf(stderr, "quickstart: %s failed: %s\n", step, why.c_str());
    return false;
  }

  static void printTable(const std::vector<std::shared_ptr<kora::ITableRow>>& rows) {
    struct Line {
      std::string cells[5];
    };
    std::vector<Line> lines = {{{"row key", "name", "stock", "price", "on sale"}}};
    for (const auto& row : rows) {
      const auto* product = static_cast<const Product*>(row.get());
      char price[32];
      std::snprintf(price, sizeof price, "%.2f", product->price);
      lines.push_back({{Utf8(product->getRowKey()), Utf8(product->name),
                        std::to_string(product->stock), price, product->onSale ? "yes" : "no"}});
    }
    size_t widths[5] = {0, 0, 0, 0, 0};
    for (const Line& line : lines) {
      for (int i = 0; i < 5; ++i) widths[i] = std::max(widths[i], line.cells[i].size());
    }
    for (size_t n = 0; n < lines.size(); ++n) {
      std::printf("   ");
      for (int i = 0; i < 5; ++i) {
        // Text to the left, numbers to the right; no blanks after the last column.
        const bool right = (i == 2 || i == 3) && n > 0;
        const int width = i < 4 ? static_cast<int>(widths[i]) : 0;
        std::printf(right ? "%*s" : "%-*s", width, lines[n].cells[i].c_str());
        std::printf(i < 4 ? "  " : "\n");
      }
      if (n == 0) {
        std::printf("   ");
        for (int i = 0; i < 5; ++i) {
          std::printf("%s%s", std::string(widths[i], '-').c_str(), i < 4 ? "  " : "\n");
        }
      }
    }
  }

  const std::wstring ns_;
  const std::wstring table_ = L"products";
  kora::ErrorCode error_;
  ts::ServiceAnswer answer_;  // what the service answered to the last call
  bool namespaceMade_ = false;
};

int main() {
  ExampleService service;
  if (const int code = service.start("quickstart", L"quickstart")) return code;

  Quickstart quickstart(L"quickstart-" + std::to_wstring(getpid()));
  if (!quickstart.run()) return 1;
  std::printf("Done: every operation worked.\n");
  return 0;
}
