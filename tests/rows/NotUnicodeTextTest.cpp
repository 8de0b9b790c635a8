// Text that is not Unicode (a lone surrogate, a number past U+10FFFF) in anything a call
// sends is refused before anything is sent, through the standard-exception path, with a
// message naming the member and the position; Unicode text right at the edges of those
// ranges is sent exactly.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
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

// A wide character of the given number, whatever it is.
std::wstring unit(unsigned long number) {
  // The number is narrowed to whatever wchar_t is: 0xFFFFFFFF becomes -1 where it is signed with
  // 32 bits, and 0xFFFF where it has 16.
  return std::wstring(1, static_cast<wchar_t>(static_cast<long>(number)));
}

// This and kLow are the two ends of the surrogate range, 0xD800 to 0xDFFF, so a check that left
// out either end would fail a case.
const std::wstring kHigh = unit(0xD800);    // a lone high surrogate
const std::wstring kLow = unit(0xDFFF);     // a lone low surrogate
const std::wstring kPast = unit(0x110000);  // the first number past U+10FFFF

std::shared_ptr<ITableColumn> column(const std::wstring& name, const std::wstring& value) {
  return ITableColumn::create(name, String, value);
}

class NotUnicodeTextTest : public WireTest {};

TEST_F(NotUnicodeTextTest, IsRefusedBeforeSendingNamingTheMemberAndThePosition) {
  // One call with bad text in a single place, and the whole message expected for it.
  struct Case {
    const char* label;
    // Gives true if the call succeeded or returned something, so every kind of operation can be
    // checked for false in the same way.
    std::function<bool(ErrorCode&, ts::ServiceAnswer&)> call;
    std::string message;
  };
  // Characters are counted from 0, so the one after "n" is at index 1 and the one after "ab" at
  // index 2. Rows, columns, filters and keys are counted from 1 in the same messages.
  const std::string surrogate = "its wide character at index 1 is 0xD800, a lone surrogate";
  const std::string low = "its wide character at index 2 is 0xDFFF, a lone surrogate";
  const std::string past = "its wide character at index 1 is 0x110000, past U+10FFFF";
  // The returned callable owns its rows, and is mutable because the calls take pointers to rows
  // that are not const. The pointers are collected only when it runs: storing it in a Case copies
  // or moves the rows, and pointers taken before that would refer to the old ones.
  const auto writeRows = [](std::vector<RecordingRow> rows, bool add) {
    return [rows, add](ErrorCode& e, ts::ServiceAnswer& a) mutable {
      std::vector<ITableRow*> pointers;
      for (RecordingRow& row : rows) pointers.push_back(&row);
      return add ? ts::addRows(L"ns", L"t", pointers, 1, e, a)
                 : ts::updateRows(L"ns", L"t", pointers, e, a);
    };
  };
  const auto rowWith = [](const std::wstring& partition, const std::wstring& key,
                          const std::wstring& eTag,
                          std::vector<std::shared_ptr<ITableColumn>> columns) {
    RecordingRow row(partition, key, eTag);
    row.toSend = std::move(columns);
    return row;
  };
  // The filter is built inside the call and has to live only until scanRows returns. Its column
  // filters follow the order of `columns`, which is the number the message gives.
  const auto scan = [](const std::wstring& partition,
                       std::vector<std::shared_ptr<ITableColumn>> columns) {
    return [partition, columns](ErrorCode& e, ts::ServiceAnswer& a) {
      RowScanFilter filter;
      filter.setPartitionKey(partition);
      for (const auto& c : columns)
        filter.ColumnFilters().push_back(IColumnFilter::create(c, EQUAL));
      RowMaker maker;
      return !ts::scanRows(L"ns", L"t", &filter, maker.factory(), e, a).empty();
    };
  };
  const std::vector<Case> cases = {
      {"namespace name",
       [&](ErrorCode& e, ts::ServiceAnswer& a) { return ts::createNamespace(L"n" + kHigh, e, a); },
       "the namespace name is not Unicode: " + surrogate},
      {"table name",
       [&](ErrorCode& e, ts::ServiceAnswer& a) {
         return ts::existTable(L"ns", L"t" + kPast, e, a);
       },
       "the table name is not Unicode: " + past},
      {"namespace name past U+10FFFF as a negative wchar_t",
       [&](ErrorCode& e, ts::ServiceAnswer& a) {
         // As a signed 32-bit wchar_t this is -1, which a signed comparison with 0x10FFFF would
         // let pass. The expected message shows it as the unsigned 0xFFFFFFFF.
         return !ts::listTables(L"n" + unit(0xFFFFFFFFul), e, a).empty();
       },
       sizeof(wchar_t) == 4
           ? "the namespace name is not Unicode: its wide character at index 1 is "
             "0xFFFFFFFF, past U+10FFFF"
           : "the namespace name is not Unicode: its wide character at index 1 is 0xFFFF, "
             "past U+10FFFF"},
      {"partition key of the second row of a batch",
       writeRows({rowWith(L"p", L"r", L"", {}), rowWith(L"p" + kHigh, L"r", L"", {})}, true),
       "the partition key of row 2 of 2 is not Unicode: " + surrogate},
      {"row key of an updated row", writeRows({rowWith(L"p", L"r" + kHigh, L"", {})}, false),
       "the row key of row 1 of 1 is not Unicode: " + surrogate},
      {"ETag", writeRows({rowWith(L"p", L"r", L"e" + kPast, {})}, false),
       "the ETag of row 1 of 1 is not Unicode: " + past},
      {"column name",
       writeRows({rowWith(L"p", L"r", L"", {column(L"a", L"1"), column(L"b" + kHigh, L"2")})},
                 true),
       "the name of column 2 of row 1 of 1 is not Unicode: " + surrogate},
      {"column value",
       writeRows({rowWith(L"p", L"r", L"", {column(L"score", L"ab" + kLow)})}, true),
       "the value of column \"score\" of row 1 of 1 is not Unicode: " + low},
      {"deleteRows partition key",
       [&](ErrorCode& e, ts::ServiceAnswer& a) {
         // One partition key serves the whole call, so the message gives it no number, unlike the
         // row keys in the next case.
         return ts::deleteRows(L"ns", L"t", L"p" + kHigh, {L"r"}, e, a);
       },
       "the partition key is not Unicode: " + surrogate},
      {"deleteRows row key",
       [&](ErrorCode& e, ts::ServiceAnswer& a) {
         // The bad key stands between two good ones: the message must find its place, and the good
         // key before it must not be sent either.
         return ts::deleteRows(L"ns", L"t", L"p", {L"r1", L"r" + kPast, L"r3"}, e, a);
       },
       "row key 2 of 3 is not Unicode: " + past},
      {"getRow row key",
       [&](ErrorCode& e, ts::ServiceAnswer& a) {
         RowMaker maker;
         return ts::getRow(L"ns", L"t", L"p", L"r" + kHigh, maker.factory(), e, a) != nullptr;
       },
       "the row key is not Unicode: " + surrogate},
      {"scan filter partition key", scan(L"p" + kHigh, {}),
       "the scan filter's partition key is not Unicode: " + surrogate},
      {"scan filter column value", scan(L"p", {column(L"a", L"1"), column(L"v", L"ab" + kLow)}),
       "the value of column \"v\" of column filter 2 of 2 is not Unicode: " + low},
      {"scan filter column name", scan(L"p", {column(L"a" + kPast, L"1")}),
       "the name of the column of column filter 1 of 1 is not Unicode: " + past},
      {"owner id",
       [&](ErrorCode& e, ts::ServiceAnswer& a) {
         // The owner id belongs to the application and is not an argument of the call. The result
         // is kept in a variable so that the usual id can be put back before returning; otherwise
         // the bad one would stay for whatever runs next.
         application_.setOwnerId(L"o" + kHigh);
         const bool created = ts::createTable(L"ns", L"t", e, a);
         application_.setOwnerId(L"owner-1");
         return created;
       },
       "the owner id is not Unicode: " + surrogate},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The log goes on growing from case to case, so each refusal is measured against the count
    // before it and must add exactly one entry.
    const size_t logged = log_.entries().size();
    ErrorCode error;
    ts::ServiceAnswer answer;
    EXPECT_FALSE(c.call(error, answer));
    const std::wstring message = standardExceptionMessage(error);
    // The expected text is widened one char at a time, which works because these messages are
    // plain ASCII.
    EXPECT_EQ(message, std::wstring(c.message.begin(), c.message.end()));
    EXPECT_EQ(log_.entries().size(), logged + 1);
    EXPECT_EQ(answer.outcome, ts::CallOutcome::NotSent);
    EXPECT_EQ(answer.attempts, 0);
  }
  // Checked once after the loop, this covers all the cases: a request sent by any of them would
  // still be in the list.
  EXPECT_TRUE(server_.requests().empty());
}

// The last character before the surrogates, the first after them and the largest scalar
// value are Unicode, in a name, a key and a value alike, and arrive as their UTF-8.
TEST_F(NotUnicodeTextTest, UnicodeAtTheEdgesIsSentExactly) {
  std::wstring edges = unit(0xD7FF) + unit(0xE000) + unit(0x10FFFF);
  // With 16-bit wide characters U+10FFFF takes a pair: 0x10FFFF - 0x10000 is 0xFFFFF, whose upper
  // and lower ten bits are both 0x3FF, giving 0xD800 + 0x3FF = 0xDBFF and 0xDC00 + 0x3FF = 0xDFFF.
  // The same 0xDFFF that is refused alone must be accepted here.
  if (sizeof(wchar_t) == 2) edges = unit(0xD7FF) + unit(0xE000) + unit(0xDBFF) + unit(0xDFFF);
  // Three bytes each for U+D7FF and U+E000, then four for U+10FFFF.
  const std::string utf8 = "\xED\x9F\xBF\xEE\x80\x80\xF4\x8F\xBF\xBF";
  RecordingRow row(L"p" + edges, L"r" + edges);
  row.toSend = {column(L"c" + edges, L"v" + edges)};
  answer(R"({"code":10000,"data":true})");
  ErrorCode error;
  EXPECT_TRUE(ts::addRows(L"ns", L"t", {&row}, 1, error));
  expectQuiet(error);
  const std::string body = onlyRequest().body;
  for (const std::string& sent : {"p" + utf8, "r" + utf8, "c" + utf8, "v" + utf8})
    EXPECT_NE(body.find('"' + sent + '"'), std::string::npos) << sent << " in " << body;
}

}  // namespace
}  // namespace test
}  // namespace kora
