// The row writes on the wire: the bodies of addRows, updateRows and deleteRows as the
// scripted service receives them, how rows and columns are encoded, and the rows that are
// refused before anything is sent.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include <cpprest/json.h>

#include "SentJson.h"
#include "TestRows.h"
#include "kora/LumoTableStore.h"
#include "kora/Platform.h"
#include "kora/StringUtils.h"
#include "support/WireTest.h"

namespace kora {
namespace test {
namespace {

namespace ts = kora::HttpClient::TableStore;
using Names = std::vector<std::string>;

// A column object: members "name", "type", "value" in that order, the value a string.
void expectColumnObject(const rapidjson::Value& field, const std::string& name, int type,
                        const std::string& value) {
  EXPECT_EQ(memberNames(field), (Names{"name", "type", "value"}));
  EXPECT_EQ(stringMember(field, "name"), name);
  // ASSERT leaves this helper, not the test that called it, so a field with a bad "type" skips its
  // last two checks while the caller goes on to the next column. It must come before GetInt, which
  // rapidjson allows only on a value that is an int.
  ASSERT_TRUE(field.HasMember("type") && field["type"].IsInt());
  EXPECT_EQ(field["type"].GetInt(), type);
  EXPECT_EQ(stringMember(field, "value"), value);
}

using RowWriteTest = WireTest;

TEST_F(RowWriteTest, AddRowsSendsOwnerRowsAndSchemaVersion) {
  RecordingRow row(L"p1", L"r1");
  row.toSend = {ITableColumn::create(L"a", String, L"x"), ITableColumn::create(L"n", Long, L"42")};
  ErrorCode error;

  // The batch is a list of bare pointers: the test keeps ownership of the row, which has to live
  // until the call returns.
  EXPECT_TRUE(ts::addRows(L"ns", L"tbl", {&row}, 7, error));

  const RecordedRequest request = onlyRequest();
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/thirdtable/table/ns/tbl/row/batch");
  const rapidjson::Document body = parseJson(request.body);
  // The whole list of names is compared, so an extra member fails the test just as a missing one
  // does.
  EXPECT_EQ(memberNames(body), (Names{"owner", "rows", "schemaVersion"}));
  EXPECT_EQ(stringMember(body, "owner"), "owner-1");
  ASSERT_TRUE(body["schemaVersion"].IsInt());
  EXPECT_EQ(body["schemaVersion"].GetInt(), 7);
  ASSERT_TRUE(body["rows"].IsArray());
  ASSERT_EQ(body["rows"].Size(), 1u);

  // A reference into `body`, so the document has to outlive it.
  const rapidjson::Value& sent = body["rows"][0];
  EXPECT_EQ(memberNames(sent), (Names{"etag", "fields", "partition", "rowKey"}));
  // The row was made without an ETag; the member is still sent, as an empty string.
  EXPECT_EQ(stringMember(sent, "etag"), "");
  EXPECT_EQ(stringMember(sent, "partition"), "p1");
  EXPECT_EQ(stringMember(sent, "rowKey"), "r1");
  ASSERT_TRUE(sent["fields"].IsArray());
  ASSERT_EQ(sent["fields"].Size(), 2u);
  // The type travels as the number of its enumerator: String as 0 here, Long as 1 on the next
  // line. The 42 stays the text "42" although its type is Long.
  expectColumnObject(sent["fields"][0], "a", 0, "x");
  expectColumnObject(sent["fields"][1], "n", 1, "42");
  expectQuiet(error);
}

// Columns of the application's own classes are read through their getters: a class of
// its own, and a TableColumn whose getters it overrides.
class OwnColumn : public ITableColumn {
 public:
  std::wstring getColumnName() const override { return L"own"; }
  // Double goes out as type 2. The value keeps its trailing zeros on the wire, so a conversion to
  // a number and back, giving 1.5, would be noticed.
  TableValueType getValueType() const override { return Double; }
  std::wstring getValue() const override { return L"1.500000"; }
};

class RenamedColumn : public TableColumn {
 public:
  // The stored name and text differ from what the overriding getters return, so an encoder that
  // read the base's own data would send "stored" and fail the test. The type has no override here
  // and comes from the base: String, sent as 0.
  RenamedColumn() : TableColumn(L"stored", String, L"stored text") {}
  std::wstring getColumnName() const override { return L"renamed"; }
  std::wstring getValue() const override { return L"r\u00e9sum\u00e9"; }
};

TEST_F(RowWriteTest, ColumnsOfOwnClassesAreSentAsTheirGettersSay) {
  RecordingRow row(L"p1", L"r1");
  // Both own classes and a library column share one row, so the encoder has to go through the
  // ITableColumn interface for each of them.
  row.toSend = {std::make_shared<OwnColumn>(), std::make_shared<RenamedColumn>(),
                ITableColumn::create(L"plain", Bool, L"true")};

  EXPECT_TRUE(ts::addRows(L"ns", L"tbl", {&row}, 1));

  const rapidjson::Document body = parseJson(onlyRequest().body);
  const rapidjson::Value& fields = body["rows"][0]["fields"];
  ASSERT_TRUE(fields.IsArray());
  ASSERT_EQ(fields.Size(), 3u);
  expectColumnObject(fields[0], "own", 2, "1.500000");
  expectColumnObject(fields[1], "renamed", 0, "r\xc3\xa9sum\xc3\xa9");
  expectColumnObject(fields[2], "plain", 3, "true");
}

// The texts of names and values are written exactly as cpprestsdk writes the same UTF-8
// string: every control character, quote and backslash escaped, everything else as it is.
TEST_F(RowWriteTest, TextsAreEscapedExactlyAsTheJsonLibraryEscapesThem) {
  // Eight fixed texts: plain ASCII, two-, three- and four-byte UTF-8, DEL, a quote, a backslash, a
  // quote right after a non-ASCII letter, and slashes. The loop below adds 32 more, which makes
  // 40.
  std::vector<std::wstring> texts = {L"plain", L"caf\u00e9", L"\u540d\U0001F600", L"\x7f",
                                     L"a\"b",  L"a\\b",      L"\u00e9\"",         L"/slash/"};
  // Runs from 0x00 to 0x1F. The control character is built with a count of one because a NUL in a
  // plain literal would end the string there. The non-ASCII letter behind it checks that copying
  // resumes correctly after an escape.
  for (wchar_t c = 0; c < 0x20; ++c) texts.push_back(L"x" + std::wstring(1, c) + L"\u00fc");
  RecordingRow row(L"p", L"r");
  for (std::size_t i = 0; i < texts.size(); ++i) {
    // The index makes each name its own, as in "plain0", so the search further down can match only
    // the column built from the same text.
    row.toSend.push_back(ITableColumn::create(texts[i] + std::to_wstring(i), String, texts[i]));
  }

  EXPECT_TRUE(ts::addRows(L"ns", L"tbl", {&row}, 1));

  const std::string body = onlyRequest().body;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    SCOPED_TRACE("text " + std::to_string(i));
    // serialize() returns the text with its surrounding quotes, which is why the searched string
    // below adds none around the name or the value.
    const std::string name =
        web::json::value::string(utils::toUtf8(texts[i] + std::to_wstring(i))).serialize();
    const std::string value = web::json::value::string(utils::toUtf8(texts[i])).serialize();
    // The raw body is searched because parsing it would undo the escapes and hide a difference in
    // spelling. This also pins the member order and the absence of spaces between members.
    EXPECT_NE(body.find("{\"name\":" + name + ",\"type\":0,\"value\":" + value + "}"),
              std::string::npos)
        << body;
  }
}

TEST_F(RowWriteTest, SchemaVersionIsSentAsGiven) {
  RecordingRow row(L"p", L"r");
  // Zero, a negative number and both ends of int. Sent as unsigned, -1 would become 4294967295,
  // which rapidjson's IsInt rejects.
  for (int version : {0, -1, INT_MAX, INT_MIN}) {
    EXPECT_TRUE(ts::addRows(L"ns", L"tbl", {&row}, version));
  }
  const std::vector<RecordedRequest> requests = server_.requests();
  // Stops the test on a wrong count, which keeps expected[i] within its four entries; requests are
  // matched to versions by the order of the calls.
  ASSERT_EQ(requests.size(), 4u);
  const int expected[] = {0, -1, INT_MAX, INT_MIN};
  for (std::size_t i = 0; i < requests.size(); ++i) {
    const rapidjson::Document body = parseJson(requests[i].body);
    ASSERT_TRUE(body["schemaVersion"].IsInt()) << requests[i].body;
    EXPECT_EQ(body["schemaVersion"].GetInt(), expected[i]);
  }
}

TEST_F(RowWriteTest, UpdateRowsSendsTheOwnerOnceAsQueryAndInTheBody) {
  // Has to be set before the call. The space, the slash and the non-ASCII letter each need
  // escaping in a query: they become %20, %2F and %C3%B1, the last being the letter's two UTF-8
  // bytes.
  application_.setOwnerId(L"o w/\u00f1");
  RecordingRow row(L"p1", L"r1", L"etag-1");
  row.toSend = {ITableColumn::create(L"a", String, L"x")};
  ErrorCode error;

  EXPECT_TRUE(ts::updateRows(L"ns", L"tbl", {&row}, error));

  const RecordedRequest request = onlyRequest();
  EXPECT_EQ(request.method, "PUT");
  EXPECT_EQ(request.target, "/thirdtable/table/ns/tbl/data/batch?owner=o%20w%2F%C3%B1");
  // One question to the application serves both places; asking twice could put two different
  // owners into the same request.
  EXPECT_EQ(application_.ownerInfoCalls(), 1);
  const rapidjson::Document body = parseJson(request.body);
  // An update carries its rows under "condition", where addRows uses "rows", and it has no
  // "schemaVersion".
  EXPECT_EQ(memberNames(body), (Names{"condition", "owner"}));
  // In the body the owner is plain UTF-8; the percent-encoding belongs to the query alone.
  EXPECT_EQ(stringMember(body, "owner"), "o w/\xC3\xB1");
  ASSERT_TRUE(body["condition"].IsArray());
  ASSERT_EQ(body["condition"].Size(), 1u);
  const rapidjson::Value& sent = body["condition"][0];
  EXPECT_EQ(memberNames(sent), (Names{"etag", "fields", "partition", "rowKey"}));
  EXPECT_EQ(stringMember(sent, "etag"), "etag-1");
  EXPECT_EQ(stringMember(sent, "partition"), "p1");
  EXPECT_EQ(stringMember(sent, "rowKey"), "r1");
  ASSERT_EQ(sent["fields"].Size(), 1u);
  expectColumnObject(sent["fields"][0], "a", 0, "x");
  expectQuiet(error);
}

// Unlike addRows and updateRows, which refuse a row with an empty partition or row key, deleteRows
// passes such keys on.
TEST_F(RowWriteTest, DeleteRowsSendsPartitionAndKeysAsGiven) {
  ErrorCode error;

  // Empty keys, duplicates and an empty partition key are the service's to judge.
  EXPECT_TRUE(ts::deleteRows(L"ns", L"tbl", L"", {L"b", L"", L"a", L"b"}, error));

  const RecordedRequest request = onlyRequest();
  EXPECT_EQ(request.method, "DELETE");
  EXPECT_EQ(request.target, "/thirdtable/table/ns/tbl/row");
  const rapidjson::Document body = parseJson(request.body);
  EXPECT_EQ(memberNames(body), (Names{"owner", "partition", "rowKeys"}));
  EXPECT_EQ(stringMember(body, "owner"), "owner-1");
  EXPECT_EQ(stringMember(body, "partition"), "");
  // Four keys in the order given: sorting would put the empty key first, and dropping duplicates
  // would leave three.
  EXPECT_EQ(stringItems(body["rowKeys"]), (Names{"b", "", "a", "b"}));
  expectQuiet(error);
}

// An empty batch has no unacceptable row, so it is not refused: each call makes its request and
// reports success. The array member has to be present and empty, not left out.
TEST_F(RowWriteTest, EmptyBatchesAreSentAsEmptyArrays) {
  EXPECT_TRUE(ts::addRows(L"ns", L"tbl", {}, 1));
  EXPECT_TRUE(ts::updateRows(L"ns", L"tbl", {}));
  EXPECT_TRUE(ts::deleteRows(L"ns", L"tbl", L"p", {}));

  const std::vector<RecordedRequest> requests = server_.requests();
  ASSERT_EQ(requests.size(), 3u);
  // One name for each call, in the order of the calls above.
  const char* const arrays[] = {"rows", "condition", "rowKeys"};
  for (std::size_t i = 0; i < requests.size(); ++i) {
    SCOPED_TRACE(arrays[i]);
    const rapidjson::Document body = parseJson(requests[i].body);
    ASSERT_TRUE(body.HasMember(arrays[i]) && body[arrays[i]].IsArray()) << requests[i].body;
    EXPECT_EQ(body[arrays[i]].Size(), 0u);
  }
}

// Only the ETag "*" asks the service to write whatever it holds, with "force" as the
// integer 1.
TEST_F(RowWriteTest, ForceIsSentOnlyForTheETagStar) {
  // Besides the star itself these are near misses: a prefix test would accept "**" and "* ", and
  // trimming would accept " *" and "* ".
  const std::vector<std::wstring> etags = {L"*", L"**", L" *", L"* ", L"", L"x", L"W/\"1\""};
  std::vector<RecordingRow> rows;
  for (const std::wstring& etag : etags) rows.emplace_back(L"p", L"r", etag);
  std::vector<ITableRow*> batch;
  // The pointers are taken in a second loop, once `rows` is complete: emplace_back may move the
  // elements to new storage and leave earlier pointers dangling.
  for (RecordingRow& row : rows) batch.push_back(&row);

  EXPECT_TRUE(ts::updateRows(L"ns", L"tbl", batch));

  const rapidjson::Document body = parseJson(onlyRequest().body);
  ASSERT_TRUE(body["condition"].IsArray());
  // The seven rows have the same partition and row key, so this also shows that rows with equal
  // keys are not merged. Position is what ties a sent row to its ETag below.
  ASSERT_EQ(body["condition"].Size(), etags.size());
  for (std::size_t i = 0; i < etags.size(); ++i) {
    SCOPED_TRACE(::testing::PrintToString(etags[i]));
    const rapidjson::Value& sent = body["condition"][static_cast<rapidjson::SizeType>(i)];
    EXPECT_EQ(stringMember(sent, "etag"), kora::utils::toUtf8(etags[i]));
    if (etags[i] == L"*") {
      EXPECT_EQ(memberNames(sent), (Names{"etag", "fields", "force", "partition", "rowKey"}));
      ASSERT_TRUE(sent["force"].IsInt()) << "force must be the integer 1, not a boolean";
      EXPECT_EQ(sent["force"].GetInt(), 1);
    } else {
      // For other ETags "force" is left out altogether, not sent as 0.
      EXPECT_EQ(memberNames(sent), (Names{"etag", "fields", "partition", "rowKey"}));
    }
  }
}

// Every column travels as it is: the value always as a string, the type as its number,
// nothing checked, merged or reordered.
TEST_F(RowWriteTest, ColumnsAreSentUnchangedInTheOrderAdded) {
  struct Case {
    std::wstring name;
    // An int rather than a TableValueType, so that the table can hold 7 and -1, which have no
    // enumerator used here, and compare them directly with the number on the wire.
    int type;
    std::wstring value;
    // The expected texts in UTF-8, as they read after JSON parsing: the quotes, backslash and
    // newline of column "q" appear here unescaped.
    std::string wireName;
    std::string wireValue;
  };
  // "abc" under Long shows that values are not checked against their type, and the two "dup"
  // columns that a later one does not replace an earlier one.
  const std::vector<Case> cases = {
      {L"a", String, L"x", "a", "x"},
      {L"flag", Bool, L"true", "flag", "true"},
      {L"n", Long, L"abc", "n", "abc"},
      {L"odd", 7, L"v", "odd", "v"},
      {L"neg", -1, L"v", "neg", "v"},
      {L"dup", String, L"1", "dup", "1"},
      {L"dup", String, L"2", "dup", "2"},
      {L"", String, L"", "", ""},
      {L"q", String, L"say \"hi\"\\\n", "q", "say \"hi\"\\\n"},
      {L"\u540d", String, L"\U0001F600\U0001D11E", "\xE5\x90\x8D",
       "\xF0\x9F\x98\x80\xF0\x9D\x84\x9E"},
      // Text that is not Unicode (a lone surrogate) is refused before sending:
      // NotUnicodeTextTest.
  };
  RecordingRow row(L"p", L"r");
  for (const Case& c : cases) {
    row.toSend.push_back(
        ITableColumn::create(c.name, static_cast<TableValueType>(c.type), c.value));
  }
  RecordingRow bare(L"p", L"r2");

  EXPECT_TRUE(ts::addRows(L"ns", L"tbl", {&row, &bare}, 1));

  const rapidjson::Document body = parseJson(onlyRequest().body);
  ASSERT_TRUE(body["rows"].IsArray());
  ASSERT_EQ(body["rows"].Size(), 2u);
  const rapidjson::Value& fields = body["rows"][0]["fields"];
  ASSERT_TRUE(fields.IsArray());
  // Both "dup" columns and the one with an empty name count towards the ten; the check also keeps
  // the indexing below in range.
  ASSERT_EQ(fields.Size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE("column " + std::to_string(i));
    expectColumnObject(fields[static_cast<rapidjson::SizeType>(i)], cases[i].wireName,
                       cases[i].type, cases[i].wireValue);
  }
  const rapidjson::Value& bareFields = body["rows"][1]["fields"];
  ASSERT_TRUE(bareFields.IsArray()) << "a row without columns still sends \"fields\"";
  EXPECT_EQ(bareFields.Size(), 0u);
}

// The acceptance rule: one unacceptable row anywhere refuses the whole batch before any
// host service is asked, without a trace in the log or the ErrorCode.
TEST_F(RowWriteTest, AnUnacceptableRowAnywhereRefusesTheBatchQuietly) {
  // Null stands for a null pointer in the batch; the others stand for a row object, of which Ok
  // alone has both keys.
  enum Kind { Ok, Null, NoPartition, NoRowKey, NoKeys };
  // The bad row stands alone, first, in the middle or last. In the final batch three good rows
  // precede it, so a check that stopped early would let the batch through.
  const std::vector<std::vector<Kind>> batches = {
      {Null},         {Ok, Null},         {Null, Ok}, {Ok, Ok, NoPartition},
      {NoRowKey, Ok}, {Ok, NoRowKey, Ok}, {NoKeys},   {Ok, Ok, Ok, Null},
  };
  RecordingRow ok(L"p", L"r");
  RecordingRow noPartition(L"", L"r");
  RecordingRow noRowKey(L"p", L"");
  RecordingRow noKeys(L"", L"");
  // Hands out addresses of the four rows above, so {Ok, Ok, NoPartition} holds the same object
  // twice. The return type is spelled out because the branches return different types:
  // RecordingRow* and nullptr.
  const auto pointer = [&](Kind kind) -> ITableRow* {
    switch (kind) {
      case Ok:
        return &ok;
      case Null:
        return nullptr;
      case NoPartition:
        return &noPartition;
      case NoRowKey:
        return &noRowKey;
      case NoKeys:
        return &noKeys;
    }
    return nullptr;
  };
  // A value that means "no error", with a category the call must leave in place.
  const auto held = std::make_shared<HttpError>(L"HttpError", L"left by the caller", 1, 2);

  for (std::size_t b = 0; b < batches.size(); ++b) {
    std::vector<ITableRow*> rows;
    for (Kind kind : batches[b]) rows.push_back(pointer(kind));
    for (const bool update : {false, true}) {
      SCOPED_TRACE("batch " + std::to_string(b) + (update ? ", updateRows" : ", addRows"));
      ErrorCode error;
      // Filled before the call so that any write shows, even one that merely resets the ErrorCode
      // to zero.
      error.Assign(-402653184LL, held);
      const bool result = update ? ts::updateRows(L"ns", L"tbl", rows, error)
                                 : ts::addRows(L"ns", L"tbl", rows, 1, error);
      EXPECT_FALSE(result);
      EXPECT_EQ(error.GetValue(), -402653184LL);
      // Compares the pointers, so an equal copy of the category would not pass.
      EXPECT_EQ(error.GetCategory(), held);
      // The forms without an ErrorCode have to follow the same rule; any log entry they made would
      // show in the checks after the loops.
      const bool shortResult =
          update ? ts::updateRows(L"ns", L"tbl", rows) : ts::addRows(L"ns", L"tbl", rows, 1);
      EXPECT_FALSE(shortResult);
    }
  }
  // Checked once for the 32 calls: eight batches, two operations, with and without an ErrorCode.
  // An owner count of zero shows that the rows are judged before the application is asked for its
  // owner.
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_TRUE(log_.entries().empty());
  EXPECT_EQ(application_.ownerInfoCalls(), 0);
}

// A batch whose kept connection closes without an answer, after the service read it
// whole, is not sent again: the service may have stored it, so the call fails and says that
// its outcome is unknown, and the next call works on a new connection.
TEST_F(RowWriteTest, AnUnansweredBatchOnAKeptConnectionIsNotSentAgain) {
  RecordingRow row(L"p", L"r");
  ASSERT_TRUE(ts::addRows(L"ns", L"tbl", {&row}, 1));  // leaves a kept connection behind
  // The fault is queued after the first call has succeeded, so it meets the second request.
  server_.enqueue(ScriptedAnswer::withFault(Fault::CloseWithoutAnswer));
  ErrorCode error;

  EXPECT_FALSE(ts::addRows(L"ns", L"tbl", {&row}, 1, error));

  expectStandardFailure(error, "addRows", L"outcome is unknown");
  // The first batch and the unanswered one; a silent resend would make it three.
  EXPECT_EQ(server_.requests().size(), 2u);
  EXPECT_TRUE(ts::addRows(L"ns", L"tbl", {&row}, 1));
  const std::vector<RecordedRequest> requests = server_.requests();
  ASSERT_EQ(requests.size(), 3u);
  // Proves that the fault struck the reused connection. Had the second call opened its own, the
  // test would say nothing about kept connections.
  EXPECT_EQ(requests[1].connectionId, requests[0].connectionId);
  EXPECT_NE(requests[2].connectionId, requests[1].connectionId);
}

// An exception while a row is encoded ends the call through the frame's handlers, before
// anything is sent.
struct EncodingFailure {
  // Also becomes the last part of the test's name, so it has to be unique and made of letters,
  // digits or underscores.
  const char* label;
  bool update;  // updateRows, else addRows
  // Run in place of ordinary serializing for the second row of the batch.
  std::function<void(ITableRowSerializeContext*)> serialize;
  bool standard;          // a std::exception (5555), else anything else (5556)
  std::wstring fragment;  // of the recorded message, for a std::exception
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// EncodingFailure; without it a failing case would be printed as raw bytes.
void PrintTo(const EncodingFailure& failure, std::ostream* out) { *out << failure.label; }

class EncodingFailureTest : public WireTest,
                            public ::testing::WithParamInterface<EncodingFailure> {};

TEST_P(EncodingFailureTest, FailsTheCallBeforeSending) {
  const EncodingFailure& c = GetParam();
  // Both rows have their keys and pass the acceptance rule, so the failure can come only from
  // encoding. The good row goes first: its encoding is already done when the second throws, and
  // still nothing may be sent.
  RecordingRow good(L"p", L"r1");
  RecordingRow bad(L"p", L"r2");
  bad.onSerialize = c.serialize;
  ErrorCode error;

  const bool result = c.update ? ts::updateRows(L"ns", L"tbl", {&good, &bad}, error)
                               : ts::addRows(L"ns", L"tbl", {&good, &bad}, 1, error);

  EXPECT_FALSE(result);
  EXPECT_TRUE(server_.requests().empty());
  const std::string operation = c.update ? "updateRows" : "addRows";
  if (c.standard) {
    expectStandardFailure(error, operation, c.fragment);
  } else {
    expectUnknownFailure(error, operation);
  }
}

void throwConversionError(ITableRowSerializeContext*) {
  // An out_of_range is a std::exception, so its text is expected in the recorded message. It
  // imitates an application whose serialize fails to convert a number.
  throw std::out_of_range("stoll argument out of range");
}
// A null column is expected to end as a std::exception; the cases below pin no wording for it.
void addEmptyColumn(ITableRowSerializeContext* context) { context->addColumn(nullptr); }
// An int is not a std::exception, so a handler for that type does not catch it and the call has to
// end in the one for unknown failures.
void throwInteger(ITableRowSerializeContext*) { throw 42; }

// Three ways to fail, each through addRows and updateRows: six tests.
INSTANTIATE_TEST_SUITE_P(
    Rows, EncodingFailureTest,
    ::testing::Values(EncodingFailure{"AddRowsConversionError", false, throwConversionError, true,
                                      L"stoll argument out of range"},
                      EncodingFailure{"UpdateRowsConversionError", true, throwConversionError, true,
                                      L"stoll argument out of range"},
                      EncodingFailure{"AddRowsEmptyColumn", false, addEmptyColumn, true, L""},
                      EncodingFailure{"UpdateRowsEmptyColumn", true, addEmptyColumn, true, L""},
                      EncodingFailure{"AddRowsNotStdException", false, throwInteger, false, L""},
                      EncodingFailure{"UpdateRowsNotStdException", true, throwInteger, false, L""}),
    [](const ::testing::TestParamInfo<EncodingFailure>& info) {
      // Names each test after its case; without this function GoogleTest would number them from 0
      // to 5.
      return std::string(info.param.label);
    });

}  // namespace
}  // namespace test
}  // namespace kora
