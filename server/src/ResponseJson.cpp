// Answer envelopes and typed row objects.
#include "ResponseJson.h"

#include <vector>

#include "ColumnValue.h"
#include "RowRecord.h"

namespace kora {
namespace local {
namespace internal {
namespace {

void WriteString(JsonWriter& writer, std::string_view text) {
  writer.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
}

void WriteKey(JsonWriter& writer, std::string_view text) {
  writer.Key(text.data(), static_cast<rapidjson::SizeType>(text.size()));
}

void WriteValue(JsonWriter& writer, const ColumnView& column) {
  switch (column.type) {
    case ValueType::kLong: {
      std::int64_t value;
      if (ParseLong(column.value, &value)) {
        writer.Int64(value);
        return;
      }
      break;
    }
    case ValueType::kDouble: {
      // The writer gives every double a fraction or an exponent: 5 is written 5.0.
      double value;
      if (ParseDouble(column.value, &value)) {
        writer.Double(value);
        return;
      }
      break;
    }
    case ValueType::kBool: {
      bool value;
      if (ParseBool(column.value, &value)) {
        writer.Bool(value);
        return;
      }
      break;
    }
    case ValueType::kString:
      break;
  }
  WriteString(writer, column.value);
}

}  // namespace

Response MakeResponse(int httpStatus, ServiceCode code, std::string_view message,
                      const std::function<void(JsonWriter&)>& writeData) {
  rapidjson::StringBuffer buffer;
  JsonWriter writer(buffer);
  writer.StartObject();
  WriteKey(writer, "code");
  writer.Int(static_cast<int>(code));
  WriteKey(writer, "data");
  if (writeData) {
    writeData(writer);
  } else {
    writer.Null();
  }
  WriteKey(writer, "message");
  WriteString(writer, message);
  writer.EndObject();
  Response response;
  response.httpStatus = httpStatus;
  response.code = code;
  response.body.assign(buffer.GetString(), buffer.GetSize());
  return response;
}

bool WriteRow(JsonWriter& writer, const StoredRow& row) {
  thread_local std::vector<ColumnView> columns;
  if (!DecodeRecord(row.record, &columns)) return false;
  writer.StartObject();
  WriteKey(writer, "partition");
  WriteString(writer, row.partition);
  WriteKey(writer, "rowKey");
  WriteString(writer, row.rowKey);
  WriteKey(writer, "etag");
  WriteString(writer, row.etag);
  for (const ColumnView& column : columns) {
    WriteKey(writer, column.name);
    WriteValue(writer, column);
  }
  writer.EndObject();
  return true;
}

}  // namespace internal
}  // namespace local
}  // namespace kora
