// scanAllRows against the local table service: every row of a partition, page after page,
// whatever the row count's relation to the page size; a visitor that stops; a page that
// fails, with and without retries; the caller's filter left as it was found.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kora/LumoTableStore.h"
#include "kora/local/LocalTableService.h"
#include "support/ScopedConfigValue.h"

namespace kora {
namespace {

namespace ts = HttpClient::TableStore;

class KeysOnly final : public TableRow {
 public:
  void serialize(ITableRowSerializeContext* /*context*/) override {}
  void deserialize(ITableRowSerializeContext* /*context*/) override {}
};

std::shared_ptr<ITableRow> makeRow() { return std::make_shared<KeysOnly>(); }

std::wstring key(int i) { return std::wstring(i < 10 ? L"r0" : L"r") + std::to_wstring(i); }

// A service of its own that counts the scans it answers, with the table "app"/"t".
class ScanAllRowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(service_.start(&error)) << error;
    url_.emplace(L"tablestore", L"http://127.0.0.1:" + std::to_wstring(service_.port()));
  }

  // An empty table "app"/"t" holding `rows` rows in partition "p", keyed "r00", "r01", ...
  // so that the service's order is the keys' order.
  void fill(int rows) {
    ASSERT_TRUE(service_.reset());
    ASSERT_TRUE(ts::createNamespace(L"app"));
    ASSERT_TRUE(ts::createTable(L"app", L"t"));
    std::vector<KeysOnly> made(static_cast<size_t>(rows));
    std::vector<ITableRow*> batch;
    for (int i = 0; i < rows; ++i) {
      made[i].setPartitionKey(L"p");
      made[i].setRowKey(key(i));
      batch.push_back(&made[i]);
    }
    if (!batch.empty()) {
      ASSERT_TRUE(ts::addRows(L"app", L"t", batch, 1));
    }
    scans_ = 0;
  }

  void failNextScan() {
    local::Fault fault;
    fault.match = "scanRows";
    fault.httpStatus = 503;
    std::string error;
    ASSERT_TRUE(service_.injectFault(fault, &error)) << error;
  }

  // scanAllRows over "p" from page 1 in pages of 10; the keys seen go to `seen`. A visitor
  // that `stopAt` a key returns false there.
  bool walk(std::vector<std::wstring>& seen, ErrorCode& error, ts::ServiceAnswer& answer,
            const std::wstring& stopAt = L"", const std::function<void()>& afterFirstPage = {}) {
    filter_.setPartitionKey(L"p");
    filter_.setPageSize(10);
    filter_.setPageNumber(1);
    return ts::scanAllRows(
        L"app", L"t", &filter_, makeRow,
        [&](const std::shared_ptr<ITableRow>& row) {
          seen.push_back(row->getRowKey());
          if (seen.size() == 10 && afterFirstPage) afterFirstPage();
          return row->getRowKey() != stopAt;
        },
        error, answer);
  }

  std::atomic<int> scans_{0};
  local::LocalTableService service_{[this] {
    local::ServiceOptions options;
    options.requestLogger = [this](const local::RequestLogEntry& entry) {
      if (entry.path.size() > 5 && entry.path.compare(entry.path.size() - 5, 5, "/data") == 0)
        ++scans_;
    };
    return options;
  }()};
  RowScanFilter filter_;
  test::ScopedConfigValue owner_{L"tablestore.owner", L"scan-test"};
  std::optional<test::ScopedConfigValue> url_;
};

TEST_F(ScanAllRowsTest, EveryRowOnceInOrderWhateverThePageCount) {
  struct Case {
    int rows;
    int pages;  // asked for: until one holds fewer rows than the page size
  };
  for (const Case c : {Case{0, 1}, Case{9, 1}, Case{10, 2}, Case{25, 3}}) {
    SCOPED_TRACE(std::to_string(c.rows) + " rows");
    fill(c.rows);
    std::vector<std::wstring> seen;
    ErrorCode error;
    ts::ServiceAnswer answer;
    EXPECT_TRUE(walk(seen, error, answer));
    ASSERT_EQ(seen.size(), static_cast<size_t>(c.rows));
    for (int i = 0; i < c.rows; ++i) EXPECT_EQ(seen[i], key(i));
    EXPECT_EQ(scans_.load(), c.pages);
    EXPECT_EQ(answer.httpStatus, 200);
    EXPECT_EQ(error.GetValue(), 0);
    EXPECT_EQ(filter_.getPageNumber(), 1);
  }
}

TEST_F(ScanAllRowsTest, AVisitorThatStopsEndsTheWalkWithSuccess) {
  fill(25);
  std::vector<std::wstring> seen;
  ErrorCode error;
  ts::ServiceAnswer answer;
  EXPECT_TRUE(walk(seen, error, answer, key(12)));
  EXPECT_EQ(seen.size(), 13u);
  EXPECT_EQ(scans_.load(), 2);
  EXPECT_EQ(filter_.getPageNumber(), 1);
}

TEST_F(ScanAllRowsTest, AFailedMiddlePageEndsTheWalkUnlessItIsRetried) {
  for (const bool retried : {false, true}) {
    SCOPED_TRACE(retried ? "with retries" : "without retries");
    std::optional<test::ScopedConfigValue> attempts;
    if (retried) attempts.emplace(L"tablestore.retry.max_attempts", L"3");
    test::ScopedConfigValue quick(L"tablestore.retry.initial_backoff_ms", L"1");
    fill(25);
    std::vector<std::wstring> seen;
    ErrorCode error;
    ts::ServiceAnswer answer;
    const bool walked = walk(seen, error, answer, L"", [this] { failNextScan(); });
    EXPECT_EQ(walked, retried);
    EXPECT_EQ(seen.size(), retried ? 25u : 10u);
    EXPECT_EQ(answer.httpStatus, retried ? 200 : 503);
    EXPECT_EQ(answer.attempts, 1);  // the last page's: the retried second page came before it
    if (!retried) {
      EXPECT_EQ(answer.code, 10500);
    }
    EXPECT_EQ(filter_.getPageNumber(), 1);
  }
}

TEST_F(ScanAllRowsTest, ANullFilterOrVisitorFailsThroughTheErrorCode) {
  fill(1);
  ErrorCode error;
  ts::ServiceAnswer answer;
  EXPECT_FALSE(ts::scanAllRows(
      L"app", L"t", nullptr, makeRow, [](const std::shared_ptr<ITableRow>&) { return true; }, error,
      answer));
  EXPECT_EQ(error.GetValue(), 0xE8000002LL);
  ErrorCode other;
  EXPECT_FALSE(ts::scanAllRows(L"app", L"t", &filter_, makeRow, ts::RowVisitor(), other));
  EXPECT_EQ(other.GetValue(), 0xE8000002LL);
  EXPECT_EQ(scans_.load(), 0);
}

}  // namespace
}  // namespace kora
