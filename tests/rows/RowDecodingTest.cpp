// How a row of an answer becomes the columns an application's row reads: the kind of each
// JSON value decides the column's type and text, the three key names are matched exactly,
// and null, objects and arrays carry no column.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <ostream>
#include <stdexcept>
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
using Columns = std::vector<SeenColumn>;

// The columns by name: the order in which the decoder visits members is the JSON
// library's (it keeps an object's members sorted), not the answer's.
Columns byName(Columns columns) {
  std::sort(columns.begin(), columns.end(),
            [](const SeenColumn& a, const SeenColumn& b) { return a.name < b.name; });
  return columns;
}

// Serves one row object with the keys p, r, e and `members` (JSON text of further members,
// or empty) to getRow, and gives the row it returned.
class RowDecodingTest : public WireTest {
 protected:
  std::shared_ptr<ITableRow> decode(const std::string& members) {
    const std::string rowObject = R"({"partition":"p","rowKey":"r","etag":"e")" +
                                  (members.empty() ? "" : "," + members) + "}";
    answer(R"({"code":10000,"data":{"rows":[)" + rowObject + "]}}");
    ErrorCode error;
    std::shared_ptr<ITableRow> row = ts::getRow(L"ns", L"tbl", L"p", L"r", maker_.factory(), error);
    expectQuiet(error);
    return row;
  }
  RowMaker maker_;
};

struct DecodeCase {
  const char* label;
  std::string member;  // one or more members of the row object, as JSON text
  Columns expected;
};
void PrintTo(const DecodeCase& c, std::ostream* out) { *out << c.label << ": " << c.member; }

class DecodeCaseTest : public RowDecodingTest, public ::testing::WithParamInterface<DecodeCase> {};

TEST_P(DecodeCaseTest, GivesTheColumnsOfItsKind) {
  const DecodeCase& c = GetParam();
  const std::shared_ptr<ITableRow> row = decode(c.member);
  ASSERT_NE(row, nullptr);
  // The keys come only from the members named exactly partition, rowKey and etag.
  EXPECT_EQ(row->getPartitionKey(), L"p");
  EXPECT_EQ(row->getRowKey(), L"r");
  EXPECT_EQ(row->getETag(), L"e");
  EXPECT_EQ(asRecording(row)->deserializeCalls, 1);
  EXPECT_EQ(byName(asRecording(row)->received), byName(c.expected));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, DecodeCaseTest,
    ::testing::Values(
        DecodeCase{"String", R"("s":"text")", {{L"s", String, L"text"}}},
        DecodeCase{"EmptyString", R"("s":"")", {{L"s", String, L""}}},
        DecodeCase{"NumericString", R"("s":"42")", {{L"s", String, L"42"}}},
        DecodeCase{"True", R"("b":true)", {{L"b", Bool, L"true"}}},
        DecodeCase{"False", R"("b":false)", {{L"b", Bool, L"false"}}},
        DecodeCase{"Fraction", R"("d":1.5)", {{L"d", Double, L"1.500000"}}},
        DecodeCase{"Integer", R"("i":7)", {{L"i", Long, L"7"}}},
        DecodeCase{"FiveAndFivePointZero",
                   R"("a":5,"b":5.0)",
                   {{L"a", Long, L"5"}, {L"b", Double, L"5.000000"}}},
        DecodeCase{"SevenFractionDigits", R"("d":0.1234567)", {{L"d", Double, L"0.123457"}}},
        DecodeCase{"Exponent", R"("d":1e2)", {{L"d", Double, L"100.000000"}}},
        DecodeCase{"NegativeFraction", R"("d":-0.5)", {{L"d", Double, L"-0.500000"}}},
        DecodeCase{"NegativeInteger", R"("i":-3)", {{L"i", Long, L"-3"}}},
        DecodeCase{
            "LargestLong", R"("i":9223372036854775807)", {{L"i", Long, L"9223372036854775807"}}},
        DecodeCase{
            "SmallestLong", R"("i":-9223372036854775808)", {{L"i", Long, L"-9223372036854775808"}}},
        // Beyond the signed 64-bit range the digits are kept, not wrapped around.
        DecodeCase{
            "JustBeyondLong", R"("i":9223372036854775808)", {{L"i", Long, L"9223372036854775808"}}},
        DecodeCase{"LargestUnsigned",
                   R"("i":18446744073709551615)",
                   {{L"i", Long, L"18446744073709551615"}}},
        DecodeCase{"Null", R"("z":null)", {}}, DecodeCase{"Array", R"("arr":[1,"x"])", {}},
        DecodeCase{"Object", R"("obj":{"a":1})", {}},
        DecodeCase{"FieldsIsNotRead", R"("fields":[{"name":"a","type":0,"value":"x"}])", {}},
        DecodeCase{
            "KeyNamesInOtherCase",
            R"("Partition":"x","RowKey":"y","ETag":"z")",
            {{L"ETag", String, L"z"}, {L"Partition", String, L"x"}, {L"RowKey", String, L"y"}}},
        DecodeCase{"KeyNameWithTrailingBlank", R"("etag ":"x")", {{L"etag ", String, L"x"}}},
        DecodeCase{
            "KeysOfTheWrongKindInOtherCase", R"("Partition":5)", {{L"Partition", Long, L"5"}}},
        DecodeCase{"Force", R"("force":1)", {{L"force", Long, L"1"}}},
        DecodeCase{"TimesAreOrdinaryColumns",
                   R"("creationTime":1700000000)",
                   {{L"creationTime", Long, L"1700000000"}}},
        DecodeCase{"EmptyName", R"("":"v")", {{L"", String, L"v"}}},
        DecodeCase{"OutsideTheBasicPlane",
                   "\"\xF0\x9F\x98\x80k\":\"\xF0\x9D\x84\x9Ev\"",
                   {{L"\U0001F600k", String, L"\U0001D11Ev"}}},
        DecodeCase{"EscapedSurrogatePair",
                   R"("e":"\u00e9\ud83d\ude00")",
                   {{L"e", String, L"\u00e9\U0001F600"}}},
        DecodeCase{"EscapedControls", R"("t":"a\"b\\c\nd")", {{L"t", String, L"a\"b\\c\nd"}}}),
    [](const ::testing::TestParamInfo<DecodeCase>& info) { return std::string(info.param.label); });

// Every column is in the context before the row's deserialize runs, and it runs once.
TEST_F(RowDecodingTest, DeserializeRunsOnceAfterAllColumns) {
  const std::shared_ptr<ITableRow> row =
      decode(R"("s":"x","b":true,"d":1.5,"i":7,"z":null,"arr":[],"obj":{})");
  ASSERT_NE(row, nullptr);
  RecordingRow* seen = asRecording(row);
  EXPECT_EQ(seen->deserializeCalls, 1);
  EXPECT_EQ(byName(seen->received), (Columns{{L"b", Bool, L"true"},
                                             {L"d", Double, L"1.500000"},
                                             {L"i", Long, L"7"},
                                             {L"s", String, L"x"}}));
}

// An integer beyond the signed 64-bit range reaches the application as digits that
// ValueAsLong refuses, rather than as some other number.
TEST_F(RowDecodingTest, AnIntegerBeyondLongIsReportedAsOverflowWhenRead) {
  const std::shared_ptr<ITableRow> row = decode(R"("big":18446744073709551615)");
  ASSERT_NE(row, nullptr);
  ASSERT_EQ(asRecording(row)->received.size(), 1u);
  const SeenColumn& big = asRecording(row)->received[0];
  EXPECT_EQ(big.type, Long);
  EXPECT_THROW(ITableColumn::ValueAsLong(big.value), std::out_of_range);
}

// The rows of one answer are read one after another: each row gets its own columns, also
// when the rows carry different members, at different places, under names that differ
// only in one character or only outside ASCII.
TEST_F(RowDecodingTest, RowsOfOneAnswerWithDifferentMembersKeepTheirOwnColumns) {
  answer(R"({"code":10000,"data":{"rows":[)"
         R"({"partition":"p","rowKey":"r1","a":"1","b":2,"c\u00e9":true},)"
         R"({"rowKey":"r2","a":"x","b":"y","ce":1.25,"partition":"q","etag":"e2"},)"
         R"({"zz":"last","rowKey":"r3"},)"
         R"({"rowKey":"r4","partition":"p","a":"1","b":2,"c\u00e9":false,"d":null}]}})");
  RowMaker maker;
  const std::shared_ptr<IRowScanFilter> filter = IRowScanFilter::create();
  ErrorCode error;
  const std::vector<std::shared_ptr<ITableRow>> rows =
      ts::scanRows(L"ns", L"tbl", filter.get(), maker.factory(), error);
  expectQuiet(error);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(byName(asRecording(rows[0])->received),
            (Columns{{L"a", String, L"1"}, {L"b", Long, L"2"}, {L"c\u00e9", Bool, L"true"}}));
  EXPECT_EQ(byName(asRecording(rows[1])->received),
            (Columns{{L"a", String, L"x"}, {L"b", String, L"y"}, {L"ce", Double, L"1.250000"}}));
  EXPECT_EQ(asRecording(rows[1])->getPartitionKey(), L"q");
  EXPECT_EQ(asRecording(rows[1])->getETag(), L"e2");
  EXPECT_EQ(byName(asRecording(rows[2])->received), (Columns{{L"zz", String, L"last"}}));
  EXPECT_EQ(asRecording(rows[2])->getPartitionKey(), L"");
  EXPECT_EQ(asRecording(rows[2])->getETag(), L"");
  EXPECT_EQ(byName(asRecording(rows[3])->received),
            (Columns{{L"a", String, L"1"}, {L"b", Long, L"2"}, {L"c\u00e9", Bool, L"false"}}));
  EXPECT_EQ(asRecording(rows[3])->getRowKey(), L"r4");
}

// A row that keeps the columns it is handed, when told to, as an application may.
class KeepingRow final : public TableRow {
 public:
  bool keep = false;
  std::vector<std::shared_ptr<ITableColumn>> kept;
  std::vector<SeenColumn> seen;

  void serialize(ITableRowSerializeContext* /*context*/) override {}
  void deserialize(ITableRowSerializeContext* context) override {
    for (const auto& column : static_cast<TableRowSerializeContext*>(context)->getColumns()) {
      seen.push_back(
          {column->getColumnName(), static_cast<int>(column->getValueType()), column->getValue()});
      if (keep) kept.push_back(column);
    }
  }
};

// The columns of one row may serve the next only when the row before kept none of them: a
// kept column still says what it said, whatever rows came after it, of fewer or more
// columns.
TEST_F(RowDecodingTest, ColumnsAnApplicationKeepsAreNotReusedForLaterRows) {
  answer(R"({"code":10000,"data":{"rows":[)"
         R"({"rowKey":"1","a":"one","b":1},)"
         R"({"rowKey":"2","a":"two","b":2,"c":true},)"
         R"({"rowKey":"3","a":"three"},)"
         R"({"rowKey":"4","a":"four","b":4.5,"c":false,"d":"more"},)"
         R"({"rowKey":"5","z":"five"}]}})");
  int made = 0;
  const ts::RowFactory factory = [&made] {
    auto row = std::make_shared<KeepingRow>();
    row->keep = ++made % 2 == 0;  // rows 2 and 4
    return row;
  };
  const std::shared_ptr<IRowScanFilter> filter = IRowScanFilter::create();
  ErrorCode error;
  const std::vector<std::shared_ptr<ITableRow>> rows =
      ts::scanRows(L"ns", L"tbl", filter.get(), factory, error);
  expectQuiet(error);
  ASSERT_EQ(rows.size(), 5u);
  for (const auto& row : rows) {
    const auto& keeping = static_cast<const KeepingRow&>(*row);
    SCOPED_TRACE(utils::toUtf8(keeping.getRowKey()));
    ASSERT_EQ(keeping.kept.size(), keeping.keep ? keeping.seen.size() : 0u);
    for (size_t i = 0; i < keeping.kept.size(); ++i) {
      const SeenColumn now{keeping.kept[i]->getColumnName(),
                           static_cast<int>(keeping.kept[i]->getValueType()),
                           keeping.kept[i]->getValue()};
      EXPECT_EQ(now, keeping.seen[i]);
    }
  }
  EXPECT_EQ(static_cast<const KeepingRow&>(*rows[3]).seen, (Columns{{L"a", String, L"four"},
                                                                    {L"b", Double, L"4.500000"},
                                                                    {L"c", Bool, L"false"},
                                                                    {L"d", String, L"more"}}));
}

}  // namespace
}  // namespace test
}  // namespace kora
