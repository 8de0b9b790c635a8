// Reading the JSON bodies the client sent.
#include "SentJson.h"

#include <gtest/gtest.h>

#include <rapidjson/error/en.h>

namespace kora {
namespace test {

// A parse error does not stop the test. The failure is recorded and the caller goes on with a null
// document.
rapidjson::Document parseJson(const std::string& text) {
  rapidjson::Document document;
  // Full precision makes RapidJSON round decimals correctly instead of using its faster,
  // approximate conversion.
  document.Parse<rapidjson::kParseFullPrecisionFlag>(text.data(), text.size());
  if (document.HasParseError()) {
    ADD_FAILURE() << "not JSON (" << rapidjson::GetParseError_En(document.GetParseError()) << " at "
                  << document.GetErrorOffset() << "): " << text.substr(0, 200);
    // Drops whatever the failed parse left behind, so memberNames gives an empty list and
    // stringMember gives "<missing>".
    document.SetNull();
  }
  return document;
}

std::vector<std::string> memberNames(const rapidjson::Value& object) {
  std::vector<std::string> names;
  if (!object.IsObject()) return names;
  for (const auto& member : object.GetObject()) {
    // The length is passed along because a name may contain U+0000, where a plain C string would
    // end.
    names.emplace_back(member.name.GetString(), member.name.GetStringLength());
  }
  return names;
}

std::string stringMember(const rapidjson::Value& object, const char* name) {
  if (!object.IsObject() || !object.HasMember(name)) return "<missing>";
  const rapidjson::Value& value = object[name];
  if (!value.IsString()) return "<not a string>";
  return std::string(value.GetString(), value.GetStringLength());
}

std::vector<std::string> stringItems(const rapidjson::Value& array) {
  std::vector<std::string> items;
  if (!array.IsArray()) return items;
  for (const auto& item : array.GetArray()) {
    // The placeholder keeps its position, so the items after a wrong one still line up with the
    // expected list.
    items.push_back(item.IsString() ? std::string(item.GetString(), item.GetStringLength())
                                    : "<not a string>");
  }
  return items;
}

}  // namespace test
}  // namespace kora
