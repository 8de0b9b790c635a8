// Helpers shared by the tests of the local table service: request bodies in the form
// the client sends them, and answers read back as JSON.
#ifndef KORA_TESTS_SERVER_SERVICETESTSUPPORT_H_
#define KORA_TESTS_SERVER_SERVICETESTSUPPORT_H_

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <string>
#include <vector>

namespace kora {
namespace local {
namespace servertest {

// `text` as a JSON string literal.
inline std::string Quote(const std::string& text) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  writer.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
  return buffer.GetString();
}

inline std::string Join(const std::vector<std::string>& items) {
  std::string joined;
  for (const std::string& item : items) {
    if (!joined.empty()) joined += ",";
    joined += item;
  }
  return joined;
}

// A column object {"name", "type", "value"}.
inline std::string Field(const std::string& name, int type, const std::string& value) {
  return "{\"name\":" + Quote(name) + ",\"type\":" + std::to_string(type) +
         ",\"value\":" + Quote(value) + "}";
}

// A row object as the client writes it; an ETag of "*" carries "force": 1.
inline std::string Row(const std::string& partition, const std::string& rowKey,
                       const std::vector<std::string>& fields, const std::string& etag = "") {
  return "{\"etag\":" + Quote(etag) + ",\"fields\":[" + Join(fields) + "]" +
         (etag == "*" ? ",\"force\":1" : "") + ",\"partition\":" + Quote(partition) +
         ",\"rowKey\":" + Quote(rowKey) + "}";
}

inline std::string AddRowsBody(const std::string& owner, const std::vector<std::string>& rows) {
  return "{\"owner\":" + Quote(owner) + ",\"rows\":[" + Join(rows) + "],\"schemaVersion\":1}";
}

inline std::string UpdateRowsBody(const std::string& owner, const std::vector<std::string>& rows) {
  return "{\"condition\":[" + Join(rows) + "],\"owner\":" + Quote(owner) + "}";
}

inline std::string KeysBody(const std::string& owner, const std::string& partition,
                            const std::vector<std::string>& keys) {
  std::vector<std::string> quoted;
  for (const std::string& key : keys) quoted.push_back(Quote(key));
  return "{\"owner\":" + Quote(owner) + ",\"partition\":" + Quote(partition) + ",\"rowKeys\":[" +
         Join(quoted) + "]}";
}

// A column filter object {"compareOp", "field"}.
inline std::string FieldFilter(const std::string& op, const std::string& name, int type,
                               const std::string& value) {
  return "{\"compareOp\":" + Quote(op) + ",\"field\":" + Field(name, type, value) + "}";
}

inline std::string ScanBody(const std::string& owner, const std::string& partition, long long page,
                            long long pageSize, const std::string& condition = "MUST_PASS_ALL",
                            const std::vector<std::string>& filters = {}) {
  return "{\"filterConditionList\":{\"condition\":" + Quote(condition) + ",\"fieldFilters\":[" +
         Join(filters) + "]},\"owner\":" + Quote(owner) + ",\"page\":" + std::to_string(page) +
         ",\"pageSize\":" + std::to_string(pageSize) + ",\"partition\":" + Quote(partition) + "}";
}

// The "rowKey" of every row in data.rows of an answer.
inline std::vector<std::string> RowKeys(const rapidjson::Document& answer) {
  std::vector<std::string> keys;
  if (!answer.IsObject() || !answer.HasMember("data") || !answer["data"].IsObject() ||
      !answer["data"].HasMember("rows")) {
    return keys;
  }
  for (const auto& row : answer["data"]["rows"].GetArray()) {
    keys.emplace_back(row["rowKey"].GetString(), row["rowKey"].GetStringLength());
  }
  return keys;
}

}  // namespace servertest
}  // namespace local
}  // namespace kora

#endif  // KORA_TESTS_SERVER_SERVICETESTSUPPORT_H_
