// The row reads on the wire: the bodies of getRow and scanRows, how the answer's rows
// reach the application's factory, and every way an answer fails to give rows.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "SentJson.h"
#include "TestRows.h"
#include "kora/LumoTableStore.h"
#include "kora/Platform.h"
#include "support/WireTest.h"

namespace kora {
namespace test {
namespace {

namespace ts = kora::HttpClient::TableStore;
using Names = std::vector<std::string>;

// An accepted answer whose "data" is `data`.
std::string withData(const std::string& data) { return R"({"code":10000,"data":)" + data + "}"; }
// An accepted answer whose "data" holds `rows` (the text of the array) under "rows".
std::string withRows(const std::string& rows) { return withData(R"({"rows":)" + rows + "}"); }

std::vector<std::wstring> rowKeys(const std::vector<std::shared_ptr<ITableRow>>& rows) {
  std::vector<std::wstring> keys;
  for (const auto& row : rows) keys.push_back(row ? row->getRowKey() : L"<null>");
  return keys;
}

using RowReadTest = WireTest;

TEST_F(RowReadTest, GetRowSendsOwnerPartitionAndTheOneRowKey) {
  RowMaker maker;
  answer(withRows("[]"));
  answer(withRows("[]"));

  EXPECT_EQ(ts::getRow(L"ns", L"tbl", L"p1", L"r1", maker.factory()), nullptr);
  EXPECT_EQ(ts::getRow(L"ns", L"tbl", L"p1", L"", maker.factory()), nullptr);

  const std::vector<RecordedRequest> requests = server_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/thirdtable/table/ns/tbl/rowkeys");
  const rapidjson::Document body = parseJson(requests[0].body);
  EXPECT_EQ(memberNames(body), (Names{"owner", "partition", "rowKeys"}));
  EXPECT_EQ(stringMember(body, "owner"), "owner-1");
  EXPECT_EQ(stringMember(body, "partition"), "p1");
  EXPECT_EQ(stringItems(body["rowKeys"]), (Names{"r1"}));
  // An empty row key is still the one element of "rowKeys".
  EXPECT_EQ(stringItems(parseJson(requests[1].body)["rowKeys"]), (Names{""}));
  EXPECT_EQ(maker.calls(), 0);
}

// What a read makes of an accepted answer: how often the factory is called and which rows
// come back. `getRowKey` / `scanKeys` are the row keys of the returned rows; a failing case
// fails through the standard-exception path.
struct ReadCase {
  const char* label;
  std::string answer;
  int getRowCalls;
  std::optional<std::wstring> getRowKey;  // nothing: an empty pointer
  bool getRowFails;
  int scanCalls;
  std::vector<std::wstring> scanKeys;
  bool scanFails;
};
void PrintTo(const ReadCase& c, std::ostream* out) { *out << c.label << ": " << c.answer; }

class ReadAnswerTest : public WireTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(ReadAnswerTest, GetRow) {
  const ReadCase& c = GetParam();
  answer(c.answer);
  RowMaker maker;
  ErrorCode error;

  // The row key asked for is not compared with the one served.
  const std::shared_ptr<ITableRow> row =
      ts::getRow(L"ns", L"tbl", L"p", L"asked", maker.factory(), error);

  EXPECT_EQ(maker.calls(), c.getRowCalls);
  if (c.getRowKey) {
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row.get(), maker.made(0).get()) << "the row handed back is the factory's object";
    EXPECT_EQ(row->getRowKey(), *c.getRowKey);
    EXPECT_EQ(asRecording(row)->deserializeCalls, 1);
  } else {
    EXPECT_EQ(row, nullptr);
  }
  if (c.getRowFails) {
    expectStandardFailure(error, "getRow", L"");
  } else {
    expectQuiet(error);
  }
  EXPECT_EQ(maker.alive(), row ? 1 : 0);
}

TEST_P(ReadAnswerTest, ScanRows) {
  const ReadCase& c = GetParam();
  answer(c.answer);
  RowMaker maker;
  const std::shared_ptr<IRowScanFilter> filter = IRowScanFilter::create();
  ErrorCode error;

  const std::vector<std::shared_ptr<ITableRow>> rows =
      ts::scanRows(L"ns", L"tbl", filter.get(), maker.factory(), error);

  EXPECT_EQ(maker.calls(), c.scanCalls);
  EXPECT_EQ(rowKeys(rows), c.scanKeys);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].get(), maker.made(i).get()) << "row " << i << " is the factory's object";
    EXPECT_EQ(asRecording(rows[i])->deserializeCalls, 1);
  }
  if (c.scanFails) {
    expectStandardFailure(error, "scanRows", L"");
  } else {
    expectQuiet(error);
  }
  // All or nothing: a failed call keeps none of the rows it made.
  EXPECT_EQ(maker.alive(), static_cast<int>(rows.size()));
}

const std::string kThreeRows =
    R"([{"rowKey":"r1","partition":"p"},{"rowKey":"r2","partition":"p"},{"rowKey":"r3","partition":"p"}])";

INSTANTIATE_TEST_SUITE_P(
    Rows, ReadAnswerTest,
    ::testing::Values(
        ReadCase{
            "ThreeRows", withRows(kThreeRows), 1, L"r1", false, 3, {L"r1", L"r2", L"r3"}, false},
        ReadCase{"NoRows", withRows("[]"), 0, std::nullopt, false, 0, {}, false},
        ReadCase{
            "DataWithoutRows", withData(R"({"total":3})"), 0, std::nullopt, false, 0, {}, false},
        ReadCase{"RowsAnObject",
                 withData(R"({"rows":{"rowKey":"r1"}})"),
                 0,
                 std::nullopt,
                 false,
                 0,
                 {},
                 false},
        ReadCase{"RowsAString", withData(R"({"rows":"r1"})"), 0, std::nullopt, false, 0, {}, false},
        ReadCase{"RowsNull", withData(R"({"rows":null})"), 0, std::nullopt, false, 0, {}, false},
        ReadCase{
            "DataAnArray", withData(R"([{"rowKey":"r1"}])"), 0, std::nullopt, false, 0, {}, false},
        ReadCase{"DataNull", withData("null"), 0, std::nullopt, false, 0, {}, false},
        ReadCase{"DataAString", withData(R"("rows")"), 0, std::nullopt, false, 0, {}, false},
        // getRow looks only at the first row and wants it to carry a row key; scanRows
        // decodes every element as it is.
        ReadCase{"FirstRowWithoutRowKey",
                 withRows(R"([{"partition":"p"},{"rowKey":"r2"}])"),
                 0,
                 std::nullopt,
                 false,
                 2,
                 {L"", L"r2"},
                 false},
        ReadCase{"FirstRowNotAnObject",
                 withRows(R"([5,{"rowKey":"r2"}])"),
                 0,
                 std::nullopt,
                 false,
                 1,
                 {},
                 true},
        ReadCase{
            "ThirdOfFiveNotAnObject",
            withRows(R"([{"rowKey":"r1"},{"rowKey":"r2"},"r3",{"rowKey":"r4"},{"rowKey":"r5"}])"),
            1,
            L"r1",
            false,
            3,
            {},
            true},
        ReadCase{"NoData", R"({"code":10000})", 0, std::nullopt, true, 0, {}, true}),
    [](const ::testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.label); });

// An exception in the application's deserialize part-way through the rows: nothing is
// handed back and every row already made is released.
TEST_F(RowReadTest, ScanRowsGivesAllOrNothing) {
  answer(withRows(
      R"([{"rowKey":"r1"},{"rowKey":"r2"},{"rowKey":"r3"},{"rowKey":"r4"},{"rowKey":"r5"}])"));
  RowMaker maker([](RecordingRow& row) {
    row.onDeserialize = [](const RecordingRow& self) {
      if (self.getRowKey() == L"r3") throw std::runtime_error("row r3 cannot be read");
    };
  });
  const std::shared_ptr<IRowScanFilter> filter = IRowScanFilter::create();
  ErrorCode error;

  EXPECT_TRUE(ts::scanRows(L"ns", L"tbl", filter.get(), maker.factory(), error).empty());

  EXPECT_EQ(maker.calls(), 3);
  EXPECT_EQ(maker.alive(), 0);
  expectStandardFailure(error, "scanRows", L"row r3 cannot be read");
}

TEST_F(RowReadTest, DeserializeThrowingAnythingElseIsRecordedAsUnknown) {
  answer(withRows(R"([{"rowKey":"r1"}])"));
  RowMaker maker(
      [](RecordingRow& row) { row.onDeserialize = [](const RecordingRow&) { throw 7; }; });
  ErrorCode error;

  EXPECT_EQ(ts::getRow(L"ns", L"tbl", L"p", L"r1", maker.factory(), error), nullptr);

  EXPECT_EQ(maker.alive(), 0);
  expectUnknownFailure(error, "getRow");
}

// A factory that cannot make a row fails the call only when a row is to be made.
TEST_F(RowReadTest, AFactoryThatMakesNoRowFailsOnlyWhenARowIsNeeded) {
  const std::shared_ptr<IRowScanFilter> filter = IRowScanFilter::create();
  struct Case {
    const char* label;
    ts::RowFactory factory;
    std::wstring fragment;
  };
  const std::vector<Case> cases = {
      {"no callable", ts::RowFactory(), L"no callable"},
      {"empty pointer", [] { return std::shared_ptr<ITableRow>(); }, L"empty pointer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    answer(withRows("[]"));
    answer(withRows("[]"));
    const std::size_t loggedBefore = log_.entries().size();
    ErrorCode quiet;
    EXPECT_EQ(ts::getRow(L"ns", L"tbl", L"p", L"r", c.factory, quiet), nullptr);
    EXPECT_TRUE(ts::scanRows(L"ns", L"tbl", filter.get(), c.factory, quiet).empty());
    EXPECT_EQ(quiet.GetValue(), 0);
    EXPECT_EQ(log_.entries().size(), loggedBefore);

    for (const std::string operation : {"getRow", "scanRows"}) {
      SCOPED_TRACE(operation);
      answer(withRows(R"([{"rowKey":"r"}])"));
      const std::size_t logged = log_.entries().size();
      ErrorCode error;
      const bool gaveRows =
          operation == "getRow"
              ? ts::getRow(L"ns", L"tbl", L"p", L"r", c.factory, error) != nullptr
              : !ts::scanRows(L"ns", L"tbl", filter.get(), c.factory, error).empty();
      EXPECT_FALSE(gaveRows);
      expectStandardFailure(error, operation, c.fragment, logged);
    }
  }
}

// A key member that is not a string stops the decoding before the row's deserialize; the
// call fails through the standard-exception path.
TEST_F(RowReadTest, KeyMembersOfTheWrongTypeFailTheDecoding) {
  const std::vector<std::string> rowObjects = {
      R"({"rowKey":"r","partition":5})",
      R"({"rowKey":"r","partition":null})",
      R"({"rowKey":"r","partition":1.5})",
      R"({"rowKey":true})",
      R"({"rowKey":null})",
      R"({"rowKey":["r"]})",
      R"({"rowKey":"r","etag":null})",
      R"({"rowKey":"r","etag":{"v":1}})",
      R"({"rowKey":"r","etag":false})",
  };
  const std::shared_ptr<IRowScanFilter> filter = IRowScanFilter::create();
  for (const std::string& rowObject : rowObjects) {
    for (const bool scan : {false, true}) {
      SCOPED_TRACE(rowObject + (scan ? " (scanRows)" : " (getRow)"));
      const std::size_t logged = log_.entries().size();
      answer(withRows("[" + rowObject + "]"));
      RowMaker maker;
      ErrorCode error;
      const bool gaveRows =
          scan ? !ts::scanRows(L"ns", L"tbl", filter.get(), maker.factory(), error).empty()
               : ts::getRow(L"ns", L"tbl", L"p", L"r", maker.factory(), error) != nullptr;
      EXPECT_FALSE(gaveRows);
      EXPECT_EQ(maker.calls(), 1);
      EXPECT_EQ(maker.alive(), 0);
      expectStandardFailure(error, scan ? "scanRows" : "getRow", L"", logged);
    }
  }
}

// A row object without the key members leaves the keys as the factory made them and is
// still handed to the row's deserialize.
TEST_F(RowReadTest, AbsentKeyMembersLeaveTheFactorysKeys) {
  answer(withRows(R"([{},{"n":1}])"));
  RowMaker maker([](RecordingRow& row) {
    row.setPartitionKey(L"factory-p");
    row.setRowKey(L"factory-r");
    row.setETag(L"factory-e");
  });
  const std::shared_ptr<IRowScanFilter> filter = IRowScanFilter::create();

  const std::vector<std::shared_ptr<ITableRow>> rows =
      ts::scanRows(L"ns", L"tbl", filter.get(), maker.factory());

  ASSERT_EQ(rows.size(), 2u);
  for (const auto& row : rows) {
    EXPECT_EQ(row->getPartitionKey(), L"factory-p");
    EXPECT_EQ(row->getRowKey(), L"factory-r");
    EXPECT_EQ(row->getETag(), L"factory-e");
    EXPECT_EQ(asRecording(row)->deserializeCalls, 1);
  }
  EXPECT_TRUE(asRecording(rows[0])->received.empty());
  EXPECT_EQ(asRecording(rows[1])->received, (std::vector<SeenColumn>{{L"n", Long, L"1"}}));
}

}  // namespace
}  // namespace test
}  // namespace kora
