// Reading the request bodies other than row batches (see RowBatchReader.h): the JSON
// document and the members that the operations take from it, each checked for presence, JSON type
// and UTF-8 text. Every failure gives a message that names the offending member.
#ifndef KORA_LOCAL_REQUESTJSON_H_
#define KORA_LOCAL_REQUESTJSON_H_

#include <rapidjson/document.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "RowFilter.h"

namespace kora {
namespace local {
namespace internal {

// The members of a body that an operation reads. Parsing keeps only these in the
// document and passes over everything else without storing it, so that a body costs
// little more memory than its own text whatever it holds.
struct BodyShape {
  enum class Kind { kValue, kObject, kArray };
  Kind kind = Kind::kValue;
  // kObject: the members kept, each with the shape of its value. A member named twice
  // is kept the first time only.
  std::vector<std::pair<std::string_view, const BodyShape*>> members;
  // kArray: the shape of every element, and how many elements an array may hold; more
  // end the parse with the message `tooMany`.
  const BodyShape* element = nullptr;
  std::size_t maxElements = std::numeric_limits<std::size_t>::max();
  std::string tooMany;
};

// Parses `*body`, which must be one JSON object and nothing after it, in place: the
// body's bytes change, and the document's strings point into it, so it must outlive the
// document. A value kept where the shape wants a scalar but that is an object or an
// array is kept empty, for the member checks below to refuse. Nesting depth does not
// matter: the parser does not recurse.
bool ParseBody(std::string* body, const BodyShape& shape, rapidjson::Document* document,
               std::string* error);

// The offset of the first byte at or after `offset` that is not JSON white space.
std::size_t SkipWhiteSpace(std::string_view text, std::size_t offset);

// Required members of `object`. Texts are views into the document.
bool GetString(const rapidjson::Value& object, const char* name, std::string_view* value,
               std::string* error);
bool GetInteger(const rapidjson::Value& object, const char* name, std::int64_t* value,
                std::string* error);
bool GetArray(const rapidjson::Value& object, const char* name, const rapidjson::Value** array,
              std::string* error);
bool GetObject(const rapidjson::Value& object, const char* name, const rapidjson::Value** value,
               std::string* error);

// The member `name`, an array of strings.
bool GetStringArray(const rapidjson::Value& object, const char* name,
                    std::vector<std::string_view>* values, std::string* error);

// A filter object {"condition": "MUST_PASS_ALL"|"MUST_PASS_ONE", "fieldFilters":
// [{"compareOp", "field": {"name", "type", "value"}}]}.
bool ReadFilter(const rapidjson::Value& object, RowFilter* filter, std::string* error);

}  // namespace internal
}  // namespace local
}  // namespace kora

#endif  // KORA_LOCAL_REQUESTJSON_H_
