// Serialize contexts: insertion order of the list, lookup rules of the index, and sharing
// of the column objects.
#include "kora/TableRowSerializeContext.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "kora/TableColumn.h"

namespace kora {
namespace {

// Builds a String column through the library's factory. The default value serves the tests that
// care only about the name or the object's identity.
std::shared_ptr<ITableColumn> Column(const std::wstring& name, const std::wstring& value = L"v") {
  return ITableColumn::create(name, String, value);
}

// Walks the list in its stored order and asks each column for its name at the time of the call. It
// shows what the list holds and says nothing about the index, so the tests check getColumn
// separately.
std::vector<std::wstring> Names(const TableRowSerializeContext& context) {
  std::vector<std::wstring> names;
  for (const auto& column : context.getColumns()) names.push_back(column->getColumnName());
  return names;
}

TEST(TableRowSerializeContextTest, NewContextIsEmpty) {
  TableRowSerializeContext context;
  EXPECT_TRUE(context.getColumns().empty());
  EXPECT_EQ(context.getColumn(L"a"), nullptr);
  EXPECT_EQ(context.getColumn(L""), nullptr);

  // The factory result is cast to the concrete class to reach its list. The dynamic_cast is
  // asserted first because a failed ASSERT leaves the test, so the static_cast below never runs on
  // an object of another class.
  const auto made = ITableRowSerializeContext::create();
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->getColumn(L"a"), nullptr);
  ASSERT_NE(dynamic_cast<TableRowSerializeContext*>(made.get()), nullptr);
  EXPECT_TRUE(static_cast<TableRowSerializeContext&>(*made).getColumns().empty());
}

TEST(TableRowSerializeContextTest, ListKeepsInsertionOrderAndLookupFindsTheSameObject) {
  TableRowSerializeContext context;
  // The names are added as b, a, c, so a list sorted by name would give a, b, c and fail the
  // check.
  const auto b = Column(L"b"), a = Column(L"a"), c = Column(L"c");
  context.addColumn(b);
  context.addColumn(a);
  context.addColumn(c);
  EXPECT_EQ(Names(context), (std::vector<std::wstring>{L"b", L"a", L"c"}));
  // Lookups are compared by address, so another column with an equal name and value would not
  // pass.
  EXPECT_EQ(context.getColumn(L"b").get(), b.get());
  EXPECT_EQ(context.getColumn(L"a").get(), a.get());
  EXPECT_EQ(context.getColumn(L"c").get(), c.get());
  EXPECT_EQ(context.getColumns()[0].get(), b.get());
}

TEST(TableRowSerializeContextTest, SameNameTwiceListsBothAndFindsTheLast) {
  TableRowSerializeContext context;
  const auto first = Column(L"x", L"1"), second = Column(L"x", L"2");
  context.addColumn(first);
  context.addColumn(second);
  // The size is asserted before indexing, since reading element 1 of a shorter vector would be
  // undefined.
  ASSERT_EQ(context.getColumns().size(), 2u);
  EXPECT_EQ(context.getColumns()[0].get(), first.get());
  EXPECT_EQ(context.getColumns()[1].get(), second.get());
  EXPECT_EQ(context.getColumn(L"x").get(), second.get());
}

TEST(TableRowSerializeContextTest, NamesCompareExactly) {
  TableRowSerializeContext context;
  context.addColumn(Column(L"name"));
  // An empty name is an ordinary key: it is found once a column with that name was added, whereas
  // an empty context returns null for it.
  context.addColumn(Column(L""));
  EXPECT_EQ(context.getColumn(L"Name"), nullptr);
  EXPECT_EQ(context.getColumn(L"name "), nullptr);
  EXPECT_EQ(context.getColumn(L"nam"), nullptr);
  EXPECT_NE(context.getColumn(L"name"), nullptr);
  ASSERT_NE(context.getColumn(L""), nullptr);
  EXPECT_EQ(context.getColumn(L"")->getColumnName(), L"");
}

TEST(TableRowSerializeContextTest, MissedLookupsChangeNothing) {
  TableRowSerializeContext context;
  context.addColumn(Column(L"a"));
  // The same miss is repeated before the column is added. An index that remembered the miss, or
  // left a null entry behind as operator[] on a map would, could hide the column added under that
  // name afterwards.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(context.getColumn(L"later"), nullptr);
  EXPECT_EQ(Names(context), (std::vector<std::wstring>{L"a"}));
  const auto later = Column(L"later");
  context.addColumn(later);
  EXPECT_EQ(context.getColumn(L"later").get(), later.get());
  EXPECT_EQ(Names(context), (std::vector<std::wstring>{L"a", L"later"}));
}

TEST(TableRowSerializeContextTest, EmptyPointerIsRejectedAndAddsNothing) {
  TableRowSerializeContext context;
  context.addColumn(Column(L"a"));
  // The exception has to come before the list grows; otherwise Names would meet a null pointer in
  // the next check.
  EXPECT_THROW(context.addColumn(nullptr), std::invalid_argument);
  EXPECT_EQ(Names(context), (std::vector<std::wstring>{L"a"}));
}

TEST(TableRowSerializeContextTest, CopiesShareColumnsButNotContainers) {
  TableRowSerializeContext source;
  const auto a = Column(L"a"), b = Column(L"b");
  source.addColumn(a);
  source.addColumn(b);

  TableRowSerializeContext copy(source);
  ASSERT_EQ(copy.getColumns().size(), 2u);
  EXPECT_EQ(copy.getColumns()[0].get(), a.get());
  EXPECT_EQ(copy.getColumns()[1].get(), b.get());
  EXPECT_EQ(copy.getColumn(L"b").get(), b.get());

  // One new name and one duplicate go into the copy. With a shared index, the source would find c,
  // and its a would turn into the replaced column.
  copy.addColumn(Column(L"c"));
  copy.addColumn(Column(L"a", L"replaced"));
  EXPECT_EQ(Names(source), (std::vector<std::wstring>{L"a", L"b"}));
  EXPECT_EQ(source.getColumn(L"c"), nullptr);
  EXPECT_EQ(source.getColumn(L"a").get(), a.get());

  TableRowSerializeContext assigned;
  // The target starts with a column of its own, so the assignment must replace both list and
  // index; a leftover index entry would still find gone.
  assigned.addColumn(Column(L"gone"));
  assigned = source;
  EXPECT_EQ(Names(assigned), (std::vector<std::wstring>{L"a", L"b"}));
  EXPECT_EQ(assigned.getColumn(L"gone"), nullptr);

  // Assigning through a reference makes this a self-assignment. An operator that cleared its
  // containers before copying would lose both columns here.
  TableRowSerializeContext& alias = assigned;
  assigned = alias;
  EXPECT_EQ(Names(assigned), (std::vector<std::wstring>{L"a", L"b"}));
  EXPECT_EQ(assigned.getColumn(L"a").get(), a.get());

  // Moving a context copies it: the source keeps its columns.
  TableRowSerializeContext moved(std::move(source));
  EXPECT_EQ(Names(source), (std::vector<std::wstring>{L"a", L"b"}));
  EXPECT_EQ(Names(moved), (std::vector<std::wstring>{L"a", L"b"}));
}

// A column class of the application's own: its getter makes the name anew on every call.
class ComputedColumn : public ITableColumn {
 public:
  explicit ComputedColumn(int number) : number_(number) {}
  // The name is returned by value as a temporary, so an index that kept a view or pointer into it
  // would dangle. It needs text of its own.
  std::wstring getColumnName() const override { return L"computed-" + std::to_wstring(number_); }
  TableValueType getValueType() const override { return Long; }
  std::wstring getValue() const override { return std::to_wstring(number_); }

 private:
  int number_;
};

// The 300 adds cycle three times through c0 to c99. For example, c5 is added with the values 5,
// 105 and 205, and the final lookup must return the column holding 205.
TEST(TableRowSerializeContextTest, ManyColumnsLookupsBetweenAddsAndTheLastOfANameWins) {
  TableRowSerializeContext context;
  std::vector<std::shared_ptr<ITableColumn>> latest;
  for (int i = 0; i < 300; ++i) {
    const auto column = Column(L"c" + std::to_wstring(i % 100), std::to_wstring(i));
    context.addColumn(column);
    // For the first 100 columns i % 100 equals i, so push_back puts each one at the index that
    // later rounds overwrite.
    if (latest.size() < 100) {
      latest.push_back(column);
    } else {
      latest[static_cast<size_t>(i % 100)] = column;
    }
    // Every so often a lookup, so that the index is extended as well as built.
    if (i % 7 == 0) {
      // At i = 105 the name is c5 again, and the lookup must already return column 105 instead of
      // column 5. The last lookup in the loop is at i = 294, so the columns 295 to 299 are first
      // looked up after it.
      EXPECT_EQ(context.getColumn(L"c" + std::to_wstring(i % 100)).get(), column.get()) << i;
    }
  }
  ASSERT_EQ(context.getColumns().size(), 300u);
  for (int i = 0; i < 100; ++i) {
    EXPECT_EQ(context.getColumn(L"c" + std::to_wstring(i)).get(),
              latest[static_cast<size_t>(i)].get());
  }
  EXPECT_EQ(context.getColumn(L"c100"), nullptr);
  EXPECT_EQ(context.getColumn(L"c"), nullptr);
  // c0 was added again at i = 100 and i = 200, yet the list still begins with the first one.
  EXPECT_EQ(context.getColumns()[0]->getValue(), L"0");
}

TEST(TableRowSerializeContextTest, ColumnsOfOtherClassesAreFoundByTheirNames) {
  // Each round adds two columns, so the contexts hold 6 and 80 columns.
  for (int count : {3, 40}) {
    // Held by pointer so that the context can be destroyed before its copies are read.
    auto context = std::make_unique<TableRowSerializeContext>();
    for (int i = 0; i < count; ++i) {
      context->addColumn(std::make_shared<ComputedColumn>(i));
      context->addColumn(Column(L"plain-" + std::to_wstring(i)));
    }
    EXPECT_EQ(context->getColumn(L"computed-2")->getValue(), L"2");
    EXPECT_NE(context->getColumn(L"plain-2"), nullptr);
    EXPECT_EQ(context->getColumn(L"computed-" + std::to_wstring(count)), nullptr);

    // A copy made after lookups finds the same columns once its source is gone.
    TableRowSerializeContext copy(*context);
    TableRowSerializeContext assigned;
    assigned = *context;
    // From here on the copies must rely on their own index and their shared ownership of the
    // columns. Anything still pointing into the source's storage would dangle.
    context.reset();
    for (TableRowSerializeContext* c : {&copy, &assigned}) {
      for (int i = 0; i < count; ++i) {
        ASSERT_NE(c->getColumn(L"computed-" + std::to_wstring(i)), nullptr) << count << " " << i;
        EXPECT_EQ(c->getColumn(L"computed-" + std::to_wstring(i))->getValue(), std::to_wstring(i));
        EXPECT_NE(c->getColumn(L"plain-" + std::to_wstring(i)), nullptr);
      }
    }
  }
}

// A whole column assigned to a TableColumn the context holds changes that column's name
// and frees the text it had; the context still finds the column under the name it was
// added with, whether the assignment comes before the first lookup or after it.
TEST(TableRowSerializeContextTest, AColumnIsFoundUnderTheNameItHadWhenAdded) {
  // The other names start at 1, so the context holds exactly this many columns, with the renamed
  // one last.
  for (int columns : {2, 40}) {
    for (bool lookUpFirst : {false, true}) {
      TableRowSerializeContext context;
      // Kept as a TableColumn pointer, because the assignment below needs the concrete type to
      // replace the whole object in place.
      auto column = std::make_shared<TableColumn>(L"a-name-longer-than-any-small-string", String,
                                                  L"first value");
      for (int i = 1; i < columns; ++i) context.addColumn(Column(L"other-" + std::to_wstring(i)));
      context.addColumn(column);
      if (lookUpFirst) {
        ASSERT_EQ(context.getColumn(L"a-name-longer-than-any-small-string").get(), column.get());
      }
      // Longer than the text it replaces, so that the column's text is allocated anew.
      const std::wstring renamed = L"renamed-" + std::wstring(200, L'x');
      *column = TableColumn(renamed, Long, L"7");
      const std::string at = std::to_string(columns) + (lookUpFirst ? " looked up first" : "");
      EXPECT_EQ(context.getColumn(L"a-name-longer-than-any-small-string").get(), column.get())
          << at;
      // The new name is unknown to the index, although the column itself now reports it.
      EXPECT_EQ(context.getColumn(renamed), nullptr) << at;
      // The list shares the object, so the new value is visible through it.
      EXPECT_EQ(context.getColumns().back()->getValue(), L"7") << at;

      // The copy must take over the names recorded at the add. Asking the columns again would file
      // this one under its new name, and the old one would be missed.
      TableRowSerializeContext copy(context);
      EXPECT_EQ(copy.getColumn(L"a-name-longer-than-any-small-string").get(), column.get()) << at;
    }
  }
}

// An application's column class that counts how often it is asked for its name.
class CountingColumn : public ITableColumn {
 public:
  explicit CountingColumn(std::wstring name) : name_(std::move(name)) {}
  std::wstring getColumnName() const override {
    ++asked;
    return name_;
  }
  TableValueType getValueType() const override { return String; }
  std::wstring getValue() const override { return L"v"; }

  // Mutable because the const name getter increments it.
  mutable int asked = 0;

 private:
  std::wstring name_;
};

// The context asks such a column for its name once, when it is added, and never again:
// not at a lookup, not when the context is copied or assigned.
TEST(TableRowSerializeContextTest, AnApplicationColumnIsAskedItsNameOnceWhenAdded) {
  for (int count : {3, 40}) {
    TableRowSerializeContext context;
    std::vector<std::shared_ptr<CountingColumn>> columns;
    for (int i = 0; i < count; ++i) {
      columns.push_back(std::make_shared<CountingColumn>(L"c" + std::to_wstring(i)));
      context.addColumn(columns.back());
      // Checked straight after the add, so a context that put off asking until the first lookup
      // would fail with 0.
      EXPECT_EQ(columns.back()->asked, 1) << count << " " << i;
    }
    TableRowSerializeContext copy(context);
    TableRowSerializeContext assigned;
    assigned = context;
    for (TableRowSerializeContext* c : {&context, &copy, &assigned}) {
      for (int i = 0; i < count; ++i) {
        EXPECT_EQ(c->getColumn(L"c" + std::to_wstring(i)).get(),
                  columns[static_cast<size_t>(i)].get());
      }
      EXPECT_EQ(c->getColumn(L"missing"), nullptr);
    }
    // By now each column has been through a copy, an assignment, and hits and misses in three
    // contexts. A lookup that compared names by calling the getter would have pushed the count
    // above 1.
    for (const auto& column : columns) EXPECT_EQ(column->asked, 1) << count;
  }
}

}  // namespace
}  // namespace kora
