// The answer overloads of the twelve operations: what the service answered reaches the
// caller (status, code, message, a scan's total), and the call is otherwise the call of
// the other overloads: the same request, result, ErrorCode and log.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kora/LumoTableStore.h"
#include "kora/Platform.h"
#include "support/WireTest.h"

namespace kora {
namespace test {
namespace {

namespace ts = kora::HttpClient::TableStore;
using ts::ServiceAnswer;

// Runs the table-store calls against a scripted server and checks what each leaves in a
// ServiceAnswer. A table of operations hides their different signatures behind one callable, so a
// single loop can put each through the same scripted answers. The fixture queues an answer, makes
// the call under a log of its own and returns the result, error value, log and request as one
// record; the main test makes each call twice, without and with an answer, and compares the two
// records. The remaining tests cover code matching, calls that end without an answer, and a body
// that fails to parse.
class KeysRow final : public TableRow {
 public:
  void serialize(ITableRowSerializeContext* /*context*/) override {}
  void deserialize(ITableRowSerializeContext* /*context*/) override {}
};

// Handed to getRow and scanRows as the factory for the row objects they return.
std::shared_ptr<ITableRow> makeKeysRow() { return std::make_shared<KeysRow>(); }

// One operation, called through its ErrorCode overload (`answer` null) or its answer
// overload; true when the call reported success.
using Call = std::function<bool(ErrorCode&, ServiceAnswer*)>;

// The body belongs to the operation because success differs: createNamespace needs only the code,
// existNamespace also needs `"data":true`, and listTables needs at least one name.
struct Operation {
  const char* name;
  Call call;
  std::string successBody;  // an answer the operation accepts
};

// The row and the filter are static because the returned closures use them by address after this
// function has returned. The vector `rows` is copied into the closures, but its pointer still
// leads to the static row.
std::vector<Operation> operations() {
  static KeysRow row;
  row.setPartitionKey(L"p");
  row.setRowKey(L"r");
  static RowScanFilter filter;
  filter.setPartitionKey(L"p");
  const std::vector<ITableRow*> rows = {&row};
  // One row with a total of 7: the two numbers differ, so a total taken from the row count would
  // be noticed. getRow is sent the same body, yet its answer must stay without a total.
  const std::string rowsData = R"({"code":10000,"data":{"rows":[{"rowKey":"r"}],"total":7}})";
  // Joins the two overloads into one Call: a null `answer` selects the lambda without it, anything
  // else is dereferenced for the other. Both lambdas are captured by value, so the Call stays
  // usable after `pick` returns.
  auto pick = [](auto withAnswer, auto without) {
    return [=](ErrorCode& e, ServiceAnswer* a) { return a ? withAnswer(e, *a) : without(e); };
  };
  // createNamespace has to stay first: the test of the codes takes it with `operations().front()`.
  return {
      {"createNamespace",
       pick([](ErrorCode& e, ServiceAnswer& a) { return ts::createNamespace(L"ns", e, a); },
            [](ErrorCode& e) { return ts::createNamespace(L"ns", e); }),
       R"({"code":10000})"},
      {"existNamespace",
       pick([](ErrorCode& e, ServiceAnswer& a) { return ts::existNamespace(L"ns", e, a); },
            [](ErrorCode& e) { return ts::existNamespace(L"ns", e); }),
       R"({"code":10000,"data":true})"},
      {"deleteNamespace",
       pick([](ErrorCode& e, ServiceAnswer& a) { return ts::deleteNamespace(L"ns", e, a); },
            [](ErrorCode& e) { return ts::deleteNamespace(L"ns", e); }),
       R"({"code":10000})"},
      {"listTables",
       pick([](ErrorCode& e, ServiceAnswer& a) { return !ts::listTables(L"ns", e, a).empty(); },
            [](ErrorCode& e) { return !ts::listTables(L"ns", e).empty(); }),
       R"({"code":10000,"data":["t"]})"},
      {"createTable",
       pick([](ErrorCode& e, ServiceAnswer& a) { return ts::createTable(L"ns", L"t", e, a); },
            [](ErrorCode& e) { return ts::createTable(L"ns", L"t", e); }),
       R"({"code":10000})"},
      {"existTable",
       pick([](ErrorCode& e, ServiceAnswer& a) { return ts::existTable(L"ns", L"t", e, a); },
            [](ErrorCode& e) { return ts::existTable(L"ns", L"t", e); }),
       R"({"code":10000,"data":true})"},
      {"deleteTable",
       pick([](ErrorCode& e, ServiceAnswer& a) { return ts::deleteTable(L"ns", L"t", e, a); },
            [](ErrorCode& e) { return ts::deleteTable(L"ns", L"t", e); }),
       R"({"code":10000})"},
      {"addRows",
       pick([=](ErrorCode& e, ServiceAnswer& a) { return ts::addRows(L"ns", L"t", rows, 1, e, a); },
            [=](ErrorCode& e) { return ts::addRows(L"ns", L"t", rows, 1, e); }),
       R"({"code":10000})"},
      {"updateRows",
       pick([=](ErrorCode& e, ServiceAnswer& a) { return ts::updateRows(L"ns", L"t", rows, e, a); },
            [=](ErrorCode& e) { return ts::updateRows(L"ns", L"t", rows, e); }),
       R"({"code":10000})"},
      {"deleteRows",
       pick([](ErrorCode& e,
               ServiceAnswer& a) { return ts::deleteRows(L"ns", L"t", L"p", {L"r"}, e, a); },
            [](ErrorCode& e) { return ts::deleteRows(L"ns", L"t", L"p", {L"r"}, e); }),
       R"({"code":10000})"},
      {"getRow",
       pick(
           [](ErrorCode& e, ServiceAnswer& a) {
             // A null row counts as failure here, so a refusal and an absent row look the same to
             // the caller of the Call.
             return ts::getRow(L"ns", L"t", L"p", L"r", makeKeysRow, e, a) != nullptr;
           },
           [](ErrorCode& e) {
             return ts::getRow(L"ns", L"t", L"p", L"r", makeKeysRow, e) != nullptr;
           }),
       rowsData},
      {"scanRows",
       pick(
           [](ErrorCode& e, ServiceAnswer& a) {
             return !ts::scanRows(L"ns", L"t", &filter, makeKeysRow, e, a).empty();
           },
           [](ErrorCode& e) {
             return !ts::scanRows(L"ns", L"t", &filter, makeKeysRow, e).empty();
           }),
       rowsData},
  };
}

// Overrides the content type that the json factory set, so the declared type can disagree with the
// body, as in the case of JSON sent as text/plain.
ScriptedAnswer page(int status, std::string contentType, std::string body) {
  ScriptedAnswer answer = ScriptedAnswer::json(std::move(body), status);
  answer.contentType = std::move(contentType);
  return answer;
}

// What one call left behind.
struct Outcome {
  bool succeeded = false;
  int64_t errorValue = 0;
  std::vector<LogEntry> log;
  // Stays default-constructed when the server received nothing.
  RecordedRequest request;
};

class ServiceAnswerTest : public WireTest {
 protected:
  // Answers the next request with `scripted` and calls `operation`.
  Outcome callWith(const Operation& operation, const ScriptedAnswer& scripted,
                   ServiceAnswer* answer) {
    // Queued before the call, which blocks until it has its answer.
    server_.enqueue(scripted);
    // A log for this call alone, so entries of earlier calls don't count. It is declared before
    // `installed` and therefore destroyed after it, so the installed log never dangles.
    RecordingLog callLog;
    ScopedInstall<ILogManager> installed(callLog);
    // The server's list grows through the whole test, so one call's request is recognised by the
    // growth from `before` to `before + 1`.
    const size_t before = server_.requests().size();
    ErrorCode error;
    Outcome outcome;
    outcome.succeeded = operation.call(error, answer);
    outcome.errorValue = error.GetValue();
    outcome.log = callLog.entries();
    const std::vector<RecordedRequest> requests = server_.requests();
    // EXPECT rather than ASSERT, since a fatal assertion can't be used in a function that returns
    // a value. The check below then keeps an earlier call's request from being taken for this
    // one's.
    EXPECT_EQ(requests.size(), before + 1);
    if (requests.size() > before) outcome.request = requests.back();
    return outcome;
  }
};

TEST_F(ServiceAnswerTest, EveryOperationReportsWhatTheServiceAnswered) {
  struct Case {
    const char* label;
    // A function of the operation, because the success case builds on that operation's own body.
    std::function<ScriptedAnswer(const Operation&)> scripted;
    bool succeeds;
    int httpStatus;
    std::optional<int64_t> code;
    std::wstring message;
  };
  // Success comes first on purpose: with the shared answer, a scan's total of 7 left standing
  // would show up in the refusal that follows, and the code 10400 would show up in the 502 case.
  const std::vector<Case> cases = {
      {"success",
       [](const Operation& op) {
         std::string body = op.successBody;
         // Position 1 is just after the opening brace, so `{"code":10000}` becomes
         // `{"message":"done","code":10000}`.
         body.insert(1, R"("message":"done",)");
         return ScriptedAnswer::json(body);
       },
       true, 200, 10000, L"done"},
      {"refusal in a 200 answer",
       [](const Operation&) {
         // The raw literal sends the escape as six plain characters for the JSON parser to decode;
         // in the expected wide string the compiler decodes it.
         return ScriptedAnswer::json(R"({"code":10412,"message":"etag \u00e9 changed"})");
       },
       false, 200, 10412, L"etag \u00e9 changed"},
      {"refusal in a 400 JSON answer",
       [](const Operation&) {
         return ScriptedAnswer::json(
             R"({"code":10400,"message":"member pageSize must be between 1 and 1000"})", 400);
       },
       false, 400, 10400, L"member pageSize must be between 1 and 1000"},
      {"an error page that is not JSON",
       [](const Operation&) { return page(502, "text/html", "<html>bad gateway</html>"); }, false,
       502, std::nullopt, L""},
      {"JSON declared as text",
       [](const Operation&) { return page(503, "text/plain", R"({"code":10500})"); }, false, 503,
       std::nullopt, L""},
      {"a code that is not a 64-bit integer",
       [](const Operation&) {
         // This is 2^64 - 1, above the int64_t maximum of 9223372036854775807, so no code is
         // reported. The message is a number instead of a string and is left empty.
         return ScriptedAnswer::json(R"({"code":18446744073709551615,"message":7})");
       },
       false, 200, std::nullopt, L""},
      {"a code written as text",
       [](const Operation&) { return ScriptedAnswer::json(R"({"code":"10000"})"); }, false, 200,
       std::nullopt, L""},
  };
  for (const Operation& op : operations()) {
    SCOPED_TRACE(op.name);
    ServiceAnswer answer;  // reused by every case: each call must reset it
    for (const Case& c : cases) {
      SCOPED_TRACE(c.label);
      // Built once, so both overloads are given the same answer.
      const ScriptedAnswer scripted = c.scripted(op);
      const Outcome plain = callWith(op, scripted, nullptr);
      const Outcome answered = callWith(op, scripted, &answer);

      EXPECT_EQ(answered.succeeded, c.succeeds);
      EXPECT_EQ(answer.httpStatus, c.httpStatus);
      EXPECT_EQ(answer.code, c.code);
      EXPECT_EQ(answer.message, c.message);
      // Of the operations, only a successful scan carries a total.
      const bool hasTotal = std::string(op.name) == "scanRows" && c.succeeds;
      EXPECT_EQ(answer.total, hasTotal ? std::optional<int64_t>(7) : std::nullopt);

      // The answer overload is the other overload's call, with the answer added.
      EXPECT_EQ(answered.succeeded, plain.succeeded);
      EXPECT_EQ(answered.errorValue, plain.errorValue);
      // Holds for the refusals and HTTP errors too: they show in the result and the answer, while
      // the ErrorCode stays 0.
      EXPECT_EQ(answered.errorValue, 0);
      // Fatal, because the loop below indexes both logs with the length of one.
      ASSERT_EQ(answered.log.size(), plain.log.size());
      for (size_t i = 0; i < plain.log.size(); ++i) {
        EXPECT_EQ(answered.log[i].message, plain.log[i].message);
      }
      // The HTTP status decides the logging: a refusal inside a 200 answer logs nothing, while the
      // 400, 502 and 503 cases log one entry each.
      EXPECT_EQ(answered.log.size(), c.httpStatus == 200 ? 0u : 1u);
      EXPECT_EQ(answered.request.method, plain.request.method);
      EXPECT_EQ(answered.request.target, plain.request.target);
      EXPECT_EQ(answered.request.body, plain.request.body);
    }
  }
}

// A code is kept as the number the service sent, known to the library or not; isCode
// matches the listed code alone, not another number that narrows to it.
TEST_F(ServiceAnswerTest, CodesKeepTheirNumberAndIsCodeMatchesOnlyTheListedOne) {
  struct Case {
    const char* body;
    std::optional<int64_t> code;
    bool exists;
  };
  // The third code is 4294967296 + 10409, so cutting it to 32 bits would give 10409 and a false
  // match.
  const Case cases[] = {
      {R"({"code":10409,"message":"namespace exists already"})", 10409, true},
      {R"({"code":10499,"message":"a code of a later service"})", 10499, false},
      {R"({"code":4294977705,"message":"10409 and 2^32"})", 4294977705, false},
      {R"({"message":"no code"})", std::nullopt, false},
  };
  const Operation create = operations().front();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    ServiceAnswer answer;
    EXPECT_FALSE(callWith(create, ScriptedAnswer::json(c.body), &answer).succeeded);
    EXPECT_EQ(answer.code, c.code);
    EXPECT_EQ(ts::isCode(answer.code, ts::ServiceCode::kAlreadyExists), c.exists);
    // An absent code must not pass for kOk either, which the last case checks.
    EXPECT_FALSE(ts::isCode(answer.code, ts::ServiceCode::kOk));
  }
}

// Covers calls that fail before sending, lose the connection or have no usable URL. A status of 0
// is how the caller tells these from an answered call.
TEST_F(ServiceAnswerTest, CallsThatGetNoAnswerLeaveItReset) {
  struct Case {
    const char* label;
    std::function<bool(ErrorCode&, ServiceAnswer&)> call;
  };
  const std::vector<Case> cases = {
      {"a name that cannot be sent",
       [](ErrorCode& e, ServiceAnswer& a) { return ts::createNamespace(L"..", e, a); }},
      {"a row that cannot be sent",
       [](ErrorCode& e, ServiceAnswer& a) { return ts::addRows(L"ns", L"t", {nullptr}, 1, e, a); }},
      {"a closed connection",
       [this](ErrorCode& e, ServiceAnswer& a) {
         // Queued inside the case, so that the cases which send nothing leave no scripted fault
         // behind for another call.
         server_.enqueue(ScriptedAnswer::withFault(Fault::CloseWithoutAnswer));
         return ts::createNamespace(L"ns", e, a);
       }},
      {"an unusable service URL",
       [](ErrorCode& e, ServiceAnswer& a) {
         // Lives until the return expression has been evaluated, so the broken URL is in force for
         // the whole call and no longer.
         ScopedConfigValue broken(L"tablestore", L"no service here");
         return ts::existNamespace(L"ns", e, a);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ServiceAnswer answer;
    // Every field checked below starts with a value other than its reset one, so a call that
    // returned early without resetting would fail the test.
    answer.httpStatus = 200;
    answer.code = 10000;
    answer.message = L"left from an earlier call";
    answer.total = 3;
    ErrorCode error;
    EXPECT_FALSE(c.call(error, answer));
    EXPECT_EQ(answer.httpStatus, 0);
    EXPECT_EQ(answer.code, std::nullopt);
    EXPECT_EQ(answer.message, L"");
    EXPECT_EQ(answer.total, std::nullopt);
  }
}

TEST_F(ServiceAnswerTest, AnswerThatIsNotJsonWithStatus200KeepsTheStatusAndRecordsTheException) {
  // The json factory declares the body as JSON although it is not, so parsing is attempted and
  // fails. That differs from the text/html page above, where the ErrorCode stays 0.
  server_.enqueue(ScriptedAnswer::json("<html>busy</html>"));
  ServiceAnswer answer;
  ErrorCode error;
  EXPECT_FALSE(ts::existNamespace(L"ns", error, answer));
  EXPECT_EQ(answer.httpStatus, 200);
  EXPECT_EQ(answer.code, std::nullopt);
  EXPECT_FALSE(standardExceptionMessage(error).empty());
}

}  // namespace
}  // namespace test
}  // namespace kora
