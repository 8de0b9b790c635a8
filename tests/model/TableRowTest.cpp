// Rows: the copy and move rules of TableRow, and an application row class of four column
// types written into a serialize context and read back.
#include "kora/TableRow.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

#include "kora/TableColumn.h"
#include "kora/TableRowSerializeContext.h"

namespace kora {
namespace {

// Rows are destroyed through the deleter of the factory's shared pointer, never through an
// ITableRow*; the times are 32 bits wide on every platform.
static_assert(!std::has_virtual_destructor_v<ITableRow>);
// declval names a const row without making one, so the assertion also requires the getter to be
// const.
static_assert(
    std::is_same_v<decltype(std::declval<const ITableRow&>().getCreationTime()), int32_t>);
static_assert(
    std::is_same_v<decltype(std::declval<const ITableRow&>().getLastModifiedTime()), int32_t>);

// A row class as an application writes one.
class PlayerRow final : public TableRow {
 public:
  std::wstring nickname;
  int64_t score = 0;
  double rating = 0.0;
  bool active = false;

  // The order of these calls is the order of the list, which the tests read by position. Values
  // travel as text, so the three that are not text are converted first. Keys, ETag and times are
  // not written; whoever reads the row back has to set them.
  void serialize(ITableRowSerializeContext* context) override {
    context->addColumn(ITableColumn::create(L"nickname", String, nickname));
    context->addColumn(ITableColumn::create(L"score", Long, ITableColumn::ValueAsString(score)));
    context->addColumn(
        ITableColumn::create(L"rating", Double, ITableColumn::ValueAsString(rating)));
    context->addColumn(ITableColumn::create(L"active", Bool, ITableColumn::ValueAsString(active)));
  }

  // Finds columns by name, so their order does not matter, and a missing one leaves its field as
  // it was. Fields are assigned one by one: if a conversion throws, those before it keep their new
  // values and those after it their old ones.
  void deserialize(ITableRowSerializeContext* context) override {
    if (auto column = context->getColumn(L"nickname")) nickname = column->getValue();
    if (auto column = context->getColumn(L"score")) {
      score = ITableColumn::ValueAsLong(column->getValue());
    }
    if (auto column = context->getColumn(L"rating")) {
      rating = ITableColumn::ValueAsDouble(column->getValue());
    }
    if (auto column = context->getColumn(L"active")) {
      active = ITableColumn::ValueAsBool(column->getValue());
    }
  }
};

// Sets every field to something other than its default, so a field lost on the way shows. The
// times and the score sit at the limits of their types, where a narrower type in between would
// change them.
PlayerRow MakeRow() {
  PlayerRow row;
  row.setPartitionKey(L"eu-west");
  row.setRowKey(L"player-17");
  row.setETag(L"W/\"3\"");
  row.setCreationTime(std::numeric_limits<int32_t>::min());
  row.setLastModifiedTime(std::numeric_limits<int32_t>::max());
  row.nickname = L"Zoë \u4E16";
  row.score = std::numeric_limits<int64_t>::min();
  // A half is exact in binary, so this value survives the trip through text and can be compared
  // with plain equality.
  row.rating = -1234.5;
  row.active = true;
  return row;
}

// Compares only the five fields that TableRow holds. The copy and move tests rest on it, so they
// do not check PlayerRow's own four.
void ExpectFixedFields(const TableRow& row, const std::wstring& partitionKey,
                       const std::wstring& rowKey, const std::wstring& eTag, int32_t creationTime,
                       int32_t lastModifiedTime) {
  EXPECT_EQ(row.getPartitionKey(), partitionKey);
  EXPECT_EQ(row.getRowKey(), rowKey);
  EXPECT_EQ(row.getETag(), eTag);
  EXPECT_EQ(row.getCreationTime(), creationTime);
  EXPECT_EQ(row.getLastModifiedTime(), lastModifiedTime);
}

// The times that MakeRow sets.
const int32_t kMin32 = std::numeric_limits<int32_t>::min();
const int32_t kMax32 = std::numeric_limits<int32_t>::max();

TEST(TableRowTest, DefaultRowHasEmptyTextsAndZeroTimes) {
  PlayerRow row;
  ExpectFixedFields(row, L"", L"", L"", 0, 0);
}

TEST(TableRowTest, SettersKeepTextExactly) {
  PlayerRow row;
  row.setETag(L"abc");
  // Empty text is a value like any other: it replaces "abc" and is not ignored.
  row.setETag(L"");
  EXPECT_EQ(row.getETag(), L"");
  row.setETag(L"*");
  EXPECT_EQ(row.getETag(), L"*");
  row.setPartitionKey(L"  padded ");
  EXPECT_EQ(row.getPartitionKey(), L"  padded ");
}

TEST(TableRowTest, CopyIsIndependent) {
  const PlayerRow source = MakeRow();
  PlayerRow copy(source);
  ExpectFixedFields(copy, L"eu-west", L"player-17", L"W/\"3\"", kMin32, kMax32);
  // Changes one text and one number in the copy, then checks that the source still has both.
  copy.setRowKey(L"other");
  copy.setCreationTime(5);
  ExpectFixedFields(source, L"eu-west", L"player-17", L"W/\"3\"", kMin32, kMax32);

  PlayerRow assigned;
  assigned = source;
  ExpectFixedFields(assigned, L"eu-west", L"player-17", L"W/\"3\"", kMin32, kMax32);
  PlayerRow& alias = assigned;
  // An assignment that cleared its target first would lose the texts here.
  assigned = alias;
  ExpectFixedFields(assigned, L"eu-west", L"player-17", L"W/\"3\"", kMin32, kMax32);
}

TEST(TableRowTest, MoveEmptiesSourceTextsAndKeepsItsTimes) {
  // Long texts, so that a move really hands over heap buffers.
  const std::wstring longKey(100, L'k');
  PlayerRow source = MakeRow();
  source.setRowKey(longKey);

  PlayerRow constructed(std::move(source));
  ExpectFixedFields(constructed, L"eu-west", longKey, L"W/\"3\"", kMin32, kMax32);
  // Reads the source after the move on purpose. The standard leaves a moved-from string
  // unspecified, so empty texts are TableRow's own promise, for the short "eu-west" as for the
  // 100-character key. The times are copied and stay.
  ExpectFixedFields(source, L"", L"", L"", kMin32, kMax32);

  PlayerRow target;
  // An old value, to show that the move overwrites the target's text.
  target.setPartitionKey(L"old");
  target = std::move(constructed);
  ExpectFixedFields(target, L"eu-west", longKey, L"W/\"3\"", kMin32, kMax32);
  ExpectFixedFields(constructed, L"", L"", L"", kMin32, kMax32);

  // The base class's own move, as a derived class with user-written moves would call it.
  TableRow& base = target;
  PlayerRow other;
  // The cast picks TableRow's assignment, so only the base part moves; nickname, score, rating and
  // active of both rows stay as they were.
  static_cast<TableRow&>(other) = std::move(base);
  ExpectFixedFields(other, L"eu-west", longKey, L"W/\"3\"", kMin32, kMax32);
  ExpectFixedFields(target, L"", L"", L"", kMin32, kMax32);
}

TEST(TableRowTest, SelfMoveChangesNothing) {
  PlayerRow row = MakeRow();
  TableRow& alias = row;
  // The exception to the emptied source: a move that took the texts and then cleared the other
  // side would wipe the row, since both sides are one object.
  static_cast<TableRow&>(row) = std::move(alias);
  ExpectFixedFields(row, L"eu-west", L"player-17", L"W/\"3\"", kMin32, kMax32);
}

TEST(TableRowTest, RowSerializesAndDeserializesThroughAContext) {
  PlayerRow source = MakeRow();
  TableRowSerializeContext context;
  source.serialize(&context);

  const auto& columns = context.getColumns();
  // Fatal on failure, because the lines below index up to columns[3].
  ASSERT_EQ(columns.size(), 4u);
  EXPECT_EQ(columns[0]->getColumnName(), L"nickname");
  EXPECT_EQ(columns[1]->getValue(), L"-9223372036854775808");
  // Doubles are written with six decimals here, so -1234.5 gains five zeros.
  EXPECT_EQ(columns[2]->getValue(), L"-1234.500000");
  EXPECT_EQ(columns[2]->getValueType(), Double);
  EXPECT_EQ(columns[3]->getValue(), L"true");

  // As the decoder does: a fresh row from a factory, keys set, then deserialize.
  const auto factory = [] { return std::make_shared<PlayerRow>(); };
  const std::shared_ptr<PlayerRow> read = factory();
  // The context carries only the four columns, so without these two calls the new row's keys would
  // stay empty.
  read->setPartitionKey(source.getPartitionKey());
  read->setRowKey(source.getRowKey());
  read->deserialize(&context);
  EXPECT_EQ(read->nickname, source.nickname);
  EXPECT_EQ(read->score, source.score);
  EXPECT_EQ(read->rating, source.rating);
  EXPECT_EQ(read->active, source.active);
}

TEST(TableRowTest, DeserializeLeavesFieldsOfMissingColumns) {
  const auto context = ITableRowSerializeContext::create();
  context->addColumn(ITableColumn::create(L"score", Long, L"42"));
  PlayerRow row;
  // No column brings this name, so the value has to survive deserialize.
  row.nickname = L"kept";
  row.deserialize(context.get());
  EXPECT_EQ(row.score, 42);
  EXPECT_EQ(row.nickname, L"kept");
  EXPECT_FALSE(row.active);
}

TEST(TableRowTest, BadColumnTextSurfacesAsTheConversionsException) {
  TableRowSerializeContext context;
  // Creating the column does not check its text against its type; the mismatch shows only when
  // deserialize converts it.
  context.addColumn(ITableColumn::create(L"score", Long, L"not a number"));
  PlayerRow row;
  // deserialize does not catch what ValueAsLong throws, so the caller gets it unchanged.
  EXPECT_THROW(row.deserialize(&context), std::invalid_argument);
}

TEST(TableRowTest, RowWithoutColumnsSerializesToAnEmptyList) {
  // Both overrides do nothing, so the empty list below also shows that no column is added for the
  // keys on the row's behalf.
  struct KeysOnlyRow : TableRow {
    void serialize(ITableRowSerializeContext*) override {}
    void deserialize(ITableRowSerializeContext*) override {}
  } row;
  TableRowSerializeContext context;
  row.serialize(&context);
  EXPECT_TRUE(context.getColumns().empty());
}

}  // namespace
}  // namespace kora
