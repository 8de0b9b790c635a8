// The seven namespace and table operations on the wire: their requests, how each judges
// the answer's envelope, and how names reach the URL.
#include <functional>
#include <string>
#include <vector>

#include "kora/LumoTableStore.h"
#include "kora/Platform.h"
#include "support/WireTest.h"

namespace kora {
namespace test {
namespace {

namespace ts = kora::HttpClient::TableStore;

// One operation paired with the request it must send. The call member folds every result type into
// one bool, so a single loop can drive all the operations: true means the result that the answer
// {"code":10000,"data":true} must give.
struct RouteCase {
  const char* operation;
  std::function<bool(ErrorCode&)> call;
  const char* method;
  const char* target;
  // True where the target carries an owner parameter. The loop then expects exactly one more owner
  // lookup from the application, and none at all where this is false.
  bool asksOwner;
};

// listTables returns names, not a bool, so its entry yields true when the list is empty: the
// "data" of the scripted answer is the boolean true, which holds no names.
std::vector<RouteCase> routeCases() {
  return {
      {"createNamespace", [](ErrorCode& e) { return ts::createNamespace(L"ns1", e); }, "POST",
       "/thirdtable/namespace/ns1?owner=owner-1", true},
      {"existNamespace", [](ErrorCode& e) { return ts::existNamespace(L"ns1", e); }, "GET",
       "/thirdtable/namespace/ns1/exist", false},
      {"deleteNamespace", [](ErrorCode& e) { return ts::deleteNamespace(L"ns1", e); }, "DELETE",
       "/thirdtable/namespace/ns1?owner=owner-1", true},
      {"listTables", [](ErrorCode& e) { return ts::listTables(L"ns1", e).empty(); }, "GET",
       "/thirdtable/namespace/ns1/tables?owner=owner-1", true},
      {"createTable", [](ErrorCode& e) { return ts::createTable(L"ns1", L"t1", e); }, "POST",
       "/thirdtable/table/ns1/t1?owner=owner-1", true},
      {"existTable", [](ErrorCode& e) { return ts::existTable(L"ns1", L"t1", e); }, "GET",
       "/thirdtable/namespace/ns1/table/t1", false},
      {"deleteTable", [](ErrorCode& e) { return ts::deleteTable(L"ns1", L"t1", e); }, "DELETE",
       "/thirdtable/table/ns1/t1?owner=owner-1", true},
  };
}

class NamespaceTableTest : public WireTest {};

TEST_F(NamespaceTableTest, EachOperationSendsItsRouteWithoutBody) {
  server_.setDefaultAnswer(ScriptedAnswer::json(R"({"code":10000,"data":true})"));
  // The server keeps its requests across the loop. Comparing the total with ++seen proves that
  // each operation sent exactly one: after the third route there must be three.
  size_t seen = 0;
  for (const RouteCase& route : routeCases()) {
    SCOPED_TRACE(route.operation);
    // The lookup counter is never reset between routes, so only the difference from this value
    // belongs to the current one.
    const int ownerCallsBefore = application_.ownerInfoCalls();
    ErrorCode error;
    EXPECT_TRUE(route.call(error));
    EXPECT_EQ(error.GetValue(), 0);
    const std::vector<RecordedRequest> requests = server_.requests();
    ASSERT_EQ(requests.size(), ++seen);
    const RecordedRequest& request = requests.back();
    EXPECT_EQ(request.method, route.method);
    EXPECT_EQ(request.target, route.target);
    EXPECT_EQ(request.body, "");
    // A missing header and an explicit "0" both pass, because a request without a body may be sent
    // either way.
    EXPECT_EQ(request.header("Content-Length").value_or("0"), "0");
    EXPECT_EQ(application_.ownerInfoCalls() - ownerCallsBefore, route.asksOwner ? 1 : 0);
  }
  EXPECT_TRUE(log_.entries().empty());
}

// Every byte outside the unreserved characters is percent-encoded, so that each name stays
// one path segment and the owner one query value.
TEST_F(NamespaceTableTest, NamesAndOwnerArePercentEncoded) {
  // The same text serves as namespace, table and owner, so one call checks the encoding in two
  // path segments and in the query.
  struct Case {
    std::wstring text;
    std::string encoded;
  };
  // Characters beyond ASCII are encoded byte by byte from their UTF-8 form: "ü" is the bytes C3 BC
  // and becomes %C3%BC. U+1D11E needs two units where wchar_t has 16 bits, yet it must come out as
  // one four-byte sequence. A raw "&owner=x" would add a second owner parameter.
  const std::vector<Case> cases = {
      {L"plain-Name_1.~", "plain-Name_1.~"},
      {L"a/b", "a%2Fb"},
      {L"a?b#c", "a%3Fb%23c"},
      {L"a b", "a%20b"},
      {L"100%", "100%25"},
      {L"{name}", "%7Bname%7D"},
      {L"Grüße", "Gr%C3%BC%C3%9Fe"},
      {L"表", "%E8%A1%A8"},
      {L"\U0001D11E", "%F0%9D%84%9E"},
      {L"&owner=x", "%26owner%3Dx"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.encoded);
    // Must come before the call, which reads the owner while it builds its URL.
    application_.setOwnerId(c.text);
    const size_t before = server_.requests().size();
    EXPECT_TRUE(ts::createTable(c.text, c.text));
    const std::vector<RecordedRequest> requests = server_.requests();
    ASSERT_EQ(requests.size(), before + 1);
    // For "a/b" this is /thirdtable/table/a%2Fb/a%2Fb?owner=a%2Fb, still with two name segments.
    EXPECT_EQ(requests.back().target,
              "/thirdtable/table/" + c.encoded + "/" + c.encoded + "?owner=" + c.encoded);
  }
}

// An empty owner neither fails the call nor drops the parameter: "owner=" stays, with nothing
// after it.
TEST_F(NamespaceTableTest, EmptyOwnerEndsTheUrlWithAnEmptyQuery) {
  application_.setOwnerId(L"");
  EXPECT_TRUE(ts::deleteNamespace(L"ns1"));
  EXPECT_EQ(onlyRequest().target, "/thirdtable/namespace/ns1?owner=");
}

// How each kind of operation judges one answer: the envelope alone, "data" as a boolean,
// or "data" as a list of names. None of these answers is logged or recorded.
TEST_F(NamespaceTableTest, EnvelopeJudgement) {
  struct Case {
    const char* body;
    bool envelopeOnly;  // createNamespace, deleteNamespace, createTable, deleteTable
    // True only for code 10000 together with the JSON boolean true. The string "true" and the
    // number 1 do not count.
    bool exists;        // existNamespace, existTable
    std::vector<std::wstring> tables;
  };
  // The code must be written as a JSON integer, so 10000.0 and 1e4 fail although they equal 10000.
  // 4294977296 is 2^32 + 10000 and would pass if it were cut to 32 bits. In a mixed list the
  // entries that are not strings are skipped, which leaves "a" and "b".
  const std::vector<Case> cases = {
      {R"({"code":10000})", true, false, {}},
      {R"({"code":10000,"data":true})", true, true, {}},
      {R"({"code":10000,"data":false})", true, false, {}},
      {R"({"code":10000,"data":"true"})", true, false, {}},
      {R"({"code":10000,"data":1})", true, false, {}},
      {R"({"code":10001,"data":true})", false, false, {}},
      {R"({"code":10000.0,"data":true})", false, false, {}},
      {R"({"code":1e4,"data":true})", false, false, {}},
      {R"({"code":"10000","data":true})", false, false, {}},
      {R"({"code":4294977296,"data":true})", false, false, {}},
      {R"({"code":null,"data":true})", false, false, {}},
      {R"({"data":true})", false, false, {}},
      {R"([10000])", false, false, {}},
      {R"({"code":10000,"data":["a",1,"b",null,["c"],{"d":"e"},true]})", true, false, {L"a", L"b"}},
      {R"({"code":10000,"data":["\u8868","\ud834\udd1e"]})", true, false, {L"表", L"\U0001D11E"}},
      {R"({"code":10000,"data":[]})", true, false, {}},
      {R"({"code":10000,"data":{"names":["a"]}})", true, false, {}},
      {R"({"code":10001,"data":["a"]})", false, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    server_.setDefaultAnswer(ScriptedAnswer::json(c.body));
    // One ErrorCode goes through all five calls, so the single check for 0 after them covers each.
    ErrorCode error;
    EXPECT_EQ(ts::createNamespace(L"ns", error), c.envelopeOnly);
    EXPECT_EQ(ts::deleteTable(L"ns", L"t", error), c.envelopeOnly);
    EXPECT_EQ(ts::existNamespace(L"ns", error), c.exists);
    EXPECT_EQ(ts::existTable(L"ns", L"t", error), c.exists);
    EXPECT_EQ(ts::listTables(L"ns", error), c.tables);
    EXPECT_EQ(error.GetValue(), 0);
  }
  EXPECT_TRUE(log_.entries().empty());
}

// Any status but 200 fails the call and writes one status line; the ErrorCode is left alone.
TEST_F(NamespaceTableTest, StatusOtherThan200IsLogged) {
  // The body reports success every time, so the status alone makes the calls fail, even for 201
  // and 204.
  const std::vector<int> statuses = {201, 204, 302, 400, 404, 500, 503};
  for (int status : statuses) {
    SCOPED_TRACE(status);
    server_.setDefaultAnswer(ScriptedAnswer::json(R"({"code":10000,"data":true})", status));
    const size_t before = log_.entries().size();
    ErrorCode error;
    // One operation for each way of judging an answer: envelope, boolean and list.
    EXPECT_FALSE(ts::deleteNamespace(L"ns", error));
    EXPECT_FALSE(ts::existTable(L"ns", L"t", error));
    EXPECT_TRUE(ts::listTables(L"ns", error).empty());
    EXPECT_EQ(error.GetValue(), 0);
    const std::vector<LogEntry> entries = log_.entries();
    // Stops the test here if a line is missing, since the checks below index three entries from
    // "before" on.
    ASSERT_EQ(entries.size(), before + 3);
    const std::wstring code = std::to_wstring(status);
    EXPECT_EQ(entries[before].kind, LogEntry::Kind::Plain);
    EXPECT_EQ(entries[before].level, LogLevel::Error);
    EXPECT_EQ(entries[before].message, L"TableStore::deleteNamespace - code:" + code);
    EXPECT_EQ(entries[before + 1].message, L"TableStore::existTable - code:" + code);
    EXPECT_EQ(entries[before + 2].message, L"TableStore::listTables - code:" + code);
  }
}

}  // namespace
}  // namespace test
}  // namespace kora
