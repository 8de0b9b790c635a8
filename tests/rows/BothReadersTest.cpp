// A Client reads its answers in one pass; the free functions read a document of each. The
// same odd answers served to both, for every kind of read step, give the same rows, the
// same values, the same outcomes and envelopes, and the same recorded errors.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "TestRows.h"
#include "kora/LumoTableStore.h"
#include "kora/Platform.h"
#include "support/WireTest.h"

namespace kora {
namespace test {
namespace {

namespace ts = kora::HttpClient::TableStore;

// A row as the application received it: keys, ETag and every column in its order.
std::string describeRow(const std::shared_ptr<ITableRow>& row) {
  // A null row gets its own text, since getRow may give none and asRecording needs a row to look
  // at.
  if (!row) return "<none>";
  const RecordingRow* seen = asRecording(row);
  std::ostringstream text;
  // The number of deserialize calls is part of the text, so a reader that ran it twice, or not at
  // all, differs even when every column matches.
  text << utils::toUtf8(seen->getPartitionKey()) << '|' << utils::toUtf8(seen->getRowKey()) << '|'
       << utils::toUtf8(seen->getETag()) << '|' << seen->deserializeCalls;
  // The columns are not sorted here: both readers must hand them over in the same order, whatever
  // order the answer had them in.
  for (const SeenColumn& column : seen->received) {
    text << " [" << utils::toUtf8(column.name) << ':' << column.type << ':'
         << utils::toUtf8(column.value) << ']';
  }
  return text.str();
}

// Everything a call leaves that the caller can see, as text, so that a difference shows.
std::string describeCall(const std::string& value, const ts::ServiceAnswer& answer,
                         const ErrorCode& error) {
  std::ostringstream text;
  // An absent code or total prints as "-", so an answer without a total is not mistaken for one
  // whose total is 0.
  text << "value " << value << "\noutcome " << static_cast<int>(answer.outcome) << " status "
       << answer.httpStatus << " code "
       << (answer.code ? std::to_string(*answer.code) : std::string("-")) << " total "
       << (answer.total ? std::to_string(*answer.total) : std::string("-")) << " message "
       << utils::toUtf8(answer.message) << "\nerror " << error.GetValue();
  // Only a category that is an HttpError carries a code and a message to compare. For any other
  // the cast gives null and the error's number alone is in the text.
  if (const auto category = std::dynamic_pointer_cast<HttpError>(error.GetCategory())) {
    text << ' ' << category->GetCode() << ' ' << utils::toUtf8(category->GetErrorMessage());
  }
  return text.str();
}

std::string describeRows(const std::vector<std::shared_ptr<ITableRow>>& rows) {
  std::string text = std::to_string(rows.size()) + " rows";
  for (const auto& row : rows) text += "\n  " + describeRow(row);
  return text;
}

// Each name has its own brackets, which keeps the boundaries visible: "a" and "b" give "[a][b]",
// one name "ab" gives "[ab]", and an empty name still shows as "[]".
std::string describeNames(const std::vector<std::wstring>& names) {
  std::string text;
  for (const std::wstring& name : names) text += "[" + utils::toUtf8(name) + "]";
  return text;
}

// Puts a Client's result into the same text as a free function's answer and error. The value is
// described only when the result is ok, so value() is not called on a failed one.
template <class T, class Describe>
std::string describeResult(const ts::Result<T>& result, Describe describe) {
  return describeCall(result.ok() ? describe(result.value()) : std::string("<none>"),
                      result.answer(), result.error());
}

// A Result<void> has no value to pass to a describer, so success is marked by a fixed word that
// the createTable comparison also uses.
std::string describeResult(const ts::Result<void>& result) {
  return describeCall(result.ok() ? "<void>" : "<none>", result.answer(), result.error());
}

// One answer to serve to both readers. The defaults let most cases give a label and a body only; a
// case that sets the status must give the content type before it, because the members are filled
// in order.
struct OddAnswer {
  // The label becomes part of the test's name, so it must be unique in the list and made of
  // letters and digits.
  const char* label;
  std::string body;
  std::string contentType = "application/json";
  int status = 200;
};
// GoogleTest finds this by argument-dependent lookup and prints the label and body of a failing
// case instead of its bytes.
void PrintTo(const OddAnswer& c, std::ostream* out) { *out << c.label << ": " << c.body; }

// `rows` (the text of the array) under "data"."rows" of an accepted answer.
std::string rowsAnswer(const std::string& rows) {
  // The total stands after the rows, so a reader going through the text once meets it only when
  // the rows are behind it.
  return R"({"code":10000,"data":{"rows":)" + rows + R"(,"total":7}})";
}
// One row with the keys and `members` (JSON text).
std::string oneRow(const std::string& members) {
  // `members` must not be empty: the comma before it is already written, and an empty text would
  // leave it dangling and make the JSON invalid.
  return rowsAnswer(R"([{"partition":"p","rowKey":"r","etag":"e",)" + members + "}]");
}
// A row of `count` members, the names descending and every third one repeated.
std::string manyMembers(int count) {
  // The names are m0 to m6 only, so with 40 members each occurs many times. For i = 40 the row
  // gets "m5":40; for i = 39, a multiple of three, it gets "m4":39 and right after it "m4":"again
  // 39". Repeats therefore differ in kind as well as in value, and a reader that picked another
  // occurrence would show another type.
  std::string row = R"({"rowKey":"r")";
  for (int i = count; i > 0; --i) {
    row += ",\"m" + std::to_string(i % 7) + "\":" + std::to_string(i);
    if (i % 3 == 0)
      row += ",\"m" + std::to_string(i % 7) + "\":\"again " + std::to_string(i) + "\"";
  }
  return rowsAnswer("[" + row + "}]");
}
// The envelope, its data, the rows array and the row are four levels already. The cases around the
// limit thus reach 128 levels with nested(124) and 129 with nested(125). The depth must not be
// negative, as it becomes a string length.
std::string nested(int depth) {
  return oneRow(R"("deep":)" + std::string(depth, '[') + std::string(depth, ']'));
}

// Every test here runs once for each answer in the list below, and calls serve() once before each
// call it makes, first for the free function and then for the Client.
class BothReadersTest : public WireTest, public ::testing::WithParamInterface<OddAnswer> {
 protected:
  BothReadersTest() {
    ts::ClientOptions options;
    options.baseUrl = server_.wideBaseUrl();
    options.owner = L"owner-1";
    // One attempt only, since serve() queues a single answer for each call: a retry after a 503
    // would ask for an answer that was not queued, and the two readers would no longer be compared
    // on the same one.
    options.retry.maxAttempts = 1;
    client_ = std::make_unique<ts::Client>(options);
  }

  // Queues the case's answer for one request. The content type is replaced after json() has built
  // the answer, which also allows an empty one.
  void serve() {
    ScriptedAnswer served = ScriptedAnswer::json(GetParam().body, GetParam().status);
    served.contentType = GetParam().contentType;
    server_.enqueue(served);
  }

  // The free functions take their number of attempts from the configuration, not from
  // ClientOptions, so the limit given to the Client is repeated here for them.
  ScopedConfigValue oneAttempt_{L"tablestore.retry.max_attempts", L"1"};
  std::unique_ptr<ts::Client> client_;
};

TEST_P(BothReadersTest, ScanRowsReadsTheSame) {
  const std::shared_ptr<IRowScanFilter> filter = IRowScanFilter::create();
  // Three rows to a page lets the answers of one or two rows through, while the four rows of
  // MoreRowsThanThePage exceed it for both readers.
  filter->setPageSize(3);
  // Each reader has its own maker, so neither can affect the rows or the counts of the other.
  RowMaker seamRows;
  RowMaker clientRows;
  serve();
  ErrorCode error;
  ts::ServiceAnswer answer;
  const auto rows = ts::scanRows(L"ns", L"tbl", filter.get(), seamRows.factory(), error, answer);
  serve();
  const auto result = client_->scanRows(L"ns", L"tbl", filter.get(), clientRows.factory());
  EXPECT_EQ(describeResult(result, describeRows),
            describeCall(answer.outcome == ts::CallOutcome::Done ? describeRows(rows) : "<none>",
                         answer, error));
}

TEST_P(BothReadersTest, GetRowReadsTheSame) {
  RowMaker seamRows;
  RowMaker clientRows;
  serve();
  ErrorCode error;
  ts::ServiceAnswer answer;
  const auto row = ts::getRow(L"ns", L"tbl", L"p", L"r", seamRows.factory(), error, answer);
  serve();
  const auto result = client_->getRow(L"ns", L"tbl", L"p", L"r", clientRows.factory());
  EXPECT_EQ(describeResult(result, describeRow),
            describeCall(answer.outcome == ts::CallOutcome::Done ? describeRow(row) : "<none>",
                         answer, error));
}

// Three operations that read "data" in different ways share each answer. Every one has its own
// error and answer objects, so nothing left by an earlier operation can enter a later comparison.
TEST_P(BothReadersTest, ListTablesExistTableAndCreateTableReadTheSame) {
  serve();
  ErrorCode listError;
  ts::ServiceAnswer listAnswer;
  const auto names = ts::listTables(L"ns", listError, listAnswer);
  serve();
  EXPECT_EQ(
      describeResult(client_->listTables(L"ns"), describeNames),
      describeCall(listAnswer.outcome == ts::CallOutcome::Done ? describeNames(names) : "<none>",
                   listAnswer, listError));

  // A failed existTable also returns false, so the bool is turned into text only when the outcome
  // is Done; "false" then means that the service said no.
  const auto yesNo = [](bool value) { return std::string(value ? "true" : "false"); };
  serve();
  ErrorCode existError;
  ts::ServiceAnswer existAnswer;
  const bool exists = ts::existTable(L"ns", L"tbl", existError, existAnswer);
  serve();
  EXPECT_EQ(describeResult(client_->existTable(L"ns", L"tbl"), yesNo),
            describeCall(existAnswer.outcome == ts::CallOutcome::Done ? yesNo(exists) : "<none>",
                         existAnswer, existError));

  serve();
  ErrorCode createError;
  ts::ServiceAnswer createAnswer;
  // The returned bool is not used: the Client's counterpart has no value, so the outcome is what
  // both sides can be compared by.
  ts::createTable(L"ns", L"tbl", createError, createAnswer);
  serve();
  EXPECT_EQ(describeResult(client_->createTable(L"ns", L"tbl")),
            describeCall(createAnswer.outcome == ts::CallOutcome::Done ? "<void>" : "<none>",
                         createAnswer, createError));
}

INSTANTIATE_TEST_SUITE_P(
    OddAnswers, BothReadersTest,
    ::testing::Values(
        OddAnswer{"TwoRows", rowsAnswer(R"([{"partition":"p","rowKey":"a","etag":"e","s":"x",)"
                                        R"("b":true,"d":1.5,"i":-7,"z":null,"o":{"k":[1]}},)"
                                        R"({"rowKey":"b","zz":"last","aa":"first"}])")},
        OddAnswer{"NoData", R"({"code":10000})"},
        OddAnswer{"DataNull", R"({"code":10000,"data":null})"},
        OddAnswer{"DataAnArray", R"({"code":10000,"data":["t1",2,"t\u00e9",["x"],{"a":"b"}]})"},
        OddAnswer{"DataTrue", R"({"code":10000,"data":true})"},
        OddAnswer{"DataTheString", R"({"code":10000,"data":"true"})"},
        OddAnswer{"NoRowsArray", R"({"code":10000,"data":{"total":3}})"},
        OddAnswer{"RowsAnObject", R"({"code":10000,"data":{"rows":{"rowKey":"r"}}})"},
        OddAnswer{"EmptyRows", rowsAnswer("[]")},
        OddAnswer{"RowNotAnObject", rowsAnswer(R"([1,{"rowKey":"r"}])")},
        OddAnswer{"RowAnArray", rowsAnswer(R"([[{"rowKey":"r"}]])")},
        OddAnswer{"SecondRowNotAnObject", rowsAnswer(R"([{"rowKey":"r"},"x"])")},
        OddAnswer{"FirstRowWithoutRowKey", rowsAnswer(R"([{"partition":"p"},{"rowKey":"r"}])")},
        OddAnswer{"RowKeyNotAString", oneRow(R"("rowKey":5)")},
        OddAnswer{"PartitionNotAString", rowsAnswer(R"([{"rowKey":"r","partition":null}])")},
        OddAnswer{"MoreRowsThanThePage", rowsAnswer(R"([{"rowKey":"1"},{"rowKey":"2"},)"
                                                    R"({"rowKey":"3"},{"rowKey":"4"}])")},
        OddAnswer{"MembersUnsorted", rowsAnswer(R"([{"z":1,"rowKey":"r","b":"2","a":false}])")},
        OddAnswer{"DuplicateMembers", rowsAnswer(R"([{"rowKey":"a","x":1,"x":"two",)"
                                                 R"("rowKey":"b","etag":"e1","etag":"e2"}])")},
        OddAnswer{"ManyMembersWithDuplicates", manyMembers(40)},
        OddAnswer{"DuplicateCode", R"({"code":10000,"code":10404,"data":true})"},
        OddAnswer{"DuplicateData", R"({"code":10000,"data":{"rows":[]},"data":true})"},
        OddAnswer{"DuplicateRows", R"({"code":10000,"data":{"rows":[],"rows":[{"rowKey":"r"}]}})"},
        OddAnswer{"DuplicateTotal", R"({"code":10000,"data":{"rows":[],"total":1,"total":2}})"},
        OddAnswer{"DuplicateMessage", R"({"code":10000,"message":"a","message":"b"})"},
        OddAnswer{"DataBeforeCode", R"({"data":{"rows":[{"rowKey":"r","s":"x"}]},"code":10000})"},
        OddAnswer{"Refused", R"({"code":10404,"message":"no such table","data":true})"},
        OddAnswer{"RefusedWithRows", R"({"code":10409,"data":{"rows":[{"rowKey":"r"}]}})"},
        OddAnswer{"CodeAString", R"({"code":"10000","data":true})"},
        OddAnswer{"CodeAFraction", R"({"code":10000.0,"data":true})"},
        OddAnswer{"CodeBeyondLong", R"({"code":18446744073709551615,"data":true})"},
        OddAnswer{"MessageNotAString", R"({"code":10000,"message":5,"data":true})"},
        OddAnswer{"MessageOutsideAscii",
                  R"({"code":10404,"message":"\u00e9t\u00e9 \ud83d\ude00"})"},
        OddAnswer{"TotalOfEveryKind", R"({"code":10000,"data":{"rows":[],"total":"7"}})"},
        OddAnswer{"TotalBeyondLong",
                  R"({"code":10000,"data":{"rows":[],"total":9223372036854775808}})"},
        OddAnswer{"HugeNumbers",
                  oneRow(R"("a":18446744073709551615,"b":18446744073709551616,)"
                         R"("c":-9223372036854775809,"d":123456789012345678901234567890,)"
                         R"("e":1.7976931348623157e308,"f":4.9e-324,"g":-0.0,"h":0.1,)"
                         R"("i":9223372036854775807,"j":-9223372036854775808,"k":1e-400)")},
        OddAnswer{"NumberBeyondDouble", oneRow(R"("inf":1e400)")},
        OddAnswer{"NumbersJustPastTheLargestDouble",
                  oneRow(R"("a":1.797693134863157e308,"b":184467440737623157e308)")},
        OddAnswer{"NumbersOfManyDigits",
                  oneRow(R"("a":7789328792174218096792908.003e-307,"b":8347017.468145384019161e26,)"
                         R"("c":0.30000000000000004,"d":2.2250738585072011e-308)")},
        OddAnswer{"LeadingZero", oneRow(R"("n":01)")},
        OddAnswer{"ByteFF", oneRow("\"s\":\"a\xff\"")},
        OddAnswer{"IllFormedUtf8", oneRow("\"s\":\"a\xc3(\",\"t\":\"\xed\xa0\x80\","
                                          "\"u\":\"\xc0\x80\",\"v\":\"z\xe2\x82\"")},
        OddAnswer{"IllFormedUtf8InAName", oneRow("\"\xc3(\":\"v\"")},
        OddAnswer{"EscapedLoneSurrogate", oneRow(R"("s":"a\ud800")")},
        OddAnswer{"EscapedNul", oneRow(R"("s":"a\u0000b","\u0000":1)")},
        OddAnswer{"RawControlCharacter", oneRow("\"s\":\"a\tb\"")},
        OddAnswer{"NestedAsDeepAsAllowed", nested(124)}, OddAnswer{"NestedOneTooDeep", nested(125)},
        OddAnswer{"NestedFarTooDeep", nested(100000)},
        OddAnswer{"Comment", "/* c */" + rowsAnswer(R"([{"rowKey":"r"}])")},
        OddAnswer{"ByteOrderMark", "\xef\xbb\xbf" + rowsAnswer(R"([{"rowKey":"r"}])")},
        OddAnswer{"TrailingText", rowsAnswer(R"([{"rowKey":"r"}])") + " x"},
        OddAnswer{"TrailingWhitespace", rowsAnswer(R"([{"rowKey":"r"}])") + " \r\n\t"},
        OddAnswer{"FormFeed", "\f" + rowsAnswer(R"([{"rowKey":"r"}])")},
        OddAnswer{"CutShort", R"({"code":10000,"data":{"rows":[{"rowKey":"r")"},
        OddAnswer{"NotJson", "<html>busy</html>"},
        OddAnswer{"EnvelopeAnArray", R"([{"code":10000}])"}, OddAnswer{"EnvelopeNull", "null"},
        OddAnswer{"EmptyBody", ""}, OddAnswer{"NoContentType", R"({"code":10000,"data":true})", ""},
        OddAnswer{"TextContentType", R"({"code":10000,"data":true})", "text/plain"},
        // Answers other than 200: only their envelope is noted.
        OddAnswer{"Status409", R"({"code":10409,"message":"exists é","data":{"total":3}})",
                  "application/json", 409},
        OddAnswer{"Status503WithRows",
                  R"({"code":10000,"data":{"rows":[{"rowKey":"r"}],"total":1}})",
                  "application/json", 503},
        OddAnswer{"Status404DuplicateCode", R"({"code":10404,"code":10405})", "application/json",
                  404},
        OddAnswer{"Status500Html", "<html>down</html>", "text/html", 500},
        OddAnswer{"Status502NotJson", "{\"code\":10502", "application/json", 502}),
    [](const ::testing::TestParamInfo<OddAnswer>& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace test
}  // namespace kora
