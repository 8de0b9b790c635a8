// Fuzz target: an answer body read in one pass (a Client's reader) against cpprestsdk's
// document of the same body (the free functions' reader). Whenever the pass reads a body,
// the document must parse too, and both must give the same envelope, the same parts of
// "data" and the same rows, or fail the same rows with the same messages.
//
// Input: byte 0 picks what the read step takes of "data" (bits 0-1); the remaining bytes
// are the answer body.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <cpprest/json.h>

#include "FuzzHost.h"
#include "FuzzRow.h"
#include "OnePassAnswer.h"
#include "RowJson.h"
#include "kora/StringUtils.h"

namespace {

using kora::internal::AnswerData;
using kora::internal::OnePassAnswer;
using web::json::value;

// A decoded row as text: its keys and its columns in order, or the decoder's failure.
template <typename Decode>
std::string describeRow(Decode decode) {
  kora::fuzz::FuzzRow row;
  try {
    decode(row);
  } catch (const web::json::json_exception& failure) {
    return std::string("failed: ") + failure.what();
  }
  std::string text =
      kora::utils::toUtf8(row.getPartitionKey() + L"|" + row.getRowKey() + L"|" + row.getETag());
  for (const auto& column : row.columns) {
    text += " [" + kora::utils::toUtf8(column->getColumnName()) + ":" +
            std::to_string(static_cast<int>(column->getValueType())) + ":" +
            kora::utils::toUtf8(column->getValue()) + "]";
  }
  return text;
}

class DescribingSink final : public kora::internal::RowSink {
 public:
  void element(const kora::internal::RowMembers* members) override {
    if (members == nullptr) {
      rows.emplace_back("not an object");
      return;
    }
    rows.push_back(describeRow([&](kora::fuzz::FuzzRow& row) { reader_.read(&row, *members); }));
  }
  std::vector<std::string> rows;

 private:
  kora::internal::RowReader reader_;
};

std::optional<int64_t> integerMember(const value& object, const char* name) {
  if (!object.has_integer_field(name)) return std::nullopt;
  const web::json::number& number = object.at(name).as_number();
  if (!number.is_int64()) return std::nullopt;
  return number.to_int64();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const auto kind = static_cast<AnswerData>(data[0] & 3);
  const std::string body(reinterpret_cast<const char*>(data) + 1, size - 1);
  DescribingSink sink;
  OnePassAnswer passed;
  if (!kora::internal::readOnePass(body, kind, &sink, passed)) return 0;

  value document;
  try {
    document = value::parse(body);
  } catch (const std::exception&) {
    kora::fuzz::fail("the pass read a body that the document refuses");
  }
  if (!document.is_object()) kora::fuzz::fail("the pass read an envelope that is not an object");
  if (passed.code != integerMember(document, "code")) kora::fuzz::fail("the codes differ");
  const std::optional<std::string> message =
      document.has_string_field("message")
          ? std::optional<std::string>(document.at("message").as_string())
          : std::nullopt;
  if (passed.message != message) kora::fuzz::fail("the messages differ");
  if (passed.hasData != document.has_field("data")) kora::fuzz::fail("\"data\" differs");
  if (kind == AnswerData::kBool) {
    const std::optional<bool> flag = document.has_boolean_field("data")
                                         ? std::optional<bool>(document.at("data").as_bool())
                                         : std::nullopt;
    if (passed.dataBool != flag) kora::fuzz::fail("the boolean \"data\" differs");
  }
  if (kind == AnswerData::kStrings) {
    std::vector<std::string> strings;
    if (document.has_array_field("data")) {
      for (const value& item : document.at("data").as_array()) {
        if (item.is_string()) strings.push_back(item.as_string());
      }
    }
    if (passed.dataIsArray != document.has_array_field("data") || passed.dataStrings != strings)
      kora::fuzz::fail("the strings of \"data\" differ");
  }
  if (kind != AnswerData::kRows) return 0;
  const bool dataIsObject = document.has_object_field("data");
  if (passed.dataIsObject != dataIsObject) kora::fuzz::fail("the object \"data\" differs");
  if (!dataIsObject) return 0;
  const value& answerData = document.at("data");
  if (passed.total != integerMember(answerData, "total")) kora::fuzz::fail("the totals differ");
  if (passed.rowsIsArray != answerData.has_array_field("rows")) kora::fuzz::fail("rows differ");
  if (!passed.rowsIsArray) return 0;
  const web::json::array& rows = answerData.at("rows").as_array();
  if (passed.rowCount != rows.size()) kora::fuzz::fail("the row counts differ");
  // The sink is told of the rows only when "code" 10000 came first.
  if (passed.code != int64_t{10000}) return 0;
  if (sink.rows.size() != rows.size()) kora::fuzz::fail("the sink missed rows");
  kora::internal::RowReader reader;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const std::string expected =
        rows.at(i).is_object()
            ? describeRow([&](kora::fuzz::FuzzRow& row) { reader.read(&row, rows.at(i)); })
            : std::string("not an object");
    if (sink.rows[i] != expected) kora::fuzz::fail("a row differs");
  }
  return 0;
}
