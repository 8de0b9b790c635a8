// Paging: reads every row of one partition that passes a filter, page after page.
//
//   paging [PAGE_SIZE]        (default 25; the local service takes 1 to 1000)
//
// scanAllRows asks for the filter's page (pages count from 1), then the next, until a page
// comes back with fewer rows than the page size, and hands every row to a visitor. It is
// true only when every page was read; when a page fails, the ErrorCode and ServiceAnswer
// say why, and the rows visited so far are not the partition's rows. Pages the service
// cannot serve now (503, a lost connection) are asked for again by the library, with
// backoff: this program allows 4 attempts a page unless tablestore.retry.max_attempts is
// configured.
//
// It writes 110 readings (10.0 to 37.25 degrees) to the partition "sensor-7" of the table
// "paging" in the namespace "examples", then walks the readings of at least 20 degrees.
// The service is the configured one ("tablestore" from KORA_TABLESTORE or the file named by
// KORA_CONFIG); built in the project tree with none configured, it starts the local table
// service in its own process.
//
// Exit code: 0 when every page was read, 1 when a call failed (the reason is printed), 2
// when no service is configured or the command line is wrong.
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <kora/ConfigManager.h>
#include <kora/LumoTableStore.h>
#include <kora/StringUtils.h>

#include "ExampleService.h"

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

// Why a call failed: no answer (the ErrorCode says why), or the service's refusal.
std::string reason(const kora::ErrorCode& error, const ts::ServiceAnswer& answer) {
  if (answer.httpStatus == 0) return kora::utils::toUtf8(error.GetErrorMessage());
  std::string text = "HTTP " + std::to_string(answer.httpStatus);
  if (answer.code) text += ", code " + std::to_string(*answer.code);
  if (!answer.message.empty()) text += ": " + kora::utils::toUtf8(answer.message);
  return text;
}

// Makes the namespace and the table unless they exist, and writes the 110 readings. Their
// ETag "*" replaces readings an earlier run left, so the program can run again.
bool fill(const std::wstring& ns, const std::wstring& table, const std::wstring& partition) {
  kora::ErrorCode error;
  ts::ServiceAnswer answer;
  if (!ts::createNamespace(ns, error, answer) &&
      !ts::isCode(answer.code, ts::ServiceCode::kAlreadyExists)) {
    std::fprintf(stderr, "paging: cannot create the namespace: %s\n",
                 reason(error, answer).c_str());
    return false;
  }
  if (!ts::createTable(ns, table, error, answer) &&
      !ts::isCode(answer.code, ts::ServiceCode::kAlreadyExists)) {
    std::fprintf(stderr, "paging: cannot create the table: %s\n", reason(error, answer).c_str());
    return false;
  }
  std::vector<Reading> readings(110);
  std::vector<kora::ITableRow*> rows;
  for (size_t i = 0; i < readings.size(); ++i) {
    char rowKey[32];
    std::snprintf(rowKey, sizeof rowKey, "%04zu", i);
    readings[i].setPartitionKey(partition);
    readings[i].setRowKey(kora::utils::fromUtf8(rowKey));
    readings[i].setETag(L"*");
    readings[i].celsius = 10.0 + 0.25 * static_cast<double>(i);
    rows.push_back(&readings[i]);
  }
  if (!ts::addRows(ns, table, rows, 1, error, answer)) {
    std::fprintf(stderr, "paging: cannot write the readings: %s\n", reason(error, answer).c_str());
    return false;
  }
  return true;
}

int main(int argc, char** argv) {
  const long pageSize = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 25;
  if (argc > 2 || pageSize <= 0 || pageSize > std::numeric_limits<int>::max()) {
    std::fprintf(stderr, "usage: paging [PAGE_SIZE], a number of rows above 0\n");
    return 2;
  }

  ExampleService service;
  if (const int code = service.start("paging", L"examples")) return code;
  kora::LumoConfigManager* config = kora::LumoConfigManager::Get();
  if (config->GetConfigValue(L"tablestore.retry.max_attempts").empty()) {
    config->SetConfigValue(L"tablestore.retry.max_attempts", L"4");
  }

  const std::wstring ns = L"examples";
  const std::wstring table = L"paging";
  const std::wstring partition = L"sensor-7";
  if (!fill(ns, table, partition)) return 1;

  // The filter: one partition, readings of at least 20 degrees. The value's type must be
  // the column's: a Double compared with a Double.
  auto filter = kora::IRowScanFilter::create();
  filter->setPartitionKey(partition);
  filter->setPageSize(static_cast<int>(pageSize));
  filter->setPageNumber(1);
  filter->ColumnFilters().push_back(kora::IColumnFilter::create(
      kora::ITableColumn::create(L"celsius", kora::TableValueType::Double,
                                 kora::ITableColumn::ValueAsString(20.0)),
      kora::GREATER_OR_EQUAL));

  // The visitor sees every reading once, in row-key order; returning false would end the
  // walk there (as a success).
  size_t count = 0;
  std::wstring firstKey, lastKey;
  double warmest = 0;
  auto visit = [&](const std::shared_ptr<kora::ITableRow>& row) {
    const auto& reading = static_cast<const Reading&>(*row);
    if (count == 0) firstKey = reading.getRowKey();
    lastKey = reading.getRowKey();
    if (count == 0 || reading.celsius > warmest) warmest = reading.celsius;
    ++count;
    return true;
  };
  kora::ErrorCode error;
  ts::ServiceAnswer answer;
  if (!ts::scanAllRows(
          ns, table, filter.get(), [] { return std::make_shared<Reading>(); }, visit, error,
          answer)) {
    // Every page before the failed one was full.
    std::fprintf(stderr, "paging: page %zu failed after %zu readings: %s\n",
                 count / static_cast<size_t>(pageSize) + 1, count, reason(error, answer).c_str());
    return 1;
  }
  std::printf("%zu readings of at least 20 degrees in partition sensor-7, in pages of %ld", count,
              pageSize);
  if (count > 0) {
    std::printf(": %s to %s, the warmest %.2f", kora::utils::toUtf8(firstKey).c_str(),
                kora::utils::toUtf8(lastKey).c_str(), warmest);
  }
  std::printf(".\n");
  return 0;
}
