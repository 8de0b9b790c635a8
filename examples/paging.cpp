// Paging: reads every row of one partition that passes a filter, a page at a time.
//
//   paging [PAGE_SIZE]        (default 25)
//
// scanRows returns one page: the page number and page size the scan filter holds, pages
// counting from 1. To read a whole partition, ask for page 1, 2, 3, ... until a page comes
// back with fewer rows than the page size. This program fills the partition "sensor-7" of
// the table "paging" in the namespace "examples" with 110 readings when the table is new,
// then walks the readings of at least 20 degrees. The service is the configured one
// ("tablestore" from KORA_TABLESTORE or the file named by KORA_CONFIG); built in the project
// tree with none configured, it starts the local table service in its own process.
//
// Exit code: 0 when every page was read, 1 when a call failed, 2 when no service is
// configured.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <kora/LumoTableStore.h>
#include <kora/Platform.h>

#ifdef LTS_EXAMPLES_LOCAL_SERVICE
#include "kora/local/LocalTableService.h"
#endif

namespace ts = kora::HttpClient::TableStore;

class Reading final : public kora::TableRow {
 public:
  double celsius = 0;

  void serialize(kora::ITableRowSerializeContext* context) override {
    context->addColumn(kora::ITableColumn::create(L"celsius", kora::TableValueType::Double,
                                                  kora::ITableColumn::ValueAsString(celsius)));
  }
  void deserialize(kora::ITableRowSerializeContext* context) override {
    if (auto column = context->getColumn(L"celsius")) {
      celsius = kora::ITableColumn::ValueAsDouble(column->getValue());
    }
  }
};

std::string Why(const kora::ErrorCode& error) {
  if (error.GetCategory()) return kora::utils::toUtf8(error.GetErrorMessage());
  return "the service refused the request";
}

// Makes the table and its 110 readings of 10.0 to 37.25 degrees, unless it exists.
bool Fill(const std::wstring& ns, const std::wstring& table, const std::wstring& partition) {
  kora::ErrorCode error;
  if (!ts::existNamespace(ns, error) && !ts::createNamespace(ns, error)) {
    std::fprintf(stderr, "cannot create the namespace: %s\n", Why(error).c_str());
    return false;
  }
  if (ts::existTable(ns, table, error)) return true;
  if (!ts::createTable(ns, table, error)) {
    std::fprintf(stderr, "cannot create the table: %s\n", Why(error).c_str());
    return false;
  }
  std::vector<Reading> readings(110);
  std::vector<kora::ITableRow*> rows;
  for (size_t i = 0; i < readings.size(); ++i) {
    char rowKey[32];
    std::snprintf(rowKey, sizeof rowKey, "%04zu", i);
    readings[i].setPartitionKey(partition);
    readings[i].setRowKey(kora::utils::fromUtf8(rowKey));
    readings[i].celsius = 10.0 + 0.25 * static_cast<double>(i);
    rows.push_back(&readings[i]);
  }
  if (!ts::addRows(ns, table, rows, 1, error)) {
    std::fprintf(stderr, "cannot write the readings: %s\n", Why(error).c_str());
    return false;
  }
  return true;
}

int main(int argc, char** argv) {
  const int pageSize = argc > 1 ? std::atoi(argv[1]) : 25;
  if (pageSize <= 0) {
    std::fprintf(stderr, "usage: paging [PAGE_SIZE], above 0\n");
    return 2;
  }

  kora::LumoConfigManager* config = kora::LumoConfigManager::Get();
#ifdef LTS_EXAMPLES_LOCAL_SERVICE
  std::unique_ptr<kora::local::LocalTableService> local;
#endif
  if (config->GetConfigValue(L"tablestore").empty()) {
#ifdef LTS_EXAMPLES_LOCAL_SERVICE
    local = std::make_unique<kora::local::LocalTableService>(kora::local::ServiceOptions{});
    std::string error;
    if (!local->start(&error)) {
      std::fprintf(stderr, "cannot start the local table service: %s\n", error.c_str());
      return 1;
    }
    config->SetConfigValue(L"tablestore", L"http://127.0.0.1:" + std::to_wstring(local->port()));
    std::printf("No service configured: started a local table service on port %d.\n",
                local->port());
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

  const std::wstring ns = L"examples";
  const std::wstring table = L"paging";
  const std::wstring partition = L"sensor-7";
  if (!Fill(ns, table, partition)) return 1;

  // The filter: one partition, readings of at least 20 degrees. The value's type must be
  // the column's: a Double compared with a Double.
  auto filter = kora::IRowScanFilter::create();
  filter->setPartitionKey(partition);
  filter->setPageSize(pageSize);
  filter->ColumnFilters().push_back(kora::IColumnFilter::create(
      kora::ITableColumn::create(L"celsius", kora::TableValueType::Double,
                                 kora::ITableColumn::ValueAsString(20.0)),
      kora::GREATER_OR_EQUAL));

  size_t total = 0;
  for (int page = 1;; ++page) {
    filter->setPageNumber(page);
    kora::ErrorCode error;
    auto rows = ts::scanRows(
        ns, table, filter.get(), [] { return std::make_shared<Reading>(); }, error);
    // An empty page is also what a failed call returns; the ErrorCode tells them apart
    // when the call failed by an exception, the log when the service answered an error.
    if (rows.empty() && error.GetCategory()) {
      std::fprintf(stderr, "page %d failed: %s\n", page, Why(error).c_str());
      return 1;
    }
    if (!rows.empty()) {
      auto* first = static_cast<Reading*>(rows.front().get());
      auto* last = static_cast<Reading*>(rows.back().get());
      std::printf("page %d: %zu rows, %s (%.2f) to %s (%.2f)\n", page, rows.size(),
                  kora::utils::toUtf8(first->getRowKey()).c_str(), first->celsius,
                  kora::utils::toUtf8(last->getRowKey()).c_str(), last->celsius);
    }
    total += rows.size();
    if (rows.size() < static_cast<size_t>(pageSize)) break;  // the last page
  }
  std::printf("%zu readings of at least 20 degrees in partition sensor-7.\n", total);
  return 0;
}
