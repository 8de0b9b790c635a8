// JSON Lines rows: reading them with RapidJSON's SAX reader (which keeps a number's text,
// so integers and fractions stay apart) and writing them with its writer.
#include "RowLines.h"

#include "Numbers.h"

#include <cstdint>
#include <optional>
#include <set>
#include <utility>

#include <kora/StringUtils.h>
#include <rapidjson/error/en.h>
#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace tablestore {
namespace {

using kora::ITableColumn;
using kora::TableValueType;

// Builds a row from the events of one JSON object. Any value other than a flat object of
// strings, numbers and booleans stops the reader with a reason.
class RowHandler : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, RowHandler> {
 public:
  // Holds both pointers without owning them, so the row and the optional loss record must outlive
  // the parse; a null `lossy` means nobody wants to hear of lost digits.
  RowHandler(GenericRow* row, LossyDouble* lossy) : row_(row), lossy_(lossy) {}

  // Stays empty when the reader itself found the error, which is how parseRowLine tells broken
  // JSON from a row this handler turned down.
  const std::string& reason() const { return reason_; }
  bool sawPartition() const { return sawPartition_; }
  bool sawRowKey() const { return sawRowKey_; }

  // Only the outermost object is let in; one met at depth 1 is a column's value and stops the
  // parse, so depth_ is never more than 1.
  bool StartObject() {
    if (depth_ == 0) {
      depth_ = 1;
      return true;
    }
    return refuse("an object, which cannot be stored in a column");
  }
  bool EndObject(rapidjson::SizeType) {
    depth_ = 0;
    return true;
  }
  bool StartArray() { return refuse("an array, which cannot be stored in a column"); }
  bool Key(const char* text, rapidjson::SizeType length, bool) {
    key_.assign(text, length);
    if (!keys_.insert(key_).second) {
      reason_ = "member \"" + key_ + "\" is given twice";
      return false;
    }
    return true;
  }
  // The three address members go to the row's own fields and the rest become String columns. Empty
  // keys pass here; parseRowLine turns them down once the whole object is read.
  bool String(const char* text, rapidjson::SizeType length, bool) {
    if (depth_ == 0) return notAnObject();
    std::wstring value = kora::utils::fromUtf8(std::string_view(text, length));
    if (key_ == "partition") {
      row_->setPartitionKey(value);
      sawPartition_ = true;
    } else if (key_ == "rowKey") {
      row_->setRowKey(value);
      sawRowKey_ = true;
    } else if (key_ == "etag") {
      row_->setETag(value);
    } else {
      add(TableValueType::String, value);
    }
    return true;
  }
  bool Bool(bool value) {
    if (depth_ == 0) return notAnObject();
    if (isKeyMember()) return keyNotString();
    add(TableValueType::Bool, ITableColumn::ValueAsString(value));
    return true;
  }
  // Gets the number as the line spells it, so the spelling picks the type: 2 is stored as a Long,
  // while 2.0 and 2e0 are stored as Doubles.
  bool RawNumber(const char* text, rapidjson::SizeType length, bool) {
    if (depth_ == 0) return notAnObject();
    if (isKeyMember()) return keyNotString();
    std::string number(text, length);
    if (number.find_first_of(".eE") != std::string::npos) {
      auto value = readDouble(number);
      if (!value) return refuse("a number out of the range of a Double");
      std::wstring stored = ITableColumn::ValueAsString(*value);
      // Loss is found by reading the stored text back: 9.5 is stored as 9.500000 and compares
      // equal, 1e-7 is stored as 0.000000 and does not. lossSeen_ keeps a later column from
      // overwriting the first one reported.
      if (lossy_ != nullptr && !lossSeen_ && ITableColumn::ValueAsDouble(stored) != *value) {
        lossSeen_ = true;
        *lossy_ = LossyDouble{key_, number, kora::utils::toUtf8(stored)};
      }
      add(TableValueType::Double, stored);
    } else {
      auto value = readLong(number);
      // 9223372036854775808 is one past the largest Long, so it is refused here instead of quietly
      // becoming a Double.
      if (!value) {
        return refuse(
            "an integer out of the 64-bit range (write it as a string, or with a "
            "fraction to store a Double)");
      }
      add(TableValueType::Long, ITableColumn::ValueAsString(*value));
    }
    return true;
  }
  bool Null() {
    if (depth_ == 0) return notAnObject();
    return refuse("null, which cannot be stored (leave the member out instead)");
  }
  // Numbers arrive through RawNumber; anything else is unexpected.
  bool Default() { return notAnObject(); }

 private:
  bool isKeyMember() const { return key_ == "partition" || key_ == "rowKey" || key_ == "etag"; }
  bool keyNotString() {
    reason_ = "\"" + key_ + "\" must be a string";
    return false;
  }
  bool notAnObject() {
    reason_ = "a row must be a JSON object";
    return false;
  }
  bool refuse(const std::string& what) {
    // Outside the object no member name has been read, so a line such as [1] gets the general
    // reason rather than one naming an empty column.
    if (depth_ == 0) return notAnObject();
    reason_ = "column \"" + key_ + "\" holds " + what;
    return false;
  }
  void add(TableValueType type, const std::wstring& text) {
    row_->addColumn(ITableColumn::create(kora::utils::fromUtf8(key_), type, text));
  }

  GenericRow* row_;
  LossyDouble* lossy_;
  bool lossSeen_ = false;
  // 0 outside the row's object, 1 inside it.
  int depth_ = 0;
  std::string key_;
  std::set<std::string> keys_;
  std::string reason_;
  bool sawPartition_ = false;
  bool sawRowKey_ = false;
};

// Passes the length explicitly, so text with an embedded NUL is written whole.
template <typename Writer>
void writeText(Writer& writer, const std::wstring& text) {
  std::string utf8 = kora::utils::toUtf8(text);
  writer.String(utf8.data(), static_cast<rapidjson::SizeType>(utf8.size()));
}

template <typename Writer>
void writeKey(Writer& writer, const std::wstring& name) {
  std::string utf8 = kora::utils::toUtf8(name);
  writer.Key(utf8.data(), static_cast<rapidjson::SizeType>(utf8.size()));
}

}  // namespace

// Checks run from the raw bytes to the JSON to the required keys. The handler fills the row while
// parsing, which is why a failure can leave it half filled.
bool parseRowLine(std::string_view line, GenericRow* row, std::string* error, LossyDouble* lossy) {
  if (line.find('\0') != std::string_view::npos) {
    *error = "the line holds a NUL byte";
    return false;
  }
  std::string text(line);  // the reader's stream stops at the terminating NUL
  RowHandler handler(row, lossy);
  rapidjson::Reader reader;
  rapidjson::StringStream stream(text.c_str());
  // The first flag routes numbers to RawNumber; without it they would reach Default() and be
  // reported as "not an object". The second makes the reader reject malformed UTF-8. As no flag
  // stops the reader after the first value, text behind the closing brace is an error too.
  constexpr unsigned kFlags =
      rapidjson::kParseNumbersAsStringsFlag | rapidjson::kParseValidateEncodingFlag;
  rapidjson::ParseResult result = reader.Parse<kFlags>(stream, handler);
  if (!result) {
    // The handler's reason comes first: when a handler stops the reader, the result code says only
    // that parsing was terminated. Offsets count bytes from 0, hence the + 1 in the other
    // messages.
    if (!handler.reason().empty()) {
      *error = handler.reason();
    } else if (result.Code() == rapidjson::kParseErrorNumberTooBig) {
      *error =
          "a number out of the range of a Double at column " + std::to_string(result.Offset() + 1);
    } else {
      *error = std::string("not valid JSON at column ") + std::to_string(result.Offset() + 1) +
               ": " + rapidjson::GetParseError_En(result.Code());
    }
    return false;
  }
  // The flag shows that this line gave the key, whatever the row held before; the second test
  // turns away "partition":"".
  if (!handler.sawPartition() || row->getPartitionKey().empty()) {
    *error = "the row has no \"partition\" (a non-empty string)";
    return false;
  }
  if (!handler.sawRowKey() || row->getRowKey().empty()) {
    *error = "the row has no \"rowKey\" (a non-empty string)";
    return false;
  }
  return true;
}

std::string rowToJsonLine(const GenericRow& row) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  writer.StartObject();
  writer.Key("partition");
  writeText(writer, row.getPartitionKey());
  writer.Key("rowKey");
  writeText(writer, row.getRowKey());
  writer.Key("etag");
  writeText(writer, row.getETag());
  for (const auto& column : row.columns()) {
    writeKey(writer, column->getColumnName());
    const std::wstring value = column->getValue();
    const std::string utf8 = kora::utils::toUtf8(value);
    // Inside this switch `continue` moves on to the next column, its value written, while `break`
    // falls through to the string form below.
    switch (column->getValueType()) {
      case TableValueType::Long:
        if (auto number = readLong(utf8)) {
          writer.Int64(*number);
          continue;
        }
        break;
      case TableValueType::Double:
        if (auto number = readDouble(utf8)) {
          // The writer prints 9.500000 as 9.5 and 2.000000 as 2.0. A fraction or an exponent
          // always remains, so the value reads back as a Double and not as a Long.
          writer.Double(*number);
          continue;
        }
        break;
      case TableValueType::Bool:
        if (utf8 == "true" || utf8 == "false") {
          writer.Bool(utf8 == "true");
          continue;
        }
        break;
      default:
        break;
    }
    // Reached by String columns and by text that does not fit its type, such as a Long column
    // holding "abc".
    writeText(writer, value);
  }
  writer.EndObject();
  return std::string(buffer.GetString(), buffer.GetSize());
}

// Borrows the JSON writer's number format, so a Double looks the same in a table as in
// rowToJsonLine. Text that does not read as a Double is shown as it stands.
std::string displayValue(const kora::ITableColumn& column) {
  std::string text = kora::utils::toUtf8(column.getValue());
  if (column.getValueType() == TableValueType::Double) {
    if (auto number = readDouble(text)) {
      rapidjson::StringBuffer buffer;
      rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
      writer.Double(*number);
      return std::string(buffer.GetString(), buffer.GetSize());
    }
  }
  return text;
}

}  // namespace tablestore
