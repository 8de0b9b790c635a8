// An application's retry logic, tested against the local table service in the test
// program: the service is started once, emptied before each test, and made to fail on
// purpose.
//
//   retry_test            (a GoogleTest program; link LumoTableStore::Local too)
//
// The application stores meter readings. saveReading() sends a reading with addRows and
// tries again, up to three times, when the service is unavailable (HTTP 503) or the
// answer was lost. A lost answer to a write leaves its outcome unknown, so before it
// writes again it reads the row back: a reading that arrived is not written twice, and
// counts as saved.
#include <gtest/gtest.h>
#include <kora/LumoTableStore.h>
#include <kora/local/Testing.h>

#include <memory>
#include <string>

namespace ts = kora::HttpClient::TableStore;

// ---- the application -----------------------------------------------------------------

class Reading final : public kora::TableRow {
 public:
  int64_t watts = 0;

  void serialize(kora::ITableRowSerializeContext* context) override {
    context->addColumn(kora::ITableColumn::create(L"watts", kora::TableValueType::Long,
                                                  kora::ITableColumn::ValueAsString(watts)));
  }
  void deserialize(kora::ITableRowSerializeContext* context) override {
    if (auto column = context->getColumn(L"watts")) {
      watts = kora::ITableColumn::ValueAsLong(column->getValue());
    }
  }
};

struct SaveResult {
  bool saved = false;
  int attempts = 0;
  std::wstring failure;  // why not, when not saved
};

// The reading stored for `meter` at `time`, or nullptr (also when it cannot be read).
std::shared_ptr<Reading> storedReading(const std::wstring& meter, const std::wstring& time) {
  return std::static_pointer_cast<Reading>(
      ts::getRow(L"meters", L"readings", meter, time, [] { return std::make_shared<Reading>(); }));
}

SaveResult saveReading(const std::wstring& meter, const std::wstring& time, int64_t watts) {
  constexpr int kAttempts = 3;
  constexpr int64_t kExists = 10409;
  Reading reading;
  reading.setPartitionKey(meter);
  reading.setRowKey(time);
  reading.watts = watts;
  SaveResult result;
  while (result.attempts < kAttempts) {
    ++result.attempts;
    kora::ErrorCode error;
    ts::ServiceAnswer answer;
    if (ts::addRows(L"meters", L"readings", {&reading}, 1, error, answer)) {
      result.saved = true;
      return result;
    }
    if (answer.httpStatus == 0 || answer.code == kExists) {
      // No answer, or the row exists: an attempt whose answer was lost may have stored
      // it. The reading counts as saved when it is the one stored.
      auto stored = storedReading(meter, time);
      if (stored && stored->watts == watts) {
        result.saved = true;
        return result;
      }
      if (answer.code == kExists) {
        result.failure = L"another reading is stored for this time";
        return result;
      }
      result.failure = L"no answer: " + error.GetErrorMessage();
    } else if (answer.httpStatus == 503) {
      result.failure = L"unavailable: " + answer.message;  // nothing was stored
    } else {
      result.failure = L"refused: " + answer.message;
      return result;
    }
  }
  return result;
}

// ---- its tests -----------------------------------------------------------------------

// One service for the whole program; it points the library at itself.
static ::testing::Environment* const kTableService =
    ::testing::AddGlobalTestEnvironment(new kora::local::testing::LocalServiceEnvironment);

class SaveReadingTest : public kora::local::testing::LocalServiceTest {
 protected:
  void SetUp() override {
    LocalServiceTest::SetUp();  // an empty service
    kora::ErrorCode error;
    ASSERT_TRUE(ts::createNamespace(L"meters", error));
    ASSERT_TRUE(ts::createTable(L"meters", L"readings", error));
  }

  static int64_t storedWatts(const std::wstring& meter, const std::wstring& time) {
    auto row = storedReading(meter, time);
    return row ? row->watts : -1;
  }

  static kora::local::Fault unavailable(int count) {
    kora::local::Fault fault;
    fault.match = "addRows";
    fault.count = count;
    fault.httpStatus = 503;
    fault.code = 10500;
    fault.message = "down for maintenance";
    return fault;
  }
};

TEST_F(SaveReadingTest, SavesAtOnceWhenTheServiceAnswers) {
  const SaveResult result = saveReading(L"m1", L"2026-01-01T00:00", 420);
  EXPECT_TRUE(result.saved);
  EXPECT_EQ(result.attempts, 1);
  EXPECT_EQ(storedWatts(L"m1", L"2026-01-01T00:00"), 420);
}

TEST_F(SaveReadingTest, TriesAgainWhileTheServiceIsUnavailable) {
  ASSERT_TRUE(service().injectFault(unavailable(2)));
  const SaveResult result = saveReading(L"m1", L"2026-01-01T00:00", 420);
  EXPECT_TRUE(result.saved);
  EXPECT_EQ(result.attempts, 3);
  EXPECT_EQ(storedWatts(L"m1", L"2026-01-01T00:00"), 420);
}

TEST_F(SaveReadingTest, GivesUpAfterThreeAttempts) {
  ASSERT_TRUE(service().injectFault(unavailable(3)));
  const SaveResult result = saveReading(L"m1", L"2026-01-01T00:00", 420);
  EXPECT_FALSE(result.saved);
  EXPECT_EQ(result.attempts, 3);
  EXPECT_EQ(result.failure, L"unavailable: down for maintenance");
  EXPECT_EQ(storedWatts(L"m1", L"2026-01-01T00:00"), -1);
}

TEST_F(SaveReadingTest, ALostAnswerToAStoredReadingIsNotWrittenTwice) {
  kora::local::Fault lost;
  lost.kind = kora::local::Fault::Kind::kDropAfterApplied;
  lost.match = "addRows";
  ASSERT_TRUE(service().injectFault(lost));
  const SaveResult result = saveReading(L"m1", L"2026-01-01T00:00", 420);
  EXPECT_TRUE(result.saved) << result.failure;
  EXPECT_EQ(result.attempts, 1);  // found stored when read back
  EXPECT_EQ(storedWatts(L"m1", L"2026-01-01T00:00"), 420);
}

TEST_F(SaveReadingTest, AnotherReadingStoredForTheTimeIsNotOverwritten) {
  ASSERT_TRUE(saveReading(L"m1", L"2026-01-01T00:00", 420).saved);
  const SaveResult result = saveReading(L"m1", L"2026-01-01T00:00", 999);
  EXPECT_FALSE(result.saved);
  EXPECT_EQ(result.failure, L"another reading is stored for this time");
  EXPECT_EQ(storedWatts(L"m1", L"2026-01-01T00:00"), 420);
}

TEST_F(SaveReadingTest, ARequestLostBeforeItArrivedIsSentAgain) {
  kora::local::Fault lost;
  lost.kind = kora::local::Fault::Kind::kDropBeforeBody;
  lost.match = "addRows";
  ASSERT_TRUE(service().injectFault(lost));
  const SaveResult result = saveReading(L"m1", L"2026-01-01T00:00", 420);
  EXPECT_TRUE(result.saved) << result.failure;
  // The library sends it again itself when it notices the loss while still sending.
  EXPECT_LE(result.attempts, 2);
  EXPECT_EQ(storedWatts(L"m1", L"2026-01-01T00:00"), 420);
}
