// Reading the request bodies other than row batches (see RowBatchReader.h): the JSON
// document and the members that the operations take from it, each checked for presence, JSON type
// and UTF-8 text. Every failure gives a message that names the offending member.
#ifndef KORA_LOCAL_REQUESTJSON_H_
#define KORA_LOCAL_REQUESTJSON_H_

#include <rapidjson/document.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "RowFilter.h"

namespace kora {
namespace local {
namespace internal {

// Parses `body`, which must be one JSON object. Nesting depth does not matter: the
// parser does not recurse.
bool ParseBody(std::string_view body, rapidjson::Document* document, std::string* error);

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
