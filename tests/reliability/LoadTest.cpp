// Load: 16 client threads, each making 10,000 mixed operations through the library against
// the real tablestore-local on a file database. No row is lost or duplicated, the service
// gives no error answer beyond the conflicts the test provokes, and its memory stays flat.
//
// LTS_LOAD_OPERATIONS overrides the operations per thread (the ThreadSanitizer run uses
// fewer); the figures are printed for docs/reliability.md.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ServiceProcess.h"
#include "TempFolder.h"
#include "TestRow.h"
#include "kora/LumoTableStore.h"
#include "kora/Platform.h"
#include "support/RecordingLog.h"
#include "support/ScopedConfigValue.h"
#include "support/ScopedInstall.h"
#include "support/TestApplication.h"

namespace kora {
namespace test {
namespace {

namespace ts = kora::HttpClient::TableStore;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

constexpr int kThreads = 16;
constexpr int kDefaultOperations = 10000;
const std::wstring kNamespace = L"load";
const std::wstring kTable = L"rows";
const std::wstring kSharedPartition = L"shared";
const std::wstring kCounterKey = L"counter";

int operationsPerThread() {
  const char* text = std::getenv("LTS_LOAD_OPERATIONS");
  const int value = text != nullptr ? std::atoi(text) : 0;
  return value > 0 ? value : kDefaultOperations;
}

// What one thread did and what it expects the service to hold.
struct ThreadOutcome {
  std::map<std::wstring, int64_t> rows;  // its partition, as it must be stored
  int unexpected = 0;                    // calls whose result was not the one expected
  std::string firstUnexpected;
  int duplicateAdds = 0;     // provoked: adding a row that exists (10409)
  int staleUpdates = 0;      // provoked: updating with an old ETag (10412)
  int counterConflicts = 0;  // provoked by contention on the shared counter (10412)
  int counterIncrements = 0;
};

std::shared_ptr<IRowScanFilter> wholePartition(const std::wstring& partition, int page) {
  auto filter = IRowScanFilter::create();
  filter->setPartitionKey(partition);
  filter->setPageNumber(page);
  filter->setPageSize(1000);
  return filter;
}

// Every row of a partition, page by page.
std::vector<std::shared_ptr<ITableRow>> scanAll(const std::wstring& partition) {
  std::vector<std::shared_ptr<ITableRow>> all;
  for (int page = 1;; ++page) {
    ErrorCode error;
    auto filter = wholePartition(partition, page);
    auto rows = ts::scanRows(kNamespace, kTable, filter.get(), NumberRow::make, error);
    all.insert(all.end(), rows.begin(), rows.end());
    if (rows.size() < 1000) return all;
  }
}

void runThread(int thread, int operations, std::atomic<long>& done, ThreadOutcome& out) {
  std::mt19937 random(static_cast<unsigned>(thread) * 7919u + 1u);
  const std::wstring partition = L"t" + std::to_wstring(thread);
  int nextKey = 0;
  auto expect = [&](bool ok, const char* what, int i) {
    if (ok) return;
    if (out.unexpected++ == 0)
      out.firstUnexpected = std::string(what) + " at operation " + std::to_string(i);
  };
  auto anyKey = [&]() {
    auto it = out.rows.begin();
    std::advance(it, random() % out.rows.size());
    return it->first;
  };
  for (int i = 0; i < operations; ++i, ++done) {
    ErrorCode error;
    const unsigned dice = random() % 100;
    if (dice < 30 || out.rows.empty()) {  // add a batch of one to three new rows
      std::vector<NumberRow> rows;
      const int count = 1 + static_cast<int>(random() % 3);
      for (int r = 0; r < count; ++r) {
        rows.emplace_back(partition, L"k" + std::to_wstring(100000 + nextKey++), i, L"added");
      }
      std::vector<ITableRow*> batch;
      for (NumberRow& row : rows) batch.push_back(&row);
      const bool ok = ts::addRows(kNamespace, kTable, batch, 1, error);
      expect(ok, "addRows", i);
      if (ok) {
        for (const NumberRow& row : rows) out.rows[row.getRowKey()] = row.n;
      }
    } else if (dice < 35) {  // add a row that exists: a provoked conflict
      NumberRow row(partition, anyKey(), -1);
      expect(!ts::addRows(kNamespace, kTable, {&row}, 1, error), "duplicate addRows", i);
      ++out.duplicateAdds;
    } else if (dice < 55) {  // read a row that exists, or one that does not
      const bool present = random() % 4 != 0;
      const std::wstring key = present ? anyKey() : L"missing" + std::to_wstring(i);
      auto row = ts::getRow(kNamespace, kTable, partition, key, NumberRow::make, error);
      expect(present ? row && asNumberRow(row).n == out.rows[key] : !row, "getRow", i);
    } else if (dice < 70) {  // update unconditionally
      NumberRow row(partition, anyKey(), i, L"updated");
      const bool ok = ts::updateRows(kNamespace, kTable, {&row}, error);
      expect(ok, "updateRows", i);
      if (ok) out.rows[row.getRowKey()] = i;
    } else if (dice < 75) {  // update with an ETag that is not the row's: a provoked conflict
      NumberRow row(partition, anyKey(), -1);
      row.setETag(L"0000000000000000-0");
      expect(!ts::updateRows(kNamespace, kTable, {&row}, error), "stale updateRows", i);
      ++out.staleUpdates;
    } else if (dice < 85) {  // delete one row
      const std::wstring key = anyKey();
      const bool ok = ts::deleteRows(kNamespace, kTable, partition, {key}, error);
      expect(ok, "deleteRows", i);
      if (ok) out.rows.erase(key);
    } else if (dice < 95) {  // scan the first page of the partition
      auto filter = wholePartition(partition, 1);
      filter->setPageSize(50);
      auto rows = ts::scanRows(kNamespace, kTable, filter.get(), NumberRow::make, error);
      bool matches = rows.size() == std::min<size_t>(50, out.rows.size());
      for (const auto& row : rows)
        matches = matches && out.rows.count(row->getRowKey()) == 1 &&
                  out.rows[row->getRowKey()] == asNumberRow(row).n;
      expect(matches, "scanRows", i);
    } else {  // increment the shared counter under its ETag; contention makes conflicts
      auto counter =
          ts::getRow(kNamespace, kTable, kSharedPartition, kCounterKey, NumberRow::make, error);
      expect(counter != nullptr, "getRow of the counter", i);
      if (!counter) continue;
      NumberRow& row = asNumberRow(counter);
      row.n += 1;
      if (ts::updateRows(kNamespace, kTable, {&row}, error)) {
        ++out.counterIncrements;
      } else {
        ++out.counterConflicts;
      }
    }
    expect(error.GetValue() == 0, "an error recorded", i);
  }
}

// How many answers of the service's request log carry each envelope code.
std::map<int, long> answeredCodes(const std::string& serviceLog) {
  // "<time> METHOD /path STATUS CODE 0.123ms"
  std::map<int, long> codes;
  std::istringstream lines(serviceLog);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string time, method, path;
    int status = 0, code = 0;
    if (fields >> time >> method >> path >> status >> code && path.rfind("/thirdtable/", 0) == 0)
      ++codes[code];
  }
  return codes;
}

TEST(Load, SixteenThreadsOfMixedOperationsLoseNothing) {
  const int operations = operationsPerThread();
  TempFolder folder;
  ServiceProcess service({"--port", "0", "--db", folder.file("load.db"), "--threads", "32"});
  ScopedConfigValue address(L"tablestore", service.baseUrl());
  TestApplication application(L"owner-1");
  RecordingLog log;
  ScopedInstall<ILogManager> installedLog(log);
  ErrorCode error;
  ASSERT_TRUE(ts::createNamespace(kNamespace, error));
  ASSERT_TRUE(ts::createTable(kNamespace, kTable, error));
  NumberRow counter(kSharedPartition, kCounterKey, 0);
  ASSERT_TRUE(ts::addRows(kNamespace, kTable, {&counter}, 1, error));

  std::vector<ThreadOutcome> outcomes(kThreads);
  std::atomic<long> done{0};
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back(runThread, t, operations, std::ref(done), std::ref(outcomes[t]));
  }
  // The service's memory once a tenth of the work is done (warmed up), and at the end.
  const long total = static_cast<long>(kThreads) * operations;
  long warmKiB = 0;
  while (done < total) {
    if (warmKiB == 0 && done >= total / 10) warmKiB = service.residentKiB();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  for (std::thread& thread : threads) thread.join();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const long endKiB = service.residentKiB();
  const long peakKiB = service.peakResidentKiB();

  int provoked = 0, counterConflicts = 0, increments = 0;
  for (int t = 0; t < kThreads; ++t) {
    SCOPED_TRACE("thread " + std::to_string(t));
    const ThreadOutcome& out = outcomes[t];
    EXPECT_EQ(out.unexpected, 0) << "first: " << out.firstUnexpected;
    provoked += out.duplicateAdds + out.staleUpdates;
    counterConflicts += out.counterConflicts;
    increments += out.counterIncrements;

    // Exactly the rows the thread expects, each once, with its last value.
    const auto stored = scanAll(L"t" + std::to_wstring(t));
    std::map<std::wstring, int64_t> found;
    for (const auto& row : stored) {
      EXPECT_TRUE(found.emplace(row->getRowKey(), asNumberRow(row).n).second)
          << "row listed twice: " << utils::toUtf8(row->getRowKey());
    }
    EXPECT_EQ(found, out.rows);
  }
  auto counterRow =
      ts::getRow(kNamespace, kTable, kSharedPartition, kCounterKey, NumberRow::make, error);
  ASSERT_TRUE(counterRow);
  EXPECT_EQ(asNumberRow(counterRow).n, increments) << "an increment of the shared counter was lost";
  EXPECT_TRUE(log.entries().empty()) << utils::toUtf8(log.entries().front().message);

  // The service's own account, complete once it has stopped: success, and only the
  // conflicts provoked above.
  EXPECT_EQ(service.stop(), 0);
  EXPECT_EQ(service.sanitizerReport(), "");
  const std::map<int, long> codes = answeredCodes(service.stderrText());
  long conflicts = 0, others = 0;
  for (const auto& [code, count] : codes) {
    if (code == 10409 || code == 10412) {
      conflicts += count;
    } else if (code != 10000) {
      others += count;
      ADD_FAILURE() << count << " answers with code " << code;
    }
  }
  EXPECT_EQ(conflicts, provoked + counterConflicts);
  EXPECT_EQ(others, 0);

  std::printf(
      "[ figures  ] %d threads x %d operations in %.1f s (%.0f operations/s); %d provoked "
      "conflicts, %d counter increments, %d counter conflicts; service memory %ld MiB at 10%%, "
      "%ld MiB at the end, peak %ld MiB\n",
      kThreads, operations, seconds, total / seconds, provoked, increments, counterConflicts,
      warmKiB / 1024, endKiB / 1024, peakKiB / 1024);
  // Flat: after the warm-up the service grows by less than its database page cache
  // (32 MiB, which fills as the database grows) over the remaining nine tenths of the
  // run; a leak of 200 bytes a request would pass that. Under a sanitizer the figures
  // are the sanitizer's (quarantine, shadow memory) and are only printed.
  if (!kSanitized) {
    EXPECT_LT(endKiB - warmKiB, 32 * 1024);
  }
}

}  // namespace
}  // namespace test
}  // namespace kora
