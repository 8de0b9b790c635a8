// Reading the JSON bodies the client sent, with a parser other than the client's own
// (RapidJSON), so that what the client wrote is judged by something that did not write it.
//
// RapidJSON keeps an object's members in the order of the text, so memberNames() shows the
// order in which the client serialised them.
#ifndef LTS_TESTS_ROWS_SENTJSON_H_
#define LTS_TESTS_ROWS_SENTJSON_H_

#include <string>
#include <vector>

#include <rapidjson/document.h>

namespace kora {
namespace test {

// Parses `text`; text that is not JSON adds a test failure and gives a null document.
rapidjson::Document parseJson(const std::string& text);

// The member names of `object`, in the order of the text; empty when it is no object.
std::vector<std::string> memberNames(const rapidjson::Value& object);

// The string member `name` of `object` (UTF-8), or "<missing>" / "<not a string>" so that
// a comparison shows what went wrong.
std::string stringMember(const rapidjson::Value& object, const char* name);

// The texts of an array of strings, in order; non-strings as "<not a string>".
std::vector<std::string> stringItems(const rapidjson::Value& array);

}  // namespace test
}  // namespace kora

#endif  // LTS_TESTS_ROWS_SENTJSON_H_
