// Writing answers: the envelope {"code", "data", "message"} and the flat row objects,
// whose members take the JSON types of their columns.
#ifndef KORA_LOCAL_RESPONSEJSON_H_
#define KORA_LOCAL_RESPONSEJSON_H_

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <functional>
#include <string_view>

#include "TableStorage.h"
#include "kora/local/RequestHandler.h"

namespace kora {
namespace local {
namespace internal {

using JsonWriter = rapidjson::Writer<rapidjson::StringBuffer>;

// An answer whose "data" is what `writeData` writes (exactly one JSON value), or null
// when `writeData` is empty.
Response makeResponse(int httpStatus, ServiceCode code, std::string_view message,
                      const std::function<void(JsonWriter&)>& writeData);

// Writes the row as {"partition", "rowKey", "etag", <column>: <value>...}: Long as an
// integer, Double as a number with a fraction or an exponent, Bool as true or false,
// String as a string; a Long, Double or Bool whose text does not read as its type as
// that text. Returns false, having written nothing, when the record is damaged.
bool writeRow(JsonWriter& writer, const StoredRow& row);

}  // namespace internal
}  // namespace local
}  // namespace kora

#endif  // KORA_LOCAL_RESPONSEJSON_H_
