// The five row operations through the shared frame: which answers count as success, how
// other statuses, broken answers and transport failures end a call, the names that are
// refused before sending, and how names reach the service's URL.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "TestRows.h"
#include "kora/LumoTableStore.h"
#include "kora/Platform.h"
#include "support/WireTest.h"

namespace kora {
namespace test {
namespace {

namespace ts = kora::HttpClient::TableStore;

// One row operation, run with a valid payload. `run` gives whether the call returned a
// non-empty result; a null `error` runs the short overload.
struct RowOperation {
  // Doubles as the operation's name in the expected log messages and as the test name suffix, so
  // it must match the text the library logs and hold only characters that GoogleTest accepts in a
  // test name.
  const char* name;
  // Compared verbatim with the end of the request target, so a query string belongs here too, as
  // in the updateRows entry.
  const char* route;  // what follows "/thirdtable/table/{namespace}/{table}" in the target
  // Sets how many factory calls a successful answer must cause: one for a read, since the canned
  // answer holds one row, and none for a write.
  bool reads;         // makes rows with the factory
  // The signature is the same for all five operations so that one test body can drive them; the
  // write operations ignore the factory.
  std::function<bool(const std::wstring& ns, const std::wstring& table,
                     const ts::RowFactory& factory, ErrorCode* error)>
      run;
};
// GoogleTest finds this overload through the argument's namespace and prints the name in failure
// messages instead of the raw bytes of the struct.
void PrintTo(const RowOperation& operation, std::ostream* out) { *out << operation.name; }

bool runAddRows(const std::wstring& ns, const std::wstring& table, const ts::RowFactory&,
                ErrorCode* error) {
  PlayerRow row;
  row.setPartitionKey(L"p");
  row.setRowKey(L"r");
  return error ? ts::addRows(ns, table, {&row}, 1, *error) : ts::addRows(ns, table, {&row}, 1);
}

bool runUpdateRows(const std::wstring& ns, const std::wstring& table, const ts::RowFactory&,
                   ErrorCode* error) {
  PlayerRow row;
  row.setPartitionKey(L"p");
  row.setRowKey(L"r");
  return error ? ts::updateRows(ns, table, {&row}, *error) : ts::updateRows(ns, table, {&row});
}

bool runDeleteRows(const std::wstring& ns, const std::wstring& table, const ts::RowFactory&,
                   ErrorCode* error) {
  return error ? ts::deleteRows(ns, table, L"p", {L"r"}, *error)
               : ts::deleteRows(ns, table, L"p", {L"r"});
}

bool runGetRow(const std::wstring& ns, const std::wstring& table, const ts::RowFactory& factory,
               ErrorCode* error) {
  return (error ? ts::getRow(ns, table, L"p", L"r", factory, *error)
                : ts::getRow(ns, table, L"p", L"r", factory)) != nullptr;
}

// The result is true only when at least one row comes back, so a scan that succeeds with no rows
// would look like a failure here. The local shared pointer keeps the filter alive while the call
// uses the raw one.
bool runScanRows(const std::wstring& ns, const std::wstring& table, const ts::RowFactory& factory,
                 ErrorCode* error) {
  const std::shared_ptr<IRowScanFilter> filter = IRowScanFilter::create();
  filter->setPartitionKey(L"p");
  return !(error ? ts::scanRows(ns, table, filter.get(), factory, *error)
                 : ts::scanRows(ns, table, filter.get(), factory))
              .empty();
}

// An answer with "code" written as `code` (the member left out when empty) and one row.
std::string answerWithCode(const std::string& code) {
  // The row is there for the two reads, whose success shows only as a non-empty result. It carries
  // a row key because getRow gives back no row without one.
  const std::string data = R"("data":{"rows":[{"partition":"p","rowKey":"r"}]})";
  // The code is pasted in unquoted, so the caller picks its JSON kind: 10000 gives a number, while
  // the same digits passed with their quotes give a string.
  return code.empty() ? "{" + data + "}" : R"({"code":)" + code + "," + data + "}";
}

class RowEnvelopeTest : public WireTest, public ::testing::WithParamInterface<RowOperation> {
 protected:
  bool call(ErrorCode& error) { return GetParam().run(L"ns", L"tbl", maker_.factory(), &error); }
  RowMaker maker_;
};

TEST_P(RowEnvelopeTest, OnlyTheIntegerCode10000IsSuccess) {
  struct Case {
    std::string code;
    bool success;
  };
  // Both 10000.0 and 1e4 equal 10000 in value but are written as floating-point numbers, so a
  // comparison by value alone would wrongly accept them. The last entry leaves the member out
  // altogether.
  const std::vector<Case> cases = {
      {"10000", true},       {R"("10000")", false},
      {"10000.0", false},    {"1e4", false},
      {"4294977296", false},  // 10000 + 2^32: equal to 10000 only when cut to 32 bits
      {"10001", false},      {"0", false},
      {"-10000", false},     {"18446744073709551615", false},
      {"null", false},       {"true", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("code " + (c.code.empty() ? std::string("missing") : c.code));
    answer(answerWithCode(c.code));
    // The maker serves all cases of the loop and its count keeps growing, so each case is judged
    // by the difference.
    const int madeBefore = maker_.calls();
    ErrorCode error;

    EXPECT_EQ(call(error), c.success);

    // The conditional binds last: one call is expected if the code is accepted and the operation
    // reads, otherwise none. A refused code must therefore leave the row in the answer undecoded.
    EXPECT_EQ(maker_.calls() - madeBefore, c.success && GetParam().reads ? 1 : 0);
    // Applied to refused codes as well as to the accepted one: a refusal shows only in the
    // returned result.
    expectQuiet(error);
  }
  EXPECT_EQ(server_.requests().size(), cases.size());
}

TEST_P(RowEnvelopeTest, AStatusOtherThan200IsLoggedAndFails) {
  for (const int status : {201, 204, 404, 500}) {
    SCOPED_TRACE("status " + std::to_string(status));
    // The body is one that would succeed with status 200, so the status alone causes the failure,
    // even for 201 and 204.
    server_.enqueue(ScriptedAnswer::json(answerWithCode("10000"), status));
    const std::size_t logged = log_.entries().size();
    ErrorCode error;

    EXPECT_FALSE(call(error));

    EXPECT_EQ(maker_.calls(), 0);
    // The caller's error object stays at zero here; the single log entry is the only record of the
    // status.
    EXPECT_EQ(error.GetValue(), 0);
    const std::vector<LogEntry> entries = log_.entries();
    ASSERT_EQ(entries.size(), logged + 1);
    EXPECT_EQ(entries.back().kind, LogEntry::Kind::Plain);
    // For getRow and status 404 the expected text is "TableStore::getRow - code:404".
    EXPECT_EQ(entries.back().message, L"TableStore::" + kora::utils::fromUtf8(GetParam().name) +
                                          L" - code:" + std::to_wstring(status));
  }
}

TEST_P(RowEnvelopeTest, AnAnswerThatCannotBeReadFailsThroughTheStandardPath) {
  ScriptedAnswer notJson = ScriptedAnswer::json("this is not JSON");
  ScriptedAnswer notDeclaredJson = ScriptedAnswer::json(answerWithCode("10000"));
  // The body stays valid and carries the accepted code, so only the declared content type can make
  // this case fail.
  notDeclaredJson.contentType = "text/plain";
  const std::vector<std::pair<const char*, ScriptedAnswer>> cases = {
      {"not JSON", notJson},
      {"not declared as JSON", notDeclaredJson},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    server_.enqueue(c.second);
    const std::size_t logged = log_.entries().size();
    ErrorCode error;

    EXPECT_FALSE(call(error));

    EXPECT_EQ(maker_.calls(), 0);
    expectStandardFailure(error, GetParam().name, L"", logged);
  }
}

TEST_P(RowEnvelopeTest, ATransportFailureFailsThroughTheStandardPath) {
  server_.enqueue(ScriptedAnswer::withFault(Fault::CloseWithoutAnswer));
  ErrorCode error;

  EXPECT_FALSE(call(error));

  // The request did reach the server before the connection closed, and the failed call was not
  // sent a second time.
  EXPECT_EQ(server_.requests().size(), 1u);
  EXPECT_EQ(maker_.calls(), 0);
  expectStandardFailure(error, GetParam().name, L"");
}

// A name that is empty, "." or ".." would address another path: the call fails before
// anything is sent.
TEST_P(RowEnvelopeTest, NamesThatAddressAnotherPathAreRefused) {
  struct Case {
    std::wstring ns;
    std::wstring table;
    std::wstring fragment;
  };
  // Each case pairs one bad name with a good one, and the fragment tells which of the two the
  // failure message must blame.
  const std::vector<Case> cases = {
      {L"", L"tbl", L"namespace name"},   {L".", L"tbl", L"namespace name"},
      {L"..", L"tbl", L"namespace name"}, {L"ns", L"", L"table name"},
      {L"ns", L".", L"table name"},       {L"ns", L"..", L"table name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.ns) + " / " + ::testing::PrintToString(c.table));
    const std::size_t logged = log_.entries().size();
    ErrorCode error;

    EXPECT_FALSE(GetParam().run(c.ns, c.table, maker_.factory(), &error));

    expectStandardFailure(error, GetParam().name, c.fragment, logged);
  }
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_EQ(maker_.calls(), 0);
}

// Names travel as one path segment each, every byte outside the unreserved characters
// percent-encoded.
TEST_P(RowEnvelopeTest, NamesAreSentAsOneEncodedSegmentEach) {
  struct Case {
    std::wstring ns;
    std::wstring table;
    std::string path;
  };
  // Three dots are an ordinary name, unlike one or two. In the second case the slash becomes %2F,
  // so it cannot start a new segment, and U+00E9 is encoded from its UTF-8 bytes C3 A9. The last
  // name is a single character outside the Basic Multilingual Plane and must give four encoded
  // bytes.
  const std::vector<Case> cases = {
      {L"...", L"a.b", "/thirdtable/table/.../a.b"},
      {L"a/b c", L"t?\u00e9", "/thirdtable/table/a%2Fb%20c/t%3F%C3%A9"},
      {L"ns-_~", L"\U0001F600", "/thirdtable/table/ns-_~/%F0%9F%98%80"},
  };
  for (const Case& c : cases) {
    answer(answerWithCode("10000"));
    ErrorCode error;
    EXPECT_TRUE(GetParam().run(c.ns, c.table, maker_.factory(), &error)) << c.path;
  }
  const std::vector<RecordedRequest> requests = server_.requests();
  // Stops the test on a mismatch, because the loop below indexes both lists by the same position.
  ASSERT_EQ(requests.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(requests[i].target, cases[i].path + GetParam().route);
  }
}

// The short overload returns what the full one returns; only the log keeps the detail.
TEST_P(RowEnvelopeTest, TheShortOverloadGivesTheSameResult) {
  // The three answers are queued up front and used in order by the three calls below: accepted,
  // wrong status, unreadable body.
  answer(answerWithCode("10000"));
  server_.enqueue(ScriptedAnswer::json(answerWithCode("10000"), 404));
  answer("this is not JSON");

  EXPECT_TRUE(GetParam().run(L"ns", L"tbl", maker_.factory(), nullptr));
  EXPECT_FALSE(GetParam().run(L"ns", L"tbl", maker_.factory(), nullptr));
  EXPECT_FALSE(GetParam().run(L"ns", L"tbl", maker_.factory(), nullptr));

  const std::vector<LogEntry> entries = log_.entries();
  // Three calls leave two entries, since the successful one logs nothing; entry 0 thus belongs to
  // the 404 and entry 1 to the unreadable body.
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].message,
            L"TableStore::" + kora::utils::fromUtf8(GetParam().name) + L" - code:404");
  // Searching backwards from position 0 can match only at the start, so this is a prefix test that
  // leaves the rest of the message open.
  EXPECT_EQ(
      entries[1].message.rfind(L"[END_API_IMPLEMENTATION][A generic exception caught] message[", 0),
      0u);
}

INSTANTIATE_TEST_SUITE_P(Rows, RowEnvelopeTest,
                         ::testing::Values(RowOperation{"addRows", "/row/batch", false, runAddRows},
                                           RowOperation{"updateRows", "/data/batch?owner=owner-1",
                                                        false, runUpdateRows},
                                           RowOperation{"deleteRows", "/row", false, runDeleteRows},
                                           RowOperation{"getRow", "/rowkeys", true, runGetRow},
                                           RowOperation{"scanRows", "/data", true, runScanRows}),
                         [](const ::testing::TestParamInfo<RowOperation>& info) {
                           // Without this generator the instances would be numbered; with it a
                           // failure names its operation. The names must stay unique within the
                           // suite.
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace test
}  // namespace kora
