// The local service killed outright (SIGKILL) while batches of rows stream in, then
// started again on the same database file: every batch that was answered with success
// is there in full, and no batch is there in part.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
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

constexpr int kWriters = 4;
constexpr int kBatchesPerWriter = 400;  // an upper bound; the kill comes long before
constexpr int kRowsPerBatch = 25;
constexpr int kKillAfterAnswered = 60;

enum class Fate { Unsent, Sent, Answered, Failed };

std::wstring batchPartition(int batch) { return L"batch-" + std::to_wstring(batch); }

// The batch's rows as the service has them: their number, or -1 when a row is not what
// was written.
int storedRowsOf(int batch) {
  auto filter = IRowScanFilter::create();
  filter->setPartitionKey(batchPartition(batch));
  filter->setPageNumber(1);
  filter->setPageSize(1000);
  ErrorCode error;
  const auto rows = ts::scanRows(L"crash", L"rows", filter.get(), NumberRow::make, error);
  EXPECT_EQ(error.GetValue(), 0) << utils::toUtf8(error.GetErrorMessage());
  for (const auto& row : rows) {
    if (asNumberRow(row).n != batch) return -1;
  }
  return static_cast<int>(rows.size());
}

TEST(CrashRecovery, KilledDuringBatchWritesKeepsAnsweredBatchesWholeAndNoneInPart) {
  TempFolder folder;
  const std::string database = folder.file("crash.db");
  TestApplication application(L"owner-1");
  RecordingLog log;  // the writes that meet the killed service log their failures here
  ScopedInstall<ILogManager> installedLog(log);
  std::vector<std::atomic<Fate>> fates(kWriters * kBatchesPerWriter);
  for (auto& fate : fates) fate = Fate::Unsent;

  {
    ServiceProcess service({"--port", "0", "--db", database});
    ScopedConfigValue address(L"tablestore", service.baseUrl());
    ErrorCode error;
    ASSERT_TRUE(ts::createNamespace(L"crash", error));
    ASSERT_TRUE(ts::createTable(L"crash", L"rows", error));

    std::atomic<int> answered{0};
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
      writers.emplace_back([&, w] {
        for (int b = 0; b < kBatchesPerWriter; ++b) {
          const int batch = w * kBatchesPerWriter + b;
          std::vector<NumberRow> rows;
          for (int r = 0; r < kRowsPerBatch; ++r) {
            rows.emplace_back(batchPartition(batch), L"r" + std::to_wstring(r), batch, L"payload");
          }
          std::vector<ITableRow*> pointers;
          for (NumberRow& row : rows) pointers.push_back(&row);
          fates[batch] = Fate::Sent;
          ErrorCode writeError;
          if (!ts::addRows(L"crash", L"rows", pointers, 1, writeError)) {
            fates[batch] = Fate::Failed;
            return;  // the service is gone
          }
          fates[batch] = Fate::Answered;
          ++answered;
        }
      });
    }
    // Bounded wait: the writers answer within seconds; give up after a minute.
    for (int waited = 0; answered < kKillAfterAnswered && waited < 60000; ++waited) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    service.killOutright();
    for (std::thread& writer : writers) writer.join();
    ASSERT_GE(answered.load(), kKillAfterAnswered);
    EXPECT_EQ(service.sanitizerReport(), "");
  }

  ServiceProcess restarted({"--port", "0", "--db", database});
  ScopedConfigValue address(L"tablestore", restarted.baseUrl());
  int answeredBatches = 0, unansweredWhole = 0, unansweredAbsent = 0;
  for (int batch = 0; batch < static_cast<int>(fates.size()); ++batch) {
    const Fate fate = fates[batch];
    if (fate == Fate::Unsent) continue;
    SCOPED_TRACE("batch " + std::to_string(batch));
    const int stored = storedRowsOf(batch);
    if (fate == Fate::Answered) {
      ++answeredBatches;
      EXPECT_EQ(stored, kRowsPerBatch) << "an answered batch is not there in full";
    } else {
      EXPECT_TRUE(stored == 0 || stored == kRowsPerBatch)
          << "a batch is there in part: " << stored << " rows";
      (stored == 0 ? unansweredAbsent : unansweredWhole) += 1;
    }
  }
  std::printf(
      "[ figures  ] kill -9 after %d answered batches of %d rows; %d in flight at the kill: "
      "%d stored whole, %d absent\n",
      answeredBatches, kRowsPerBatch, unansweredWhole + unansweredAbsent, unansweredWhole,
      unansweredAbsent);
  EXPECT_EQ(restarted.stop(), 0);
  EXPECT_EQ(restarted.sanitizerReport(), "");
}

}  // namespace
}  // namespace test
}  // namespace kora
