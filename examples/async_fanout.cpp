// Asynchronous calls on two clients: a partition of rows written in batches, a thousand
// reads of them with 64 in flight, then the whole partition walked page by page with
// scanAllRowsAsync; every result is checked.
//
//   async_fanout [READS] [IN_FLIGHT]      (defaults: 1000 reads, 64 in flight)
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include <kora/LumoTableStore.h>
#include <pplx/pplxtasks.h>

#include "ExampleService.h"

namespace ts = kora::HttpClient::TableStore;

constexpr int kRows = 100;

class Reading final : public kora::TableRow {
 public:
  int64_t value = 0;

  void serialize(kora::ITableRowSerializeContext* context) override {
    context->addColumn(kora::ITableColumn::create(L"value", kora::TableValueType::Long,
                                                  kora::ITableColumn::ValueAsString(value)));
  }
  void deserialize(kora::ITableRowSerializeContext* context) override {
    if (auto column = context->getColumn(L"value")) {
      value = kora::ITableColumn::ValueAsLong(column->getValue());
    }
  }
};

std::shared_ptr<kora::ITableRow> makeReading() { return std::make_shared<Reading>(); }

// "r007": the row key of row n, in the order the service keeps them.
std::wstring rowKey(int n) {
  std::wstring digits = std::to_wstring(n);
  return L"r" + std::wstring(3 - digits.size(), L'0') + digits;
}

template <class T>
int failed(const char* what, const ts::Result<T>& result) {
  std::fprintf(stderr, "async_fanout: %s failed (%s): %ls\n", what, ts::toString(result.outcome()),
               result.message().c_str());
  return 1;
}

int main(int argc, char** argv) {
  const int reads = argc > 1 ? std::atoi(argv[1]) : 1000;
  const std::size_t inFlight = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 64;
  ExampleService service;
  if (const int code = service.start("async_fanout", L"async-fanout")) return code;

  // Two clients of the configured service: one reads and writes, one walks with two I/O
  // threads of its own.
  const ts::ClientOptions options = ts::ClientOptions::fromConfiguration();
  const ts::Client client(options);
  ts::ClientOptions walking = options;
  walking.ioThreads = 2;
  walking.maxConnections = 4;
  const ts::Client walker(walking);

  const std::wstring ns = L"examples";
  const std::wstring table = L"fanout";
  if (const ts::Result<void> made = client.createNamespaceAsync(ns).get();
      !made && !ts::isCode(made.answer().code, ts::ServiceCode::kAlreadyExists)) {
    return failed("createNamespace", made);
  }
  if (const ts::Result<void> made = client.createTableAsync(ns, table).get();
      !made && !ts::isCode(made.answer().code, ts::ServiceCode::kAlreadyExists)) {
    return failed("createTable", made);
  }

  // The rows, in batches of 25 written at once; each call encodes its rows before it
  // returns, so the rows of a batch may go as soon as it is handed over.
  std::vector<pplx::task<ts::Result<void>>> writes;
  for (int first = 0; first < kRows; first += 25) {
    std::vector<std::unique_ptr<Reading>> batch;
    std::vector<kora::ITableRow*> rows;
    for (int n = first; n < first + 25; ++n) {
      batch.push_back(std::make_unique<Reading>());
      batch.back()->setPartitionKey(L"sensor-1");
      batch.back()->setRowKey(rowKey(n));
      batch.back()->setETag(L"*");  // replaces what an earlier run left
      batch.back()->value = n * n;
      rows.push_back(batch.back().get());
    }
    writes.push_back(client.addRowsAsync(ns, table, rows, 1));
  }
  for (pplx::task<ts::Result<void>>& write : writes) {
    if (const ts::Result<void> written = write.get(); !written) return failed("addRows", written);
  }

  // The reads, never more than `inFlight` at once: before another is started, the oldest
  // is waited for and checked.
  std::deque<std::pair<int, pplx::task<ts::Result<std::shared_ptr<kora::ITableRow>>>>> pending;
  int wrong = 0;
  auto check = [&wrong](int n, const ts::Result<std::shared_ptr<kora::ITableRow>>& read) {
    if (!read) {
      if (wrong++ == 0) failed("getRow", read);
      return;
    }
    const auto* row = static_cast<const Reading*>(read.value().get());
    if (row == nullptr || row->value != static_cast<int64_t>(n) * n) {
      if (wrong++ == 0) std::fprintf(stderr, "async_fanout: row %d is not as written\n", n);
    }
  };
  for (int i = 0; i < reads; ++i) {
    if (pending.size() == inFlight) {
      check(pending.front().first, pending.front().second.get());
      pending.pop_front();
    }
    const int n = i % kRows;
    pending.emplace_back(n, client.getRowAsync(ns, table, L"sensor-1", rowKey(n), makeReading));
  }
  for (auto& [n, read] : pending) check(n, read.get());
  if (wrong > 0) {
    std::fprintf(stderr, "async_fanout: %d of %d reads failed\n", wrong, reads);
    return 1;
  }
  std::printf("%d reads, %zu in flight: every row as written.\n", reads, inFlight);

  // The whole partition, 30 rows a page; the visitor sees one page at a time, in order.
  auto filter = kora::IRowScanFilter::create();
  filter->setPartitionKey(L"sensor-1");
  filter->setPageSize(30);
  filter->setPageNumber(1);
  auto expected = std::make_shared<int>(0);
  const ts::Result<std::size_t> walked =
      walker
          .scanAllRowsAsync(ns, table, filter.get(), makeReading,
                            [expected](const std::shared_ptr<kora::ITableRow>& row) {
                              const int n = (*expected)++;
                              return row->getRowKey() == rowKey(n) &&
                                     static_cast<const Reading&>(*row).value ==
                                         static_cast<int64_t>(n) * n;
                            })
          .get();
  if (!walked) return failed("scanAllRows", walked);
  if (walked.value() != static_cast<std::size_t>(kRows) || *expected != kRows) {
    std::fprintf(stderr, "async_fanout: the walk visited %zu rows, not the %d written in order\n",
                 walked.value(), kRows);
    return 1;
  }
  std::printf("Walked the partition on a second client: %zu rows in order.\n", walked.value());
  return 0;
}
