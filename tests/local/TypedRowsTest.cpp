// Typed rows against the local table service: every member type written and read back at
// its edges, as the column type it maps to; optional members present and absent; columns
// the struct does not declare kept across a read, a change and a write; values of another
// type refused on reading and values no column holds refused before sending, with
// messages that name the column; the ETag of a read row carried by its update.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kora/LumoTableStore.h"
#include "kora/TypedRows.h"
#include "kora/local/Testing.h"

namespace app {

// One member of every mapped type.
struct Every : kora::RowBase {
  std::wstring wide;
  std::string narrow;
  bool flag = false;
  int8_t i8 = 0;
  // A fixed-width integer member is stored in a Long column, so its width is enforced by the
  // library on reading, not by the column. The service would store 256 under "u8" without
  // complaint; the read is what fails.
  uint8_t u8 = 0;
  int16_t i16 = 0;
  uint16_t u16 = 0;
  int32_t i32 = 0;
  uint32_t u32 = 0;
  int64_t i64 = 0;
  // A Long column is signed and 64 bits wide, so only 0 to 9223372036854775807 of this member's
  // range can be stored. A value above that fails the write.
  uint64_t u64 = 0;
  // Both floating members become Double columns whose text has six fraction digits. Finer digits
  // are lost on writing, so a row read back need not equal the row written.
  double real = 0;
  float single = 0;
};

// The same columns, each optional.
struct Optionals : kora::RowBase {
  // An optional tells a missing column from an empty value: std::nullopt writes no column, while
  // L"" writes a String column with empty text.
  std::optional<std::wstring> wide;
  std::optional<std::string> narrow;
  std::optional<bool> flag;
  std::optional<int8_t> i8;
  std::optional<uint16_t> u16;
  std::optional<int64_t> i64;
  std::optional<uint64_t> u64;
  std::optional<double> real;
  std::optional<float> single;
};

// Declares two of a row's columns.
struct Narrow : kora::RowBase {
  // Columns beyond these two are held in the base's otherColumns() when a row is read and are sent
  // again when it is written.
  std::wstring customer;
  uint32_t quantity = 0;
};

// Plain members with defaults of their own.
struct Defaults : kora::RowBase {
  // A row without this column leaves the member untouched, so the 7 given here is what a reader
  // sees.
  int32_t count = 7;
  std::wstring label = L"none";
  // The 3 holds only for a row made in the program. Reading a row without the column empties the
  // optional, so that absence stays visible.
  std::optional<int32_t> extra = 3;
};

// One member per refusal of the reading test.
struct Strict : kora::RowBase {
  int32_t i32 = 0;
  uint8_t u8 = 0;
  uint32_t u32 = 0;
  int64_t i64 = 0;
  uint64_t u64 = 0;
  bool flag = false;
  std::wstring wide;
  float single = 0;
  // The refusal message gives the member's whole type, std::optional<bool>, rather than the type
  // inside it.
  std::optional<bool> maybe;
  // This member is mapped to a column of a quite different, non-ASCII name, so the test can tell
  // that messages use the column's name and not the member's.
  int32_t size = 0;
};

}  // namespace app

namespace kora {

// The specialization must stand in namespace kora and come before the first use of
// TypedTable<app::Every>, since the compiler would otherwise take the primary template there.
template <>
struct RowMapping<app::Every> {
  using T = app::Every;
  // The qualified kora::columns is needed: from its declarator onwards the plain name `columns`
  // means this very member, which would then be called in its own initializer. A member left out
  // of the list is neither written nor read.
  static constexpr auto columns =
      kora::columns(column(L"wide", &T::wide), column(L"narrow", &T::narrow),
                    column(L"flag", &T::flag), column(L"i8", &T::i8), column(L"u8", &T::u8),
                    column(L"i16", &T::i16), column(L"u16", &T::u16), column(L"i32", &T::i32),
                    column(L"u32", &T::u32), column(L"i64", &T::i64), column(L"u64", &T::u64),
                    column(L"real", &T::real), column(L"single", &T::single));
};

template <>
struct RowMapping<app::Optionals> {
  using T = app::Optionals;
  // Nine entries, the number of columns the test expects of a row with all its optionals set.
  static constexpr auto columns = kora::columns(
      column(L"wide", &T::wide), column(L"narrow", &T::narrow), column(L"flag", &T::flag),
      column(L"i8", &T::i8), column(L"u16", &T::u16), column(L"i64", &T::i64),
      column(L"u64", &T::u64), column(L"real", &T::real), column(L"single", &T::single));
};

template <>
struct RowMapping<app::Narrow> {
  static constexpr auto columns = kora::columns(column(L"customer", &app::Narrow::customer),
                                                column(L"quantity", &app::Narrow::quantity));
};

template <>
struct RowMapping<app::Defaults> {
  using T = app::Defaults;
  static constexpr auto columns = kora::columns(
      column(L"count", &T::count), column(L"label", &T::label), column(L"extra", &T::extra));
};

template <>
struct RowMapping<app::Strict> {
  using T = app::Strict;
  // The text in column() is the name on the service and the pointer says where the value goes;
  // nothing ties the two names together, as the last entry shows.
  static constexpr auto columns =
      kora::columns(column(L"i32", &T::i32), column(L"u8", &T::u8), column(L"u32", &T::u32),
                    column(L"i64", &T::i64), column(L"u64", &T::u64), column(L"flag", &T::flag),
                    column(L"wide", &T::wide), column(L"single", &T::single),
                    column(L"maybe", &T::maybe), column(L"gr\u00f6\u00dfe", &T::size));
};

namespace {

namespace ts = HttpClient::TableStore;
using local::testing::LocalServiceEnvironment;

::testing::Environment* const kService =
    ::testing::AddGlobalTestEnvironment(new LocalServiceEnvironment);

// The ErrorCode value of a failure the library itself records. A refusal by the service leaves the
// value at 0 and shows in the answer's code instead, so tests check the two separately.
constexpr int64_t kOperationFailed = 0xE8000002;

// A row of the application's own making: sends its columns as they are, and keeps every
// column read, with its type.
class RawRow final : public TableRow {
 public:
  // Copying a RawRow copies the pointers, so both copies share the same column objects.
  std::vector<std::shared_ptr<ITableColumn>> columns;

  void serialize(ITableRowSerializeContext* context) override {
    for (const std::shared_ptr<ITableColumn>& column : columns) context->addColumn(column);
  }
  void deserialize(ITableRowSerializeContext* context) override {
    // The interface looks a column up by name, but this row must also catch names it does not
    // know, so it takes the whole list from the concrete context. The cast is unchecked and relies
    // on the library passing a TableRowSerializeContext. Assigning replaces whatever columns the
    // row held before.
    columns = static_cast<TableRowSerializeContext*>(context)->getColumns();
  }

  // Returns the first column of that name, or null when there is none, which describe() accepts.
  std::shared_ptr<ITableColumn> find(const std::wstring& name) const {
    for (const std::shared_ptr<ITableColumn>& column : columns) {
      if (column->getColumnName() == name) return column;
    }
    return nullptr;
  }
};

// Puts a column into one comparable text, "name type value", with the type as its enumerator's
// number: a Long "quantity" of 3 gives "quantity 1 3". The expected texts below depend on those
// numbers (String 0, Long 1, Double 2, Bool 3).
std::wstring describe(const std::shared_ptr<ITableColumn>& column) {
  if (!column) return L"(none)";
  return column->getColumnName() + L" " + std::to_wstring(column->getValueType()) + L" " +
         column->getValue();
}

// The table "app"/"t", made afresh on an empty service for every test.
class TypedRowsTest : public local::testing::LocalServiceTest {
 protected:
  void SetUp() override {
    // The base's part comes first, since the namespace and table are to be created on the service
    // it has made ready. A fatal failure in SetUp keeps the test body from running.
    LocalServiceTest::SetUp();
    ASSERT_TRUE(ts::createNamespace(L"app"));
    ASSERT_TRUE(ts::createTable(L"app", L"t"));
  }

  // Writes a row of the given columns under partition "p".
  void addRaw(const std::wstring& rowKey, std::vector<std::shared_ptr<ITableColumn>> columns) {
    RawRow row;
    row.setPartitionKey(L"p");
    row.setRowKey(rowKey);
    row.columns = std::move(columns);
    ErrorCode error;
    // A fatal assertion leaves only the function it stands in, so after a failed write the calling
    // test still goes on, already marked as failed.
    ASSERT_TRUE(ts::addRows(L"app", L"t", {&row}, 1, error)) << error.GetErrorMessage();
  }

  // The stored row as the service sends it.
  RawRow getRaw(const std::wstring& rowKey) {
    ErrorCode error;
    std::shared_ptr<ITableRow> row = ts::getRow(
        L"app", L"t", L"p", rowKey, [] { return std::make_shared<RawRow>(); }, error);
    // EXPECT and not ASSERT, because fatal assertions need a function returning void. A missing
    // row is recorded here as a failure and handed on as an empty RawRow, so a caller that expects
    // no columns cannot pass by accident.
    EXPECT_NE(row, nullptr) << error.GetErrorMessage();
    return row ? static_cast<RawRow&>(*row) : RawRow();
  }

  template <typename T>
  std::shared_ptr<T> get(const std::wstring& rowKey) {
    // A missing row is no error for a typed get: the result is ok() and its pointer is null. Both
    // are therefore checked, and callers must still test the returned pointer before using it.
    ts::Result<std::shared_ptr<T>> row = TypedTable<T>(L"app", L"t").get(L"p", rowKey);
    EXPECT_TRUE(row.ok()) << row.message();
    EXPECT_TRUE(row.ok() && row.value() != nullptr);
    return row.ok() ? row.value() : nullptr;
  }
};

// Whether the error is the library's record of a caught standard exception whose message
// holds `text`.
::testing::AssertionResult failedWith(const ErrorCode& error, const std::wstring& text) {
  // The error value alone does not settle it, as a lost connection or a time-out gives the same
  // one. The category must also be an HttpError with code 5555; the cast yields null for a
  // category of another kind, which counts as no match.
  const auto category = std::dynamic_pointer_cast<HttpError>(error.GetCategory());
  if (error.GetValue() != kOperationFailed || !category || category->GetCode() != 5555) {
    return ::testing::AssertionFailure() << "not a caught exception: " << error.GetErrorMessage();
  }
  if (category->GetErrorMessage().find(text) == std::wstring::npos) {
    return ::testing::AssertionFailure()
           << "the message \"" << category->GetErrorMessage() << "\" lacks \"" << text << "\"";
  }
  return ::testing::AssertionSuccess();
}

// Leaves out the ETag, which the written row lacks and the read row has. The checks are not fatal,
// so one run reports all members that differ.
void expectSame(const app::Every& got, const app::Every& want) {
  EXPECT_EQ(got.partitionKey, want.partitionKey);
  EXPECT_EQ(got.rowKey, want.rowKey);
  EXPECT_EQ(got.wide, want.wide);
  EXPECT_EQ(got.narrow, want.narrow);
  EXPECT_EQ(got.flag, want.flag);
  EXPECT_EQ(got.i8, want.i8);
  EXPECT_EQ(got.u8, want.u8);
  EXPECT_EQ(got.i16, want.i16);
  EXPECT_EQ(got.u16, want.u16);
  EXPECT_EQ(got.i32, want.i32);
  EXPECT_EQ(got.u32, want.u32);
  EXPECT_EQ(got.i64, want.i64);
  EXPECT_EQ(got.u64, want.u64);
  EXPECT_EQ(got.real, want.real);
  // -0.0 == 0.0 is true, so the comparison above would miss a lost sign; the sign bit is compared
  // on its own.
  EXPECT_EQ(std::signbit(got.real), std::signbit(want.real));
  EXPECT_EQ(got.single, want.single);
  EXPECT_EQ(std::signbit(got.single), std::signbit(want.single));
}

TEST_F(TypedRowsTest, EveryMemberTypeComesBackAtItsEdges) {
  struct Case {
    const wchar_t* rowKey;
    std::function<void(app::Every&)> fill;
    // What the six fraction digits of a Double leave of the two floating members.
    double real;
    float single;
  };
  const Case cases[] = {
      {L"lowest",
       [](app::Every& row) {
         row.i8 = std::numeric_limits<int8_t>::min();
         row.i16 = std::numeric_limits<int16_t>::min();
         row.i32 = std::numeric_limits<int32_t>::min();
         row.i64 = std::numeric_limits<int64_t>::min();
         // 1e300 and the limits of float are whole numbers, so six fraction digits take nothing
         // from them and they are expected back exactly. The unsigned members stay at 0, which is
         // their own lowest value.
         row.real = -1e300;
         row.single = std::numeric_limits<float>::lowest();
       },
       -1e300, std::numeric_limits<float>::lowest()},
      {L"highest",
       [](app::Every& row) {
         // Mixes characters beyond ASCII, one outside the 16-bit range, and a quote, a backslash
         // and control characters that JSON text must escape.
         row.wide = L"Gr\u00fc\u00dfe, \u6771\u4eac \U0001F600 \"q\" \\ \t\n";
         // A narrow string holds UTF-8 bytes; the same text is expected below as wide characters
         // in the stored String column.
         row.narrow = "na\xc3\xafve \xe2\x9c\x93 \xf0\x9f\x98\x80";
         row.flag = true;
         row.i8 = std::numeric_limits<int8_t>::max();
         row.u8 = std::numeric_limits<uint8_t>::max();
         row.i16 = std::numeric_limits<int16_t>::max();
         row.u16 = std::numeric_limits<uint16_t>::max();
         row.i32 = std::numeric_limits<int32_t>::max();
         row.u32 = std::numeric_limits<uint32_t>::max();
         row.i64 = std::numeric_limits<int64_t>::max();
         // The largest a Long column holds; a larger one is refused when written.
         row.u64 = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
         row.real = 1e300;
         row.single = std::numeric_limits<float>::max();
       },
       1e300, std::numeric_limits<float>::max()},
      {L"negative-zero",
       [](app::Every& row) {
         row.real = -0.0;
         row.single = -0.0f;
       },
       -0.0, -0.0f},
      {L"six-digits",
       [](app::Every& row) {
         // Shows the rounding: 0.1234567 is sent as 0.123457, and 1e-7 as 0.000000, which reads
         // back as 0.
         row.real = 0.1234567;
         row.single = 1e-7f;
       },
       0.123457, 0.0f},
  };
  // Kept in the order of `cases`, since the checks below pair the two by index and take rows[1] to
  // be the "highest" row.
  std::vector<app::Every> rows;
  for (const Case& c : cases) {
    app::Every row;
    row.partitionKey = L"p";
    row.rowKey = c.rowKey;
    c.fill(row);
    rows.push_back(row);
  }
  const ts::Result<void> added = TypedTable<app::Every>(L"app", L"t").add(rows);
  ASSERT_TRUE(added) << added.message();

  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].rowKey);
    std::shared_ptr<app::Every> back = get<app::Every>(rows[i].rowKey);
    ASSERT_NE(back, nullptr);
    // The expected row is the written one, except for the floating members, which take their
    // rounded values from the case.
    app::Every want = rows[i];
    want.real = cases[i].real;
    want.single = cases[i].single;
    expectSame(*back, want);
    EXPECT_FALSE(back->eTag.empty());
    // The struct declares all the stored columns, so nothing may be left over as undeclared.
    EXPECT_TRUE(back->otherColumns().empty());
  }

  // Each member travels as the column type it maps to, in its canonical text.
  const RawRow raw = getRaw(L"highest");
  struct Stored {
    const wchar_t* name;
    TableValueType type;
    std::wstring text;
  };
  const Stored stored[] = {
      {L"wide", TableValueType::String, rows[1].wide},
      {L"narrow", TableValueType::String, L"na\u00efve \u2713 \U0001F600"},
      {L"flag", TableValueType::Bool, L"true"},
      {L"u8", TableValueType::Long, L"255"},
      {L"u32", TableValueType::Long, L"4294967295"},
      {L"i64", TableValueType::Long, L"9223372036854775807"},
      {L"real", TableValueType::Double, ITableColumn::ValueAsString(1e300)},
      {L"single", TableValueType::Double,
       ITableColumn::ValueAsString(static_cast<double>(std::numeric_limits<float>::max()))},
  };
  // One column for each of the struct's members: a plain member is written whatever its value.
  EXPECT_EQ(raw.columns.size(), 13u);
  for (const Stored& s : stored) {
    const std::shared_ptr<ITableColumn> column = raw.find(s.name);
    ASSERT_NE(column, nullptr) << s.name;
    EXPECT_EQ(column->getValueType(), s.type) << s.name;
    EXPECT_EQ(column->getValue(), s.text) << s.name;
  }
}

TEST_F(TypedRowsTest, AnEmptyOptionalWritesNoColumnAndAMissingOneReadsEmpty) {
  app::Optionals full;
  full.partitionKey = L"p";
  full.rowKey = L"full";
  full.wide = L"";  // present, though empty
  full.narrow = "\xc3\xa9";
  // false here and 0 in u64 are values, not absence. An optional holding one must still write its
  // column, which the count of nine below confirms.
  full.flag = false;
  full.i8 = -128;
  full.u16 = 65535;
  full.i64 = std::numeric_limits<int64_t>::min();
  full.u64 = 0;
  full.real = -2.5;
  full.single = 0.25f;
  app::Optionals empty;
  empty.partitionKey = L"p";
  empty.rowKey = L"empty";
  const ts::Result<void> added = TypedTable<app::Optionals>(L"app", L"t").add({full, empty});
  ASSERT_TRUE(added) << added.message();

  EXPECT_EQ(getRaw(L"full").columns.size(), 9u);
  // A row with all optionals empty is still stored; it consists of its keys alone.
  EXPECT_TRUE(getRaw(L"empty").columns.empty());

  const std::shared_ptr<app::Optionals> fullBack = get<app::Optionals>(L"full");
  ASSERT_NE(fullBack, nullptr);
  // An empty optional never equals one holding L"", so this fails if the empty string came back as
  // a missing column.
  EXPECT_EQ(fullBack->wide, std::optional<std::wstring>(L""));
  EXPECT_EQ(fullBack->narrow, full.narrow);
  EXPECT_EQ(fullBack->flag, std::optional<bool>(false));
  EXPECT_EQ(fullBack->i8, full.i8);
  EXPECT_EQ(fullBack->u16, full.u16);
  EXPECT_EQ(fullBack->i64, full.i64);
  EXPECT_EQ(fullBack->u64, full.u64);
  EXPECT_EQ(fullBack->real, full.real);
  EXPECT_EQ(fullBack->single, full.single);

  const std::shared_ptr<app::Optionals> emptyBack = get<app::Optionals>(L"empty");
  ASSERT_NE(emptyBack, nullptr);
  EXPECT_FALSE(emptyBack->wide || emptyBack->narrow || emptyBack->flag || emptyBack->i8 ||
               emptyBack->u16 || emptyBack->i64 || emptyBack->u64 || emptyBack->real ||
               emptyBack->single);
}

TEST_F(TypedRowsTest, AMissingColumnLeavesAPlainMemberAtItsDefault) {
  // A row of keys only, so that all three declared columns are missing when it is read.
  addRaw(L"bare", {});
  const std::shared_ptr<app::Defaults> row = get<app::Defaults>(L"bare");
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->count, 7);
  EXPECT_EQ(row->label, L"none");
  EXPECT_EQ(row->extra, std::nullopt);  // an optional reads as empty
}

TEST_F(TypedRowsTest, ColumnsTheStructDoesNotDeclareSurviveAReadAChangeAndAWrite) {
  addRaw(L"o1", {ITableColumn::create(L"customer", TableValueType::String, L"alice"),
                 ITableColumn::create(L"note", TableValueType::String, L"gift \u263a"),
                 ITableColumn::create(L"quantity", TableValueType::Long, L"2"),
                 ITableColumn::create(L"weight", TableValueType::Double, L"1.250000"),
                 ITableColumn::create(L"fragile", TableValueType::Bool, L"true")});
  // In the form describe() gives: name, type number, value.
  const std::vector<std::wstring> others = {L"note 0 gift \u263a", L"weight 2 1.250000",
                                            L"fragile 3 true"};
  const auto expectOthers = [&](const RawRow& raw) {
    for (const std::wstring& other : others) {
      const std::wstring name = other.substr(0, other.find(L' '));
      EXPECT_EQ(describe(raw.find(name)), other);
    }
  };
  const TypedTable<app::Narrow> table(L"app", L"t");

  std::shared_ptr<app::Narrow> order = get<app::Narrow>(L"o1");
  ASSERT_NE(order, nullptr);
  std::vector<std::wstring> kept;
  for (const std::shared_ptr<ITableColumn>& column : order->otherColumns()) {
    kept.push_back(describe(column));
  }
  // Sorted so that the check does not depend on the order in which the columns were kept. By name,
  // "fragile" comes first, then "note" and "weight", hence the indices 2, 0, 1.
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(kept, (std::vector<std::wstring>{others[2], others[0], others[1]}));

  // An update (which merges) and an add that replaces the row whole both keep them.
  order->quantity = 3;
  // A merge would keep the undeclared columns in the store even if they were not sent. Only the
  // replacing add further down proves that they are written back.
  ts::Result<void> written = table.update({*order});
  ASSERT_TRUE(written) << written.message();
  RawRow raw = getRaw(L"o1");
  EXPECT_EQ(describe(raw.find(L"quantity")), L"quantity 1 3");
  EXPECT_EQ(describe(raw.find(L"customer")), L"customer 0 alice");
  expectOthers(raw);

  order = get<app::Narrow>(L"o1");
  ASSERT_NE(order, nullptr);
  order->quantity = 4;
  // "*" lets the add replace the stored row whatever its current ETag. It stays in `order`, so the
  // second add below succeeds although the first has changed the row in between.
  order->eTag = L"*";
  written = table.add({*order});
  ASSERT_TRUE(written) << written.message();
  raw = getRaw(L"o1");
  // The two declared columns and the three kept ones.
  EXPECT_EQ(raw.columns.size(), 5u);
  EXPECT_EQ(describe(raw.find(L"quantity")), L"quantity 1 4");
  expectOthers(raw);

  // Forgotten, they are not written: the replacing add leaves the declared columns alone.
  order->forgetReadColumns();
  written = table.add({*order});
  ASSERT_TRUE(written) << written.message();
  EXPECT_EQ(getRaw(L"o1").columns.size(), 2u);
}

TEST_F(TypedRowsTest, AValueOfAnotherTypeFailsTheReadAndTheMessageNamesColumnAndType) {
  struct Case {
    const wchar_t* column;
    TableValueType type;
    const wchar_t* text;
    const wchar_t* message;
  };
  // The column's type decides, not its text: "42" in a String column is refused for an int32_t
  // just as "abc" is. A Long of the right type is then checked against the member's range, and for
  // uint64_t that range ends where Long does.
  const Case cases[] = {
      {L"i32", TableValueType::String, L"abc",
       L"column \"i32\": a String value cannot be read as int32_t"},
      {L"i32", TableValueType::String, L"42",
       L"column \"i32\": a String value cannot be read as int32_t"},
      {L"u8", TableValueType::Long, L"256",
       L"column \"u8\": a Long value outside the range of uint8_t (0 to 255)"},
      {L"u32", TableValueType::Long, L"-1",
       L"column \"u32\": a Long value outside the range of uint32_t (0 to 4294967295)"},
      {L"u64", TableValueType::Long, L"-1",
       L"column \"u64\": a Long value outside the range of uint64_t (0 to 9223372036854775807)"},
      {L"i64", TableValueType::Double, L"1.500000",
       L"column \"i64\": a Double value cannot be read as int64_t"},
      {L"flag", TableValueType::String, L"true",
       L"column \"flag\": a String value cannot be read as bool"},
      {L"wide", TableValueType::Long, L"42",
       L"column \"wide\": a Long value cannot be read as std::wstring"},
      {L"single", TableValueType::Double, L"1e300",
       L"column \"single\": a Double value outside the range of float"},
      {L"maybe", TableValueType::Long, L"1",
       L"column \"maybe\": a Long value cannot be read as std::optional<bool>"},
      {L"gr\u00f6\u00dfe", TableValueType::Bool, L"false",
       L"column \"gr\u00f6\u00dfe\": a Bool value cannot be read as int32_t"},
  };
  const TypedTable<app::Strict> table(L"app", L"t");
  int n = 0;
  for (const Case& c : cases) {
    // A separate key per case, "r0" to "r10", leaves all the unreadable rows in the table for the
    // scan at the end.
    const std::wstring rowKey = L"r" + std::to_wstring(n++);
    SCOPED_TRACE(c.message);
    // The row holds only the column under test. The other members of Strict find no column and
    // keep their defaults, so they cannot be the cause of the failure.
    addRaw(rowKey, {ITableColumn::create(c.column, c.type, c.text)});
    const ts::Result<std::shared_ptr<app::Strict>> read = table.get(L"p", rowKey);
    EXPECT_FALSE(read.ok());
    EXPECT_EQ(read.answer().httpStatus, 200);  // the service answered; the row could not be read
    EXPECT_TRUE(failedWith(read.error(), c.message));
    EXPECT_NE(read.message().find(c.message), std::wstring::npos) << read.message();
  }

  // A page holding one such row fails whole, as scanRows does.
  auto filter = IRowScanFilter::create();
  filter->setPartitionKey(L"p");
  // Large enough for all eleven rows. "r0" comes first in key order, so the page fails with the
  // message of the first case.
  filter->setPageSize(100);
  filter->setPageNumber(1);
  const ts::Result<std::vector<app::Strict>> page = table.scan(filter.get());
  EXPECT_FALSE(page.ok());
  EXPECT_TRUE(failedWith(page.error(), cases[0].message));
}

TEST_F(TypedRowsTest, AValueNoColumnHoldsFailsTheWriteBeforeAnythingIsSent) {
  struct Case {
    std::function<void(app::Every&)> spoil;
    const wchar_t* message;
  };
  // One value for each way a member can hold what its column cannot: a number above Long's range,
  // a NaN, an infinity, and the byte 0xff, which never occurs in UTF-8.
  const Case cases[] = {
      {[](app::Every& row) { row.u64 = std::numeric_limits<uint64_t>::max(); },
       L"column \"u64\": the uint64_t value is above 9223372036854775807"},
      {[](app::Every& row) { row.real = std::nan(""); },
       L"column \"real\": the double value is not finite"},
      {[](app::Every& row) { row.single = -std::numeric_limits<float>::infinity(); },
       L"column \"single\": the float value is not finite"},
      {[](app::Every& row) { row.narrow = "ok \xff"; },
       L"column \"narrow\": the std::string is not valid UTF-8"},
  };
  const TypedTable<app::Every> table(L"app", L"t");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    app::Every row;
    row.partitionKey = L"p";
    row.rowKey = L"spoilt";
    c.spoil(row);
    const ts::Result<void> added = table.add({row});
    // The values are converted before a request is made, so the call counts no attempt and the
    // service never sees the row.
    EXPECT_EQ(added.outcome(), ts::CallOutcome::NotSent);
    EXPECT_EQ(added.answer().attempts, 0);
    EXPECT_TRUE(failedWith(added.error(), c.message));
  }
  // All cases used the same key, so this one read shows that none of them stored anything.
  const ts::Result<std::shared_ptr<app::Every>> read = table.get(L"p", L"spoilt");
  ASSERT_TRUE(read.ok()) << read.message();
  EXPECT_EQ(read.value(), nullptr);  // no such row
  EXPECT_EQ(read.answer().code, 10000);
}

TEST_F(TypedRowsTest, AnUpdateCarriesTheETagOfTheRowItWasMadeFrom) {
  const TypedTable<app::Narrow> table(L"app", L"t");
  app::Narrow order;
  order.partitionKey = L"p";
  order.rowKey = L"o1";
  order.customer = L"alice";
  order.quantity = 1;
  ts::Result<void> written = table.add({order});
  ASSERT_TRUE(written) << written.message();

  // Two copies of the same version, as two writers would hold them, with equal ETags.
  std::shared_ptr<app::Narrow> mine = get<app::Narrow>(L"o1");
  std::shared_ptr<app::Narrow> theirs = get<app::Narrow>(L"o1");
  ASSERT_TRUE(mine && theirs);
  EXPECT_EQ(mine->eTag, theirs->eTag);
  theirs->quantity = 5;
  // The braces pass a copy, so `theirs` keeps the ETag it was read with while the stored row gets
  // a new one. The comparison with theirs->eTag further down relies on that.
  written = table.update({*theirs});
  ASSERT_TRUE(written) << written.message();

  mine->quantity = 2;
  written = table.update({*mine});
  // The ETag in `mine` is out of date by now, so the service refuses with 10412 and the other
  // writer's quantity of 5 is not overwritten.
  EXPECT_EQ(written.outcome(), ts::CallOutcome::Refused);
  EXPECT_EQ(written.answer().code, 10412);
  EXPECT_EQ(written.error().GetValue(), 0);  // a refusal of the service, not an exception

  // Read again, the row has the other writer's change and a new ETag, and updates.
  mine = get<app::Narrow>(L"o1");
  ASSERT_NE(mine, nullptr);
  EXPECT_EQ(mine->quantity, 5u);
  EXPECT_NE(mine->eTag, theirs->eTag);
  mine->quantity = 6;
  written = table.update({*mine});
  EXPECT_TRUE(written) << written.message();
  EXPECT_EQ(get<app::Narrow>(L"o1")->quantity, 6u);
}

TEST_F(TypedRowsTest, AnUpdateDoesNotSendARowWhoseReadOptionalWasEmptied) {
  const TypedTable<app::Optionals> table(L"app", L"t");
  app::Optionals row;
  row.partitionKey = L"p";
  row.rowKey = L"o1";
  row.real = 0.5;
  row.i64 = 9;
  ts::Result<void> written = table.add({row});
  ASSERT_TRUE(written) << written.message();

  std::shared_ptr<app::Optionals> read = get<app::Optionals>(L"o1");
  ASSERT_NE(read, nullptr);
  // An update merges, so merely leaving the column out would keep 0.5 in the store while the
  // program believes it gone. The library fails the call instead, before sending.
  read->real.reset();
  written = table.update({*read});
  EXPECT_EQ(written.outcome(), ts::CallOutcome::NotSent);
  EXPECT_EQ(written.answer().attempts, 0);
  EXPECT_TRUE(failedWith(written.error(), L"column \"real\": the row was read with a value"));
  EXPECT_EQ(get<app::Optionals>(L"o1")->real, 0.5);

  // Written whole, the row loses the column.
  read->eTag = L"*";
  written = table.add({*read});
  ASSERT_TRUE(written) << written.message();
  const std::shared_ptr<app::Optionals> replaced = get<app::Optionals>(L"o1");
  ASSERT_NE(replaced, nullptr);
  EXPECT_EQ(replaced->real, std::nullopt);
  EXPECT_EQ(replaced->i64, 9);
}

TEST_F(TypedRowsTest, ScansHandOverTypedRowsInTheServicesOrder) {
  const TypedTable<app::Narrow> table(L"app", L"t");
  std::vector<app::Narrow> rows(5);
  for (uint32_t i = 0; i < rows.size(); ++i) {
    rows[i].partitionKey = L"p";
    rows[i].rowKey = L"o" + std::to_wstring(i);
    rows[i].customer = L"c" + std::to_wstring(i);
    rows[i].quantity = i;
  }
  const ts::Result<void> added = table.add(rows);
  ASSERT_TRUE(added) << added.message();

  auto filter = IRowScanFilter::create();
  filter->setPartitionKey(L"p");
  // Four of the five rows pass the filter below, so pages of two make the walk cross a page
  // boundary: c1 and c2, then c3 and c4.
  filter->setPageSize(2);
  filter->setPageNumber(1);
  filter->ColumnFilters().push_back(IColumnFilter::create(
      ITableColumn::create(L"quantity", TableValueType::Long, ITableColumn::ValueAsString(1)),
      GREATER_OR_EQUAL));

  std::vector<std::wstring> seen;
  const ts::Result<std::size_t> walked = table.scanAll(filter.get(), [&](const app::Narrow& row) {
    seen.push_back(row.customer + L"=" + std::to_wstring(row.quantity));
    return true;
  });
  ASSERT_TRUE(walked) << walked.message();
  // The walk's value is the number of rows handed to the visitor, not the number of pages.
  EXPECT_EQ(walked.value(), 4u);
  EXPECT_EQ(seen, (std::vector<std::wstring>{L"c1=1", L"c2=2", L"c3=3", L"c4=4"}));

  // A visitor may take the row and end the walk.
  std::vector<app::Narrow> kept;
  // The walks leave the filter's page number at 1, so it can be used again as it is. This visitor
  // returns true after the first and second row and false after the third, ending the walk in the
  // middle of the second page, which still counts as success.
  EXPECT_TRUE(table.scanAll(filter.get(), [&](app::Narrow& row) {
    kept.push_back(std::move(row));
    return kept.size() < 3;
  }));
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_EQ(kept[2].customer, L"c3");
  EXPECT_FALSE(kept[2].eTag.empty());

  // scan fetches just the page the filter names, here c1 and c2, while the answer's total counts
  // all four matching rows.
  const ts::Result<std::vector<app::Narrow>> page = table.scan(filter.get());
  ASSERT_TRUE(page) << page.message();
  ASSERT_EQ(page.value().size(), 2u);
  EXPECT_EQ(page.value()[1].customer, L"c2");
  EXPECT_EQ(page.answer().total, 4);
}

TEST_F(TypedRowsTest, ATypedTableServesAClientToo) {
  // Made from a temporary client: the table keeps its own copy.
  const TypedTable<app::Narrow, ts::Client> table(ts::Client(local::testing::clientOptions()),
                                                  L"app", L"t");
  app::Narrow order;
  order.partitionKey = L"p";
  order.rowKey = L"c1";
  order.customer = L"carol";
  order.quantity = 3;
  const ts::Result<void> added = table.add({order});
  ASSERT_TRUE(added) << added.message();
  // Reads through the client; the fixture's get() further down reads the same row without it.
  const ts::Result<std::shared_ptr<app::Narrow>> stored = table.get(L"p", L"c1");
  ASSERT_TRUE(stored) << stored.message();
  ASSERT_NE(stored.value(), nullptr);
  EXPECT_EQ(stored.value()->customer, L"carol");
  EXPECT_EQ(get<app::Narrow>(L"c1")->quantity, 3u);  // the same row through the free functions
  const ts::Result<std::shared_ptr<app::Narrow>> none = table.get(L"p", L"nobody");
  ASSERT_TRUE(none) << none.message();
  EXPECT_EQ(none.value(), nullptr);
}

TEST_F(TypedRowsTest, ATypedRowServesTheOperationsDirectly) {
  // TypedRow wraps the plain struct as an ITableRow for the untyped operations: keys are set
  // through the row's own setters, and the columns through value().
  TypedRow<app::Narrow> row;
  row.setPartitionKey(L"p");
  row.setRowKey(L"o1");
  row.value().customer = L"bob";
  row.value().quantity = 8;
  ErrorCode error;
  ASSERT_TRUE(ts::addRows(L"app", L"t", {&row}, 1, error)) << error.GetErrorMessage();

  const std::shared_ptr<ITableRow> read = ts::getRow(
      L"app", L"t", L"p", L"o1", [] { return std::make_shared<TypedRow<app::Narrow>>(); }, error);
  ASSERT_NE(read, nullptr) << error.GetErrorMessage();
  // The cast holds because the factory passed to getRow makes this very type. `order` refers into
  // `read`, which must outlive it.
  const app::Narrow& order = static_cast<const TypedRow<app::Narrow>&>(*read).value();
  EXPECT_EQ(order.customer, L"bob");
  EXPECT_EQ(order.quantity, 8u);
  // The ETag can be read through the row interface as well as from the struct, and both must
  // agree.
  EXPECT_EQ(read->getETag(), order.eTag);
  EXPECT_FALSE(order.eTag.empty());
}

}  // namespace
}  // namespace kora
