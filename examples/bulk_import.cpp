// Bulk import: writes many rows to a table in batches and shows the progress.
//
//   bulk_import [ROWS [BATCH]]        (defaults: 10000 rows in batches of 500)
//
// It writes sensor readings to the table "readings" of the namespace "examples", which it
// creates; a "readings" table left by an earlier run is deleted and made anew first. The
// service is the configured one: "tablestore" from KORA_TABLESTORE or from the file named
// by KORA_CONFIG, for example a tablestore-local. Built in the project tree, with no
// service configured, it starts the local table service in its own process.
//
// Exit code: 0 when every row was written, 1 when the service refused or failed, 2 when
// no service is configured.
#include <unistd.h>

#include <algorithm>
#include <chrono>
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

// One reading of a sensor. The row key orders the readings of one sensor.
class Reading final : public kora::TableRow {
 public:
  double celsius = 0;
  int64_t sequence = 0;
  bool alarm = false;

  void serialize(kora::ITableRowSerializeContext* context) override {
    using kora::ITableColumn;
    context->addColumn(ITableColumn::create(L"celsius", kora::TableValueType::Double,
                                            ITableColumn::ValueAsString(celsius)));
    context->addColumn(ITableColumn::create(L"sequence", kora::TableValueType::Long,
                                            ITableColumn::ValueAsString(sequence)));
    context->addColumn(ITableColumn::create(L"alarm", kora::TableValueType::Bool,
                                            ITableColumn::ValueAsString(alarm)));
  }
  void deserialize(kora::ITableRowSerializeContext* context) override {
    using kora::ITableColumn;
    if (auto column = context->getColumn(L"celsius"))
      celsius = ITableColumn::ValueAsDouble(column->getValue());
    if (auto column = context->getColumn(L"sequence"))
      sequence = ITableColumn::ValueAsLong(column->getValue());
    if (auto column = context->getColumn(L"alarm"))
      alarm = ITableColumn::ValueAsBool(column->getValue());
  }
};

// What a failed call left: the recorded error, or a hint that the service refused it (an
// HTTP status other than 200 is in the log on standard error).
std::string Why(const kora::ErrorCode& error) {
  if (error.GetCategory()) return kora::utils::toUtf8(error.GetErrorMessage());
  return "the service refused the request";
}

int main(int argc, char** argv) {
  const size_t total = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 10000;
  const size_t batchSize = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 500;
  if (total == 0 || batchSize == 0) {
    std::fprintf(stderr, "usage: bulk_import [ROWS [BATCH]], both above 0\n");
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
  const std::wstring table = L"readings";
  {
    kora::ErrorCode error;
    if (!ts::existNamespace(ns, error) && !ts::createNamespace(ns, error)) {
      std::fprintf(stderr, "cannot create the namespace: %s\n", Why(error).c_str());
      return 1;
    }
  }
  {
    kora::ErrorCode error;
    if (ts::existTable(ns, table, error) && !ts::deleteTable(ns, table, error)) {
      std::fprintf(stderr, "cannot delete the table of an earlier run: %s\n", Why(error).c_str());
      return 1;
    }
  }
  {
    kora::ErrorCode error;
    if (!ts::createTable(ns, table, error)) {
      std::fprintf(stderr, "cannot create the table: %s\n", Why(error).c_str());
      return 1;
    }
  }

  // Ten sensors, one partition each; the readings of a batch go to one request.
  const bool terminal = ::isatty(STDERR_FILENO);
  const auto start = std::chrono::steady_clock::now();
  std::vector<Reading> batch;
  std::vector<kora::ITableRow*> pointers;
  for (size_t done = 0; done < total;) {
    const size_t count = std::min(batchSize, total - done);
    batch.assign(count, Reading());
    pointers.clear();
    for (size_t i = 0; i < count; ++i) {
      const size_t n = done + i;
      Reading& reading = batch[i];
      char rowKey[32];
      std::snprintf(rowKey, sizeof rowKey, "%010zu", n);
      reading.setPartitionKey(L"sensor-" + std::to_wstring(n % 10));
      reading.setRowKey(kora::utils::fromUtf8(rowKey));
      reading.sequence = static_cast<int64_t>(n);
      reading.celsius = 15.0 + static_cast<double>(n % 200) / 10.0;
      reading.alarm = reading.celsius > 33.0;
      pointers.push_back(&reading);
    }
    kora::ErrorCode error;
    if (!ts::addRows(ns, table, pointers, 1, error)) {
      std::fprintf(stderr, "\nthe batch of rows %zu-%zu was not written: %s\n", done,
                   done + count - 1, Why(error).c_str());
      return 1;
    }
    done += count;
    std::fprintf(stderr, "%simported %zu of %zu rows (%3zu%%)%s", terminal ? "\r" : "", done, total,
                 done * 100 / total, terminal ? "" : "\n");
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (terminal) std::fprintf(stderr, "\n");
  std::printf("Imported %zu rows in batches of %zu in %.2f s (%.0f rows/s).\n", total, batchSize,
              seconds, seconds > 0 ? static_cast<double>(total) / seconds : 0.0);
  return 0;
}
