// Tests of the service's request handling, called directly with an in-memory database:
// every route's main path and refusals, owners, ETags, force, batch atomicity, paging,
// filters, the typed row JSON and malformed input.
#include "kora/local/RequestHandler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ServiceTestSupport.h"

namespace kora {
namespace local {
namespace {

using namespace servertest;  // NOLINT: the request builders

// These codes travel in the envelope's `code` member and are separate from the HTTP status. A
// request from the wrong owner is answered with 10403 under HTTP 200, while a request that does
// not fit the protocol gets 10400 under HTTP 400 and a body over the limit 10413 under HTTP 413.
// The tests therefore compare the two numbers separately.
constexpr int kOk = 10000;
constexpr int kBadRequest = 10400;
constexpr int kOwnerRefused = 10403;
constexpr int kNotFound = 10404;
constexpr int kAlreadyExists = 10409;
constexpr int kEtagMismatch = 10412;
constexpr int kTooLarge = 10413;

// One response, taken apart by call(). The text is kept beside its parsed form because parsing
// loses how a value was spelled: whether a Double was written as 5 or 5.0 is also checked in
// `body`. A RapidJSON document can be moved but not copied, so an Answer can only be moved too.
struct Answer {
  int status = 0;
  int code = 0;
  std::string body;
  rapidjson::Document json;
};

// GoogleTest makes a new fixture object for each test, so each test starts with its own handler
// and an empty database and none depends on what another stored. The helpers all work on namespace
// "ns", table "t" and, unless told otherwise, the owner "alice".
class RequestHandlerTest : public ::testing::Test {
 protected:
  // Opens the handler before the test body runs. A fatal failure here makes GoogleTest skip the
  // body, so no test goes on to use a null handler_.
  void SetUp() override {
    std::string error;
    StorageOptions options;
    // 1 << 20 is 1,048,576 bytes. RefusesABodyOverTheLimit depends on this being small enough to
    // exceed with a few thousand rows; the test of the count limits opens a handler with a larger
    // value.
    options.maxBodyBytes = 1 << 20;
    handler_ = RequestHandler::Open(options, &error);
    ASSERT_TRUE(handler_) << error;
  }

  // Every request of these tests goes through here, directly or by way of another helper, so the
  // envelope is checked for each answer, refusals included. The checks are EXPECTs because
  // GoogleTest's ASSERT macros need a function that returns void.
  Answer call(const std::string& method, const std::string& target, const std::string& body = "") {
    Response response = handler_->handle(method, target, body);
    Answer answer;
    answer.status = response.httpStatus;
    answer.code = static_cast<int>(response.code);
    answer.body = response.body;
    // This form of Parse copies the strings into the document's own memory, so `json` stays valid
    // after `response` is gone and after the Answer has been moved to the caller.
    answer.json.Parse(response.body.c_str());
    // Every answer is the envelope, whatever went wrong.
    EXPECT_TRUE(answer.json.IsObject()) << response.body;
    // HasMember has to come before operator[], since RapidJSON asserts on a member that is absent;
    // && stops before that. The number in the JSON must also equal the code that the handler
    // returned beside it.
    EXPECT_TRUE(answer.json.HasMember("code") && answer.json["code"].IsInt() &&
                answer.json["code"].GetInt() == answer.code)
        << response.body;
    // `data` has to be present but may be of any type, since it is a boolean, an array or an
    // object depending on the route; `message` has to be a string even when the request succeeded.
    EXPECT_TRUE(answer.json.HasMember("data") && answer.json.HasMember("message") &&
                answer.json["message"].IsString())
        << response.body;
    return answer;
  }

  // For requests whose outcome is judged by the envelope's code alone. It still runs the envelope
  // checks of call().
  int code(const std::string& method, const std::string& target, const std::string& body = "") {
    return call(method, target, body).code;
  }

  // A namespace "ns" of "alice" with a table "t".
  void makeTable() {
    // The order matters: a table in a namespace that does not exist is answered with kNotFound.
    // Both belong to "alice", the owner that the other helpers send, so a later refusal in a test
    // does not come from the setup.
    ASSERT_EQ(code("POST", "/thirdtable/namespace/ns?owner=alice"), kOk);
    ASSERT_EQ(code("POST", "/thirdtable/table/ns/t?owner=alice"), kOk);
  }

  // Adding carries the owner in the body and not in the query. Without an ETag of "*" on a row, a
  // key that exists already makes the whole batch fail with kAlreadyExists.
  int addRows(const std::vector<std::string>& rows, const std::string& owner = "alice") {
    return code("POST", "/thirdtable/table/ns/t/row/batch", AddRowsBody(owner, rows));
  }

  // Unlike adding, an update names the owner both in the query and in the body, and the two have
  // to agree: a query of "bob" over a body of "alice" is a bad request.
  int updateRows(const std::vector<std::string>& rows) {
    return code("PUT", "/thirdtable/table/ns/t/data/batch?owner=alice",
                UpdateRowsBody("alice", rows));
  }

  // Asks for a single key through the route that takes a list of keys. A row that does not exist
  // is no error: the answer then has an empty `rows` array.
  Answer getRow(const std::string& partition, const std::string& rowKey) {
    return call("POST", "/thirdtable/table/ns/t/rowkeys", KeysBody("alice", partition, {rowKey}));
  }

  // The row's member, or null when the row is absent.
  rapidjson::Document member(const std::string& rowKey, const char* name) {
    // Looks in partition "p" alone; rows that a test puts in another partition have to be read
    // with getRow.
    Answer answer = getRow("p", rowKey);
    // A default document is null, which is what the caller gets for an absent row and for an
    // absent member alike. Tests that expect a column to be gone therefore check that the result
    // is not a string.
    rapidjson::Document value;
    const auto& rows = answer.json["data"]["rows"];
    // The size is tested first because rows[0] of an empty array is an assertion failure in
    // RapidJSON. The value is then copied with the new document's own allocator, since the memory
    // behind `rows` belongs to `answer` and goes away when this function returns.
    if (rows.Size() == 1 && rows[0].HasMember(name))
      value.CopyFrom(rows[0][name], value.GetAllocator());
    return value;
  }

  // Gives an empty string when the row is absent or has no ETag text. Tests read it before and
  // after a write: a changed text means that the row was written, an equal one that it was left
  // alone.
  std::string etag(const std::string& rowKey) {
    rapidjson::Document value = member(rowKey, "etag");
    return value.IsString() ? value.GetString() : "";
  }

  // Reads page 1 with 1000 rows, the largest page size the service takes, so one call covers the
  // whole of partition "p" in the small tests. The keys come back in the order of the answer, so
  // comparing them checks the order too.
  std::vector<std::string> scan(const std::string& condition,
                                const std::vector<std::string>& filters, int* result = nullptr) {
    Answer answer = call("POST", "/thirdtable/table/ns/t/data",
                         ScanBody("alice", "p", 1, 1000, condition, filters));
    // An empty list can mean that no row passed or that the scan was refused. Callers that need to
    // tell these apart pass `result` and check the code.
    if (result != nullptr) *result = answer.code;
    return RowKeys(answer.json);
  }

  // Owned by the fixture and replaced by a test that needs other options. Replacing it starts over
  // with an empty in-memory database, so makeTable() has to be called afterwards.
  std::unique_ptr<RequestHandler> handler_;
};

// Follows one namespace from before its creation until after its deletion. The steps build on each
// other: each expectation depends on what the lines above it created or removed.
TEST_F(RequestHandlerTest, NamespacesAndTablesLiveAndDie) {
  // The existence route answers a name that does not exist with false in `data`, so asking is not
  // itself an error.
  EXPECT_FALSE(call("GET", "/thirdtable/namespace/ns/exist").json["data"].GetBool());
  EXPECT_EQ(code("POST", "/thirdtable/namespace/ns?owner=alice"), kOk);
  EXPECT_EQ(code("POST", "/thirdtable/namespace/ns?owner=alice"), kAlreadyExists);
  // Namespace names are shared by all owners. Bob gets kAlreadyExists here, and not the refusal
  // that he would get for working inside Alice's namespace.
  EXPECT_EQ(code("POST", "/thirdtable/namespace/ns?owner=bob"), kAlreadyExists);
  EXPECT_TRUE(call("GET", "/thirdtable/namespace/ns/exist").json["data"].GetBool());

  // "b" is created before "a" on purpose: the listing below expects a, b, which shows that tables
  // are listed by name and not by time of creation.
  EXPECT_EQ(code("POST", "/thirdtable/table/ns/b?owner=alice"), kOk);
  EXPECT_EQ(code("POST", "/thirdtable/table/ns/a?owner=alice"), kOk);
  EXPECT_EQ(code("POST", "/thirdtable/table/ns/a?owner=alice"), kAlreadyExists);
  EXPECT_EQ(code("POST", "/thirdtable/table/none/a?owner=alice"), kNotFound);
  EXPECT_TRUE(call("GET", "/thirdtable/namespace/ns/table/a").json["data"].GetBool());
  EXPECT_FALSE(call("GET", "/thirdtable/namespace/ns/table/c").json["data"].GetBool());
  // A table looked up in a namespace that does not exist is simply false as well, whereas creating
  // a table there, a few lines up, is kNotFound.
  EXPECT_FALSE(call("GET", "/thirdtable/namespace/none/table/a").json["data"].GetBool());
  Answer tables = call("GET", "/thirdtable/namespace/ns/tables?owner=alice");
  EXPECT_EQ(tables.code, kOk);
  // These two have to be fatal, because the indexing below would run into RapidJSON's own
  // assertions if the data were no array or held fewer than two items.
  ASSERT_TRUE(tables.json["data"].IsArray());
  ASSERT_EQ(tables.json["data"].Size(), 2u);
  EXPECT_STREQ(tables.json["data"][0].GetString(), "a");
  EXPECT_STREQ(tables.json["data"][1].GetString(), "b");

  EXPECT_EQ(code("DELETE", "/thirdtable/table/ns/a?owner=alice"), kOk);
  // Deleting is not silently repeatable: the second attempt finds nothing and says so. The same
  // holds for the namespace below.
  EXPECT_EQ(code("DELETE", "/thirdtable/table/ns/a?owner=alice"), kNotFound);
  EXPECT_FALSE(call("GET", "/thirdtable/namespace/ns/table/a").json["data"].GetBool());
  // Table "b" still exists at this point. A namespace need not be emptied first; its deletion
  // takes the remaining tables along, which the last line of the test checks.
  EXPECT_EQ(code("DELETE", "/thirdtable/namespace/ns?owner=alice"), kOk);
  EXPECT_EQ(code("DELETE", "/thirdtable/namespace/ns?owner=alice"), kNotFound);
  EXPECT_EQ(code("GET", "/thirdtable/namespace/ns/tables?owner=alice"), kNotFound);
  EXPECT_FALSE(call("GET", "/thirdtable/namespace/ns/table/b").json["data"].GetBool());
}

// Leftover rows could not be seen while their table is missing, so both halves create the same
// names again and look for the old row. A deletion that dropped only the table's entry and kept
// its rows would let r1 reappear here.
TEST_F(RequestHandlerTest, DeletingANamespaceOrTableDeletesWhatItHolds) {
  makeTable();
  ASSERT_EQ(addRows({Row("p", "r1", {Field("n", 1, "1")})}), kOk);
  ASSERT_EQ(code("DELETE", "/thirdtable/namespace/ns?owner=alice"), kOk);
  makeTable();
  EXPECT_TRUE(RowKeys(getRow("p", "r1").json).empty());

  // The second round deletes just the table, with its namespace left in place, since the two
  // deletions are separate routes and each has to clear the rows.
  ASSERT_EQ(addRows({Row("p", "r1", {Field("n", 1, "1")})}), kOk);
  ASSERT_EQ(code("DELETE", "/thirdtable/table/ns/t?owner=alice"), kOk);
  ASSERT_EQ(code("POST", "/thirdtable/table/ns/t?owner=alice"), kOk);
  EXPECT_TRUE(RowKeys(getRow("p", "r1").json).empty());
}

// Sends requests that would succeed for "alice" under another owner's name, so that the owner is
// the one thing that can refuse them. Afterwards it checks that none of them left a trace.
TEST_F(RequestHandlerTest, AnotherOwnerIsRefusedEverywhereButTheExistenceTests) {
  makeTable();
  ASSERT_EQ(addRows({Row("p", "r1", {})}), kOk);
  struct Case {
    const char* method;
    std::string target;
    std::string body;
  };
  // Covers each route that carries an owner. The update names "mallory" in the query and in the
  // body, because a mismatch of the two would be refused as a bad request before ownership is in
  // question. The targets t2 and r2 do not exist yet and r1 does, so the checks below can tell
  // whether a creation, an update or a deletion got through.
  const Case cases[] = {
      {"DELETE", "/thirdtable/namespace/ns?owner=mallory", ""},
      {"GET", "/thirdtable/namespace/ns/tables?owner=mallory", ""},
      {"POST", "/thirdtable/table/ns/t2?owner=mallory", ""},
      {"DELETE", "/thirdtable/table/ns/t?owner=mallory", ""},
      {"POST", "/thirdtable/table/ns/t/row/batch", AddRowsBody("mallory", {Row("p", "r2", {})})},
      {"PUT", "/thirdtable/table/ns/t/data/batch?owner=mallory",
       UpdateRowsBody("mallory", {Row("p", "r1", {Field("x", 0, "y")})})},
      {"DELETE", "/thirdtable/table/ns/t/row", KeysBody("mallory", "p", {"r1"})},
      {"POST", "/thirdtable/table/ns/t/rowkeys", KeysBody("mallory", "p", {"r1"})},
      {"POST", "/thirdtable/table/ns/t/data", ScanBody("mallory", "p", 1, 10)},
  };
  for (const Case& c : cases) {
    Answer answer = call(c.method, c.target, c.body);
    // The refusal is part of a normal HTTP 200 answer; a client that looked at the HTTP status
    // alone would take it for a success.
    EXPECT_EQ(answer.status, 200) << c.method << " " << c.target;
    EXPECT_EQ(answer.code, kOwnerRefused) << c.method << " " << c.target;
  }
  // Nothing changed, and the existence tests, which carry no owner, answer anyone.
  EXPECT_TRUE(call("GET", "/thirdtable/namespace/ns/exist").json["data"].GetBool());
  EXPECT_TRUE(call("GET", "/thirdtable/namespace/ns/table/t").json["data"].GetBool());
  EXPECT_FALSE(call("GET", "/thirdtable/namespace/ns/table/t2").json["data"].GetBool());
  // r1 is still there, so the refused deletion did nothing; the next two lines show the same for
  // the refused addition of r2 and the refused update that would have set column x.
  EXPECT_EQ(RowKeys(getRow("p", "r1").json), std::vector<std::string>{"r1"});
  EXPECT_TRUE(RowKeys(getRow("p", "r2").json).empty());
  EXPECT_FALSE(member("r1", "x").IsString());
}

// Values are sent as text with a type number and come back as JSON values of that type: 0 stays a
// string, 1 becomes an integer, 2 a number with a fraction or exponent, 3 true or false. The
// columns appear as members of the row itself, beside its keys and ETag, and not in a nested list.
TEST_F(RequestHandlerTest, RowsComeBackFlatAndTyped) {
  makeTable();
  // The values sit at the edges of each type: the smallest 64-bit integer, a whole number sent as
  // a Double, one too large for a 64-bit integer, UTF-8 of two and of four bytes, a text that
  // looks like a number, and an empty string under a non-ASCII column name. Three more do not read
  // as their declared type.
  ASSERT_EQ(addRows({Row(
                "p", "r1",
                {Field("long", 1, "42"), Field("negative", 1, "-9223372036854775808"),
                 Field("whole", 2, "5"), Field("double", 2, "0.123457"), Field("big", 2, "1e20"),
                 Field("yes", 3, "true"), Field("no", 3, "false"),
                 Field("text", 0, "h\xC3\xA9llo \xF0\x9F\x98\x80"), Field("number text", 0, "17"),
                 Field("bad long", 1, "12abc"), Field("bad double", 2, "0x1A"),
                 Field("bad bool", 3, "True"), Field("\xE5\x90\x8D", 0, "")})}),
            kOk);
  Answer answer = getRow("p", "r1");
  ASSERT_EQ(answer.code, kOk);
  // A reference into answer.json, so `answer` has to live as long as `row` is used.
  const auto& row = answer.json["data"]["rows"][0];
  EXPECT_STREQ(row["partition"].GetString(), "p");
  EXPECT_STREQ(row["rowKey"].GetString(), "r1");
  EXPECT_TRUE(row["etag"].IsString() && row["etag"].GetStringLength() > 0);
  // 13 columns were sent, and partition, rowKey and etag make 16. The count shows that no column
  // was dropped and that the service added no further member.
  EXPECT_EQ(row.MemberCount(), 16u);

  EXPECT_TRUE(row["long"].IsInt64() && row["long"].GetInt64() == 42);
  EXPECT_TRUE(row["negative"].IsInt64() && row["negative"].GetInt64() == INT64_MIN);
  // RapidJSON's IsDouble tells how the number was written, not just its value: a bare 5 would
  // parse as an integer and fail here. The check passes because the service writes 5.0.
  EXPECT_TRUE(row["whole"].IsDouble() && row["whole"].GetDouble() == 5.0);
  EXPECT_TRUE(row["double"].IsDouble() && row["double"].GetDouble() == 0.123457);
  EXPECT_TRUE(row["big"].IsDouble() && row["big"].GetDouble() == 1e20);
  EXPECT_TRUE(row["yes"].IsTrue());
  EXPECT_TRUE(row["no"].IsFalse());
  EXPECT_STREQ(row["text"].GetString(), "h\xC3\xA9llo \xF0\x9F\x98\x80");
  // The declared type decides and not the look of the text: "17" was sent as type 0 and stays a
  // string.
  EXPECT_STREQ(row["number text"].GetString(), "17");
  // Texts that do not read as their type come back as the texts sent.
  EXPECT_STREQ(row["bad long"].GetString(), "12abc");
  // The C library's strtod would read 0x1A as 26. The service does not take the hexadecimal form
  // for a Double, so the text is kept as it was.
  EXPECT_STREQ(row["bad double"].GetString(), "0x1A");
  // Booleans are matched with regard to case: "true" above became a JSON boolean, but "True" does
  // not.
  EXPECT_STREQ(row["bad bool"].GetString(), "True");
  EXPECT_STREQ(row["\xE5\x90\x8D"].GetString(), "");
  // A Double always carries a fraction or an exponent in the JSON text, so that a reader
  // never takes it for an integer.
  EXPECT_NE(answer.body.find("\"whole\":5.0"), std::string::npos) << answer.body;
  // This accepts either spelling of the number, 1e20 or 100000000000000000000.0, as both begin
  // with 1. The next check rules out the bare digits followed by a comma, which a reader could
  // take for an integer.
  EXPECT_NE(answer.body.find("\"big\":1"), std::string::npos);
  EXPECT_EQ(answer.body.find("\"big\":100000000000000000000,"), std::string::npos) << answer.body;

  // A row key that does not exist, and an existing row key in another partition, both give an
  // empty list. The second shows that the partition is part of a row's identity.
  EXPECT_EQ(RowKeys(getRow("p", "absent").json), std::vector<std::string>{});
  EXPECT_EQ(RowKeys(getRow("other", "r1").json), std::vector<std::string>{});
}

// A number that its column's type cannot hold would come back as a string, its type
// changed: addRows and updateRows refuse it, naming the row and the column, and keep
// nothing of the batch. Each value goes in the form clients send (the plain reader) and
// with its first character escaped (the general reader).
TEST_F(RequestHandlerTest, RefusesNumbersTheirTypeCannotHold) {
  makeTable();
  // The update half of the loop needs an existing row, since updating a missing one would fail
  // with kNotFound and hide the refusal under test.
  ASSERT_EQ(addRows({Row("p", "stored", {Field("x", 1, "1")})}), kOk);
  // The end of the expected message; the path of the offending member is put before it, because
  // adding and updating name their arrays differently.
  const std::string longRange =
      " is outside the range of a Long (-9223372036854775808 to 9223372036854775807)";
  const std::string doubleRange =
      " is not a finite number within the range of a Double (it is infinite, not a number, or "
      "too large or too small in magnitude)";
  struct Case {
    int type;
    const char* value;
  };
  // The two shorter Long values lie one step outside the range: 9223372036854775808 is 2^63, one
  // above the largest, and -9223372036854775809 is one below the smallest. For Double, 1e999
  // overflows to infinity and 1e-400 is smaller than the smallest positive value, about 4.9e-324,
  // so it would turn into 0.
  const Case refused[] = {
      {1, "99999999999999999999"},
      {1, "9223372036854775808"},
      {1, "-9223372036854775809"},
      {2, "nan"},
      {2, "-nan"},
      {2, "NaN"},
      {2, "inf"},
      {2, "-inf"},
      {2, "Infinity"},
      {2, "1e999"},
      {2, "-1e999"},
      {2, "1e-400"},
  };
  for (const Case& c : refused) {
    // The escape changes the spelling and not the value, so both readers have to come to the same
    // refusal with the same message.
    for (const bool escaped : {false, true}) {
      SCOPED_TRACE(std::string(c.value) + (escaped ? " escaped" : ""));
      std::string bad = Field("bad", c.type, c.value);
      if (escaped) {
        // Finds where the value's text begins. The searched part \"value\":\" is 9 characters
        // long, so adding 9 to its position gives the first character of the value itself.
        // Searching for the value along with its member name avoids a match elsewhere in the
        // field.
        const std::size_t at = bad.find(std::string("\"value\":\"") + c.value) + 9;
        char escape[8];
        std::snprintf(escape, sizeof escape, "\\u%04X", static_cast<unsigned char>(bad[at]));
        bad.replace(at, 1, escape);
      }
      // The offending column comes second, after a valid one, so the message has to say fields[1]
      // and a reader that kept what it had read so far would leave "good" behind.
      const std::vector<std::string> fields = {Field("good", 0, "g"), bad};
      const std::string message = (c.type == 1 ? longRange : doubleRange);
      // The row "new" is valid and comes first. It has to be absent afterwards, which shows that
      // the refusal covers the whole batch and not just rows[1].
      Answer added = call("POST", "/thirdtable/table/ns/t/row/batch",
                          AddRowsBody("alice", {Row("p", "new", {}), Row("p", "r", fields)}));
      EXPECT_EQ(added.status, 400);
      EXPECT_EQ(added.code, kBadRequest);
      EXPECT_EQ(added.json["message"].GetString(), "member rows[1].fields[1].value" + message);
      EXPECT_TRUE(RowKeys(getRow("p", "new").json).empty());

      // The same fields as an update. Here the array of rows is called `condition` in the body,
      // and the message follows that name.
      Answer updated = call("PUT", "/thirdtable/table/ns/t/data/batch?owner=alice",
                            UpdateRowsBody("alice", {Row("p", "stored", fields)}));
      EXPECT_EQ(updated.status, 400);
      EXPECT_EQ(updated.code, kBadRequest);
      EXPECT_EQ(updated.json["message"].GetString(),
                "member condition[0].fields[1].value" + message);
      // Had the update been applied up to the offending column, "good" would now be a string on
      // the stored row.
      EXPECT_FALSE(member("stored", "good").IsString());
    }
  }

  // What the types do hold comes back as sent, typed; a text that is no number of its
  // type at all is kept and comes back as the string sent.
  struct Kept {
    int type;
    const char* value;
    const char* expected;  // the member's JSON in the answer
  };
  // The first group lies just inside the limits: both ends of the Long range, the largest finite
  // Double, and 4e-320, which is very small but still representable. 99999999999999999999 is fine
  // as a Double and comes back as the nearest one, 1e20. The rest are not numbers in the accepted
  // form, such as a Long with a plus sign or digits followed by x, so they come back quoted.
  const Kept kept[] = {
      {1, "-9223372036854775808", "-9223372036854775808"},
      {1, "9223372036854775807", "9223372036854775807"},
      {1, "-0", "0"},
      {2, "1.5e308", "1.5e308"},
      {2, "-1.7976931348623157e308", "-1.7976931348623157e308"},
      {2, "4e-320", "4e-320"},
      {2, "99999999999999999999", "100000000000000000000.0"},
      {1, "99999999999999999999x", "\"99999999999999999999x\""},
      {1, "+99999999999999999999", "\"+99999999999999999999\""},
      {2, "+inf", "\"+inf\""},
      {2, "infinite", "\"infinite\""},
      {2, "1e999x", "\"1e999x\""},
  };
  for (const Kept& c : kept) {
    SCOPED_TRACE(c.value);
    // All cases use the same key. The ETag "*" makes each pass replace the row of the pass before;
    // without it the second pass would fail with kAlreadyExists.
    ASSERT_EQ(addRows({Row("q", "k", {Field("v", c.type, c.value)}, "*")}), kOk);
    const std::string added = getRow("q", "k").body;
    // The closing brace is part of the searched text, because v is the last member of the row. It
    // makes the match exact: an expected 0 does not match 0.0 or 05.
    EXPECT_NE(added.find(std::string("\"v\":") + c.expected + "}"), std::string::npos) << added;
    // Updating goes through its own route and is checked separately. It adds w next to the
    // existing v, so w is then the last member and the same search with a brace works.
    ASSERT_EQ(updateRows({Row("q", "k", {Field("w", c.type, c.value)})}), kOk);
    const std::string updated = getRow("q", "k").body;
    EXPECT_NE(updated.find(std::string("\"w\":") + c.expected + "}"), std::string::npos) << updated;
  }
}

// The service reads the form clients send on its own plain path and every other form of
// JSON in full; each spelling of one batch stores the same row: the columns b = "x y" and
// a = 12, whatever the whitespace, escapes, member order or unknown members.
TEST_F(RequestHandlerTest, EverySpellingOfABatchStoresTheSameRow) {
  makeTable();
  // The end of the plain body, from the ETag on. The other cases write out the whole body, since
  // their differences run through all of it.
  const char* const kRest = R"(,"etag":"","fields":[{"name":"b","value":"x y","type":0},)"
                            R"({"name":"a","value":"12","type":1}]}],"schemaVersion":1})";
  struct Case {
    const char* what;
    std::string body;  // $ stands for the row key
  };
  const Case cases[] = {
      {"plain", std::string(R"({"owner":"alice","rows":[{"partition":"p","rowKey":"$")") + kRest},
      {"whitespace",
       " {\n\t\"owner\" : \"alice\" ,\r\n \"rows\" : [ { \"partition\" : \"p\" , "
       "\"rowKey\" : \"$\" , \"etag\" : \"\" , \"fields\" : [ { \"name\" : \"b\" , "
       "\"value\" : \"x y\" , \"type\" : 0 } , { \"name\" : \"a\" , \"value\" : "
       "\"12\" , \"type\" : 1 } ] } ] , \"schemaVersion\" : 1 } \n"},
      {"escapes", R"({"\u006Fwner":"al\u0069ce","rows":[{"partition":"\u0070","rowKey":"$",)"
                  R"("etag":"","fields":[{"name":"\u0062","value":"x\u0020y","type":0},)"
                  R"({"na\u006De":"a","value":"1\u0032","type":1}]}],"schemaVersion":1})"},
      {"member order", R"({"schemaVersion":1,"rows":[{"fields":[{"type":1,"value":"12",)"
                       R"("name":"a"},{"value":"x y","type":0,"name":"b"}],"etag":"",)"
                       R"("rowKey":"$","partition":"p"}],"owner":"alice"})"},
      {"unknown members", R"({"extra":{"deep":[[1,2.5],{"x":null}]},"owner":"alice",)"
                          R"("rows":[{"note":true,"partition":"p","rowKey":"$","etag":"",)"
                          R"("fields":[{"name":"b","value":"x y","type":0,"comment":"c"},)"
                          R"({"name":"a","value":"12","type":1}]}],"schemaVersion":1})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string body = c.body;
    // The name of the case becomes the row key. Each spelling thus gets its own row, and no case
    // collides with or reads the row of another.
    body.replace(body.find('$'), 1, c.what);
    ASSERT_EQ(code("POST", "/thirdtable/table/ns/t/row/batch", body), kOk);
    Answer answer = getRow("p", c.what);
    ASSERT_EQ(answer.code, kOk);
    ASSERT_EQ(answer.json["data"]["rows"].Size(), 1u);
    const auto& row = answer.json["data"]["rows"][0];
    // partition, rowKey, etag, a and b. A higher count would mean that an unknown member such as
    // note had been stored as a column.
    EXPECT_EQ(row.MemberCount(), 5u) << answer.body;
    EXPECT_TRUE(row["a"].IsInt64() && row["a"].GetInt64() == 12) << answer.body;
    EXPECT_TRUE(row["b"].IsString() && std::string(row["b"].GetString()) == "x y") << answer.body;
  }
}

// A member that a body holds twice in one object, or a row with two columns of one name,
// is ambiguous: which would count? Each is refused, naming it, by the plain reader of
// batches and the general one alike (escapes and blanks take a body to the general
// one), and by the readers of the other bodies; nothing is stored.
TEST_F(RequestHandlerTest, AMemberOrAColumnGivenTwiceIsRefused) {
  makeTable();
  // Gives the refused update something to change, and the final scan something that has to be the
  // only row left.
  ASSERT_EQ(addRows({Row("p", "kept", {Field("v", 0, "original")})}), kOk);
  const std::string batch = "/thirdtable/table/ns/t/row/batch";
  const std::string update = "/thirdtable/table/ns/t/data/batch?owner=alice";
  struct Case {
    const char* method;
    std::string target;
    std::string body;
    const char* message;
  };
  // Covers a repetition in a field, in a row, in the body itself and in a later row, where the
  // index has to be that row's. The repeated columns differ in value, and in one case another
  // column stands between them, so comparing neighbours would not find them. The blanks in
  // {\"name\" : send that body to the general reader. The last two bodies are read by other code,
  // whose message gives the member's name without its path.
  const Case cases[] = {
      {"POST", batch,
       R"({"owner":"alice","rows":[{"partition":"p","rowKey":"a","etag":"","fields":[)"
       R"({"name":"b","value":"x","value":"z","type":0}]}],"schemaVersion":1})",
       "member rows[0].fields[0].value appears more than once"},
      {"POST", batch,
       R"({"owner":"alice","rows":[{"partition":"p","rowKey":"a","etag":"","fields":[],)"
       R"("partition":"q"}],"schemaVersion":1})",
       "member rows[0].partition appears more than once"},
      {"POST", batch,
       R"({"owner":"alice","rows":[{"partition":"p","rowKey":"a","etag":"","fields":[]}],)"
       R"("schemaVersion":1,"owner":"bob"})",
       "member owner appears more than once"},
      {"POST", batch,
       R"({"owner":"alice","rows":[{"partition":"p","rowKey":"a","etag":"","fields":[]},)"
       R"({"partition":"p","rowKey":"b","rowKey":"c","etag":"","fields":[]}],"schemaVersion":1})",
       "member rows[1].rowKey appears more than once"},
      {"POST", batch,
       AddRowsBody("alice",
                   {Row("p", "a", {Field("a", 1, "0"), Field("b", 0, "x"), Field("a", 1, "12")})}),
       "rows[0] has two columns named 'a'"},
      {"POST", batch,
       R"({"owner":"alice","rows":[{"partition":"p","rowKey":"a","etag":"","fields":[)"
       R"({"name":"a","value":"0","type":1},{"name" : "a","value":"1","type":1}]}],)"
       R"("schemaVersion":1})",
       "rows[0] has two columns named 'a'"},
      {"PUT", update,
       UpdateRowsBody("alice", {Row("p", "kept", {Field("v", 0, "x")}),
                                Row("p", "kept", {Field("v", 0, "y"), Field("v", 0, "z")})}),
       "condition[1] has two columns named 'v'"},
      {"POST", "/thirdtable/table/ns/t/rowkeys",
       R"({"owner":"alice","partition":"p","rowKeys":["kept"],"partition":"q"})",
       "member 'partition' appears more than once in one object"},
      {"POST", "/thirdtable/table/ns/t/data",
       R"({"owner":"alice","partition":"p","page":1,"pageSize":10,"filterConditionList":)"
       R"({"condition":"MUST_PASS_ALL","fieldFilters":[{"compareOp":"EQUAL","field":)"
       R"({"name":"v","type":0,"value":"x","value":"y"}}]}})",
       "member 'value' appears more than once in one object"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const Answer answer = call(c.method, c.target, c.body);
    EXPECT_EQ(answer.code, kBadRequest) << answer.body;
    EXPECT_EQ(answer.status, 400);
    EXPECT_STREQ(answer.json["message"].GetString(), c.message);
  }
  // One check for all refused cases together: none of the rows a, b or c was added in partition p,
  // and the kept row was not removed.
  EXPECT_EQ(scan("MUST_PASS_ALL", {}), std::vector<std::string>{"kept"});
  EXPECT_STREQ(member("kept", "v").GetString(), "original");
}

// Names and keys hold at most StorageOptions::maxNameBytes bytes (1 KiB by default): one
// longer is refused on every route that takes it, naming the member; one of the bound
// exactly is served. A refusal quotes at most a short prefix of what it refuses.
TEST_F(RequestHandlerTest, NamesAndKeysHaveAMaximumSize) {
  makeTable();
  const std::string most(1024, 'n');
  // 1025 bytes, one more than the bound, so an off-by-one in the comparison would show in one of
  // the two halves of this test.
  const std::string over = most + "x";
  const std::string batch = "/thirdtable/table/ns/t/row/batch";
  struct Case {
    const char* method;
    std::string target;
    std::string body;
    std::string message;
  };
  const std::string tooLong =
      " is longer than 1024 bytes, the most the service takes for a name or key";
  // Each request is valid but for one name or key that is one byte too long. The over-long item is
  // often not the first of its list, as with rows[1].rowKey and rowKeys[1], so the index in the
  // message is tested too. Names in the path are described in words, those in a body by the path
  // of the member.
  const Case cases[] = {
      {"POST", "/thirdtable/namespace/" + over + "?owner=alice", "",
       "the namespace name" + tooLong},
      {"GET", "/thirdtable/namespace/" + over + "/exist", "", "the namespace name" + tooLong},
      {"GET", "/thirdtable/namespace/" + over + "/tables?owner=alice", "",
       "the namespace name" + tooLong},
      {"POST", "/thirdtable/table/ns/" + over + "?owner=alice", "", "the table name" + tooLong},
      {"POST", batch, AddRowsBody("alice", {Row(over, "r", {})}),
       "member rows[0].partition" + tooLong},
      {"POST", batch, AddRowsBody("alice", {Row("p", "r", {}), Row("p", over, {})}),
       "member rows[1].rowKey" + tooLong},
      {"POST", batch, AddRowsBody("alice", {Row("p", "r", {Field(over, 0, "v")})}),
       "member rows[0].fields[0].name" + tooLong},
      {"PUT", "/thirdtable/table/ns/t/data/batch?owner=alice",
       UpdateRowsBody("alice", {Row("p", over, {})}), "member condition[0].rowKey" + tooLong},
      {"POST", "/thirdtable/table/ns/t/rowkeys", KeysBody("alice", over, {"r"}),
       "member partition" + tooLong},
      {"DELETE", "/thirdtable/table/ns/t/row", KeysBody("alice", "p", {"r", over}),
       "member rowKeys[1]" + tooLong},
      {"POST", "/thirdtable/table/ns/t/data", ScanBody("alice", over, 1, 10),
       "member partition" + tooLong},
      {"POST", "/thirdtable/table/ns/t/data",
       ScanBody("alice", "p", 1, 10, "MUST_PASS_ALL", {FieldFilter("EQUAL", over, 0, "v")}),
       "member filterConditionList.fieldFilters[0].field.name" + tooLong},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const Answer answer = call(c.method, c.target, c.body);
    EXPECT_EQ(answer.code, kBadRequest);
    EXPECT_EQ(answer.json["message"].GetString(), c.message);
  }
  // Partition p holds nothing, so the valid row r that stood before the over-long key in one of
  // the batches was not added either.
  EXPECT_EQ(scan("MUST_PASS_ALL", {}), std::vector<std::string>{});

  // At the bound: served, and a refusal that names such a key quotes 64 bytes of it.
  ASSERT_EQ(code("POST", "/thirdtable/namespace/" + most + "?owner=alice"), kOk);
  ASSERT_EQ(code("POST", "/thirdtable/table/ns/" + most + "?owner=alice"), kOk);
  // Partition, row key and column name are all exactly at the bound in one row, so none of the
  // three checks may refuse 1024.
  ASSERT_EQ(addRows({Row(most, most, {Field(most, 0, "v")})}), kOk);
  // The same key without the ETag \"*\" collides with the row just added. That provokes a message
  // with two long names in it, which shows how they are shortened.
  const Answer again = call("POST", batch, AddRowsBody("alice", {Row(most, most, {})}));
  EXPECT_EQ(again.code, kAlreadyExists);
  // A shortened quotation is the first 64 bytes, three dots and the full size, so the reader can
  // still tell that something was cut and how long it was.
  const std::string prefix = "'" + std::string(64, 'n') + "...' (1024 bytes)";
  EXPECT_EQ(again.json["message"].GetString(),
            "row " + prefix + " of partition " + prefix + " exists already; nothing was added");
  // A name of 1000 bytes is within the bound, so the request gets as far as the lookup and fails
  // there. The whole answer has to stay under 200 bytes, which is impossible if the name is
  // repeated in full.
  const Answer missing =
      call("GET", "/thirdtable/namespace/" + std::string(1000, 'm') + "/tables?owner=alice");
  EXPECT_EQ(missing.code, kNotFound);
  EXPECT_LT(missing.body.size(), 200u) << missing.body;
}

// Checks that a batch is all or nothing, for adding and for updating. Each batch holds at least
// one row that could have been written by itself, and the end of the test looks for any trace of
// it.
TEST_F(RequestHandlerTest, AFailingRowLeavesNothingOfItsBatch) {
  makeTable();
  ASSERT_EQ(addRows({Row("p", "old", {Field("v", 0, "original")})}), kOk);
  // Kept for two uses: it becomes stale in the middle of the third failing batch, and it has to be
  // the current ETag again at the end.
  const std::string oldEtag = etag("old");

  // The row that collides stands in the middle, so the test covers a row written before the
  // failure and one that would have come after it.
  EXPECT_EQ(addRows({Row("p", "new1", {}), Row("p", "old", {Field("v", 0, "changed")}),
                     Row("p", "new2", {})}),
            kAlreadyExists);
  // The same key twice in one batch collides with itself.
  EXPECT_EQ(addRows({Row("p", "twice", {}), Row("p", "twice", {})}), kAlreadyExists);
  // The first update is valid and is carried out or prepared before the second finds no row;
  // \"changed\" must not be visible afterwards.
  EXPECT_EQ(updateRows({Row("p", "old", {Field("v", 0, "changed")}), Row("p", "missing", {})}),
            kNotFound);
  // Rows of one batch see the effect of the rows before them. The first update gives \"old\" a new
  // ETag, so oldEtag, which was right when the batch was sent, no longer matches at the second
  // row. The whole batch then fails and the first change is undone.
  EXPECT_EQ(updateRows({Row("p", "old", {Field("v", 0, "changed")}),
                        Row("p", "old", {Field("v", 0, "again")}, oldEtag)}),
            kEtagMismatch);

  int result = 0;
  EXPECT_EQ(scan("MUST_PASS_ALL", {}, &result), std::vector<std::string>{"old"});
  EXPECT_EQ(result, kOk);
  EXPECT_STREQ(member("old", "v").GetString(), "original");
  // The ETag is compared as well as the value: a row that was changed and then changed back by
  // another write would carry a new one.
  EXPECT_EQ(etag("old"), oldEtag);
}

// An ETag of \"*\" on an added row asks for it to be stored whether or not the key exists. An
// existing row is replaced as a whole, unlike an update, which merges columns.
TEST_F(RequestHandlerTest, ForceReplacesAnExistingRowWhole) {
  makeTable();
  ASSERT_EQ(addRows({Row("p", "r", {Field("a", 0, "1"), Field("b", 0, "2")})}), kOk);
  const std::string before = etag("r");
  // The new r has just the column b, and with another type: it was the String 2 and becomes the
  // Long 3. The row fresh does not exist yet, which shows that the forced form also works as a
  // plain addition.
  ASSERT_EQ(addRows({Row("p", "r", {Field("b", 1, "3")}, "*"), Row("p", "fresh", {}, "*")}), kOk);
  // Column a was not sent again, so it has to be gone. If it were still there, the row would have
  // been merged and not replaced.
  EXPECT_FALSE(member("r", "a").IsString());
  EXPECT_EQ(member("r", "b").GetInt64(), 3);
  EXPECT_NE(etag("r"), before);
  EXPECT_FALSE(etag("fresh").empty());
}

// An update checks the ETag when one is given and `force` is not set; an empty ETag asks for no
// check, and `force` overrides a wrong one. The table of cases goes through these combinations,
// each with a row of its own.
TEST_F(RequestHandlerTest, UpdatesMergeColumnsAndFollowTheEtagRules) {
  makeTable();
  struct Case {
    const char* what;
    std::string etag;  // "stored" stands for the row's current ETag
    bool force;
    int expected;
  };
  // The last two cases differ in the flag alone: \"*\" has no meaning of its own in an update, and
  // it is the force member that makes it pass.
  const Case cases[] = {
      {"empty ETag asks for no check", "", false, kOk},
      {"the stored ETag", "stored", false, kOk},
      {"a stale ETag", "stale", false, kEtagMismatch},
      {"a stale ETag with force", "stale", true, kOk},
      {"the client's force form", "*", true, kOk},
      {"an asterisk without force is just a stale ETag", "*", false, kEtagMismatch},
  };
  int serial = 0;
  for (const Case& c : cases) {
    // A new key for each case, r0, r1 and so on, so that the ETag of one case is not changed by
    // the update of another.
    const std::string key = "r" + std::to_string(serial++);
    ASSERT_EQ(addRows({Row("p", key, {Field("keep", 0, "k"), Field("v", 1, "1")})}), kOk);
    const std::string before = etag(key);
    // The stored ETag is known only after the row has been added, so the table holds a word for it
    // that is replaced here.
    const std::string sent = c.etag == "stored" ? before : c.etag;
    std::string row = Row("p", key, {Field("v", 1, "2"), Field("added", 3, "true")}, sent);
    const std::string force = ",\"force\":1";
    // The flag has to follow the case and not the builder. If the row text has it against the case
    // it is cut out, and if it lacks it against the case it is put in just before the closing
    // brace. That is how \"*\" without force and \"stale\" with force can both be sent.
    const std::size_t at = row.find(force);
    if (!c.force && at != std::string::npos) row.erase(at, force.size());
    if (c.force && at == std::string::npos) row.insert(row.size() - 1, force);
    EXPECT_EQ(updateRows({row}), c.expected) << c.what;
    if (c.expected == kOk) {
      // `keep` was not part of the update and has to survive, v has to be overwritten, and `added`
      // has to be created: together these are what merging means here. A successful update also
      // gives the row a new ETag.
      EXPECT_STREQ(member(key, "keep").GetString(), "k") << c.what;
      EXPECT_EQ(member(key, "v").GetInt64(), 2) << c.what;
      EXPECT_TRUE(member(key, "added").IsTrue()) << c.what;
      EXPECT_NE(etag(key), before) << c.what;
    } else {
      // After a mismatch both the value and the ETag are still those from before the update.
      EXPECT_EQ(member(key, "v").GetInt64(), 1) << c.what;
      EXPECT_EQ(etag(key), before) << c.what;
    }
  }
  // A batch without rows is a valid request that does nothing.
  EXPECT_EQ(updateRows({}), kOk);
}

// Deleting is tolerant about the keys themselves but strict about the table: keys that do not
// exist are passed over, while a table that does not exist is kNotFound.
TEST_F(RequestHandlerTest, DeletesRemoveListedKeysOfThePartitionOnly) {
  makeTable();
  ASSERT_EQ(addRows({Row("p", "a", {}), Row("p", "b", {}), Row("p", "c", {}), Row("q", "a", {})}),
            kOk);
  // \"x\" is not in the table, and the empty string cannot be a stored row key, as adding refuses
  // it. Neither stops the deletion of a and c.
  EXPECT_EQ(
      code("DELETE", "/thirdtable/table/ns/t/row", KeysBody("alice", "p", {"a", "x", "c", ""})),
      kOk);
  EXPECT_EQ(scan("MUST_PASS_ALL", {}), std::vector<std::string>{"b"});
  // The row a of partition q has the same row key as one that was deleted from p. It has to
  // remain, which shows that the deletion is tied to the partition.
  EXPECT_EQ(
      RowKeys(call("POST", "/thirdtable/table/ns/t/rowkeys", KeysBody("alice", "q", {"a"})).json),
      std::vector<std::string>{"a"});
  // An empty list of keys is accepted and deletes nothing; it does not stand for all rows.
  EXPECT_EQ(code("DELETE", "/thirdtable/table/ns/t/row", KeysBody("alice", "p", {})), kOk);
  EXPECT_EQ(code("DELETE", "/thirdtable/table/ns/none/row", KeysBody("alice", "p", {"b"})),
            kNotFound);
}

// The rows are added out of order and come back sorted by row key. Pages are counted from 1, and
// `total` gives the number of rows in the partition, not the number on the page.
TEST_F(RequestHandlerTest, ScansPageThroughRowsInRowKeyOrder) {
  makeTable();
  // Code-point order: capitals, then small letters, then non-ASCII.
  ASSERT_EQ(addRows({Row("p", "b", {}), Row("p", "a10", {}), Row("p", "\xC3\xA9", {}),
                     Row("p", "A", {}), Row("p", "a9", {}), Row("q", "0", {})}),
            kOk);
  struct Case {
    long long page;
    long long pageSize;
    std::vector<std::string> keys;
  };
  // With two rows a page, five rows fill two pages and half of a third; the fourth is empty but
  // not an error. a10 comes before a9 because the keys are compared as texts, and 1 is less than
  // 9. In the last case (page - 1) * pageSize does not fit in 64 bits, and the answer has to be an
  // empty page and not one computed from a number that wrapped around.
  const Case cases[] = {
      {1, 2, {"A", "a10"}},
      {2, 2, {"a9", "b"}},
      {3, 2, {"\xC3\xA9"}},
      {4, 2, {}},
      {1, 1000, {"A", "a10", "a9", "b", "\xC3\xA9"}},
      {9223372036854775807LL, 1000, {}},
  };
  for (const Case& c : cases) {
    Answer answer =
        call("POST", "/thirdtable/table/ns/t/data", ScanBody("alice", "p", c.page, c.pageSize));
    ASSERT_EQ(answer.code, kOk) << c.page;
    EXPECT_EQ(RowKeys(answer.json), c.keys) << c.page << "/" << c.pageSize;
    // Five on each page, the empty ones included; the row of partition q is not counted.
    EXPECT_EQ(answer.json["data"]["total"].GetInt64(), 5) << c.page;
    EXPECT_EQ(answer.json["data"]["page"].GetInt64(), c.page);
    EXPECT_EQ(answer.json["data"]["pageSize"].GetInt64(), c.pageSize);
  }
  // The limits from outside: a page below 1, and a page size below 1 or above 1000. The size 1000
  // itself is served in the cases above.
  const std::pair<long long, long long> badPages[] = {
      {0, 10}, {-1, 10}, {1, 0}, {1, 1001}, {1, -5}};
  for (auto [page, pageSize] : badPages) {
    Answer answer =
        call("POST", "/thirdtable/table/ns/t/data", ScanBody("alice", "p", page, pageSize));
    EXPECT_EQ(answer.code, kBadRequest) << page << "/" << pageSize;
    EXPECT_EQ(answer.status, 400);
  }
  // Partitions are not created separately, so an unknown one is just a partition without rows.
  EXPECT_EQ(
      RowKeys(call("POST", "/thirdtable/table/ns/t/data", ScanBody("alice", "empty", 1, 10)).json),
      std::vector<std::string>{});
}

// The type given in the filter decides how a column is compared. Each case is run as a scan over
// the same five rows and lists the keys that should pass.
TEST_F(RequestHandlerTest, FiltersCompareByTheFilterColumnsType) {
  makeTable();
  // r4 has none of the columns n, d and b, and r5 has an n that does not read as a Long; these two
  // show what happens when there is nothing to compare. The numbers are chosen so that comparing
  // them as texts would give other results, since \"10\" sorts before \"9\".
  ASSERT_EQ(addRows({
                Row("p", "r1",
                    {Field("n", 1, "9"), Field("d", 2, "2.5"), Field("b", 3, "false"),
                     Field("s", 0, "Zebra")}),
                Row("p", "r2",
                    {Field("n", 1, "10"), Field("d", 2, "10"), Field("b", 3, "true"),
                     Field("s", 0, "apple")}),
                Row("p", "r3",
                    {Field("n", 1, "-3"), Field("d", 2, "-0.5"), Field("b", 3, "true"),
                     Field("s", 0, "\xC3\xA9t\xC3\xA9")}),
                Row("p", "r4", {Field("s", 0, "\xF0\x9F\x98\x80")}),
                Row("p", "r5", {Field("n", 1, "abc"), Field("s", 0, "")}),
            }),
            kOk);
  using Keys = std::vector<std::string>;
  struct Case {
    const char* condition;
    std::vector<std::string> filters;
    Keys expected;
  };
  // Some cases by their numbers: n > 9 passes r2 alone, since r1 has 9 and r3 has -3. d <=
  // 2.500000 includes r1, whose text is 2.5, so it is the value that counts. s > Zebra includes
  // apple, because small letters come after capitals. An absent column is not the same as an empty
  // string, so a filter for an empty value on `missing` passes nothing. With MUST_PASS_ONE, n < 0
  // gives r3 and s = Zebra gives r1, and both come back.
  const Case cases[] = {
      {"MUST_PASS_ALL", {}, {"r1", "r2", "r3", "r4", "r5"}},
      {"MUST_PASS_ONE", {}, {"r1", "r2", "r3", "r4", "r5"}},
      // Long by value (10 > 9, unlike the texts); "abc" and a missing column never pass.
      {"MUST_PASS_ALL", {FieldFilter("GREATER", "n", 1, "9")}, {"r2"}},
      {"MUST_PASS_ALL", {FieldFilter("GREATER_OR_EQUAL", "n", 1, "9")}, {"r1", "r2"}},
      {"MUST_PASS_ALL", {FieldFilter("LESS", "n", 1, "0")}, {"r3"}},
      {"MUST_PASS_ALL", {FieldFilter("LESS_OR_EQUAL", "n", 1, "9")}, {"r1", "r3"}},
      {"MUST_PASS_ALL", {FieldFilter("EQUAL", "n", 1, "10")}, {"r2"}},
      {"MUST_PASS_ALL", {FieldFilter("GREATER", "d", 2, "2.5")}, {"r2"}},
      {"MUST_PASS_ALL", {FieldFilter("LESS_OR_EQUAL", "d", 2, "2.500000")}, {"r1", "r3"}},
      // Long and Double compare with each other numerically.
      {"MUST_PASS_ALL", {FieldFilter("GREATER", "n", 2, "9.5")}, {"r2"}},
      {"MUST_PASS_ALL", {FieldFilter("EQUAL", "d", 1, "10")}, {"r2"}},
      // false before true.
      {"MUST_PASS_ALL", {FieldFilter("EQUAL", "b", 3, "true")}, {"r2", "r3"}},
      {"MUST_PASS_ALL", {FieldFilter("LESS", "b", 3, "true")}, {"r1"}},
      // Strings by code point.
      {"MUST_PASS_ALL", {FieldFilter("GREATER", "s", 0, "Zebra")}, {"r2", "r3", "r4"}},
      {"MUST_PASS_ALL", {FieldFilter("LESS", "s", 0, "a")}, {"r1", "r5"}},
      {"MUST_PASS_ALL", {FieldFilter("GREATER_OR_EQUAL", "s", 0, "\xC3\xA9")}, {"r3", "r4"}},
      // A String filter compares the text of any column.
      {"MUST_PASS_ALL", {FieldFilter("EQUAL", "n", 0, "abc")}, {"r5"}},
      {"MUST_PASS_ALL", {FieldFilter("EQUAL", "missing", 0, "")}, {}},
      {"MUST_PASS_ALL",
       {FieldFilter("GREATER", "n", 1, "0"), FieldFilter("EQUAL", "b", 3, "true")},
       {"r2"}},
      {"MUST_PASS_ONE",
       {FieldFilter("LESS", "n", 1, "0"), FieldFilter("EQUAL", "s", 0, "Zebra")},
       {"r1", "r3"}},
      {"MUST_PASS_ONE",
       {FieldFilter("EQUAL", "missing", 0, "x"), FieldFilter("EQUAL", "s", 0, "")},
       {"r5"}},
  };
  for (const Case& c : cases) {
    int result = 0;
    // The keys are compared in order, so a filtered scan also has to keep the order of the row
    // keys.
    EXPECT_EQ(scan(c.condition, c.filters, &result), c.expected)
        << c.condition << " " << Join(c.filters);
    EXPECT_EQ(result, kOk);
  }

  // A stored value that does not fit its type merely fails to pass, but a filter value that does
  // not fit is an error of the request: \"ten\" as a Long, 1e999 as a Double, \"yes\" as a
  // boolean. The others use an operator or a type number that the service does not take.
  const std::vector<std::string> badFilters[] = {
      {FieldFilter("GREATER", "n", 1, "ten")}, {FieldFilter("GREATER", "d", 2, "1e999")},
      {FieldFilter("EQUAL", "b", 3, "yes")},   {FieldFilter("NOT_EQUAL", "n", 1, "1")},
      {FieldFilter("", "n", 1, "1")},          {FieldFilter("EQUAL", "n", 7, "1")},
  };
  for (const auto& filters : badFilters) {
    int result = 0;
    scan("MUST_PASS_ALL", filters, &result);
    EXPECT_EQ(result, kBadRequest) << Join(filters);
  }
  // The condition is required even when there are no filters to combine, and it is compared with
  // regard to case.
  for (const char* condition : {"", "MUST_PASS_SOME", "must_pass_all"}) {
    int result = 0;
    scan(condition, {}, &result);
    EXPECT_EQ(result, kBadRequest) << condition;
  }
}

// The names here hold characters that have a meaning in a URL, such as / and ?, as well as a space
// and UTF-8 of two and four bytes. They have to arrive as the same bytes after decoding.
TEST_F(RequestHandlerTest, NamesArriveAsPercentEncodedSegments) {
  const std::string ns = "a/b?c d\xC3\xA9\xF0\x9F\x98\x80";
  // The slash is sent as %2F. It belongs to the name only if the path is split into segments
  // before they are decoded; decoded first, it would give one segment too many.
  const std::string encoded = "a%2Fb%3Fc%20d%C3%A9%F0%9F%98%80";
  ASSERT_EQ(code("POST", "/thirdtable/namespace/" + encoded + "?owner=o%2Fwner%20%C3%A9"), kOk);
  ASSERT_EQ(
      code("POST", "/thirdtable/table/" + encoded + "/" + encoded + "?owner=o%2Fwner%20%C3%A9"),
      kOk);
  Answer tables =
      call("GET", "/thirdtable/namespace/" + encoded + "/tables?owner=o%2Fwner%20%C3%A9");
  ASSERT_EQ(tables.code, kOk);
  // The listing gives the decoded name, which shows what was stored and not just that encoded
  // requests find each other.
  EXPECT_EQ(tables.json["data"][0].GetString(), ns);
  EXPECT_TRUE(
      call("GET", "/thirdtable/namespace/" + encoded + "/table/" + encoded).json["data"].GetBool());
  // The body's owner is the same text, unencoded.
  EXPECT_EQ(code("POST", "/thirdtable/table/" + encoded + "/" + encoded + "/row/batch",
                 AddRowsBody("o/wner \xC3\xA9", {Row("p", "r", {})})),
            kOk);
  // A plain slash does separate segments, so this path has one segment more than the route for
  // creating a namespace.
  EXPECT_EQ(code("POST", "/thirdtable/namespace/a/b?owner=x"), kNotFound);  // no such route
}

// Each case breaks one rule of the protocol, mostly in a request that would otherwise be valid,
// and gives the HTTP status and the code it should get. The end of the test checks that the table
// is still empty.
TEST_F(RequestHandlerTest, RefusesRequestsThatDoNotFitTheProtocol) {
  makeTable();
  struct Case {
    const char* method;
    std::string target;
    std::string body;
    int status;
    int code;
  };
  // The table exists and belongs to alice, so most of the cases can fail on nothing but the body.
  const std::string batch = "/thirdtable/table/ns/t/row/batch";
  // 100,000 opening brackets that are never closed. A reader that calls itself for each level
  // could use up the stack on this; the service has to answer with an ordinary 400. It is used in
  // both a batch and a list of keys, since these have different readers.
  const std::string deep(100000, '[');
  const Case cases[] = {
      // Routes.
      {"GET", "/", "", 404, kNotFound},
      {"GET", "/thirdtable/namespace/ns", "", 404, kNotFound},
      {"PUT", "/thirdtable/namespace/ns?owner=alice", "", 404, kNotFound},
      {"PATCH", "/thirdtable/table/ns/t?owner=alice", "", 404, kNotFound},
      {"GET", "/thirdtable/namespace/ns/exist/", "", 404, kNotFound},
      {"\xFF", "\xFF", "", 400, kBadRequest},
      {"GET", "/thirdtable/namespace/n%ZZ/exist", "", 400, kBadRequest},
      // Owners and names.
      {"POST", "/thirdtable/namespace/ns2", "", 400, kBadRequest},
      {"POST", "/thirdtable/namespace/ns2?owner=", "", 400, kBadRequest},
      {"POST", "/thirdtable/namespace/?owner=alice", "", 400, kBadRequest},
      {"POST", "/thirdtable/table/ns/?owner=alice", "", 400, kBadRequest},
      {"PUT", "/thirdtable/table/ns/t/data/batch", UpdateRowsBody("alice", {}), 400, kBadRequest},
      {"PUT", "/thirdtable/table/ns/t/data/batch?owner=bob", UpdateRowsBody("alice", {}), 400,
       kBadRequest},
      {"POST", batch, AddRowsBody("", {}), 400, kBadRequest},
      // Malformed JSON and the wrong shape.
      {"POST", batch, "", 400, kBadRequest},
      {"POST", batch, "not json", 400, kBadRequest},
      {"POST", batch, AddRowsBody("alice", {}) + " trailing", 400, kBadRequest},
      {"POST", batch, "[]", 400, kBadRequest},
      {"POST", batch, "\"text\"", 400, kBadRequest},
      {"POST", batch, "{\"owner\":\"alice\",\"schemaVersion\":1,\"x\":" + deep, 400, kBadRequest},
      {"POST", "/thirdtable/table/ns/t/rowkeys", "{\"owner\":\"alice\",\"rowKeys\":" + deep, 400,
       kBadRequest},
      // Missing or mistyped members of a batch.
      {"POST", batch, "{\"owner\":\"alice\",\"rows\":[]}", 400, kBadRequest},
      {"POST", batch, "{\"owner\":\"alice\",\"schemaVersion\":\"1\",\"rows\":[]}", 400,
       kBadRequest},
      {"POST", batch, "{\"owner\":\"alice\",\"schemaVersion\":1.5,\"rows\":[]}", 400, kBadRequest},
      {"POST", batch, "{\"schemaVersion\":1,\"rows\":[]}", 400, kBadRequest},
      {"POST", batch, "{\"owner\":7,\"schemaVersion\":1,\"rows\":[]}", 400, kBadRequest},
      {"POST", batch, "{\"owner\":\"alice\",\"schemaVersion\":1,\"rows\":{}}", 400, kBadRequest},
      {"POST", batch, AddRowsBody("alice", {"5"}), 400, kBadRequest},
      {"POST", batch, AddRowsBody("alice", {"[]"}), 400, kBadRequest},
      {"POST", batch, AddRowsBody("alice", {R"({"partition":"p","rowKey":"r","fields":[]})"}), 400,
       kBadRequest},
      {"POST", batch,
       AddRowsBody("alice", {R"({"partition":"p","rowKey":"r","etag":"","fields":{}})"}), 400,
       kBadRequest},
      {"POST", batch,
       AddRowsBody("alice",
                   {R"({"partition":"p","rowKey":"r","etag":"","force":"1","fields":[]})"}),
       400, kBadRequest},
      {"POST", batch, AddRowsBody("alice", {Row("", "r", {})}), 400, kBadRequest},
      {"POST", batch, AddRowsBody("alice", {Row("p", "", {})}), 400, kBadRequest},
      {"POST", batch, AddRowsBody("alice", {Row("p", "r", {"7"})}), 400, kBadRequest},
      {"POST", batch, AddRowsBody("alice", {Row("p", "r", {Field("a", 4, "x")})}), 400,
       kBadRequest},
      {"POST", batch, AddRowsBody("alice", {Row("p", "r", {Field("a", -1, "x")})}), 400,
       kBadRequest},
      {"POST", batch,
       AddRowsBody("alice", {Row("p", "r", {R"({"name":"a","type":"1","value":"x"})"})}), 400,
       kBadRequest},
      {"POST", batch, AddRowsBody("alice", {Row("p", "r", {R"({"name":"a","type":1,"value":5})"})}),
       400, kBadRequest},
      {"POST", batch, AddRowsBody("alice", {Row("p", "r", {R"({"name":"a","type":1})"})}), 400,
       kBadRequest},
      {"POST", batch, AddRowsBody("alice", {Row("p", "r", {Field("etag", 0, "x")})}), 400,
       kBadRequest},
      {"POST", batch, AddRowsBody("alice", {Row("p", "r", {Field("rowKey", 0, "x")})}), 400,
       kBadRequest},
      // Text that is not UTF-8, raw or escaped.
      {"POST", batch, AddRowsBody("alice", {Row("p", "r", {Field("a", 0, "\xFF")})}), 400,
       kBadRequest},
      {"POST", batch,
       AddRowsBody("alice", {R"({"partition":"p","rowKey":"\udc00","etag":"","fields":[]})"}), 400,
       kBadRequest},
      // The other bodies.
      {"PUT", "/thirdtable/table/ns/t/data/batch?owner=alice", "{\"owner\":\"alice\"}", 400,
       kBadRequest},
      {"DELETE", "/thirdtable/table/ns/t/row", "{\"owner\":\"alice\",\"rowKeys\":[]}", 400,
       kBadRequest},
      {"DELETE", "/thirdtable/table/ns/t/row",
       "{\"owner\":\"alice\",\"partition\":\"p\",\"rowKeys\":\"a\"}", 400, kBadRequest},
      {"DELETE", "/thirdtable/table/ns/t/row",
       "{\"owner\":\"alice\",\"partition\":\"p\",\"rowKeys\":[1]}", 400, kBadRequest},
      {"POST", "/thirdtable/table/ns/t/rowkeys", "{\"owner\":\"alice\",\"partition\":\"p\"}", 400,
       kBadRequest},
      {"POST", "/thirdtable/table/ns/t/rowkeys",
       "{\"owner\":\"alice\",\"partition\":\"\xC3\",\"rowKeys\":[]}", 400, kBadRequest},
      {"POST", "/thirdtable/table/ns/t/data",
       "{\"owner\":\"alice\",\"partition\":\"p\",\"page\":\"1\",\"pageSize\":1,"
       "\"filterConditionList\":{\"condition\":\"MUST_PASS_ALL\",\"fieldFilters\":[]}}",
       400, kBadRequest},
      {"POST", "/thirdtable/table/ns/t/data",
       "{\"owner\":\"alice\",\"partition\":\"p\",\"page\":1,\"pageSize\":1}", 400, kBadRequest},
      {"POST", "/thirdtable/table/ns/t/data",
       "{\"owner\":\"alice\",\"partition\":\"p\",\"page\":1,\"pageSize\":1,"
       "\"filterConditionList\":[]}",
       400, kBadRequest},
      {"POST", "/thirdtable/table/ns/t/data",
       "{\"owner\":\"alice\",\"partition\":\"p\",\"page\":1,\"pageSize\":1,"
       "\"filterConditionList\":{\"condition\":\"MUST_PASS_ALL\",\"fieldFilters\":[{\"compareOp\":"
       "\"EQUAL\"}]}}",
       400, kBadRequest},
  };
  for (const Case& c : cases) {
    Answer answer = call(c.method, c.target, c.body);
    // The body is cut to 200 characters in the failure text, as two of the bodies are over 100,000
    // characters long.
    EXPECT_EQ(answer.status, c.status)
        << c.method << " " << c.target << " " << c.body.substr(0, 200);
    EXPECT_EQ(answer.code, c.code) << c.method << " " << c.target << " " << c.body.substr(0, 200);
  }
  // None of it changed anything.
  EXPECT_EQ(scan("MUST_PASS_ALL", {}), std::vector<std::string>{});
  // Just t is left, so none of the requests for an empty table name or an unknown route created a
  // table in ns.
  Answer tables = call("GET", "/thirdtable/namespace/ns/tables?owner=alice");
  EXPECT_EQ(tables.json["data"].Size(), 1u);
}

// A refused batch names the row at fault, counted from 0, whichever check refuses it.
TEST_F(RequestHandlerTest, ARefusalNamesTheRowAtFault) {
  makeTable();
  // A valid row to put before or after the wrong one, so that the expected index is not always
  // that of the first or of the last row.
  const std::string good = R"({"partition":"p","rowKey":"a","etag":"","fields":[]})";
  struct Case {
    std::vector<std::string> rows;
    std::string message;
  };
  // The refusals come from different stages: a missing member, an empty key, a forbidden
  // character, a row that is no object and a field that is no object. In the third case the \\n is
  // a JSON escape inside a raw string, so the key contains a real line feed only after the JSON
  // has been decoded.
  const Case cases[] = {
      {{R"({"rowKey":"a","etag":"","fields":[]})"}, "member rows[0].partition is missing"},
      {{good, R"({"partition":"p","rowKey":"","etag":"","fields":[]})"},
       "rows[1] needs a non-empty partition and row key"},
      {{R"({"partition":"p","rowKey":"a\n","etag":"","fields":[]})", good},
       "rows[0] has a partition or row key that holds a CR, LF or NUL character"},
      {{good, "5"}, "rows[1] must be an object"},
      {{good, R"({"partition":"p","rowKey":"b","etag":"","fields":[7]})"},
       "rows[1].fields[0] must be an object"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const Answer answer =
        call("POST", "/thirdtable/table/ns/t/row/batch", AddRowsBody("alice", c.rows));
    EXPECT_EQ(answer.code, kBadRequest);
    EXPECT_EQ(answer.json["message"].GetString(), c.message);
  }
}

// The size is checked for the body as a whole, apart from the number of rows: 3000 rows are well
// within the 10,000 allowed in a batch.
TEST_F(RequestHandlerTest, RefusesABodyOverTheLimit) {
  makeTable();
  std::vector<std::string> rows;
  // Each row has a value of 400 characters, so 3000 rows come to more than 1,200,000 bytes, above
  // the 1,048,576 that SetUp allows.
  for (int i = 0; i < 3000; ++i) {
    rows.push_back(Row("p", "r" + std::to_string(i), {Field("v", 0, std::string(400, 'x'))}));
  }
  const std::string body = AddRowsBody("alice", rows);
  // Makes sure that the body really is too large. If the limit or the row text changed, the test
  // would stop here and not fail with a misleading status below.
  ASSERT_GT(body.size(), handler_->maxBodyBytes());
  Answer answer = call("POST", "/thirdtable/table/ns/t/row/batch", body);
  EXPECT_EQ(answer.status, 413);
  EXPECT_EQ(answer.code, kTooLarge);
  EXPECT_EQ(scan("MUST_PASS_ALL", {}), std::vector<std::string>{});
}

// The body is one JSON document and nothing else: a NUL does not end it early. Names and
// keys with CR, LF or NUL are bad requests on every route that takes them, with a
// message that says why, and change nothing.
TEST_F(RequestHandlerTest, RefusesBytesAfterTheDocumentAndLineBreaksInNames) {
  makeTable();
  ASSERT_EQ(addRows({Row("p", "r", {Field("v", 1, "1")})}), kOk);
  // The length has to be given: made from the literal alone, the string would end at the NUL and
  // be empty.
  const std::string nul("\0", 1);
  const std::string batch = "/thirdtable/table/ns/t/row/batch";
  const std::string update = "/thirdtable/table/ns/t/data/batch?owner=alice";
  const std::string keys = "/thirdtable/table/ns/t/rowkeys";
  const std::string remove = "/thirdtable/table/ns/t/row";
  const std::string data = "/thirdtable/table/ns/t/data";
  // Valid bodies that would have a visible effect if they were accepted: this one adds r2 and the
  // next sets v to 2. The last lines of the test look for exactly these.
  const std::string addBody = AddRowsBody("alice", {Row("p", "r2", {})});
  const std::string updateBody = UpdateRowsBody("alice", {Row("p", "r", {Field("v", 1, "2")})});
  const std::string keysBody = KeysBody("alice", "p", {"r"});
  const std::string scanBody = ScanBody("alice", "p", 1, 10);
  struct Case {
    const char* method;
    std::string target;
    std::string body;
    const char* message;  // a part of the refusal's message
  };
  // The first cases append bytes to a valid document, with and without a NUL in front; one puts
  // the NUL inside the document, where it is malformed JSON and not trailing bytes. In paths the
  // characters come percent-encoded, so they have to be looked for after decoding. The message has
  // to say which of the two names in the path is meant, and for lists of keys which item.
  const Case cases[] = {
      // Bytes after the document, after a NUL or not.
      {"POST", batch, addBody + nul, "bytes follow the JSON document"},
      {"POST", batch, addBody + nul + "garbage", "bytes follow the JSON document"},
      {"POST", batch, addBody + " " + nul + "{}", "bytes follow the JSON document"},
      {"PUT", update, updateBody + nul + "x", "bytes follow the JSON document"},
      {"POST", keys, keysBody + nul + "garbage", "bytes follow the JSON document"},
      {"DELETE", remove, keysBody + nul, "bytes follow the JSON document"},
      {"POST", data, scanBody + nul + "]", "bytes follow the JSON document"},
      {"POST", keys, keysBody + " {}", "bytes follow the JSON document"},
      {"POST", data, scanBody + "x", "bytes follow the JSON document"},
      {"POST", batch, "{\"owner\":\"alice\"" + nul + ",\"rows\":[]}", "malformed JSON"},
      // CR, LF or NUL in a namespace or table name, on every route that names them.
      {"POST", "/thirdtable/namespace/n%0D?owner=alice", "", "the namespace name"},
      {"DELETE", "/thirdtable/namespace/n%0A?owner=alice", "", "the namespace name"},
      {"GET", "/thirdtable/namespace/n%00/exist", "", "the namespace name"},
      {"GET", "/thirdtable/namespace/n%0D%0A/tables?owner=alice", "", "the namespace name"},
      {"GET", "/thirdtable/namespace/ns/table/t%0A", "", "the table name"},
      {"POST", "/thirdtable/table/ns/t%0D?owner=alice", "", "the table name"},
      {"DELETE", "/thirdtable/table/n%0As/t?owner=alice", "", "the namespace name"},
      {"POST", "/thirdtable/table/ns/t%00/row/batch", addBody, "the table name"},
      {"PUT", "/thirdtable/table/ns/t%0A/data/batch?owner=alice", updateBody, "the table name"},
      {"DELETE", "/thirdtable/table/ns/t%0D/row", keysBody, "the table name"},
      {"POST", "/thirdtable/table/ns/t%0D/rowkeys", keysBody, "the table name"},
      {"POST", "/thirdtable/table/n%00s/t/data", scanBody, "the namespace name"},
      // ... in a partition or row key.
      {"POST", batch, AddRowsBody("alice", {Row("p\r", "r3", {})}), "CR, LF or NUL"},
      {"POST", batch, AddRowsBody("alice", {Row("p", "r3\n", {})}), "CR, LF or NUL"},
      {"POST", batch, AddRowsBody("alice", {Row("p", "r" + nul + "3", {})}), "CR, LF or NUL"},
      {"PUT", update, UpdateRowsBody("alice", {Row("p", "r\r\n", {})}), "CR, LF or NUL"},
      {"POST", keys, KeysBody("alice", "p\n", {"r"}), "member partition"},
      {"POST", keys, KeysBody("alice", "p", {"r", "r" + nul}), "rowKeys[1]"},
      {"DELETE", remove, KeysBody("alice", "p", {"r\r"}), "rowKeys[0]"},
      {"POST", data, ScanBody("alice", "p" + nul, 1, 10), "member partition"},
  };
  for (const Case& c : cases) {
    Answer answer = call(c.method, c.target, c.body);
    EXPECT_EQ(answer.status, 400) << c.method << " " << c.target << " " << c.body;
    EXPECT_EQ(answer.code, kBadRequest) << c.method << " " << c.target << " " << c.body;
    EXPECT_NE(answer.json["message"].GetString(), nullptr);
    // Only a part of the message is compared, since the cases list just the words that say what
    // was refused.
    EXPECT_NE(std::string(answer.json["message"].GetString()).find(c.message), std::string::npos)
        << answer.body;
  }
  // Nothing changed; white space after the document is still fine; a path that is no
  // route stays a 404 whatever it holds.
  EXPECT_EQ(scan("MUST_PASS_ALL", {}), std::vector<std::string>{"r"});
  EXPECT_EQ(member("r", "v").GetInt64(), 1);
  // The last segment decodes to \"exist\" and a line feed, which is not the word the route
  // expects. No route is found, so the namespace name, which would be refused by itself, is not
  // judged.
  EXPECT_FALSE(call("GET", "/thirdtable/namespace/n%0D/exist%0A").json["data"].IsBool());
  EXPECT_EQ(call("GET", "/thirdtable/namespace/n%0D/exist%0A").status, 404);
  // Space, CR, LF and tab are JSON's own white space, so they may follow the document, unlike the
  // NUL and the letters above.
  EXPECT_EQ(code("POST", keys, keysBody + " \r\n\t"), kOk);
  EXPECT_EQ(code("POST", batch, AddRowsBody("alice", {Row("p", "r4", {})}) + "\n"), kOk);
}

// The keys of one getRow or deleteRows, the rows of one batch and the conditions of one
// filter are bounded; a request at the bound is served, one beyond it refused whole.
TEST_F(RequestHandlerTest, HoldsKeysBatchesAndFiltersToTheirLimits) {
  StorageOptions options;
  // With 8 MiB in place of the fixture's 1 MiB, the size of a body does not come into it and the
  // number of items is all that can refuse a request.
  options.maxBodyBytes = 8 << 20;
  std::string error;
  // The new handler takes the place of the one from SetUp and has a database of its own, which is
  // why the table is made after this and not before.
  handler_ = RequestHandler::Open(options, &error);
  ASSERT_TRUE(handler_) << error;
  makeTable();
  // The prefix keeps the two batches apart: the refused one uses x and the accepted one k, so a
  // row of the refused batch could not be mistaken for one of the other.
  auto rows = [](int count, const std::string& prefix) {
    std::vector<std::string> made;
    for (int i = 0; i < count; ++i) made.push_back(Row("p", prefix + std::to_string(i), {}));
    return made;
  };
  auto keys = [](int count) {
    std::vector<std::string> made;
    for (int i = 0; i < count; ++i) made.push_back("k" + std::to_string(i));
    return made;
  };
  auto conditions = [](int count) {
    // The same condition repeated; it is the number of conditions that is limited, not the number
    // of different ones.
    return std::vector<std::string>(count, FieldFilter("GREATER_OR_EQUAL", "n", 1, "0"));
  };
  struct Case {
    const char* method;
    std::string target;
    std::string body;
    int code;
  };
  // The order matters, as the later cases work on the 10,000 rows that the second one stores. The
  // bounds are 10,000 rows in a batch, 1000 keys and 1000 conditions, each tried at one more. In
  // the oversized update k10000 does not exist, so the expected kBadRequest also shows that the
  // count is checked before the rows are looked up.
  const Case cases[] = {
      {"POST", "/thirdtable/table/ns/t/row/batch", AddRowsBody("alice", rows(10001, "x")),
       kBadRequest},
      {"POST", "/thirdtable/table/ns/t/row/batch", AddRowsBody("alice", rows(10000, "k")), kOk},
      {"PUT", "/thirdtable/table/ns/t/data/batch?owner=alice",
       UpdateRowsBody("alice", rows(10001, "k")), kBadRequest},
      {"POST", "/thirdtable/table/ns/t/rowkeys", KeysBody("alice", "p", keys(1001)), kBadRequest},
      {"POST", "/thirdtable/table/ns/t/rowkeys", KeysBody("alice", "p", keys(1000)), kOk},
      {"DELETE", "/thirdtable/table/ns/t/row", KeysBody("alice", "p", keys(1001)), kBadRequest},
      {"POST", "/thirdtable/table/ns/t/data",
       ScanBody("alice", "p", 1, 10, "MUST_PASS_ALL", conditions(1001)), kBadRequest},
      {"POST", "/thirdtable/table/ns/t/data",
       ScanBody("alice", "p", 1, 10, "MUST_PASS_ALL", conditions(1000)), kOk},
  };
  for (const Case& c : cases) {
    Answer answer = call(c.method, c.target, c.body);
    EXPECT_EQ(answer.code, c.code) << c.method << " " << c.target << " " << answer.body;
    // The message is checked as well, so that a request refused for some other reason does not
    // pass for one refused by its count.
    if (c.code == kBadRequest) {
      EXPECT_EQ(answer.status, 400);
      EXPECT_NE(std::string(answer.json["message"].GetString()).find("more than"),
                std::string::npos)
          << answer.body;
    }
  }
  // The refused batch added nothing and the refused delete removed nothing.
  Answer page = call("POST", "/thirdtable/table/ns/t/data", ScanBody("alice", "p", 1, 1));
  // Exactly the accepted batch. A leftover of the refused one would make it more, and a deletion
  // of k0 to k1000 would make it 8999. A page of one row is enough, since the total does not
  // depend on the page size.
  EXPECT_EQ(page.json["data"]["total"].GetInt64(), 10000);
  // k0, k1 and k2 are among the keys of the refused deletion and have to be readable still.
  EXPECT_EQ(
      RowKeys(call("POST", "/thirdtable/table/ns/t/rowkeys", KeysBody("alice", "p", keys(3))).json),
      keys(3));
}

// Reading a partition page by page, with writes to the table between the pages: every
// page is the one its number names in the rows as they are at that moment, in row-key
// order, with the total of that moment, however the rows before it changed. Pages count
// from 1; the service may remember where pages start and end, and moves what it remembers
// with each write.
TEST_F(RequestHandlerTest, PagesFollowWritesMadeBetweenThem) {
  makeTable();
  // The model: the rows of partition p, and whether each passes n >= 0.
  std::map<std::string, int> model;
  std::vector<std::string> initial;
  for (int i = 0; i < 240; ++i) {
    char key[8];
    std::snprintf(key, sizeof key, "r%03d", i);
    // Every third row gets -1 and fails n >= 0. Of the 240 rows 80 fail and 160 pass, mixed all
    // through the partition, so a filtered page and an unfiltered one with the same number start
    // at different rows.
    const int n = i % 3 == 0 ? -1 : i;
    // The map orders its keys by their bytes, which for these ASCII keys is the service's row-key
    // order. Walking through it therefore gives the expected order without a separate sort.
    model[key] = n;
    initial.push_back(Row("p", key, {Field("n", 1, std::to_string(n))}));
  }
  ASSERT_EQ(addRows(initial), kOk);
  // The same row key as the first row of p, and with a value that passes the filter. It would show
  // up as a duplicate if a scan ever looked beyond its partition.
  ASSERT_EQ(addRows({Row("q", "r000", {Field("n", 1, "5")})}), kOk);

  const std::vector<std::string> passing = {FieldFilter("GREATER_OR_EQUAL", "n", 1, "0")};
  int serial = 0;  // for new keys
  // Works out the expected page from the model as it is at the moment of the call, then compares
  // it with the service's answer. It captures the model by reference, so it sees the changes that
  // the writes below make.
  auto expectPage = [&](bool filtered, long long page, long long pageSize, const char* after) {
    std::vector<std::string> keys;
    for (const auto& [key, n] : model) {
      if (!filtered || n >= 0) keys.push_back(key);
    }
    // Both ends are cut to the number of keys, so a page past the end becomes an empty range and
    // not an invalid iterator. With 160 passing rows and pages of 50, page 4 is 150 to 160 and
    // page 5 is 160 to 160. The type is spelled out because std::min needs both arguments alike
    // and size() is unsigned.
    const long long from = std::min<long long>((page - 1) * pageSize, keys.size());
    const long long to = std::min<long long>(from + pageSize, keys.size());
    Answer answer = call("POST", "/thirdtable/table/ns/t/data",
                         ScanBody("alice", "p", page, pageSize, "MUST_PASS_ALL",
                                  filtered ? passing : std::vector<std::string>{}));
    ASSERT_EQ(answer.code, kOk) << answer.body;
    EXPECT_EQ(RowKeys(answer.json),
              std::vector<std::string>(keys.begin() + from, keys.begin() + to))
        << "page " << page << (filtered ? " filtered" : "") << " after " << after;
    // The total counts the rows that pass the filter, not the whole partition, and follows each
    // write at once.
    EXPECT_EQ(answer.json["data"]["total"].GetInt64(), static_cast<long long>(keys.size()))
        << "page " << page << (filtered ? " filtered" : "") << " after " << after;
  };

  // The writes made between pages; each changes what a page holds before or at it.
  struct Write {
    const char* what;
    // Has to change the table and the model in the same way. If one of them were left out, the
    // pages after it would differ from the expected ones for no reason of the service's.
    std::function<void()> run;
  };
  // The first entry writes nothing, and the next writes to another partition; neither may disturb
  // the pages of p. The other four change p itself. The places in this list matter: the loops
  // below pick by index, and writes[2] has to be the deletion.
  const std::vector<Write> writes = {
      {"nothing", [] {}},
      {"a row of another partition",
       [&] { ASSERT_EQ(addRows({Row("q", "x" + std::to_string(++serial), {})}), kOk); }},
      {"deleting a row of the first page",
       [&] {
         // The second row in order, so it lies before the start of every page but the first. All
         // rows after it move up by one place, and a remembered page start would be off by one.
         const std::string key = std::next(model.begin(), 1)->first;
         ASSERT_EQ(code("DELETE", "/thirdtable/table/ns/t/row", KeysBody("alice", "p", {key})),
                   kOk);
         model.erase(key);
       }},
      {"adding a row before every other",
       [&] {
         // The letter a sorts before the r of the initial keys, so these all move back by one.
         // With n = 1 the new row also passes the filter, so filtered pages shift as well.
         const std::string key = "a" + std::to_string(++serial);
         ASSERT_EQ(addRows({Row("p", key, {Field("n", 1, "1")})}), kOk);
         model[key] = 1;
       }},
      {"an update that makes a row fail the filter",
       [&] {
         // Takes the first row that still passes and makes it fail. Filtered pages lose a row near
         // their start while unfiltered pages keep all of theirs, so the two kinds have to be kept
         // up to date separately. The break limits it to one row for each call.
         for (auto& [key, n] : model) {
           if (n < 0) continue;
           ASSERT_EQ(updateRows({Row("p", key, {Field("n", 1, "-1")})}), kOk);
           n = -1;
           break;
         }
       }},
      {"an update that changes no row's place", [&] {
         // The last row gets a new column m and keeps its n. Neither the order of the rows nor
         // what the filter says about them changes, so every page should hold the same keys as
         // before.
         const std::string key = model.rbegin()->first;
         ASSERT_EQ(updateRows({Row("p", key, {Field("m", 0, "x")})}), kOk);
       }}};

  // The four combinations run on the same table and model, one after another. Each starts from the
  // rows that the writes of the one before have left, which is fine because the model has followed
  // them.
  for (bool filtered : {false, true}) {
    for (long long pageSize : {7LL, 50LL}) {
      SCOPED_TRACE(std::string(filtered ? "filtered" : "all rows") + ", pages of " +
                   std::to_string(pageSize));
      // In order without writes: every row once, in order.
      for (long long page = 1; page <= 40; ++page) expectPage(filtered, page, pageSize, "nothing");
      // In order with a write before every page.
      for (long long page = 1; page <= 40; ++page) {
        // There are six writes, so page 1 gets writes[1], page 6 gets writes[0], and the cycle
        // then repeats. Over 40 pages that makes seven deletions and seven additions, so the
        // partition keeps its size of about 240 rows, and pages of 7 still run past the end.
        const Write& write = writes[page % writes.size()];
        write.run();
        expectPage(filtered, page, pageSize, write.what);
      }
      // Out of order, again and again.
      for (long long page : {5LL, 2LL, 3LL, 3LL, 9LL, 1LL, 10LL, 4LL}) {
        // Goes back, repeats page 3 and jumps forward, so an answer may not depend on the page
        // before having been the one asked for last.
        expectPage(filtered, page, pageSize, "nothing");
      }
      // By now several pages have been read, so there may be remembered places on both sides of
      // the deleted row. Reading pages 4, 5 and 3 afterwards checks that such places have moved,
      // whether the next request goes forward or back.
      writes[2].run();
      for (long long page : {4LL, 5LL, 3LL}) expectPage(filtered, page, pageSize, writes[2].what);
    }
  }
}

}  // namespace
}  // namespace local
}  // namespace kora
