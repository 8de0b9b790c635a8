// End-to-end tests of the twelve table operations: the client library, its host
// components and the local table service, talking HTTP over the loopback interface.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kora/LumoTableStore.h"
#include "kora/Platform.h"
#include "kora/local/LocalTableService.h"
#include "support/ScopedConfigValue.h"
#include "support/ScopedLocale.h"

namespace kora {
namespace {

namespace ts = HttpClient::TableStore;

// A row class with one column of each value type; it also notes the types that came
// back, so that a test can see how the service typed each column.
class Item final : public TableRow {
 public:
  // Defaults for a row that NewItem has just made. A column absent from the answer leaves its
  // field at this value, because deserialize skips it.
  int64_t count = 0;
  double ratio = 0;
  bool active = false;
  std::wstring label;
  // Holds one entry per column found, in the order of the name list in deserialize, so a missing
  // column shortens it rather than leaving a gap.
  std::vector<TableValueType> typesRead;

  // Every value travels as text beside its declared type, so the numbers and the flag go through
  // ValueAsString while the label is passed as it is.
  void serialize(ITableRowSerializeContext* context) override {
    context->addColumn(
        ITableColumn::create(L"count", TableValueType::Long, ITableColumn::ValueAsString(count)));
    context->addColumn(
        ITableColumn::create(L"ratio", TableValueType::Double, ITableColumn::ValueAsString(ratio)));
    context->addColumn(
        ITableColumn::create(L"active", TableValueType::Bool, ITableColumn::ValueAsString(active)));
    context->addColumn(ITableColumn::create(L"label", TableValueType::String, label));
  }

  void deserialize(ITableRowSerializeContext* context) override {
    // A second read into the same object would otherwise append to the types of the first.
    typesRead.clear();
    // The fixed order of names makes typesRead comparable with a literal list, whatever order the
    // columns arrived in.
    for (const wchar_t* name : {L"count", L"ratio", L"active", L"label"}) {
      auto column = context->getColumn(name);
      if (!column) continue;
      typesRead.push_back(column->getValueType());
      const std::wstring value = column->getValue();
      // The field is chosen by the name that the column itself reports, not by the name asked for,
      // so a column returned under a different name would leave the wanted field unchanged.
      if (column->getColumnName() == L"count") count = ITableColumn::ValueAsLong(value);
      if (column->getColumnName() == L"ratio") ratio = ITableColumn::ValueAsDouble(value);
      if (column->getColumnName() == L"active") active = ITableColumn::ValueAsBool(value);
      if (column->getColumnName() == L"label") label = value;
    }
  }
};

// Leaves the ETag unset. A test that wants to overwrite an existing row has to set "*" on the item
// afterwards.
Item MakeItem(const std::wstring& partition, const std::wstring& rowKey, int64_t count,
              double ratio, bool active, const std::wstring& label) {
  Item item;
  item.setPartitionKey(partition);
  item.setRowKey(rowKey);
  item.count = count;
  item.ratio = ratio;
  item.active = active;
  item.label = label;
  return item;
}

// The pointers refer to the elements of the caller's vector, which must outlive them and must not
// grow or be reassigned while they are in use.
std::vector<ITableRow*> Pointers(std::vector<Item>& items) {
  std::vector<ITableRow*> rows;
  for (Item& item : items) rows.push_back(&item);
  return rows;
}

// Row factory handed to getRow and scanRows. It yields a separate Item per call, which is what
// makes the static casts from ITableRow back to Item valid.
std::shared_ptr<ITableRow> NewItem() { return std::make_shared<Item>(); }

// A row that is not found gives a null pointer, which the cast keeps, so callers check the result
// before they read its fields.
std::shared_ptr<Item> Fetch(const std::wstring& ns, const std::wstring& table,
                            const std::wstring& partition, const std::wstring& rowKey) {
  return std::static_pointer_cast<Item>(ts::getRow(ns, table, partition, rowKey, NewItem));
}

std::vector<std::wstring> Keys(const std::vector<std::shared_ptr<ITableRow>>& rows) {
  std::vector<std::wstring> keys;
  for (const auto& row : rows) keys.push_back(row->getRowKey());
  return keys;
}

// Pages count from 1: with rows a, b and c and a page size of 2, page 1 holds a and b, and page 2
// holds c.
std::shared_ptr<IRowScanFilter> Scan(const std::wstring& partition, int page, int pageSize) {
  auto filter = IRowScanFilter::create();
  filter->setPartitionKey(partition);
  filter->setPageNumber(page);
  filter->setPageSize(pageSize);
  return filter;
}

// A database file path that does not exist yet; removed with its WAL files.
class TemporaryDatabase {
 public:
  TemporaryDatabase() {
    // This must be a writable array, since mkstemp puts the chosen characters in place of the X's.
    // It also creates the file, which is closed and removed again so that only the unused name
    // remains.
    char pattern[] = "/tmp/tablestore-e2e-XXXXXX";
    close(mkstemp(pattern));
    path_ = pattern;
    std::remove(path_.c_str());
  }
  ~TemporaryDatabase() {
    // The empty suffix stands for the database file itself. Removing a file that was never created
    // merely fails, and the result is ignored.
    for (const char* suffix : {"", "-wal", "-shm"}) std::remove((path_ + suffix).c_str());
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The service in this process on an ephemeral port, and the client configured for it
// with the owner "e2e-owner". The parameter chooses a file database (true) or memory.
class EndToEndTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    // This has to precede startService, which takes the path from database_. In the memory case
    // the pointer stays null and databasePath keeps its default.
    if (GetParam()) database_ = std::make_unique<TemporaryDatabase>();
    startService();
    owner_ = std::make_unique<test::ScopedConfigValue>(L"tablestore.owner", L"e2e-owner");
  }

  void TearDown() override {
    owner_.reset();
    address_.reset();
  }

  void startService() {
    local::ServiceOptions options;
    if (database_) options.databasePath = database_->path();
    service_ = std::make_unique<local::LocalTableService>(options);
    std::string error;
    ASSERT_TRUE(service_->start(&error)) << error;
    // The old scope must end before the new one begins. Plain assignment would build the new value
    // first and then destroy the old scope, whose end clears the setting just made.
    address_.reset();
    // The port is known only once the service has started, and a restart may bring a different
    // one, so the address is set again on every start.
    address_ = std::make_unique<test::ScopedConfigValue>(
        L"tablestore", L"http://127.0.0.1:" + std::to_wstring(service_->port()));
  }

  // Keeps database_, so the new service opens the same file. The old service is stopped and
  // destroyed first, so the two never have it open together.
  void restartService() {
    service_->stop();
    service_.reset();
    startService();
  }

  void makeTable(const std::wstring& ns, const std::wstring& table) {
    ASSERT_TRUE(ts::createNamespace(ns));
    ASSERT_TRUE(ts::createTable(ns, table));
  }

  // Members are destroyed in reverse order, so the service is gone before database_ removes its
  // files. Keep database_ declared ahead of service_.
  std::unique_ptr<TemporaryDatabase> database_;
  std::unique_ptr<local::LocalTableService> service_;
  std::unique_ptr<test::ScopedConfigValue> address_;
  std::unique_ptr<test::ScopedConfigValue> owner_;
};

TEST_P(EndToEndTest, TheTwelveOperationsWorkTogether) {
  // Names that need percent-encoding, non-ASCII and beyond the BMP included.
  const std::wstring ns = L"shop/eu? \u00e9t\u00e9";
  const std::wstring table = L"items \U0001F600";
  // Shared by the calls below that take an error and examined once at the end. Expected refusals,
  // such as creating a namespace twice, show in the return value.
  ErrorCode error;
  EXPECT_FALSE(ts::existNamespace(ns, error));
  ASSERT_TRUE(ts::createNamespace(ns, error));
  EXPECT_FALSE(ts::createNamespace(ns, error));
  EXPECT_TRUE(ts::existNamespace(ns, error));
  EXPECT_FALSE(ts::existTable(ns, table, error));
  ASSERT_TRUE(ts::createTable(ns, table, error));
  ASSERT_TRUE(ts::createTable(ns, L"another", error));
  EXPECT_TRUE(ts::existTable(ns, table, error));
  // The comparison depends on order: "another" was created last but is expected first, so the list
  // does not follow creation.
  EXPECT_EQ(ts::listTables(ns, error), (std::vector<std::wstring>{L"another", table}));

  // Row b has the lowest 64-bit integer, written as a subtraction because its positive counterpart
  // does not fit a long long literal, plus seven fraction digits and an empty label. Row q/a
  // repeats the key a to show that partitions are separate.
  std::vector<Item> items = {
      MakeItem(L"p", L"a", 5, 5.0, true, L"caf\u00e9 \U0001F600"),
      MakeItem(L"p", L"b", -9223372036854775807LL - 1, 0.1234567, false, L""),
      MakeItem(L"p", L"c", 42, -2.5, true, L"plain"),
      MakeItem(L"q", L"a", 1, 1.0, false, L"other partition"),
  };
  ASSERT_TRUE(ts::addRows(ns, table, Pointers(items), 1, error));

  auto a = Fetch(ns, table, L"p", L"a");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->count, 5);
  EXPECT_EQ(a->ratio, 5.0);
  EXPECT_TRUE(a->active);
  EXPECT_EQ(a->label, L"caf\u00e9 \U0001F600");
  EXPECT_FALSE(a->getETag().empty());
  // A Double that holds a whole number still comes back as a Double.
  EXPECT_EQ(a->typesRead,
            (std::vector<TableValueType>{TableValueType::Long, TableValueType::Double,
                                         TableValueType::Bool, TableValueType::String}));
  auto b = Fetch(ns, table, L"p", L"b");
  ASSERT_TRUE(b);
  EXPECT_EQ(b->count, -9223372036854775807LL - 1);
  EXPECT_EQ(b->ratio, 0.123457);  // six fraction digits travel
  EXPECT_FALSE(b->active);
  EXPECT_FALSE(Fetch(ns, table, L"p", L"missing"));

  // A filtered scan, by the filter column's type.
  auto filter = Scan(L"p", 1, 10);
  filter->ColumnFilters().push_back(
      IColumnFilter::create(ITableColumn::create(L"count", TableValueType::Long, L"0"), GREATER));
  filter->ColumnFilters().push_back(
      IColumnFilter::create(ITableColumn::create(L"active", TableValueType::Bool, L"true"), EQUAL));
  // Row a passes with 5 and true, c with 42 and true; b fails both filters with its negative count
  // and false.
  EXPECT_EQ(Keys(ts::scanRows(ns, table, filter.get(), NewItem, error)),
            (std::vector<std::wstring>{L"a", L"c"}));
  // Now one match is enough. Row a fails ratio < 0 with 5.0 but passes as active, c passes both,
  // and b passes neither. If both filters were required, only c would remain.
  filter->setFilterCondition(MUST_PASS_ONE);
  filter->ColumnFilters().front() =
      IColumnFilter::create(ITableColumn::create(L"ratio", TableValueType::Double, L"0.0"), LESS);
  EXPECT_EQ(Keys(ts::scanRows(ns, table, filter.get(), NewItem, error)),
            (std::vector<std::wstring>{L"a", L"c"}));
  auto second = Scan(L"p", 2, 2);
  EXPECT_EQ(Keys(ts::scanRows(ns, table, second.get(), NewItem, error)),
            (std::vector<std::wstring>{L"c"}));

  // Updates: with the current ETag, then with the stale one, then forced.
  const std::wstring firstEtag = a->getETag();
  // The object still carries the ETag that Fetch read, and the update is checked against it.
  a->count = 6;
  ASSERT_TRUE(ts::updateRows(ns, table, {a.get()}, error));
  auto updated = Fetch(ns, table, L"p", L"a");
  EXPECT_EQ(updated->count, 6);
  EXPECT_NE(updated->getETag(), firstEtag);
  // A successful update does not refresh the ETag in the caller's object, so this second attempt
  // presents the old one. It is refused and the stored count stays 6.
  a->count = 7;
  EXPECT_FALSE(ts::updateRows(ns, table, {a.get()}, error));  // a->getETag() is stale
  EXPECT_EQ(Fetch(ns, table, L"p", L"a")->count, 6);
  a->setETag(L"*");
  EXPECT_TRUE(ts::updateRows(ns, table, {a.get()}, error));
  EXPECT_EQ(Fetch(ns, table, L"p", L"a")->count, 7);

  // A key that does not exist does not make the delete fail, and the row with the same key in
  // partition q is left alone.
  ASSERT_TRUE(ts::deleteRows(ns, table, L"p", {L"a", L"not there"}, error));
  EXPECT_FALSE(Fetch(ns, table, L"p", L"a"));
  EXPECT_TRUE(Fetch(ns, table, L"q", L"a"));

  ASSERT_TRUE(ts::deleteTable(ns, table, error));
  EXPECT_FALSE(ts::existTable(ns, table, error));
  EXPECT_EQ(ts::listTables(ns, error), std::vector<std::wstring>{L"another"});
  // The namespace still contains the table "another" here, so a namespace need not be empty to be
  // deleted.
  ASSERT_TRUE(ts::deleteNamespace(ns, error));
  EXPECT_FALSE(ts::existNamespace(ns, error));
  EXPECT_FALSE(error.GetCategory()) << "no call should have failed by an exception";
}

// An application under a locale with a decimal comma writes and filters Double columns,
// and a program under the C locale reads them back whole: the text form of a double is
// the same under every locale.
TEST_P(EndToEndTest, DoublesDoNotDependOnTheLocale) {
  makeTable(L"locale", L"items");
  {
    // Lasts until the closing brace, so the write and the filtered scan run under this locale and
    // the final Fetch runs after it has ended.
    test::ScopedLocale locale("de_DE.UTF-8");
    if (!locale.active()) GTEST_SKIP() << locale.why();
    std::vector<Item> items = {MakeItem(L"p", L"a", 1, 1.5, true, L"a"),
                               MakeItem(L"p", L"b", 2, 0.25, true, L"b")};
    ASSERT_TRUE(ts::addRows(L"locale", L"items", Pointers(items), 1));

    auto filter = Scan(L"p", 1, 10);
    // The bound 1.25 lies between the two stored ratios: 1.5 passes and 0.25 does not. If 1.5 were
    // cut at its decimal point it would read as 1 and fail too.
    filter->ColumnFilters().push_back(IColumnFilter::create(
        ITableColumn::create(L"ratio", TableValueType::Double, ITableColumn::ValueAsString(1.25)),
        GREATER_OR_EQUAL));
    ErrorCode error;
    // Carries the HTTP status and message, so a refused scan can be told from one that matched
    // nothing.
    ts::ServiceAnswer answer;
    const auto rows = ts::scanRows(L"locale", L"items", filter.get(), NewItem, error, answer);
    EXPECT_EQ(answer.httpStatus, 200) << answer.message;
    // Must be fatal, because the next line reads rows[0].
    ASSERT_EQ(Keys(rows), std::vector<std::wstring>{L"a"});
    EXPECT_EQ(std::static_pointer_cast<Item>(rows[0])->ratio, 1.5);
  }
  const std::shared_ptr<Item> item = Fetch(L"locale", L"items", L"p", L"a");
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->ratio, 1.5);
}

TEST_P(EndToEndTest, AnotherOwnerIsRefused) {
  makeTable(L"private", L"t");
  std::vector<Item> items = {MakeItem(L"p", L"r", 1, 1.0, true, L"mine")};
  ASSERT_TRUE(ts::addRows(L"private", L"t", Pointers(items), 1));
  {
    test::ScopedConfigValue intruder(L"tablestore.owner", L"intruder");
    // Existence is answered truthfully to any owner, whereas listing and reading come back empty
    // and changes are refused.
    EXPECT_TRUE(ts::existNamespace(L"private"));
    EXPECT_TRUE(ts::existTable(L"private", L"t"));
    EXPECT_TRUE(ts::listTables(L"private").empty());
    EXPECT_FALSE(ts::getRow(L"private", L"t", L"p", L"r", NewItem));
    // The temporary filter lives until the end of the full expression, so the raw pointer stays
    // valid throughout the call.
    EXPECT_TRUE(ts::scanRows(L"private", L"t", Scan(L"p", 1, 10).get(), NewItem).empty());
    EXPECT_FALSE(ts::addRows(L"private", L"t", Pointers(items), 1));
    EXPECT_FALSE(ts::deleteRows(L"private", L"t", L"p", {L"r"}));
    EXPECT_FALSE(ts::deleteTable(L"private", L"t"));
    EXPECT_FALSE(ts::deleteNamespace(L"private"));
  }
  // The intruder's scope cleared the owner: set it again.
  owner_.reset();
  // The earlier reset matters for the same reason as in startService: the old scope would
  // otherwise clear the new owner on its way out.
  owner_ = std::make_unique<test::ScopedConfigValue>(L"tablestore.owner", L"e2e-owner");
  auto row = Fetch(L"private", L"t", L"p", L"r");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->label, L"mine");
}

TEST_P(EndToEndTest, AFailedBatchLeavesNothingBehind) {
  makeTable(L"ns", L"t");
  std::vector<Item> existing = {MakeItem(L"p", L"old", 1, 1.0, true, L"original")};
  ASSERT_TRUE(ts::addRows(L"ns", L"t", Pointers(existing), 1));

  // The conflicting key sits in the middle, so the test would notice both a row kept from before
  // the failure and one added after it.
  std::vector<Item> batch = {MakeItem(L"p", L"new1", 2, 2.0, true, L"x"),
                             MakeItem(L"p", L"old", 3, 3.0, true, L"replaced?"),
                             MakeItem(L"p", L"new2", 4, 4.0, true, L"y")};
  EXPECT_FALSE(ts::addRows(L"ns", L"t", Pointers(batch), 1));
  // The absent row comes last, so a change already applied to "old" would show up as a changed
  // label.
  std::vector<Item> updates = {MakeItem(L"p", L"old", 5, 5.0, false, L"updated?"),
                               MakeItem(L"p", L"absent", 6, 6.0, false, L"z")};
  EXPECT_FALSE(ts::updateRows(L"ns", L"t", Pointers(updates)));

  EXPECT_EQ(Keys(ts::scanRows(L"ns", L"t", Scan(L"p", 1, 100).get(), NewItem)),
            std::vector<std::wstring>{L"old"});
  EXPECT_EQ(Fetch(L"ns", L"t", L"p", L"old")->label, L"original");

  // Forced, the same batch replaces the existing row.
  for (Item& item : batch) item.setETag(L"*");
  EXPECT_TRUE(ts::addRows(L"ns", L"t", Pointers(batch), 1));
  EXPECT_EQ(Fetch(L"ns", L"t", L"p", L"old")->label, L"replaced?");
}

TEST_P(EndToEndTest, EightClientThreadsLoseNothing) {
  makeTable(L"ns", L"t");
  constexpr int kThreads = 8;
  constexpr int kBatches = 10;
  constexpr int kRows = 20;
  // Threads only count their failures here; the total is checked once all of them have been
  // joined.
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value because the loop goes on changing t. The rest is
    // captured by reference, which holds because the threads are joined before those variables go
    // away.
    threads.emplace_back([&, t] {
      // Each thread has a partition of its own, so it can predict exactly what a scan returns
      // while the others are writing.
      const std::wstring partition = L"thread" + std::to_wstring(t);
      for (int b = 0; b < kBatches; ++b) {
        std::vector<Item> items;
        for (int r = 0; r < kRows; ++r) {
          // Numbers run on across batches: batch 3, row 5 gives 65 and the key "0065". Zero
          // padding makes text order agree with numeric order up to the last key, "0199".
          const int n = b * kRows + r;
          wchar_t key[16];
          std::swprintf(key, 16, L"%04d", n);
          items.push_back(MakeItem(partition, key, n, t + 0.5, n % 2 == 0, partition));
        }
        if (!ts::addRows(L"ns", L"t", Pointers(items), 1)) ++failures;
        auto rows = ts::scanRows(L"ns", L"t", Scan(partition, 1, 1000).get(), NewItem);
        // After batch 2 a partition must hold 60 rows. The page size of 1000 exceeds the final
        // 200, so one page shows them all.
        if (rows.size() != static_cast<size_t>((b + 1) * kRows)) ++failures;
        auto last = Fetch(L"ns", L"t", partition, items.back().getRowKey());
        if (!last || last->count != items.back().count || last->label != partition) ++failures;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  for (int t = 0; t < kThreads; ++t) {
    const auto rows =
        ts::scanRows(L"ns", L"t", Scan(L"thread" + std::to_wstring(t), 1, 1000).get(), NewItem);
    ASSERT_EQ(rows.size(), static_cast<size_t>(kBatches * kRows)) << t;
    // Rows are expected in key order, so the position equals the count stored: row 65 has the key
    // "0065" and the count 65.
    for (size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(static_cast<Item*>(rows[i].get())->count, static_cast<int64_t>(i));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Databases, EndToEndTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "File" : "Memory";
                         });

// Only a file database outlives its service.
class EndToEndRestartTest : public EndToEndTest {};

TEST_P(EndToEndRestartTest, DataIsStillThereAfterARestart) {
  makeTable(L"ns", L"t");
  std::vector<Item> items = {MakeItem(L"p", L"r1", 1, 1.5, true, L"kept"),
                             MakeItem(L"p", L"r2", 2, 2.5, false, L"kept too")};
  ASSERT_TRUE(ts::addRows(L"ns", L"t", Pointers(items), 1));
  // Kept to show that the restart neither renews nor loses the ETag.
  const std::wstring etag = Fetch(L"ns", L"t", L"p", L"r1")->getETag();

  restartService();
  EXPECT_TRUE(ts::existNamespace(L"ns"));
  EXPECT_EQ(ts::listTables(L"ns"), std::vector<std::wstring>{L"t"});
  auto r1 = Fetch(L"ns", L"t", L"p", L"r1");
  ASSERT_TRUE(r1);
  EXPECT_EQ(r1->label, L"kept");
  EXPECT_EQ(r1->ratio, 1.5);
  EXPECT_EQ(r1->getETag(), etag);
  // The ETag read before the restart still guards the row.
  r1->label = L"changed";
  EXPECT_TRUE(ts::updateRows(L"ns", L"t", {r1.get()}));
  // The first update gave the stored row a new ETag while r1 kept the old one, so the repeat is
  // refused.
  EXPECT_FALSE(ts::updateRows(L"ns", L"t", {r1.get()}));
  EXPECT_EQ(Keys(ts::scanRows(L"ns", L"t", Scan(L"p", 1, 10).get(), NewItem)),
            (std::vector<std::wstring>{L"r1", L"r2"}));
}

// Only the file case is instantiated, since restartService needs a path that both services share.
INSTANTIATE_TEST_SUITE_P(Databases, EndToEndRestartTest, ::testing::Values(true),
                         [](const ::testing::TestParamInfo<bool>&) { return "File"; });

}  // namespace
}  // namespace kora
