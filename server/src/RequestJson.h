// Reading the request bodies other than row batches (see RowBatchReader.h): the JSON
// document and the members that the operations take from it, each checked for presence, JSON type
// and UTF-8 text. Every refusal is a bad request whose message names the offending member.
#ifndef KORA_LOCAL_REQUESTJSON_H_
#define KORA_LOCAL_REQUESTJSON_H_

#include <rapidjson/document.h>
#include <rapidjson/error/error.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Outcome.h"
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
  // kObject: the members kept, each with the shape of its value. A member kept that is
  // named twice in one object ends the parse: which one would count is ambiguous.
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
Outcome parseBody(std::string* body, const BodyShape& shape, rapidjson::Document* document);

// The outcome of a parse of `text` that `result` ended at offset `end`: the message of
// the SAX handler when it stopped the parse (`handlerError`, when not empty), the
// parser's when the JSON is malformed, and a refusal of anything but JSON white space
// after the document.
Outcome parseOutcome(const rapidjson::ParseResult& result, const std::string& handlerError,
                     std::string_view text, std::size_t end);

// Required members of `object`. Texts are views into the document.
Outcome getString(const rapidjson::Value& object, const char* name, std::string_view* value);
Outcome getInteger(const rapidjson::Value& object, const char* name, std::int64_t* value);
Outcome getArray(const rapidjson::Value& object, const char* name, const rapidjson::Value** array);
Outcome getObject(const rapidjson::Value& object, const char* name, const rapidjson::Value** value);

// The member `name`, an array of strings.
Outcome getStringArray(const rapidjson::Value& object, const char* name,
                       std::vector<std::string_view>* values);

// A filter object {"condition": "MUST_PASS_ALL"|"MUST_PASS_ONE", "fieldFilters":
// [{"compareOp", "field": {"name", "type", "value"}}]}, whose column names hold at most
// `maxNameBytes` bytes.
Outcome readFilter(const rapidjson::Value& object, std::size_t maxNameBytes, RowFilter* filter);

}  // namespace internal
}  // namespace local
}  // namespace kora

#endif  // KORA_LOCAL_REQUESTJSON_H_
