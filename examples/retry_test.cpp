// An application's retry logic, tested against the local table service in the test
// program: the service is started once, emptied before each test, and made to fail on
// purpose.
//
//   retry_test            (a GoogleTest program; link LumoTableStore::Local too)
//
// The application stores meter readings. saveReading() sends a reading with addRows. The
// library's retry policy does the waiting: with tablestore.retry.max_attempts above 1 it
// sends the write again, after a randomized, growing wait (at least the answer's
// Retry-After), while the service answers 503 or 429 or the request could not be sent
// whole: the service cannot have stored it then. What the policy leaves to the application
// is a write whose outcome is unknown (ServiceAnswer::outcome): its answer was lost after it
// was sent, or a gateway answered 500, 502, 503 or 504 without the service's envelope.
// saveReading reads the row back then: a reading that arrived counts as saved and is not
// written twice; one that did not is written once more.
// The tests configure the policy: 3 attempts, a first wait of at most 10 ms.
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
  int attempts = 0;      // the requests addRows sent, the policy's included
  std::wstring failure;  // why not, when not saved
};

// What a read of the stored reading found: `answered` is false when the read itself failed.
struct Lookup {
  bool answered = false;
  std::shared_ptr<Reading> reading;  // null: none stored
  std::wstring failure;
};

Lookup storedReading(const std::wstring& meter, const std::wstring& time) {
  kora::ErrorCode error;
  ts::ServiceAnswer answer;
  Lookup lookup;
  lookup.reading = std::static_pointer_cast<Reading>(ts::getRow(
      L"meters", L"readings", meter, time, [] { return std::make_shared<Reading>(); }, error,
      answer));
  lookup.answered =
      lookup.reading || (answer.httpStatus == 200 && ts::isCode(answer.code, ts::ServiceCode::kOk));
  if (!lookup.answered) {
    lookup.failure = answer.httpStatus == 0 ? error.GetErrorMessage() : answer.message;
  }
  return lookup;
}

// Whether a failed write may have been carried out all the same; the policy does not send
// such a write again.
bool outcomeUnknown(const ts::ServiceAnswer& answer) {
  return answer.outcome == ts::CallOutcome::Unknown;
}

SaveResult saveReading(const std::wstring& meter, const std::wstring& time, int64_t watts) {
  constexpr int kWrites = 2;  // the first, and one more after an outcome found not stored
  Reading reading;
  reading.setPartitionKey(meter);
  reading.setRowKey(time);
  reading.watts = watts;
  SaveResult result;
  for (int write = 1; write <= kWrites; ++write) {
    kora::ErrorCode error;
    ts::ServiceAnswer answer;
    const bool added = ts::addRows(L"meters", L"readings", {&reading}, 1, error, answer);
    result.attempts += answer.attempts;
    if (added) {
      result.saved = true;
      return result;
    }
    if (answer.outcome == ts::CallOutcome::NotSent) {
      // Not sent whole, after every attempt the policy allowed: nothing was stored.
      result.failure = L"not sent: " + error.GetErrorMessage();
      return result;
    }
    if (!outcomeUnknown(answer) && !ts::isCode(answer.code, ts::ServiceCode::kAlreadyExists)) {
      // Refused; for 503 and 429, after every attempt the policy allowed.
      const bool unavailable = answer.httpStatus == 503 || answer.httpStatus == 429;
      result.failure = (unavailable ? L"unavailable: " : L"refused: ") + answer.message;
      return result;
    }
    // The outcome is unknown, or a row exists (perhaps the one an earlier write whose answer
    // was lost stored): the reading counts as saved when it is the one stored.
    const Lookup stored = storedReading(meter, time);
    if (!stored.answered) {
      result.failure = L"outcome unknown, and the reading cannot be read back: " + stored.failure;
      return result;
    }
    if (stored.reading) {
      result.saved = stored.reading->watts == watts;
      if (!result.saved) result.failure = L"another reading is stored for this time";
      return result;
    }
    result.failure = answer.httpStatus == 0 ? L"no answer: " + error.GetErrorMessage()
                                            : L"failed: " + answer.message;
  }
  return result;  // not stored after kWrites writes
}

// ---- its tests -----------------------------------------------------------------------

// One service for the whole program; it points the library at itself.
static ::testing::Environment* const kTableService =
    ::testing::AddGlobalTestEnvironment(new kora::local::testing::LocalServiceEnvironment);

class SaveReadingTest : public kora::local::testing::LocalServiceTest {
 protected:
  void SetUp() override {
    LocalServiceTest::SetUp();  // an empty service
    // The policy of these tests: 3 attempts a call, short waits. A staged 503 says no
    // Retry-After (unless its fault sets one), so the retries wait only these.
    kora::LumoConfigManager* config = kora::LumoConfigManager::Get();
    config->SetConfigValue(L"tablestore.retry.max_attempts", L"3");
    config->SetConfigValue(L"tablestore.retry.initial_backoff_ms", L"10");
    kora::ErrorCode error;
    ts::ServiceAnswer answer;
    ASSERT_TRUE(ts::createNamespace(L"meters", error, answer)) << answer.message;
    ASSERT_TRUE(ts::createTable(L"meters", L"readings", error, answer)) << answer.message;
  }
  void TearDown() override {
    kora::LumoConfigManager* config = kora::LumoConfigManager::Get();
    config->ClearConfigValue(L"tablestore.retry.max_attempts");
    config->ClearConfigValue(L"tablestore.retry.initial_backoff_ms");
  }

  // The watts stored for the time, -1 for none; a failed read fails the test.
  static int64_t storedWatts(const std::wstring& meter, const std::wstring& time) {
    const Lookup stored = storedReading(meter, time);
    EXPECT_TRUE(stored.answered) << stored.failure;
    return stored.reading ? stored.reading->watts : -1;
  }

  // The next `count` addRows answer `httpStatus` and store nothing: a 503 as the service
  // answers when it sheds load (its envelope, code 10500), any other status as a gateway in
  // front of it might after forwarding the request (its own JSON, {"code":502,...}), which
  // leaves the outcome unknown.
  static kora::local::Fault failing(int count, int httpStatus = 503) {
    kora::local::Fault fault;
    fault.match = "addRows";
    fault.count = count;
    fault.httpStatus = httpStatus;
    fault.code = httpStatus == 503 ? static_cast<int>(ts::ServiceCode::kInternalError) : httpStatus;
    fault.message = httpStatus == 503 ? "down for maintenance" : "bad gateway";
    return fault;
  }

  static kora::local::Fault lost(kora::local::Fault::Kind kind, const std::string& match) {
    kora::local::Fault fault;
    fault.kind = kind;
    fault.match = match;
    return fault;
  }
};

TEST_F(SaveReadingTest, SavesAtOnceWhenTheServiceAnswers) {
  const SaveResult result = saveReading(L"m1", L"2026-01-01T00:00", 420);
  EXPECT_TRUE(result.saved);
  EXPECT_EQ(result.attempts, 1);
  EXPECT_EQ(storedWatts(L"m1", L"2026-01-01T00:00"), 420);
}

TEST_F(SaveReadingTest, ThePolicyTriesAgainWhileTheServiceIsUnavailable) {
  ASSERT_TRUE(service().injectFault(failing(2)));
  const SaveResult result = saveReading(L"m1", L"2026-01-01T00:00", 420);
  EXPECT_TRUE(result.saved) << result.failure;
  EXPECT_EQ(result.attempts, 3);
  EXPECT_EQ(storedWatts(L"m1", L"2026-01-01T00:00"), 420);
}

TEST_F(SaveReadingTest, GivesUpAfterThreeAttemptsOfThePolicy) {
  ASSERT_TRUE(service().injectFault(failing(4)));
  const SaveResult result = saveReading(L"m1", L"2026-01-01T00:00", 420);
  EXPECT_FALSE(result.saved);
  EXPECT_EQ(result.attempts, 3);  // not written again by the application
  EXPECT_EQ(result.failure, L"unavailable: down for maintenance");
  EXPECT_EQ(service().pendingFaults(), 1);  // the fourth: nothing sent after the third
  EXPECT_EQ(storedWatts(L"m1", L"2026-01-01T00:00"), -1);
}

TEST_F(SaveReadingTest, ALostAnswerToAStoredReadingIsNotWrittenTwice) {
  ASSERT_TRUE(service().injectFault(lost(kora::local::Fault::Kind::kDropAfterApplied, "addRows")));
  const SaveResult result = saveReading(L"m1", L"2026-01-01T00:00", 420);
  EXPECT_TRUE(result.saved) << result.failure;
  EXPECT_EQ(result.attempts, 1);  // found stored when read back
  EXPECT_EQ(storedWatts(L"m1", L"2026-01-01T00:00"), 420);
}

TEST_F(SaveReadingTest, AnUnknownOutcomeFoundNotStoredIsWrittenOnceMore) {
  ASSERT_TRUE(service().injectFault(failing(1, 502)));
  const SaveResult result = saveReading(L"m1", L"2026-01-01T00:00", 420);
  EXPECT_TRUE(result.saved) << result.failure;
  EXPECT_EQ(result.attempts, 2);  // the policy sends no write again after a gateway's 502
  EXPECT_EQ(storedWatts(L"m1", L"2026-01-01T00:00"), 420);
}

TEST_F(SaveReadingTest, AnUnknownOutcomeIsWrittenAgainOnlyOnce) {
  ASSERT_TRUE(service().injectFault(failing(3, 502)));
  const SaveResult result = saveReading(L"m1", L"2026-01-01T00:00", 420);
  EXPECT_FALSE(result.saved);
  EXPECT_EQ(result.attempts, 2);
  EXPECT_EQ(result.failure, L"failed: bad gateway");
  EXPECT_EQ(storedWatts(L"m1", L"2026-01-01T00:00"), -1);
}

TEST_F(SaveReadingTest, AnUnknownOutcomeThatCannotBeReadBackIsNotSaved) {
  ASSERT_TRUE(service().injectFault(failing(1, 502)));
  kora::local::Fault reads = failing(3);
  reads.match = "getRow";
  ASSERT_TRUE(service().injectFault(reads));
  const SaveResult result = saveReading(L"m1", L"2026-01-01T00:00", 420);
  EXPECT_FALSE(result.saved);
  EXPECT_EQ(result.attempts, 1);  // not written again blindly
  EXPECT_EQ(result.failure,
            L"outcome unknown, and the reading cannot be read back: down for maintenance");
}

TEST_F(SaveReadingTest, AnotherReadingStoredForTheTimeIsNotOverwritten) {
  ASSERT_TRUE(saveReading(L"m1", L"2026-01-01T00:00", 420).saved);
  const SaveResult result = saveReading(L"m1", L"2026-01-01T00:00", 999);
  EXPECT_FALSE(result.saved);
  EXPECT_EQ(result.failure, L"another reading is stored for this time");
  EXPECT_EQ(storedWatts(L"m1", L"2026-01-01T00:00"), 420);
}

TEST_F(SaveReadingTest, ARequestLostBeforeItArrivedIsSentAgain) {
  ASSERT_TRUE(service().injectFault(lost(kora::local::Fault::Kind::kDropBeforeBody, "addRows")));
  const SaveResult result = saveReading(L"m1", L"2026-01-01T00:00", 420);
  EXPECT_TRUE(result.saved) << result.failure;
  // Sent again by the policy when the library noticed the loss while still sending, else by
  // saveReading once it found nothing stored.
  EXPECT_EQ(result.attempts, 2);
  EXPECT_EQ(storedWatts(L"m1", L"2026-01-01T00:00"), 420);
}
