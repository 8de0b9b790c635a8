// Rows there and back: an application's row written with addRows comes back through getRow
// equal to what was sent when the service serves the same values; text outside the Basic
// Multilingual Plane survives both ways; and a batch of 100,000 rows travels whole in one
// request.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "SentJson.h"
#include "TestRows.h"
#include "kora/LumoTableStore.h"
#include "kora/Platform.h"
#include "support/WireTest.h"

namespace kora {
namespace test {
namespace {

namespace ts = kora::HttpClient::TableStore;

// What a service answers for a row it was sent: the keys and the ETag, and each column of
// "fields" as one member whose JSON kind follows the column's type.
std::string servedRow(const rapidjson::Value& sent) {
  rapidjson::StringBuffer text;
  rapidjson::Writer<rapidjson::StringBuffer> out(text);
  out.StartObject();
  for (const char* key : {"partition", "rowKey", "etag"}) {
    out.Key(key);
    out.String(sent[key].GetString(), sent[key].GetStringLength());
  }
  for (const auto& field : sent["fields"].GetArray()) {
    const rapidjson::Value& value = field["value"];
    out.Key(field["name"].GetString(), field["name"].GetStringLength());
    switch (field["type"].GetInt()) {
      case Long:
      case Double:
        out.RawValue(value.GetString(), value.GetStringLength(), rapidjson::kNumberType);
        break;
      case Bool:
        out.Bool(std::string(value.GetString()) == "true");
        break;
      default:
        out.String(value.GetString(), value.GetStringLength());
        break;
    }
  }
  out.EndObject();
  return text.GetString();
}

using RowRoundTripTest = WireTest;

TEST_F(RowRoundTripTest, ARowOfEveryTypeComesBackAsItWasSent) {
  PlayerRow sent;
  sent.setPartitionKey(L"p\U0001F600");
  sent.setRowKey(L"r\u00e9\U0001D11E");
  sent.setETag(L"W/\"1\"");
  sent.nickname = L"n\U0001F600\u540d \"q\"";
  sent.score = std::numeric_limits<int64_t>::min();
  sent.rating = -1234.5;
  sent.active = true;

  ASSERT_TRUE(ts::addRows(L"ns", L"tbl", {&sent}, 1));

  // Text outside the Basic Multilingual Plane arrives as its four UTF-8 bytes.
  const rapidjson::Document body = parseJson(onlyRequest().body);
  ASSERT_TRUE(body["rows"].IsArray());
  ASSERT_EQ(body["rows"].Size(), 1u);
  const rapidjson::Value& row = body["rows"][0];
  EXPECT_EQ(stringMember(row, "partition"), "p\xF0\x9F\x98\x80");
  EXPECT_EQ(stringMember(row, "rowKey"), "r\xC3\xA9\xF0\x9D\x84\x9E");
  EXPECT_EQ(stringMember(row["fields"][0], "value"), "n\xF0\x9F\x98\x80\xE5\x90\x8D \"q\"");

  answer(R"({"code":10000,"data":{"rows":[)" + servedRow(row) + "]}}");
  ErrorCode error;
  const std::shared_ptr<ITableRow> back = ts::getRow(
      L"ns", L"tbl", sent.getPartitionKey(), sent.getRowKey(),
      [] { return std::make_shared<PlayerRow>(); }, error);

  ASSERT_NE(back, nullptr);
  expectQuiet(error);
  const auto* player = dynamic_cast<const PlayerRow*>(back.get());
  ASSERT_NE(player, nullptr);
  EXPECT_EQ(player->getPartitionKey(), sent.getPartitionKey());
  EXPECT_EQ(player->getRowKey(), sent.getRowKey());
  EXPECT_EQ(player->getETag(), sent.getETag());
  EXPECT_EQ(player->nickname, sent.nickname);
  EXPECT_EQ(player->score, sent.score);
  EXPECT_EQ(player->rating, sent.rating);
  EXPECT_EQ(player->active, sent.active);

  // The keys asked for went out intact too.
  const rapidjson::Document asked = parseJson(server_.requests().back().body);
  EXPECT_EQ(stringMember(asked, "partition"), "p\xF0\x9F\x98\x80");
  EXPECT_EQ(stringItems(asked["rowKeys"]), (std::vector<std::string>{"r\xC3\xA9\xF0\x9D\x84\x9E"}));
}

// A batch is never split: every row of a large batch is in the one request, in order.
TEST_F(RowRoundTripTest, OneHundredThousandRowsTravelInOneRequest) {
  constexpr int kRows = 100000;
  std::vector<PlayerRow> rows(kRows);
  std::vector<ITableRow*> batch;
  batch.reserve(kRows);
  for (int i = 0; i < kRows; ++i) {
    rows[i].setPartitionKey(L"p");
    rows[i].setRowKey(L"r" + std::to_wstring(i));
    rows[i].nickname = L"n" + std::to_wstring(i);
    rows[i].score = i;
    batch.push_back(&rows[i]);
  }
  ErrorCode error;

  EXPECT_TRUE(ts::addRows(L"ns", L"tbl", batch, 3, error));

  expectQuiet(error);
  const rapidjson::Document body = parseJson(onlyRequest().body);
  ASSERT_TRUE(body.IsObject() && body["rows"].IsArray());
  ASSERT_EQ(body["rows"].Size(), static_cast<rapidjson::SizeType>(kRows));
  int wrong = 0;
  int firstWrong = -1;
  for (int i = 0; i < kRows; ++i) {
    const rapidjson::Value& row = body["rows"][static_cast<rapidjson::SizeType>(i)];
    const bool right = stringMember(row, "rowKey") == "r" + std::to_string(i) &&
                       row["fields"].Size() == 4 &&
                       stringMember(row["fields"][0], "value") == "n" + std::to_string(i) &&
                       stringMember(row["fields"][1], "value") == std::to_string(i);
    if (!right && wrong++ == 0) firstWrong = i;
  }
  EXPECT_EQ(wrong, 0) << "first wrong row: " << firstWrong;
}

}  // namespace
}  // namespace test
}  // namespace kora
