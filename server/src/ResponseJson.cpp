// Answer envelopes and typed row objects.
#include "ResponseJson.h"

#include <vector>

#include "ColumnValue.h"
#include "RowRecord.h"

namespace kora {
namespace local {
namespace internal {
namespace {

void writeString(JsonWriter& writer, std::string_view text) {
  writer.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
}

void writeKey(JsonWriter& writer, std::string_view text) {
  writer.Key(text.data(), static_cast<rapidjson::SizeType>(text.size()));
}

// Tries to read the text as the column's type and returns once a typed value is written. A failed
// read leaves the switch by `break` and ends at the string write below, so a Long holding "abc"
// becomes "abc" in quotes.
void writeValue(JsonWriter& writer, const ColumnView& column) {
  switch (column.type) {
    case ValueType::kLong: {
      std::int64_t value;
      if (parseLong(column.value, &value)) {
        writer.Int64(value);
        return;
      }
      break;
    }
    case ValueType::kDouble: {
      // The writer gives every double a fraction or an exponent: 5 is written 5.0.
      double value;
      if (parseDouble(column.value, &value)) {
        writer.Double(value);
        return;
      }
      break;
    }
    case ValueType::kBool: {
      bool value;
      if (parseBool(column.value, &value)) {
        writer.Bool(value);
        return;
      }
      break;
    }
    case ValueType::kString:
      break;
  }
  writeString(writer, column.value);
}

}  // namespace

Response makeResponse(int httpStatus, ServiceCode code, std::string_view message,
                      const std::function<void(JsonWriter&)>& writeData) {
  rapidjson::StringBuffer buffer;
  JsonWriter writer(buffer);
  writer.StartObject();
  writeKey(writer, "code");
  writer.Int(static_cast<int>(code));
  writeKey(writer, "data");
  // A std::function that holds no target tests false; calling it would throw
  // std::bad_function_call.
  if (writeData) {
    writeData(writer);
  } else {
    writer.Null();
  }
  writeKey(writer, "message");
  writeString(writer, message);
  writer.EndObject();
  Response response;
  response.httpStatus = httpStatus;
  response.code = code;
  // Copies the bytes out by length, because the buffer ends with this call.
  response.body.assign(buffer.GetString(), buffer.GetSize());
  return response;
}

bool writeRow(JsonWriter& writer, const StoredRow& row) {
  // Kept between calls so that writing many rows reuses the vector's capacity; each thread has its
  // own, so concurrent answers do not share it.
  thread_local std::vector<ColumnView> columns;
  // Decoding the whole record before StartObject is what lets a damaged one leave the writer
  // untouched.
  if (!decodeRecord(row.record, &columns)) return false;
  writer.StartObject();
  writeKey(writer, "partition");
  writeString(writer, row.partition);
  writeKey(writer, "rowKey");
  writeString(writer, row.rowKey);
  writeKey(writer, "etag");
  writeString(writer, row.etag);
  // Columns come after the three fixed members, in the order in which decodeRecord left them.
  for (const ColumnView& column : columns) {
    writeKey(writer, column.name);
    writeValue(writer, column);
  }
  writer.EndObject();
  return true;
}

}  // namespace internal
}  // namespace local
}  // namespace kora
