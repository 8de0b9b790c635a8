// Column filters and row scan filters: defaults, sharing of column filters and columns
// between copies, and values outside the enumerations.
#include "kora/ColumnFilter.h"
#include "kora/RowScanFilter.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <type_traits>
#include <utility>

#include "kora/TableColumn.h"

namespace kora {
namespace {

// An int has room for the 9 and -3 that ValuesOutsideTheEnumerationsAreKept casts into these
// types.
static_assert(std::is_same_v<std::underlying_type_t<ColumnFilterCompareOp>, int>);
static_assert(std::is_same_v<std::underlying_type_t<FilterConditon>, int>);
// The numbers themselves are fixed here, so reordering the enumerators stops the build instead of
// silently changing what a stored number means.
static_assert(LESS == 0 && LESS_OR_EQUAL == 1 && EQUAL == 2 && GREATER_OR_EQUAL == 3 &&
              GREATER == 4);
static_assert(MUST_PASS_ALL == 0 && MUST_PASS_ONE == 1);

// Takes the interface, so that the factory's object and a directly constructed one pass through
// the same checks.
void ExpectDefaults(IRowScanFilter& filter) {
  EXPECT_EQ(filter.getPageSize(), 0);
  EXPECT_EQ(filter.getPageNumber(), 0);
  EXPECT_EQ(filter.getPartitionKey(), L"");
  EXPECT_EQ(filter.getFilterCondition(), MUST_PASS_ALL);
  EXPECT_TRUE(filter.ColumnFilters().empty());
}

TEST(RowScanFilterTest, FactoryAndDefaultConstructorAgree) {
  const auto made = IRowScanFilter::create();
  // ASSERT, because the next line dereferences the pointer.
  ASSERT_NE(made, nullptr);
  ExpectDefaults(*made);
  RowScanFilter constructed;
  ExpectDefaults(constructed);
}

TEST(ColumnFilterTest, FactorySharesTheColumn) {
  const auto column = ITableColumn::create(L"score", Long, L"10");
  const auto filter = IColumnFilter::create(column, GREATER);
  EXPECT_EQ(filter->getFilterComparerOp(), GREATER);
  EXPECT_EQ(static_cast<int>(filter->getFilterComparerOp()), 4);
  // Comparing addresses shows that the filter refers to the same column object, not to an equal
  // copy.
  EXPECT_EQ(filter->getFilterValue().get(), column.get());

  filter->setFilterValue(nullptr);
  EXPECT_EQ(filter->getFilterValue(), nullptr);
  // The count falls to 1, the local variable alone, only if setting null really lets go of the old
  // column.
  EXPECT_EQ(column.use_count(), 1);  // the filter released its reference
}

TEST(ColumnFilterTest, DefaultHasNoColumnAndCopiesShareIt) {
  ColumnFilter empty;
  EXPECT_EQ(empty.getFilterValue(), nullptr);
  // LESS is also the enumeration's zero value.
  EXPECT_EQ(empty.getFilterComparerOp(), LESS);

  const auto column = ITableColumn::create(L"name", String, L"a");
  ColumnFilter source(column, LESS_OR_EQUAL);
  ColumnFilter copy(source);
  EXPECT_EQ(copy.getFilterValue().get(), column.get());
  EXPECT_EQ(copy.getFilterComparerOp(), LESS_OR_EQUAL);
  // The operator belongs to each filter, while the column is shared: changing it in the copy must
  // leave the source at LESS_OR_EQUAL.
  copy.setFilterComparerOp(EQUAL);
  EXPECT_EQ(source.getFilterComparerOp(), LESS_OR_EQUAL);

  empty = source;
  EXPECT_EQ(empty.getFilterValue().get(), column.get());
  // Self-assignment goes through a reference, as a plain "empty = empty" can draw a compiler
  // warning. An assignment that released its column before taking the new one would lose it here.
  ColumnFilter& alias = empty;
  empty = alias;
  EXPECT_EQ(empty.getFilterValue().get(), column.get());
  EXPECT_EQ(empty.getFilterComparerOp(), LESS_OR_EQUAL);

  // Moving a filter copies it: the source keeps its column.
  ColumnFilter moved(std::move(source));
  // std::move is only a cast. A memberwise move would leave the source's shared pointer empty and
  // fail this check.
  EXPECT_EQ(source.getFilterValue().get(), column.get());
  EXPECT_EQ(moved.getFilterValue().get(), column.get());
}

TEST(ScanFilterTest, ValuesOutsideTheEnumerationsAreKept) {
  // 9 lies beyond GREATER, which is 4, and the column is null; the factory takes both and the
  // operator comes back unchanged.
  const auto filter = IColumnFilter::create(nullptr, static_cast<ColumnFilterCompareOp>(9));
  EXPECT_EQ(static_cast<int>(filter->getFilterComparerOp()), 9);
  RowScanFilter scan;
  scan.setFilterCondition(static_cast<FilterConditon>(-3));
  EXPECT_EQ(static_cast<int>(scan.getFilterCondition()), -3);
  // The setters do not clamp or refuse: a negative page size and the smallest int come back as
  // given, so code that uses them must do its own range check.
  scan.setPageSize(-5);
  EXPECT_EQ(scan.getPageSize(), -5);
  scan.setPageNumber(std::numeric_limits<int>::min());
  EXPECT_EQ(scan.getPageNumber(), std::numeric_limits<int>::min());
}

TEST(RowScanFilterTest, ColumnFiltersIsTheFiltersOwnList) {
  RowScanFilter scan;
  // The & matters: plain auto would copy the list, and the pushes below would not reach the
  // filter.
  auto& list = scan.ColumnFilters();
  EXPECT_EQ(&list, &scan.ColumnFilters());
  const auto first = IColumnFilter::create(ITableColumn::create(L"a", Long, L"1"), LESS);
  const auto second = IColumnFilter::create(ITableColumn::create(L"b", Bool, L"true"), EQUAL);
  list.push_back(first);
  list.push_back(second);
  // ASSERT guards the indexing that follows, which is undefined on a shorter list.
  ASSERT_EQ(scan.ColumnFilters().size(), 2u);
  EXPECT_EQ(scan.ColumnFilters()[0].get(), first.get());
  EXPECT_EQ(scan.ColumnFilters()[1].get(), second.get());
  list.clear();
  EXPECT_TRUE(scan.ColumnFilters().empty());
}

// Copying works on two levels: the copy gets a list of its own, but the entries of both lists
// point to the same column filters.
TEST(RowScanFilterTest, CopiesShareColumnFiltersButNotTheList) {
  RowScanFilter source;
  source.setPartitionKey(L"p1");
  source.setPageSize(50);
  source.setPageNumber(2);
  source.setFilterCondition(MUST_PASS_ONE);
  source.ColumnFilters().push_back(
      IColumnFilter::create(ITableColumn::create(L"a", Long, L"1"), LESS));
  source.ColumnFilters().push_back(
      IColumnFilter::create(ITableColumn::create(L"b", Long, L"2"), GREATER));

  RowScanFilter copy(source);
  EXPECT_EQ(copy.getPartitionKey(), L"p1");
  EXPECT_EQ(copy.getPageSize(), 50);
  EXPECT_EQ(copy.getPageNumber(), 2);
  EXPECT_EQ(copy.getFilterCondition(), MUST_PASS_ONE);
  ASSERT_EQ(copy.ColumnFilters().size(), 2u);
  EXPECT_EQ(copy.ColumnFilters()[0].get(), source.ColumnFilters()[0].get());
  EXPECT_EQ(copy.ColumnFilters()[1].get(), source.ColumnFilters()[1].get());

  // A change made through a shared entry shows in the source as well; code that wants an
  // independent filter must copy the entry itself.
  copy.ColumnFilters()[0]->setFilterComparerOp(GREATER_OR_EQUAL);
  EXPECT_EQ(source.ColumnFilters()[0]->getFilterComparerOp(), GREATER_OR_EQUAL);

  // Adding an entry touches only the copy's list: it now has three entries and the source still
  // two. The new entry has no column, which the list accepts.
  copy.ColumnFilters().push_back(IColumnFilter::create(nullptr, EQUAL));
  copy.setPartitionKey(L"p2");
  EXPECT_EQ(source.ColumnFilters().size(), 2u);
  EXPECT_EQ(source.getPartitionKey(), L"p1");

  RowScanFilter assigned;
  assigned = source;
  EXPECT_EQ(assigned.ColumnFilters().size(), 2u);
  RowScanFilter& alias = assigned;
  // After self-assignment the key, sizes and list must all survive; clearing the list before
  // copying it would leave nothing to copy.
  assigned = alias;
  EXPECT_EQ(assigned.getPartitionKey(), L"p1");
  EXPECT_EQ(assigned.getPageSize(), 50);
  EXPECT_EQ(assigned.getFilterCondition(), MUST_PASS_ONE);
  EXPECT_EQ(assigned.ColumnFilters().size(), 2u);

  // Moving a scan filter copies it: the source keeps its list.
  RowScanFilter moved(std::move(source));
  // A memberwise move would normally leave this vector empty, so a size of 2 shows that the source
  // was copied.
  EXPECT_EQ(source.ColumnFilters().size(), 2u);
  EXPECT_EQ(moved.ColumnFilters().size(), 2u);
}

}  // namespace
}  // namespace kora
