// The retry policy on the wire: which answers and failures make a call send its request
// again, how often, how Retry-After and the deadline bound the waits, and what the caller
// and the log are told.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kora/ConfigManager.h"
#include "kora/LumoTableStore.h"
#include "support/WireTest.h"

namespace kora {
namespace test {
namespace {

namespace ts = kora::HttpClient::TableStore;
using std::chrono::milliseconds;
using ts::ServiceAnswer;

// A row that carries nothing but its two keys: both hooks are empty, so no column is written or
// read. That is enough here, because the tests judge requests, statuses and log lines, not column
// values.
class KeysRow final : public TableRow {
 public:
  void serialize(ITableRowSerializeContext* /*context*/) override {}
  void deserialize(ITableRowSerializeContext* /*context*/) override {}
};

std::shared_ptr<ITableRow> makeKeysRow() { return std::make_shared<KeysRow>(); }

// A read and a write, each answered {"code":10000,...} by the server's default answer.
using Call = std::function<bool(ErrorCode&, ServiceAnswer&)>;

// Success means that a row came back, so a call that ends on a failing status and one that ends in
// a refusal both give false; `answer` tells them apart.
bool readCall(ErrorCode& error, ServiceAnswer& answer) {
  return ts::getRow(L"ns", L"t", L"p", L"r", makeKeysRow, error, answer) != nullptr;
}

// The row lives in this stack frame and is passed by address, which holds because addRows has
// returned before the row goes. The argument 1 is the schema version.
bool writeCall(ErrorCode& error, ServiceAnswer& answer) {
  KeysRow row;
  row.setPartitionKey(L"p");
  row.setRowKey(L"r");
  return ts::addRows(L"ns", L"t", {&row}, 1, error, answer);
}

// One body serves both kinds of call: getRow finds its row r in it, and addRows is content with
// the success code.
const char* const kRowAnswer = R"({"code":10000,"data":{"rows":[{"rowKey":"r"}]}})";

// An answer of the service: its envelope with a refusal code.
ScriptedAnswer status(int code) { return ScriptedAnswer::json(R"({"code":10500})", code); }

// An answer of a gateway or proxy in front of the service: an HTML page, no envelope.
ScriptedAnswer bare(int code) {
  ScriptedAnswer answer =
      ScriptedAnswer::json("<html><body>" + std::to_string(code) + "</body></html>", code);
  answer.contentType = "text/html";
  return answer;
}

ScriptedAnswer withRetryAfter(int code, std::string retryAfter) {
  ScriptedAnswer answer = status(code);
  answer.headers = {{"Retry-After", std::move(retryAfter)}};
  return answer;
}

// Tests script the failures they want and let the default answer end the call well. The first wait
// is configured as 1 ms and the ceiling as 5 ms, so retries cost next to no time; the number of
// attempts stays unset until allow() is called.
class RetryTest : public WireTest {
 protected:
  RetryTest() { server_.setDefaultAnswer(ScriptedAnswer::json(kRowAnswer)); }

  // Sets the policy: `attempts` in all, waits of at most a few milliseconds.
  void allow(int attempts) {
    maxAttempts_.emplace(L"tablestore.retry.max_attempts", std::to_wstring(attempts));
  }

  std::vector<std::wstring> retryLines() const {
    std::vector<std::wstring> lines;
    for (const LogEntry& entry : log_.entries()) {
      if (entry.message.find(L" - attempt ") != std::wstring::npos) lines.push_back(entry.message);
    }
    return lines;
  }

  ScopedConfigValue initial_{L"tablestore.retry.initial_backoff_ms", L"1"};
  // Optional so that a test can lift the ceiling by replacing it, as the deadline test does.
  std::optional<ScopedConfigValue> ceiling_{std::in_place, L"tablestore.retry.max_backoff_ms",
                                            L"5"};
  // Empty means that no number of attempts is configured, which is the state
  // OneRequestUnlessConfigured checks.
  std::optional<ScopedConfigValue> maxAttempts_;
};

struct RetryCase {
  const char* name;
  Call call;
  std::vector<ScriptedAnswer> first;  // the answers before the default one
  size_t requests;                    // the requests the server receives
  bool succeeds;
  int finalStatus;
  ts::CallOutcome outcome;
};

TEST_F(RetryTest, WhatIsSentAgainAsATable) {
  using O = ts::CallOutcome;
  const ScriptedAnswer closed = ScriptedAnswer::withFault(Fault::CloseWithoutAnswer);
  const ScriptedAnswer reset = ScriptedAnswer::withFault(Fault::ResetMidAnswer);
  const ScriptedAnswer cutShort = ScriptedAnswer::withFault(Fault::CutShort);
  const std::vector<RetryCase> cases = {
      // Reads: any "not now" status and any lost answer.
      {"read 503, 503", readCall, {status(503), status(503)}, 3, true, 200, O::Done},
      {"read bare 503", readCall, {bare(503)}, 2, true, 200, O::Done},
      {"read 408", readCall, {status(408)}, 2, true, 200, O::Done},
      {"read 429", readCall, {status(429)}, 2, true, 200, O::Done},
      {"read 500", readCall, {status(500)}, 2, true, 200, O::Done},
      {"read 502", readCall, {status(502)}, 2, true, 200, O::Done},
      {"read 504", readCall, {status(504)}, 2, true, 200, O::Done},
      {"read closed without answer", readCall, {closed}, 2, true, 200, O::Done},
      {"read reset mid-answer", readCall, {reset}, 2, true, 200, O::Done},
      {"read answer cut short", readCall, {cutShort}, 2, true, 200, O::Done},
      {"read 503 three times",
       readCall,
       {status(503), status(503), status(503)},
       3,
       false,
       503,
       O::Refused},
      {"read bare 502 three times",
       readCall,
       {bare(502), bare(502), bare(502)},
       3,
       false,
       502,
       O::Unknown},
      {"read closed three times", readCall, {closed, closed, closed}, 3, false, 0, O::Unknown},
      // Reads: nothing else.
      {"read 400", readCall, {status(400)}, 1, false, 400, O::Refused},
      {"read bare 404", readCall, {bare(404)}, 1, false, 404, O::Refused},
      {"read refused in the envelope",
       readCall,
       {ScriptedAnswer::json(R"({"code":10404})")},
       1,
       false,
       200,
       O::Refused},
      {"read answer not JSON",
       readCall,
       {ScriptedAnswer::json("<html>")},
       1,
       false,
       200,
       O::Unknown},
      {"read envelope without a code",
       readCall,
       {ScriptedAnswer::json(R"({"data":{"rows":[]}})")},
       1,
       false,
       200,
       O::Unknown},
      // Writes: only what is known not to have been carried out.
      {"write 503", writeCall, {status(503)}, 2, true, 200, O::Done},
      {"write 429", writeCall, {status(429)}, 2, true, 200, O::Done},
      {"write bare 429", writeCall, {bare(429)}, 2, true, 200, O::Done},
      {"write 503 three times",
       writeCall,
       {status(503), status(503), status(503)},
       3,
       false,
       503,
       O::Refused},
      {"write bare 503", writeCall, {bare(503)}, 1, false, 503, O::Unknown},
      {"write 503 with a gateway's JSON",
       writeCall,
       {ScriptedAnswer::json(R"({"code":503,"message":"Service Unavailable"})", 503)},
       1,
       false,
       503,
       O::Unknown},
      {"write bare 500", writeCall, {bare(500)}, 1, false, 500, O::Unknown},
      {"write bare 502", writeCall, {bare(502)}, 1, false, 502, O::Unknown},
      {"write bare 504", writeCall, {bare(504)}, 1, false, 504, O::Unknown},
      {"write 500", writeCall, {status(500)}, 1, false, 500, O::Refused},
      {"write 502", writeCall, {status(502)}, 1, false, 502, O::Refused},
      {"write 504", writeCall, {status(504)}, 1, false, 504, O::Refused},
      {"write 408", writeCall, {status(408)}, 1, false, 408, O::Refused},
      {"write refused in the envelope",
       writeCall,
       {ScriptedAnswer::json(R"({"code":10409})")},
       1,
       false,
       200,
       O::Refused},
      {"write closed without answer", writeCall, {closed}, 1, false, 0, O::Unknown},
      {"write answer cut short", writeCall, {cutShort}, 1, false, 200, O::Unknown},
  };
  allow(3);
  for (const RetryCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A server of its own, so that every case starts on a fresh connection.
    ScriptedServer server;
    server.setDefaultAnswer(ScriptedAnswer::json(kRowAnswer));
    for (const ScriptedAnswer& answer : c.first) server.enqueue(answer);
    LumoConfigManager::Get()->SetConfigValue(L"tablestore", server.wideBaseUrl());
    ErrorCode error;
    ServiceAnswer answer;
    EXPECT_EQ(c.call(error, answer), c.succeeds);
    EXPECT_EQ(server.requests().size(), c.requests);
    EXPECT_EQ(answer.attempts, static_cast<int>(c.requests));
    EXPECT_EQ(answer.httpStatus, c.finalStatus);
    EXPECT_STREQ(ts::toString(answer.outcome), ts::toString(c.outcome));
  }
}

TEST_F(RetryTest, EveryRequestOfAWriteCarriesTheSameBody) {
  allow(3);
  server_.enqueue(status(503));
  server_.enqueue(status(429));
  ErrorCode error;
  ServiceAnswer answer;
  ASSERT_TRUE(writeCall(error, answer));
  const std::vector<RecordedRequest> requests = server_.requests();
  ASSERT_EQ(requests.size(), 3u);
  // Three empty bodies would also be equal, so the first is checked to hold something.
  EXPECT_FALSE(requests[0].body.empty());
  EXPECT_EQ(requests[1].body, requests[0].body);
  EXPECT_EQ(requests[2].body, requests[0].body);
  EXPECT_EQ(answer.attempts, 3);
}

TEST_F(RetryTest, OneRequestUnlessConfigured) {
  for (const Call& call : {Call(readCall), Call(writeCall)}) {
    server_.enqueue(status(503));
    // The server keeps its requests across both calls, so each call is measured by the increase.
    const size_t before = server_.requests().size();
    ErrorCode error;
    ServiceAnswer answer;
    EXPECT_FALSE(call(error, answer));
    EXPECT_EQ(server_.requests().size() - before, 1u);
    EXPECT_EQ(answer.attempts, 1);
    EXPECT_EQ(answer.httpStatus, 503);
  }
  EXPECT_TRUE(retryLines().empty());
}

// Both attempts are answered 503. The first is followed by a retry notice; the second ends the
// call and logs the plain line that a call without retries would log.
TEST_F(RetryTest, ARetriedAttemptLeavesOneLineAndTheLastIsLoggedAsAlways) {
  allow(2);
  server_.enqueue(status(503));
  server_.enqueue(status(503));
  ErrorCode error;
  ServiceAnswer answer;
  EXPECT_FALSE(readCall(error, answer));
  const std::vector<std::wstring> lines = retryLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(
      lines[0].rfind(L"TableStore::getRow - attempt 1 of 2 answered code:503; retrying in ", 0), 0u)
      << lines[0];
  const std::vector<LogEntry> entries = log_.entries();
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(entries.back().message, L"TableStore::getRow - code:503");
  // A failing HTTP status is logged but not recorded as an exception, so the ErrorCode keeps the
  // value 0.
  EXPECT_EQ(error.GetValue(), 0);
}

TEST_F(RetryTest, AWriteWhoseOutcomeIsUnknownIsNotSentAgainAndSaysSo) {
  allow(3);
  server_.enqueue(ScriptedAnswer::withFault(Fault::CloseWithoutAnswer));
  ErrorCode error;
  ServiceAnswer answer;
  EXPECT_FALSE(writeCall(error, answer));
  EXPECT_NE(standardExceptionMessage(error).find(L"outcome is unknown"), std::wstring::npos);

  // A time-out after the whole request was written.
  {
    ScopedConfigValue timeout(L"tablestore.timeout_ms", L"300");
    server_.setHoldTime(milliseconds(2000));
    server_.enqueue(ScriptedAnswer::withFault(Fault::NeverAnswer));
    const size_t before = server_.requests().size();
    ErrorCode timedOut;
    EXPECT_FALSE(writeCall(timedOut, answer));
    EXPECT_EQ(server_.requests().size() - before, 1u);
    const std::wstring message = standardExceptionMessage(timedOut);
    EXPECT_NE(message.find(L"timed out"), std::wstring::npos) << message;
    EXPECT_NE(message.find(L"the request was sent whole and its outcome is unknown"),
              std::wstring::npos)
        << message;
    EXPECT_EQ(answer.outcome, ts::CallOutcome::Unknown);
  }

  for (const int code : {500, 502, 503, 504}) {
    server_.enqueue(bare(code));
    const size_t before = server_.requests().size();
    EXPECT_FALSE(writeCall(error, answer));
    EXPECT_EQ(server_.requests().size() - before, 1u);
    EXPECT_EQ(answer.outcome, ts::CallOutcome::Unknown);
    bool said = false;
    for (const LogEntry& entry : log_.entries()) {
      said = said || entry.message == L"TableStore::addRows - not retried: a write answered code:" +
                                          std::to_wstring(code) + L" may have been carried out";
    }
    EXPECT_TRUE(said) << code;
  }
}

// A gateway forwards a deleteRows, the service applies it (the server has it whole), and the
// gateway answers a bare 503 asking for a second: sent again, the delete could remove a row
// that another client added and read back meanwhile. It is not sent again, and says why.
TEST_F(RetryTest, AGatewaysBare503AfterTheWriteWasAppliedIsNotSentAgain) {
  allow(3);
  ceiling_.reset();
  ceiling_.emplace(L"tablestore.retry.max_backoff_ms", L"5000");  // a second is within it
  ScriptedAnswer gateway = bare(503);
  gateway.headers = {{"Retry-After", "1"}};
  server_.enqueue(gateway);
  ErrorCode error;
  ServiceAnswer answer;
  EXPECT_FALSE(ts::deleteRows(L"ns", L"t", L"p", {L"r"}, error, answer));
  ASSERT_EQ(server_.requests().size(), 1u);
  EXPECT_NE(server_.requests()[0].body.find("\"rowKeys\""), std::string::npos);
  EXPECT_EQ(answer.httpStatus, 503);
  EXPECT_EQ(answer.outcome, ts::CallOutcome::Unknown);
  EXPECT_EQ(answer.attempts, 1);
  ASSERT_TRUE(answer.retryAfter.has_value());
  EXPECT_EQ(answer.retryAfter->count(), 1000);
  EXPECT_FALSE(answer.code.has_value());
  EXPECT_TRUE(retryLines().empty());
  const std::vector<LogEntry> entries = log_.entries();
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(entries.back().message,
            L"TableStore::deleteRows - not retried: a write answered code:503 may have been "
            L"carried out");
  EXPECT_EQ(error.GetValue(), 0);
}

TEST_F(RetryTest, ARequestThatNeverArrivesIsSentAgainForReadsAndWrites) {
  // Nothing listens on the port of a server that has stopped: every attempt is refused.
  ScriptedServer gone;
  const std::wstring address = gone.wideBaseUrl();
  gone.stop();
  LumoConfigManager::Get()->SetConfigValue(L"tablestore", address);
  allow(3);
  for (const Call& call : {Call(readCall), Call(writeCall)}) {
    ErrorCode error;
    ServiceAnswer answer;
    EXPECT_FALSE(call(error, answer));
    EXPECT_EQ(answer.attempts, 3);
    EXPECT_EQ(error.GetValue(), kOperationFailed);
  }
  // Three attempts leave two notices, one before each further attempt, and there are two calls: 2
  // * 2 = 4.
  EXPECT_EQ(retryLines().size(), 4u);
}

struct RetryAfterCase {
  const char* header;
  bool retried;                          // with waits of at most 5 ms allowed
  std::optional<milliseconds> reported;  // the final answer's retryAfter, within a second
  bool farAhead = false;                 // reported, and more than a year ahead
};

TEST_F(RetryTest, RetryAfterInBothForms) {
  const std::vector<RetryAfterCase> cases = {
      {"0", true, std::nullopt},
      {"3600", false, milliseconds(3600000)},
      {" 120 ", false, milliseconds(120000)},
      {"Wed, 21 Oct 2015 07:28:00 GMT", true, std::nullopt},  // passed: no wait
      {"Sat, 06 Nov 2094 08:49:37 GMT", false, std::nullopt, true},
      // Past any wait a clock can count: saturated, never taken for "now".
      {"Fri, 31 Dec 9999 23:59:59 GMT", false, std::nullopt, true},
      {"99999999999999999999", false, std::nullopt, true},
      {"soon", true, std::nullopt},
      {"-5", true, std::nullopt},
  };
  allow(2);
  for (const RetryAfterCase& c : cases) {
    SCOPED_TRACE(c.header);
    // Twice, so that the final answer of a retried call carries the header too.
    server_.enqueue(withRetryAfter(503, c.header));
    server_.enqueue(withRetryAfter(503, c.header));
    const size_t before = server_.requests().size();
    ErrorCode error;
    ServiceAnswer answer;
    EXPECT_FALSE(readCall(error, answer));
    EXPECT_EQ(server_.requests().size() - before, c.retried ? 2u : 1u);
    if (c.reported) {
      ASSERT_TRUE(answer.retryAfter.has_value());
      EXPECT_NEAR(static_cast<double>(answer.retryAfter->count()),
                  static_cast<double>(c.reported->count()), 1000.0);
    }
    if (c.farAhead) {
      ASSERT_TRUE(answer.retryAfter.has_value());
      EXPECT_GT(answer.retryAfter->count(), 60LL * 60 * 24 * 365 * 1000);
    }
    if (std::string(c.header) == "soon" || std::string(c.header) == "-5") {
      EXPECT_FALSE(answer.retryAfter.has_value());
    }
    if (!c.retried) {
      ErrorCode drain;
      ServiceAnswer ignored;
      readCall(drain, ignored);  // takes the second scripted answer
    }
  }
}

// Read on every answer, a success's too.
TEST_F(RetryTest, ASuccessCarryingAFarRetryAfterIsASuccess) {
  ScriptedAnswer row = ScriptedAnswer::json(kRowAnswer);
  row.headers = {{"Retry-After", "Fri, 31 Dec 9999 23:59:59 GMT"}};
  server_.enqueue(row);
  ErrorCode error;
  ServiceAnswer answer;
  EXPECT_TRUE(readCall(error, answer));
  EXPECT_EQ(answer.outcome, ts::CallOutcome::Done);
  ASSERT_TRUE(answer.retryAfter.has_value());
  EXPECT_GT(answer.retryAfter->count(), 60LL * 60 * 24 * 365 * 1000);
}

TEST_F(RetryTest, NoAttemptStartsPastTheDeadline) {
  allow(5);
  // The 5 ms ceiling would refuse the 1000 ms wait by itself. With it raised to 5000 ms, the
  // deadline of 200 ms is what stops the second attempt.
  ceiling_.reset();
  ceiling_.emplace(L"tablestore.retry.max_backoff_ms", L"5000");
  ScopedConfigValue deadline(L"tablestore.retry.deadline_ms", L"200");
  // The service asks for a second; the next attempt would start past the deadline.
  server_.enqueue(withRetryAfter(503, "1"));
  ErrorCode error;
  ServiceAnswer answer;
  EXPECT_FALSE(readCall(error, answer));
  EXPECT_EQ(answer.attempts, 1);
  EXPECT_EQ(answer.httpStatus, 503);
}

// The server would answer these calls well, so their failure comes from the policy: zero, a word
// and 101 are all turned down, and the message names the key to correct.
TEST_F(RetryTest, ARefusedPolicyFailsTheCallNamingTheKey) {
  for (const wchar_t* value : {L"0", L"many", L"101"}) {
    ScopedConfigValue attempts(L"tablestore.retry.max_attempts", value);
    ErrorCode error;
    ServiceAnswer answer;
    EXPECT_FALSE(readCall(error, answer));
    EXPECT_NE(standardExceptionMessage(error).find(L"tablestore.retry.max_attempts"),
              std::wstring::npos);
  }
}

}  // namespace
}  // namespace test
}  // namespace kora
