// The library's row mapping and the direct cpprestsdk floor, side by side.
#include "support/Codec.h"

#include <cstdio>
#include <stdexcept>
#include <utility>

#include <cpprest/http_msg.h>
// The RapidJSON floor is built as the library builds its reader: without SIMD, in a
// namespace of its own.
#define RAPIDJSON_NAMESPACE floor_rapidjson
// Both macros must agree with RAPIDJSON_NAMESPACE and come before the first RapidJSON header,
// which supplies its own defaults for what is undefined.
#define RAPIDJSON_NAMESPACE_BEGIN namespace floor_rapidjson {
#define RAPIDJSON_NAMESPACE_END }
#include <rapidjson/document.h>

#include "OnePassAnswer.h"
#include "RowJson.h"
#include "support/FloorText.h"

namespace lts_bench {

namespace {

using web::json::value;
using Members = std::vector<std::pair<utility::string_t, value>>;

value utf8String(const std::wstring& text) { return value::string(floorUtf8(text)); }

// The objects are built in the order of their members' names and kept so, which is the
// least cpprestsdk can be asked to do for the sorted text the service is sent.
value directColumn(const char* name, int type, std::string text) {
  Members members;
  members.reserve(3);
  members.emplace_back("name", value::string(name));
  members.emplace_back("type", value::number(type));
  members.emplace_back("value", value::string(std::move(text)));
  return value::object(std::move(members), true);
}

std::string fixed(double number) {
  // The longest finite double in %f takes a sign, 309 digits, a point and 6 decimals, 317
  // characters, so the text is not cut and `length` stays inside the buffer. 0.5 becomes
  // "0.500000".
  char buffer[512];
  const int length = std::snprintf(buffer, sizeof buffer, "%f", number);
  return std::string(buffer, static_cast<size_t>(length));
}

// The library refuses a row without keys; so does the floor, with the keys it reads anyway.
value directRow(const BenchRow& row) {
  const std::wstring partition = row.getPartitionKey();
  const std::wstring rowKey = row.getRowKey();
  if (partition.empty() || rowKey.empty()) throw std::invalid_argument("a row cannot be sent");
  std::vector<value> fields;
  fields.reserve(10);
  // The type number goes with the C++ type of the field: 0 for strings, 1 for integers, 2 for
  // doubles, 3 for the boolean. The values themselves are sent as text whatever the type, so an
  // age of 42 travels as "42".
  fields.push_back(directColumn("name", 0, floorUtf8(row.name)));
  fields.push_back(directColumn("city", 0, floorUtf8(row.city)));
  fields.push_back(directColumn("email", 0, floorUtf8(row.email)));
  fields.push_back(directColumn("note", 0, floorUtf8(row.note)));
  fields.push_back(directColumn("age", 1, std::to_string(row.age)));
  fields.push_back(directColumn("visits", 1, std::to_string(row.visits)));
  fields.push_back(directColumn("balance", 1, std::to_string(row.balance)));
  fields.push_back(directColumn("score", 2, fixed(row.score)));
  fields.push_back(directColumn("ratio", 2, fixed(row.ratio)));
  fields.push_back(directColumn("active", 3, row.active ? "true" : "false"));
  const std::wstring etag = row.getETag();
  Members members;
  members.reserve(5);
  members.emplace_back("etag", utf8String(etag));
  members.emplace_back("fields", value::array(std::move(fields)));
  // Present only for the ETag "*". It has to be added between "fields" and "partition", because
  // the object below keeps the order given and does not sort.
  if (etag == L"*") members.emplace_back("force", value::number(1));
  members.emplace_back("partition", utf8String(partition));
  members.emplace_back("rowKey", utf8String(rowKey));
  return value::object(std::move(members), true);
}

// The addRows body around the encoded rows, built as the library builds it: each member
// moved in, for a braced list of members would copy them, and with them every row.
value envelope(std::vector<value> rows) {
  Members members;
  members.reserve(3);
  members.emplace_back("owner", utf8String(kOwner));
  members.emplace_back("rows", value::array(std::move(rows)));
  members.emplace_back("schemaVersion", value::number(kSchemaVersion));
  // With false cpprestsdk sorts the members by name; they are already in that order here, so the
  // text comes out the same.
  return value::object(std::move(members), false);
}

// The reference points into `answer`, which must outlive it. A missing member or a wrong type
// throws a json_exception.
const web::json::array& answerRows(const value& answer) {
  return answer.at("data").at("rows").as_array();
}

}  // namespace

// Refuses a null row or one without keys before encoding it, and then no body is produced at all.
// The envelope is shared with directAddRowsBody, so the two differ only in how a row becomes JSON.
std::string libraryAddRowsBody(const std::vector<kora::ITableRow*>& rows) {
  std::vector<value> encoded;
  encoded.reserve(rows.size());
  for (kora::ITableRow* row : rows) {
    if (row == nullptr || row->getPartitionKey().empty() || row->getRowKey().empty()) {
      throw std::invalid_argument("a row cannot be sent");
    }
    encoded.push_back(kora::internal::rowToJson(row));
  }
  return envelope(std::move(encoded)).serialize();
}

std::string directAddRowsBody(const std::vector<BenchRow>& rows) {
  std::vector<value> encoded;
  encoded.reserve(rows.size());
  for (const BenchRow& row : rows) encoded.push_back(directRow(row));
  return envelope(std::move(encoded)).serialize();
}

std::vector<std::shared_ptr<kora::ITableRow>> libraryRowsFromAnswer(const std::string& answerText) {
  // Needs a named, mutable value, since libraryRowsFromValue empties the rows it reads.
  value answer = value::parse(answerText);
  return libraryRowsFromValue(answer);
}

// Consumes the answer: each element of "rows" is null afterwards, so the same value cannot be
// decoded twice. A benchmark that repeats the call needs a fresh value for each round.
std::vector<std::shared_ptr<kora::ITableRow>> libraryRowsFromValue(value& answer) {
  const kora::HttpClient::TableStore::RowFactory factory = [] {
    return std::make_shared<BenchRow>();
  };
  web::json::array& rows = answer.at("data").at("rows").as_array();
  std::vector<std::shared_ptr<kora::ITableRow>> result;
  result.reserve(rows.size());
  kora::internal::RowReader reader;
  for (value& rowObject : rows) {
    std::shared_ptr<kora::ITableRow> row = factory();
    reader.read(row.get(), rowObject);
    result.push_back(std::move(row));
    // Frees the row's JSON as soon as it is read, so the parsed tree shrinks while the decoded
    // rows grow.
    rowObject = value();
  }
  return result;
}

namespace {

// The answer's body as the free functions read it: from an answer, through extract_json.
value extracted(const std::string& answerText) {
  web::http::http_response response(200);
  response.set_body(answerText, "application/json");
  // False keeps the content type check on, which is why the body above is set as application/json.
  // get() blocks until the body is parsed.
  return response.extract_json(false).get();
}

}  // namespace

std::vector<std::shared_ptr<kora::ITableRow>> libraryRowsFromResponse(
    const std::string& answerText) {
  value answer = extracted(answerText);
  return libraryRowsFromValue(answer);
}

std::vector<BenchRow> directRowsFromResponse(const std::string& answerText) {
  // The temporary lives until the call returns, and the rows hold copies of their texts, so
  // nothing refers to it afterwards.
  return directRowsFromValue(extracted(answerText));
}

std::vector<BenchRow> directRowsFromAnswer(const std::string& answerText) {
  return directRowsFromValue(value::parse(answerText));
}

// Picks the field by comparing member names in turn. An unknown member is skipped, and an absent
// one leaves the default of BenchRow. Unlike the rows sent, the answer's rows are flat and carry
// numbers and booleans as JSON values, not as text.
std::vector<BenchRow> directRowsFromValue(const value& answer) {
  const web::json::array& rows = answerRows(answer);
  std::vector<BenchRow> result;
  result.reserve(rows.size());
  for (const value& rowObject : rows) {
    BenchRow row;
    for (const auto& member : rowObject.as_object()) {
      const std::string& name = member.first;
      const value& content = member.second;
      if (name == "partition") {
        row.setPartitionKey(floorWide(content.as_string()));
      } else if (name == "rowKey") {
        row.setRowKey(floorWide(content.as_string()));
      } else if (name == "etag") {
        row.setETag(floorWide(content.as_string()));
      } else if (name == "name") {
        row.name = floorWide(content.as_string());
      } else if (name == "city") {
        row.city = floorWide(content.as_string());
      } else if (name == "email") {
        row.email = floorWide(content.as_string());
      } else if (name == "note") {
        row.note = floorWide(content.as_string());
      } else if (name == "age") {
        // Read through as_number() to stay an integer: as a double, 9007199254740993 would turn
        // into 9007199254740992.
        row.age = content.as_number().to_int64();
      } else if (name == "visits") {
        row.visits = content.as_number().to_int64();
      } else if (name == "balance") {
        row.balance = content.as_number().to_int64();
      } else if (name == "score") {
        row.score = content.as_double();
      } else if (name == "ratio") {
        row.ratio = content.as_double();
      } else if (name == "active") {
        row.active = content.as_bool();
      }
    }
    result.push_back(std::move(row));
  }
  return result;
}

// The sum makes the walk read each member, and follows the same rules as rapidjsonParseAndWalk. A
// member adds the length of its name plus its content: "etag":"e0" adds 4 + 2, "age":5 adds 3 + 1,
// "score":1.5 adds 5 + 2, "active":true adds 6 + 1. Null, arrays and objects add only the name.
size_t parseAndWalk(const std::string& answerText) {
  const value answer = value::parse(answerText);
  size_t touched = 0;
  for (const value& rowObject : answerRows(answer)) {
    for (const auto& member : rowObject.as_object()) {
      touched += member.first.size();
      switch (member.second.type()) {
        case value::String:
          touched += member.second.as_string().size();
          break;
        case value::Number:
          touched += member.second.is_double() ? 2 : 1;
          break;
        case value::Boolean:
          touched += member.second.as_bool();
          break;
        default:
          break;
      }
    }
  }
  return touched;
}

namespace {

// What a Client's scan does with each element of the rows: a row from the factory, filled by
// the row mapping.
class RowsOfOnePass final : public kora::internal::RowSink {
 public:
  // Called by readOnePass during the parse, so rows are built without a JSON tree in between. A
  // null pointer stands for an element that is not an object and ends the read with an exception.
  void element(const kora::internal::RowMembers* members) override {
    if (members == nullptr) throw std::logic_error("a row is not an object");
    std::shared_ptr<kora::ITableRow> row = factory_();
    reader_.read(row.get(), *members);
    rows.push_back(std::move(row));
  }
  std::vector<std::shared_ptr<kora::ITableRow>> rows;

 private:
  const kora::HttpClient::TableStore::RowFactory factory_ = [] {
    return std::make_shared<BenchRow>();
  };
  kora::internal::RowReader reader_;
};

}  // namespace

std::vector<std::shared_ptr<kora::ITableRow>> libraryRowsInOnePass(const std::string& answerText) {
  RowsOfOnePass sink;
  kora::internal::OnePassAnswer answer;
  // A false return is an error here, so that a figure for the one-pass reader cannot come from an
  // answer it declined.
  if (!kora::internal::readOnePass(answerText, kora::internal::AnswerData::kRows, &sink, answer)) {
    throw std::logic_error("the answer was not read in one pass");
  }
  // `rows` is a member of a local, which return would copy; the move hands over the vector without
  // touching the reference counts.
  return std::move(sink.rows);
}

size_t rapidjsonParseAndWalk(const std::string& answerText) {
  floor_rapidjson::Document answer;
  // The iterative flag parses without recursion, and full precision rounds doubles correctly at
  // some cost in speed. Parse copies the strings into the document and leaves answerText
  // unchanged.
  answer.Parse<floor_rapidjson::kParseIterativeFlag | floor_rapidjson::kParseFullPrecisionFlag>(
      answerText.c_str());
  if (answer.HasParseError()) throw std::logic_error("the answer is not JSON");
  size_t touched = 0;
  // The answer must hold "data" and "rows" in the expected shape: RapidJSON asserts on a mismatch,
  // where cpprestsdk's at() throws.
  for (const floor_rapidjson::Value& rowObject : answer["data"]["rows"].GetArray()) {
    for (const auto& member : rowObject.GetObject()) {
      touched += member.name.GetStringLength();
      if (member.value.IsString()) {
        touched += member.value.GetStringLength();
      } else if (member.value.IsNumber()) {
        touched += member.value.IsDouble() ? 2 : 1;
      } else if (member.value.IsBool()) {
        touched += member.value.GetBool();
      }
    }
  }
  return touched;
}

// Checks that the compared paths do the same work, and throws std::logic_error at the first
// difference. Encoding is compared byte for byte, so member order and number format count too;
// decoding is compared row by row against the generated data.
void checkSameResults(size_t count) {
  std::vector<BenchRow> rows = makeRows(count);
  if (libraryAddRowsBody(pointersTo(rows)) != directAddRowsBody(rows)) {
    throw std::logic_error("the library's addRows body differs from the direct one");
  }
  const std::string answer = scanAnswerText(count);
  const auto viaLibrary = libraryRowsFromAnswer(answer);
  const auto direct = directRowsFromAnswer(answer);
  const auto onePass = libraryRowsInOnePass(answer);
  // The sizes come first because the loop below indexes all three vectors up to count.
  if (viaLibrary.size() != count || direct.size() != count || onePass.size() != count) {
    throw std::logic_error("a decoder lost rows");
  }
  for (size_t i = 0; i < count; ++i) {
    BenchRow expected = rows[i];
    // Generated rows have an empty ETag, while the answer gives each its index: row 3 is expected
    // with "e3".
    expected.setETag(L"e" + std::to_wstring(i));
    // The static_cast holds because the factories of both library paths make nothing but BenchRow.
    if (!sameRow(*static_cast<BenchRow*>(viaLibrary[i].get()), expected) ||
        !sameRow(*static_cast<BenchRow*>(onePass[i].get()), expected) ||
        !sameRow(direct[i], expected)) {
      throw std::logic_error("the decoders disagree on row " + std::to_string(i));
    }
  }
}

}  // namespace lts_bench
