// Fuzz target: a row object of an answer decoded into an application row - the
// dependency's JSON parser, then the library's row decoder, then the row's deserialize.
//
// Input: JSON text. A decoded row must hold readable columns (see FuzzRow) and survive
// being encoded again for a request.
#include <cstddef>
#include <cstdint>
#include <string>

#include <cpprest/json.h>

#include "FuzzHost.h"
#include "FuzzRow.h"
#include "RowJson.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  web::json::value rowObject;
  try {
    rowObject = web::json::value::parse(std::string(reinterpret_cast<const char*>(data), size));
  } catch (const web::json::json_exception&) {
    return 0;
  }
  kora::fuzz::FuzzRow row;
  try {
    kora::internal::rowFromJson(&row, rowObject);
  } catch (const web::json::json_exception&) {
    // not an object, or a key member that is not a string: the row is not finished
    if (row.deserializeCalls != 0) kora::fuzz::fail("a failed decoding called deserialize");
    return 0;
  }
  if (row.deserializeCalls != 1) kora::fuzz::fail("deserialize was not called exactly once");
  const web::json::value encoded = kora::internal::rowToJson(&row);
  if (encoded.at("fields").as_array().size() != row.columns.size()) {
    kora::fuzz::fail("the encoded row lost or gained columns");
  }
  return 0;
}
