// Faults staged on the local table service, seen through the real library: each kind
// gives the failure an application meets when a real service fails that way, and a
// fault takes exactly the requests it matches, as many as it counts.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kora/LumoTableStore.h"
#include "kora/Platform.h"
#include "kora/local/LocalTableService.h"
#include "support/ScopedConfigValue.h"

namespace kora {
namespace {

namespace ts = HttpClient::TableStore;
using local::Fault;

constexpr int64_t kOperationFailed = 0xE8000002LL;

class Counter final : public TableRow {
 public:
  int64_t count = 0;
  void serialize(ITableRowSerializeContext* context) override {
    context->addColumn(
        ITableColumn::create(L"count", TableValueType::Long, ITableColumn::ValueAsString(count)));
  }
  void deserialize(ITableRowSerializeContext* context) override {
    if (auto column = context->getColumn(L"count"))
      count = ITableColumn::ValueAsLong(column->getValue());
  }
};

// A service of its own for each test, with the namespace "app" and its table "t".
class FaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(service_.start(&error)) << error;
    url_ = std::make_unique<test::ScopedConfigValue>(
        L"tablestore", L"http://127.0.0.1:" + std::to_wstring(service_.port()));
    ErrorCode failure;
    ASSERT_TRUE(ts::createNamespace(L"app", failure));
    ASSERT_TRUE(ts::createTable(L"app", L"t", failure));
  }

  void stage(const Fault& fault) {
    std::string error;
    ASSERT_TRUE(service_.injectFault(fault, &error)) << error;
  }

  // addRows of the row `key` with `count`, through the answer overload.
  bool add(int64_t count, ErrorCode& error, ts::ServiceAnswer& answer,
           const std::wstring& key = L"k") {
    Counter row;
    row.setPartitionKey(L"p");
    row.setRowKey(key);
    row.count = count;
    return ts::addRows(L"app", L"t", {&row}, 1, error, answer);
  }

  // The stored count of the row `key`, or -1 when the row is not stored.
  static int64_t stored(const std::wstring& key = L"k") {
    auto row = std::static_pointer_cast<Counter>(
        ts::getRow(L"app", L"t", L"p", key, [] { return std::make_shared<Counter>(); }));
    return row ? row->count : -1;
  }

  local::LocalTableService service_{local::ServiceOptions{}};
  test::ScopedConfigValue owner_{L"tablestore.owner", L"fault-test"};
  std::unique_ptr<test::ScopedConfigValue> url_;
};

Fault Answer(int status, int code, std::string message) {
  Fault fault;
  fault.match = "addRows";
  fault.httpStatus = status;
  fault.code = code;
  fault.message = std::move(message);
  return fault;
}

Fault OfKind(Fault::Kind kind, int count = 1) {
  Fault fault;
  fault.kind = kind;
  fault.match = "addRows";
  fault.count = count;
  return fault;
}

// What each kind of fault on addRows looks like to the application, and whether the row
// was stored all the same.
TEST_F(FaultTest, EachKindFailsAWriteAsARealServiceWould) {
  struct Case {
    const char* name;
    Fault fault;
    bool succeeds;
    int httpStatus;               // of the ServiceAnswer
    std::optional<int64_t> code;  // of the ServiceAnswer
    std::wstring message;         // of the ServiceAnswer
    bool transportFailure;        // the ErrorCode holds the library's failure
    bool stored;
  };
  const std::vector<Case> cases = {
      {"unavailable", Answer(503, 10500, "down for maintenance"), false, 503, 10500,
       L"down for maintenance", false, false},
      {"internal error", Answer(500, 10500, "disk full"), false, 500, 10500, L"disk full", false,
       false},
      {"a refusing code on 200", Answer(200, 10409, "exists already"), false, 200, 10409,
       L"exists already", false, false},
      {"a bad request", Answer(400, 10400, "no rows"), false, 400, 10400, L"no rows", false, false},
      {"late",
       [] {
         Fault f = OfKind(Fault::Kind::kDelay);
         f.delay = std::chrono::milliseconds(50);
         return f;
       }(),
       true, 200, 10000, L"ok", false, true},
      // More drops than the library sends a write that failed while being sent.
      {"dropped before the body", OfKind(Fault::Kind::kDropBeforeBody, 5), false, 0, std::nullopt,
       L"", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::wstring key(c.name, c.name + std::char_traits<char>::length(c.name));
    stage(c.fault);
    ErrorCode failure;
    ts::ServiceAnswer answer;
    EXPECT_EQ(add(7, failure, answer, key), c.succeeds);
    EXPECT_EQ(answer.httpStatus, c.httpStatus);
    EXPECT_EQ(answer.code, c.code);
    EXPECT_EQ(answer.message, c.message);
    EXPECT_EQ(failure.GetValue(), c.transportFailure ? kOperationFailed : 0)
        << failure.GetErrorMessage();
    service_.clearFaults();
    EXPECT_EQ(stored(key), c.stored ? 7 : -1);
  }
}

// A fault longer than the library's time-out is the time-out an application sees.
TEST_F(FaultTest, ADelayBeyondTheTimeOutIsATimeOut) {
  test::ScopedConfigValue timeout(L"tablestore.timeout_ms", L"200");
  Fault fault = OfKind(Fault::Kind::kDelay);
  fault.delay = std::chrono::seconds(5);
  stage(fault);
  ErrorCode failure;
  ts::ServiceAnswer answer;
  EXPECT_FALSE(add(7, failure, answer));
  EXPECT_EQ(answer.httpStatus, 0);
  EXPECT_EQ(failure.GetValue(), kOperationFailed);
  EXPECT_NE(failure.GetErrorMessage().find(L"timed out"), std::wstring::npos)
      << failure.GetErrorMessage();
}

// Which requests a staged fault takes: a table of matches, each staged alone and then
// met by addRows and getRow in turn.
TEST_F(FaultTest, AFaultTakesOnlyTheRequestsItMatches) {
  struct Case {
    std::string match;
    bool failsAdd;
    bool failsGet;
  };
  const std::vector<Case> cases = {
      {"", true, false},  // the next request, whatever it is
      {"addRows", true, false},
      {"getRow", false, true},
      {"scanRows", false, false},
      {"POST /thirdtable/table/{ns}/{table}/row/batch", true, false},
      {"POST /thirdtable/table/app/t/rowkeys", false, true},
      {"POST /thirdtable/table/%61pp/t/rowkeys", false, true},  // decoded as the request is
      {"POST /thirdtable/table/other/t/rowkeys", false, false},
      {"GET /thirdtable/table/{ns}/{table}/rowkeys", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("match \"" + c.match + "\"");
    service_.clearFaults();
    Fault fault = Answer(503, 10500, "staged");
    fault.match = c.match;
    stage(fault);
    ErrorCode failure;
    ts::ServiceAnswer answer;
    const bool added = add(1, failure, answer);
    EXPECT_EQ(!added && answer.httpStatus == 503, c.failsAdd);
    ts::getRow(
        L"app", L"t", L"p", L"k", [] { return std::make_shared<Counter>(); }, failure, answer);
    EXPECT_EQ(answer.httpStatus == 503, c.failsGet);
    ErrorCode cleanUp;
    ts::deleteRows(L"app", L"t", L"p", {L"k"}, cleanUp);
  }
}

TEST_F(FaultTest, AFaultFailsAsManyRequestsAsItCountsThenTheServiceServes) {
  Fault fault = Answer(503, 10500, "staged");
  fault.count = 2;
  stage(fault);
  stage(Answer(500, 10500, "second"));  // taken after the first is spent
  EXPECT_EQ(service_.pendingFaults(), 3);
  std::vector<int> statuses;
  for (int i = 0; i < 4; ++i) {
    ErrorCode failure;
    ts::ServiceAnswer answer;
    add(i, failure, answer);
    statuses.push_back(answer.httpStatus);
  }
  EXPECT_EQ(statuses, (std::vector<int>{503, 503, 500, 200}));
  EXPECT_EQ(service_.pendingFaults(), 0);
  EXPECT_EQ(stored(), 3);
}

TEST_F(FaultTest, ClearingFaultsDropsThoseNotSpent) {
  Fault fault = Answer(503, 10500, "staged");
  fault.count = 10;
  stage(fault);
  service_.clearFaults();
  EXPECT_EQ(service_.pendingFaults(), 0);
  ErrorCode failure;
  ts::ServiceAnswer answer;
  EXPECT_TRUE(add(1, failure, answer));
}

TEST_F(FaultTest, AFaultThatMatchesNothingIsRefused) {
  for (const auto& [match, count] : std::vector<std::pair<std::string, int>>{
           {"addRow", 1}, {"GET", 1}, {"GET nothing", 1}, {"addRows", 0}}) {
    SCOPED_TRACE(match + " x" + std::to_string(count));
    Fault fault;
    fault.match = match;
    fault.count = count;
    std::string error;
    EXPECT_FALSE(service_.injectFault(fault, &error));
    EXPECT_FALSE(error.empty());
  }
  EXPECT_EQ(service_.pendingFaults(), 0);
  local::LocalTableService stopped{local::ServiceOptions{}};
  std::string error;
  EXPECT_FALSE(stopped.injectFault(Fault{}, &error));
  EXPECT_EQ(error, "the service does not run");
}

// A staged answer carries Retry-After only when its fault says one, so that a client
// without it waits as its own retry policy says; one said is reported to the caller.
TEST_F(FaultTest, AStagedAnswerSaysRetryAfterOnlyWhenItsFaultDoes) {
  test::ScopedConfigValue once{L"tablestore.retry.max_attempts", L"1"};
  stage(Answer(503, 10500, "no wait said"));
  Fault later = Answer(503, 10500, "come back in an hour");
  later.retryAfter = std::chrono::seconds(3600);
  stage(later);
  ErrorCode failure;
  ts::ServiceAnswer first;
  EXPECT_FALSE(add(1, failure, first));
  EXPECT_EQ(first.httpStatus, 503);
  EXPECT_FALSE(first.retryAfter.has_value());
  ts::ServiceAnswer second;
  EXPECT_FALSE(add(1, failure, second));
  EXPECT_EQ(second.httpStatus, 503);
  ASSERT_TRUE(second.retryAfter.has_value());
  EXPECT_EQ(second.retryAfter->count(), 3600 * 1000);

  Fault negative = Answer(503, 10500, "never");
  negative.retryAfter = std::chrono::seconds(-1);
  std::string error;
  EXPECT_FALSE(service_.injectFault(negative, &error));
  EXPECT_EQ(error, "the fault's Retry-After is -1 s; it must be 0 or more");
}

// The text form of a fault (tablestore-local's --fault): each setting, the message last
// with its commas, and the refusals naming what they cannot read.
TEST_F(FaultTest, AFaultReadsFromItsTextForm) {
  Fault fault;
  std::string error;
  ASSERT_TRUE(local::ParseFault(
      "answer,match=POST /thirdtable/table/{ns}/{table}/row/batch,count=3,status=429,"
      "code=10500,delay-ms=20,retry-after=2,message=busy, try later",
      &fault, &error))
      << error;
  EXPECT_EQ(fault.kind, Fault::Kind::kAnswer);
  EXPECT_EQ(fault.match, "POST /thirdtable/table/{ns}/{table}/row/batch");
  EXPECT_EQ(fault.count, 3);
  EXPECT_EQ(fault.httpStatus, 429);
  EXPECT_EQ(fault.code, 10500);
  EXPECT_EQ(fault.delay.count(), 20);
  ASSERT_TRUE(fault.retryAfter.has_value());
  EXPECT_EQ(fault.retryAfter->count(), 2);
  EXPECT_EQ(fault.message, "busy, try later");
  const std::pair<const char*, Fault::Kind> kinds[] = {
      {"delay", Fault::Kind::kDelay},
      {"drop-before-body", Fault::Kind::kDropBeforeBody},
      {"drop-after-applied,match=deleteRows", Fault::Kind::kDropAfterApplied}};
  for (const auto& [text, kind] : kinds) {
    ASSERT_TRUE(local::ParseFault(text, &fault, &error)) << text << ": " << error;
    EXPECT_EQ(fault.kind, kind) << text;
    EXPECT_FALSE(fault.retryAfter.has_value()) << text;
  }
  const std::pair<const char*, const char*> refused[] = {
      {"", "does not start with its kind"},
      {"answers,count=1", "does not start with its kind"},
      {"answer,count", "the fault's setting \"count\" is no NAME=VALUE"},
      {"answer,count=-1", "count=-1 is not a whole number of 0 or more"},
      {"answer,status=99999999999", "status=99999999999 is too large"},
      {"answer,retry-after=1.5", "retry-after=1.5 is not a whole number"},
      {"answer,colour=red", "the fault's setting \"colour\" is none of"},
  };
  for (const auto& [text, message] : refused) {
    EXPECT_FALSE(local::ParseFault(text, &fault, &error)) << text;
    EXPECT_NE(error.find(message), std::string::npos) << text << ": " << error;
  }
}

// An answer's status line has three digits: a fault cannot stage one outside HTTP's.
TEST_F(FaultTest, AnAnswerWithNoHttpStatusIsRefused) {
  for (const int status : {-1, 0, 99, 600, 1000}) {
    SCOPED_TRACE(status);
    std::string error;
    EXPECT_FALSE(service_.injectFault(Answer(status, 10500, "no status"), &error));
    EXPECT_NE(error.find(std::to_string(status)), std::string::npos) << error;
  }
  EXPECT_EQ(service_.pendingFaults(), 0);
  for (const int status : {100, 599}) {
    SCOPED_TRACE(status);
    EXPECT_TRUE(service_.injectFault(Answer(status, 10500, "a status")));
  }
  EXPECT_EQ(service_.pendingFaults(), 2);
}

}  // namespace
}  // namespace kora
