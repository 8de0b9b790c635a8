// Answers within the transport's byte limit that would still take far more than a page:
// more rows than the page asked for, a body of tiny values, and a service that ignores the
// page number under scanAllRows. Each fails with a message that says what was wrong.
#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "TestRows.h"
#include "kora/LumoTableStore.h"
#include "support/WireTest.h"

namespace kora {
namespace test {
namespace {

namespace ts = kora::HttpClient::TableStore;

// An accepted answer with these rows (the text of the array) and, when given, this total.
std::string page(const std::string& rows, const std::string& total = "") {
  return R"({"code":10000,"data":{)" + (total.empty() ? "" : R"("total":)" + total + ",") +
         R"("rows":)" + rows + "}}";
}

// The text of an array of rows with these row keys.
std::string rowsKeyed(const std::vector<std::string>& keys) {
  std::string rows = "[";
  for (const std::string& key : keys) {
    if (rows.size() > 1) rows += ",";
    rows += R"({"rowKey":")" + key + R"("})";
  }
  return rows + "]";
}

class AnswerBoundsTest : public WireTest {
 protected:
  std::shared_ptr<IRowScanFilter> filterOfPage(int pageSize) {
    std::shared_ptr<IRowScanFilter> filter = IRowScanFilter::create();
    filter->setPartitionKey(L"p");
    filter->setPageSize(pageSize);
    filter->setPageNumber(1);
    return filter;
  }

  RowMaker maker_;
};

TEST_F(AnswerBoundsTest, MoreRowsThanThePageAskedForAreRefused) {
  answer(page(rowsKeyed({"a", "b", "c"})));
  const std::shared_ptr<IRowScanFilter> filter = filterOfPage(2);
  ErrorCode error;
  ts::ServiceAnswer answer;
  EXPECT_TRUE(ts::scanRows(L"ns", L"t", filter.get(), maker_.factory(), error, answer).empty());
  expectStandardFailure(error, "scanRows",
                        L"the table service answered 3 rows for a page of 2; the answer was "
                        L"not read");
  EXPECT_EQ(maker_.calls(), 0);
  EXPECT_EQ(answer.outcome, ts::CallOutcome::Unknown);
  EXPECT_EQ(answer.httpStatus, 200);
}

// 4,194,305 empty rows in 12 MiB, which would decode to some 230 MiB before the rows are
// counted: a rows array of JSON text.
std::string tinyRows() {
  const std::size_t rows = (std::size_t{4} << 20) + 1;
  std::string tiny;
  tiny.reserve(rows * 3 + 2);
  tiny += "[";
  for (std::size_t i = 0; i < rows; ++i) tiny += i == 0 ? "{}" : ",{}";
  tiny += "]";
  return tiny;
}

TEST_F(AnswerBoundsTest, AnAnswerOfTinyValuesIsRefusedBeforeItIsParsed) {
  answer(page(tinyRows()));
  const std::shared_ptr<IRowScanFilter> filter = filterOfPage(100);
  ErrorCode error;
  ts::ServiceAnswer answer;
  EXPECT_TRUE(ts::scanRows(L"ns", L"t", filter.get(), maker_.factory(), error, answer).empty());
  expectStandardFailure(error, "scanRows", L"JSON values, more than an answer may decode to");
  EXPECT_EQ(answer.outcome, ts::CallOutcome::Unknown);

  // Strings full of the characters that are counted outside them are not counted.
  std::string text(std::size_t{6} << 20, ',');
  server_.enqueue(ScriptedAnswer::json(page(R"([{"rowKey":"a","note":")" + text + R"("}])")));
  ErrorCode fine;
  EXPECT_EQ(ts::scanRows(L"ns", L"t", filter.get(), maker_.factory(), fine).size(), 1u);
  EXPECT_EQ(fine.GetValue(), 0);
}

// A Client reads its answers another way, in one pass; the same bound applies before it.
TEST_F(AnswerBoundsTest, AClientRefusesAnAnswerOfTinyValuesBeforeItIsRead) {
  answer(page(tinyRows()));
  ts::ClientOptions options;
  options.baseUrl = server_.wideBaseUrl();
  options.owner = L"owner-1";
  const ts::Client client(options);
  const std::shared_ptr<IRowScanFilter> filter = filterOfPage(100);
  const ts::Result<ts::Client::Rows> result =
      client.scanRows(L"ns", L"t", filter.get(), maker_.factory());
  EXPECT_EQ(result.outcome(), ts::CallOutcome::Unknown);
  EXPECT_NE(result.message().find(L"JSON values, more than an answer may decode to"),
            std::wstring::npos)
      << utils::toUtf8(result.message());
  EXPECT_EQ(maker_.calls(), 0);
}

struct EndlessCase {
  const char* name;
  std::vector<std::string> pages;  // the answers, in order; then the default one
  std::size_t requests;
  std::vector<std::wstring> visited;
  const wchar_t* message;
};

// A service that ignores "page" answers every page alike, or more rows than it counts.
TEST_F(AnswerBoundsTest, AWalkThatCannotEndStopsSayingWhy) {
  const std::vector<EndlessCase> cases = {
      {"the same page again",
       {page(rowsKeyed({"a", "b"}), "5"), page(rowsKeyed({"a", "b"}), "5")},
       2,
       {L"a", L"b"},
       L"scanAllRows stopped at page 2: page 2 holds the same rows as page 1, as if the "
       L"service ignored the page number; the rows of the earlier pages were visited"},
      {"more rows than the total",
       {page(rowsKeyed({"a", "b"}), "3"), page(rowsKeyed({"c", "d"}), "3")},
       2,
       {L"a", L"b"},
       L"scanAllRows stopped at page 2: 4 rows were read, more than the 3 the service counts "
       L"in the partition, as if it ignored the page number"},
      {"a page past the end repeated",
       {page(rowsKeyed({"a", "b"})), page(rowsKeyed({"c", "d"})), page(rowsKeyed({"c", "d"}))},
       3,
       {L"a", L"b", L"c", L"d"},
       L"page 3 holds the same rows as page 2"},
  };
  for (const EndlessCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server;
    // Were the walk not stopped, it would go on to the end of int's pages.
    server.setDefaultAnswer(ScriptedAnswer::json(page(rowsKeyed({"z", "y"}))));
    for (const std::string& answer : c.pages) server.enqueue(ScriptedAnswer::json(answer));
    LumoConfigManager::Get()->SetConfigValue(L"tablestore", server.wideBaseUrl());
    const std::shared_ptr<IRowScanFilter> filter = filterOfPage(2);
    std::vector<std::wstring> visited;
    ErrorCode error;
    ts::ServiceAnswer answer;
    EXPECT_FALSE(ts::scanAllRows(
        L"ns", L"t", filter.get(), maker_.factory(),
        [&](const std::shared_ptr<ITableRow>& row) {
          visited.push_back(row->getRowKey());
          return true;
        },
        error, answer));
    EXPECT_EQ(server.requests().size(), c.requests);
    EXPECT_EQ(visited, c.visited);
    EXPECT_NE(standardExceptionMessage(error).find(c.message), std::wstring::npos)
        << standardExceptionMessage(error);
    EXPECT_EQ(answer.outcome, ts::CallOutcome::Unknown);
    EXPECT_EQ(filter->getPageNumber(), 1);
  }
}

}  // namespace
}  // namespace test
}  // namespace kora
