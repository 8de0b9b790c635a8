// Typed rows: an application's struct as a table row, with no serialize or deserialize of
// its own. The struct derives from kora::RowBase (keys and ETag); kora::RowMapping names its
// columns once; kora::TypedTable's calls take and return the struct.
//
//   typed_rows
//
// It writes three orders of the customer "alice" to the table "typed_orders" of the
// namespace "examples", reads one back, changes it and updates it (the update carries the
// ETag of the read, so it would fail with 10412 had another writer changed the order since),
// then walks the customer's orders of at least two items. The service is the configured one
// ("tablestore" from KORA_TABLESTORE or the file named by KORA_CONFIG); built in the project
// tree with none configured, it starts the local table service in its own process.
//
// Exit code: 0 when every call succeeded, 1 when one failed (the reason is printed), 2 when
// no service is configured.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <kora/ConfigManager.h>
#include <kora/LumoTableStore.h>
#include <kora/StringUtils.h>
#include <kora/TypedRows.h>

#ifdef LTS_EXAMPLES_LOCAL_SERVICE
#include "kora/local/LocalTableService.h"
#endif

namespace ts = kora::HttpClient::TableStore;

// An order: the customer is the partition key, the order number the row key.
struct Order : kora::RowBase {
  std::string item;  // UTF-8
  uint32_t quantity = 0;
  double price = 0;
  bool gift = false;
  std::optional<std::wstring> note;  // no column when empty
};

namespace kora {
template <>
struct RowMapping<Order> {
  static constexpr auto columns = kora::columns(
      kora::column(L"item", &Order::item), kora::column(L"quantity", &Order::quantity),
      kora::column(L"price", &Order::price), kora::column(L"gift", &Order::gift),
      kora::column(L"note", &Order::note));
};
}  // namespace kora

// Why a call failed: its outcome and the message of its Result.
template <class T>
std::string reason(const ts::Result<T>& result) {
  return std::string(ts::toString(result.outcome())) + ": " + kora::utils::toUtf8(result.message());
}

Order order(const wchar_t* number, const char* item, uint32_t quantity, double price) {
  Order made;
  made.partitionKey = L"alice";
  made.rowKey = number;
  made.eTag = L"*";  // replaces what an earlier run left
  made.item = item;
  made.quantity = quantity;
  made.price = price;
  return made;
}

int run() {
  const std::wstring ns = L"examples";
  // The service and owner the free functions use, as a client's options.
  const ts::Client client(ts::ClientOptions::fromConfiguration());
  if (const ts::Result<void> made = client.createNamespace(ns);
      !made && !ts::isCode(made.answer().code, ts::ServiceCode::kAlreadyExists)) {
    std::fprintf(stderr, "typed_rows: cannot create the namespace: %s\n", reason(made).c_str());
    return 1;
  }
  if (const ts::Result<void> made = client.createTable(ns, L"typed_orders");
      !made && !ts::isCode(made.answer().code, ts::ServiceCode::kAlreadyExists)) {
    std::fprintf(stderr, "typed_rows: cannot create the table: %s\n", reason(made).c_str());
    return 1;
  }

  const kora::TypedTable<Order, ts::Client> orders(client, ns, L"typed_orders");
  std::vector<Order> placed = {order(L"0001", "notebook", 2, 3.5), order(L"0002", "eraser", 1, 0.8),
                               order(L"0003", "pencil", 5, 0.4)};
  placed[0].gift = true;
  placed[0].note = L"wrap it, please";
  if (const ts::Result<void> added = orders.add(placed); !added) {
    std::fprintf(stderr, "typed_rows: cannot add the orders: %s\n", reason(added).c_str());
    return 1;
  }

  // Read, change, update: the row read carries its ETag into the update.
  const ts::Result<std::shared_ptr<Order>> read = orders.get(L"alice", L"0001");
  if (!read || !read.value()) {
    std::fprintf(stderr, "typed_rows: cannot read order 0001: %s\n",
                 read ? "it is not there" : reason(read).c_str());
    return 1;
  }
  const std::shared_ptr<Order> first = read.value();
  const uint32_t before = first->quantity;
  first->quantity += 1;
  if (const ts::Result<void> updated = orders.update({*first}); !updated) {
    std::fprintf(stderr, "typed_rows: cannot update order 0001: %s\n", reason(updated).c_str());
    return 1;
  }
  std::printf("Order 0001 of alice: %u -> %u x %s (note: %s).\n", before, first->quantity,
              first->item.c_str(),
              first->note ? kora::utils::toUtf8(*first->note).c_str() : "none");

  // Every order of alice of at least two items, in row-key order.
  auto filter = kora::IRowScanFilter::create();
  filter->setPartitionKey(L"alice");
  filter->setPageSize(100);
  filter->setPageNumber(1);
  filter->ColumnFilters().push_back(kora::IColumnFilter::create(
      kora::ITableColumn::create(L"quantity", kora::TableValueType::Long,
                                 kora::ITableColumn::ValueAsString(2)),
      kora::GREATER_OR_EQUAL));
  std::string listed;
  double total = 0;
  const ts::Result<std::size_t> walked = orders.scanAll(filter.get(), [&](const Order& row) {
    listed += (listed.empty() ? "" : ", ") + kora::utils::toUtf8(row.rowKey) + " (" +
              std::to_string(row.quantity) + " x " + row.item + ")";
    total += row.quantity * row.price;
    return true;
  });
  if (!walked) {
    std::fprintf(stderr, "typed_rows: cannot scan the orders: %s\n", reason(walked).c_str());
    return 1;
  }
  std::printf("Orders of at least 2 items: %s; together %.2f.\n", listed.c_str(), total);
  return 0;
}

int main() {
  kora::LumoConfigManager* config = kora::LumoConfigManager::Get();
#ifdef LTS_EXAMPLES_LOCAL_SERVICE
  std::unique_ptr<kora::local::LocalTableService> local;
#endif
  if (config->GetConfigValue(L"tablestore").empty()) {
#ifdef LTS_EXAMPLES_LOCAL_SERVICE
    local = std::make_unique<kora::local::LocalTableService>(kora::local::ServiceOptions{});
    std::string error;
    if (!local->start(&error)) {
      std::fprintf(stderr, "typed_rows: cannot start the local table service: %s\n", error.c_str());
      return 1;
    }
    config->SetConfigValue(L"tablestore", L"http://127.0.0.1:" + std::to_wstring(local->port()));
#else
    std::fprintf(stderr,
                 "No table service configured: set KORA_TABLESTORE to its URL (for example "
                 "http://127.0.0.1:8585 for a tablestore-local), or \"tablestore = URL\" in the "
                 "file named by KORA_CONFIG.\n");
    return 2;
#endif
  }
  if (config->GetConfigValue(L"tablestore.owner").empty()) {
    config->SetConfigValue(L"tablestore.owner", L"examples");
  }
  return run();
}
