// The scanRows request on the wire: the scan filter's partition, page and page size, and
// its condition and column filters as the service receives them; and the filters that
// cannot be sent.
#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <string>
#include <utility>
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

// A successful answer without rows. The scans under test then return an empty result, and the
// attention stays on what was sent.
const std::string kNoRows = R"({"code":10000,"data":{"rows":[]}})";

// Wraps a new column and an operator into one filter entry. The operator comes last here although
// "compareOp" is the first member on the wire.
std::shared_ptr<IColumnFilter> columnFilter(const std::wstring& name, TableValueType type,
                                            const std::wstring& text, ColumnFilterCompareOp op) {
  return IColumnFilter::create(ITableColumn::create(name, type, text), op);
}

// A column filter object: "compareOp", then "field" holding the column object.
void expectColumnFilter(const rapidjson::Value& sent, const std::string& op,
                        const std::string& name, int type, const std::string& value) {
  // The exact member list means that a column filter carries its operator and its column and
  // nothing else.
  EXPECT_EQ(memberNames(sent), (Names{"compareOp", "field"}));
  EXPECT_EQ(stringMember(sent, "compareOp"), op);
  // The reference taken below needs an object. When this check fails, only the helper returns, and
  // the test goes on with its next filter.
  ASSERT_TRUE(sent.HasMember("field") && sent["field"].IsObject());
  const rapidjson::Value& field = sent["field"];
  EXPECT_EQ(memberNames(field), (Names{"name", "type", "value"}));
  EXPECT_EQ(stringMember(field, "name"), name);
  ASSERT_TRUE(field["type"].IsInt());
  EXPECT_EQ(field["type"].GetInt(), type);
  EXPECT_EQ(stringMember(field, "value"), value);
}

class ScanFilterWireTest : public WireTest {
 protected:
  // Sends `filter` with scanRows and gives the "filterConditionList" object it sent.
  rapidjson::Document sendFilter(IRowScanFilter* filter) {
    // The answer is queued before the call, one for each scan, so the helper can be used several
    // times in a test.
    answer(kNoRows);
    RowMaker maker;
    ErrorCode error;
    // An empty result proves little by itself, because a failed scan returns one too. The quiet
    // ErrorCode below is what tells the two apart.
    EXPECT_TRUE(ts::scanRows(L"ns", L"tbl", filter, maker.factory(), error).empty());
    expectQuiet(error);
    // Takes the latest request, so a repeated call reads its own body and not that of an earlier
    // scan.
    rapidjson::Document body = parseJson(server_.requests().back().body);
    rapidjson::Document conditions;
    if (body.IsObject() && body.HasMember("filterConditionList")) {
      // Copies the object with the allocator of the returned document. The parsed body is
      // destroyed on return, and a value that still used its memory would dangle.
      conditions.CopyFrom(body["filterConditionList"], conditions.GetAllocator());
    }
    // When the member was not sent, this is a null document, which stringMember later reports as
    // "<missing>".
    return conditions;
  }
};

// Fills in every part of the filter that the other tests vary one at a time, then checks the whole
// request in one piece.
TEST_F(ScanFilterWireTest, SendsPartitionPageAndFilterInKeyOrder) {
  const std::shared_ptr<IRowScanFilter> filter = IRowScanFilter::create();
  filter->setPartitionKey(L"p1");
  filter->setPageNumber(2);
  filter->setPageSize(50);
  filter->setFilterCondition(MUST_PASS_ONE);
  filter->ColumnFilters().push_back(columnFilter(L"age", Long, L"18", GREATER_OR_EQUAL));
  filter->ColumnFilters().push_back(columnFilter(L"city", String, L"Oslo", EQUAL));
  answer(kNoRows);
  RowMaker maker;

  EXPECT_TRUE(ts::scanRows(L"ns", L"tbl", filter.get(), maker.factory()).empty());

  const RecordedRequest request = onlyRequest();
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/thirdtable/table/ns/tbl/data");
  const rapidjson::Document body = parseJson(request.body);
  // The members come in alphabetical order, which differs from the order in which the setters were
  // called.
  EXPECT_EQ(memberNames(body),
            (Names{"filterConditionList", "owner", "page", "pageSize", "partition"}));
  EXPECT_EQ(stringMember(body, "owner"), "owner-1");
  EXPECT_EQ(stringMember(body, "partition"), "p1");
  ASSERT_TRUE(body["page"].IsInt() && body["pageSize"].IsInt());
  EXPECT_EQ(body["page"].GetInt(), 2);
  EXPECT_EQ(body["pageSize"].GetInt(), 50);
  const rapidjson::Value& conditions = body["filterConditionList"];
  EXPECT_EQ(memberNames(conditions), (Names{"condition", "fieldFilters"}));
  EXPECT_EQ(stringMember(conditions, "condition"), "MUST_PASS_ONE");
  ASSERT_TRUE(conditions["fieldFilters"].IsArray());
  ASSERT_EQ(conditions["fieldFilters"].Size(), 2u);
  // The number 18 was given as text and stays a string, while its type, Long, travels as 1.
  expectColumnFilter(conditions["fieldFilters"][0], "GREATER_OR_EQUAL", "age", 1, "18");
  expectColumnFilter(conditions["fieldFilters"][1], "EQUAL", "city", 0, "Oslo");
  // The filter stays as the caller made it.
  EXPECT_EQ(filter->getPageNumber(), 2);
  // Encoding must leave the list as it was, so the caller can scan again with the same filter.
  EXPECT_EQ(filter->ColumnFilters().size(), 2u);
}

TEST_F(ScanFilterWireTest, AFreshFilterIsSentWithItsDefaults) {
  const std::shared_ptr<IRowScanFilter> filter = IRowScanFilter::create();
  // No setter is called first, so the values checked below come from create() alone.
  const rapidjson::Document conditions = sendFilter(filter.get());
  EXPECT_EQ(stringMember(conditions, "condition"), "MUST_PASS_ALL");
  ASSERT_TRUE(conditions["fieldFilters"].IsArray());
  EXPECT_EQ(conditions["fieldFilters"].Size(), 0u);

  // sendFilter returns only the condition object, so partition and page are read from the recorded
  // body.
  const rapidjson::Document body = parseJson(onlyRequest().body);
  EXPECT_EQ(stringMember(body, "partition"), "");
  // Unset page numbers are sent as zeros. They are neither left out nor replaced by a client-side
  // default.
  EXPECT_EQ(body["page"].GetInt(), 0);
  EXPECT_EQ(body["pageSize"].GetInt(), 0);
}

// The two scans pair a negative page with INT_MIN, and INT_MAX with a page size of zero. One
// filter serves both, so the second request must show the new values and nothing kept from the
// first.
TEST_F(ScanFilterWireTest, PageNumbersAreSentUnchecked) {
  const std::shared_ptr<IRowScanFilter> filter = IRowScanFilter::create();
  filter->setPageNumber(-1);
  filter->setPageSize(INT_MIN);
  // The returned object is ignored because the page members lie outside it. They are read from the
  // recorded requests further down.
  sendFilter(filter.get());
  filter->setPageNumber(INT_MAX);
  filter->setPageSize(0);
  sendFilter(filter.get());

  const std::vector<RecordedRequest> requests = server_.requests();
  ASSERT_EQ(requests.size(), 2u);
  const rapidjson::Document first = parseJson(requests[0].body);
  EXPECT_EQ(first["page"].GetInt(), -1);
  EXPECT_EQ(first["pageSize"].GetInt(), INT_MIN);
  const rapidjson::Document second = parseJson(requests[1].body);
  EXPECT_EQ(second["page"].GetInt(), INT_MAX);
  EXPECT_EQ(second["pageSize"].GetInt(), 0);
}

// The operators travel by name, an unknown one as the empty text; looking up an unknown
// operator does not disturb the names of the known ones. The list keeps its order and
// its repeats.
TEST_F(ScanFilterWireTest, ColumnFiltersAreSentByNameInListOrder) {
  struct Case {
    // A plain int, because 5 and -1 have no enumerator and are cast when the filter is built.
    int op;
    std::string wireName;
  };
  // GREATER_OR_EQUAL and GREATER stand both before and after the unknown operators, and 5 is
  // looked up twice. A lookup that stored something for an unknown operator would show in the
  // later entries.
  const std::vector<Case> cases = {
      {3, "GREATER_OR_EQUAL"},
      {4, "GREATER"},
      {5, ""},
      {-1, ""},
      {5, ""},
      {0, "LESS"},
      {1, "LESS_OR_EQUAL"},
      {2, "EQUAL"},
      {3, "GREATER_OR_EQUAL"},
      {4, "GREATER"},
  };
  const std::shared_ptr<IRowScanFilter> filter = IRowScanFilter::create();
  // Name and value carry the position: entry 2 becomes "c2" with the value "2". A dropped or moved
  // filter therefore shows up at its own index.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    filter->ColumnFilters().push_back(
        columnFilter(L"c" + std::to_wstring(i), Long, std::to_wstring(i),
                     static_cast<ColumnFilterCompareOp>(cases[i].op)));
  }
  const rapidjson::Document conditions = sendFilter(filter.get());
  const rapidjson::Value& sent = conditions["fieldFilters"];
  ASSERT_TRUE(sent.IsArray());
  ASSERT_EQ(sent.Size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE("operator " + std::to_string(cases[i].op));
    expectColumnFilter(sent[static_cast<rapidjson::SizeType>(i)], cases[i].wireName,
                       "c" + std::to_string(i), 1, std::to_string(i));
  }
}

TEST_F(ScanFilterWireTest, FiltersAreNeitherSortedNorMerged) {
  // One filter object that is listed twice below. It must be sent twice, even though both entries
  // point to the same object.
  const std::shared_ptr<IColumnFilter> shared = columnFilter(L"flag", Bool, L"true", LESS);
  const std::shared_ptr<IRowScanFilter> filter = IRowScanFilter::create();
  // The names run c, a, b, so sorting in either direction would change the order checked below.
  filter->ColumnFilters() = {columnFilter(L"c", String, L"3", EQUAL),
                             columnFilter(L"a", String, L"1", EQUAL),
                             columnFilter(L"b", String, L"2", EQUAL), shared, shared};
  const rapidjson::Document conditions = sendFilter(filter.get());
  const rapidjson::Value& sent = conditions["fieldFilters"];
  ASSERT_TRUE(sent.IsArray());
  ASSERT_EQ(sent.Size(), 5u);
  expectColumnFilter(sent[0], "EQUAL", "c", 0, "3");
  expectColumnFilter(sent[1], "EQUAL", "a", 0, "1");
  expectColumnFilter(sent[2], "EQUAL", "b", 0, "2");
  expectColumnFilter(sent[3], "LESS", "flag", 3, "true");
  expectColumnFilter(sent[4], "LESS", "flag", 3, "true");
}

TEST_F(ScanFilterWireTest, ConditionsTravelByName) {
  // The known condition 1 comes again after the unknown 2 and -1, to show that looking those up
  // left its name intact.
  const std::vector<std::pair<int, std::string>> cases = {
      {0, "MUST_PASS_ALL"}, {1, "MUST_PASS_ONE"}, {2, ""}, {-1, ""}, {1, "MUST_PASS_ONE"}};
  const std::shared_ptr<IRowScanFilter> filter = IRowScanFilter::create();
  // The same filter is changed and sent in each pass, so the condition must be read anew for each
  // scan.
  for (const auto& c : cases) {
    SCOPED_TRACE("condition " + std::to_string(c.first));
    filter->setFilterCondition(static_cast<FilterConditon>(c.first));
    const rapidjson::Document conditions = sendFilter(filter.get());
    EXPECT_EQ(stringMember(conditions, "condition"), c.second);
  }
}

// A filter that cannot be encoded fails the call through the standard-exception path,
// with a message that names the problem; nothing is sent and no row is made.
TEST_F(ScanFilterWireTest, FiltersThatCannotBeSentFailTheCall) {
  // Both lists begin with a valid filter, so the problem is met only after one entry could already
  // have been encoded.
  const std::shared_ptr<IRowScanFilter> emptyEntry = IRowScanFilter::create();
  emptyEntry->ColumnFilters() = {columnFilter(L"a", String, L"1", EQUAL), nullptr};
  const std::shared_ptr<IRowScanFilter> noColumn = IRowScanFilter::create();
  noColumn->ColumnFilters() = {columnFilter(L"a", String, L"1", EQUAL),
                               IColumnFilter::create(nullptr, EQUAL)};
  struct Case {
    const char* label;
    // A raw pointer that owns nothing. The shared pointers above keep the filters alive for the
    // whole loop.
    IRowScanFilter* filter;
    std::wstring fragment;
  };
  const std::vector<Case> cases = {
      {"null filter", nullptr, L"no scan filter"},
      {"empty pointer in the list", emptyEntry.get(), L"empty pointer"},
      {"column filter without a column", noColumn.get(), L"no column"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The log keeps the entries of earlier passes, so its size is noted before the call and handed
    // to the failure check below.
    const std::size_t logged = log_.entries().size();
    RowMaker maker;
    ErrorCode error;

    EXPECT_TRUE(ts::scanRows(L"ns", L"tbl", c.filter, maker.factory(), error).empty());

    // No answer is queued in this test, because no request may reach the service.
    EXPECT_TRUE(server_.requests().empty());
    EXPECT_EQ(maker.calls(), 0);
    expectStandardFailure(error, "scanRows", c.fragment, logged);
    // This call comes after the log has been checked, so that whatever it logs cannot disturb that
    // check. The next pass notes the size again.
    EXPECT_TRUE(ts::scanRows(L"ns", L"tbl", c.filter, maker.factory()).empty()) << "short overload";
  }
}

}  // namespace
}  // namespace test
}  // namespace kora
