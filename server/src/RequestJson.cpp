// Checked reading of request bodies.
#include "RequestJson.h"

#include <rapidjson/error/en.h>

#include "ColumnValue.h"
#include "Text.h"

namespace kora {
namespace local {
namespace internal {
namespace {

using rapidjson::Value;

std::string Path(const std::string& where, const char* name) {
  return where.empty() ? std::string(name) : where + "." + name;
}

std::string Element(const std::string& where, std::size_t index) {
  return where + "[" + std::to_string(index) + "]";
}

const Value* Find(const Value& object, const char* name, const std::string& where,
                  std::string* error) {
  if (!object.IsObject()) {
    *error = (where.empty() ? std::string("the body") : where) + " must be an object";
    return nullptr;
  }
  auto it = object.FindMember(name);
  if (it == object.MemberEnd()) {
    *error = "member " + Path(where, name) + " is missing";
    return nullptr;
  }
  return &it->value;
}

bool ReadText(const Value& value, const std::string& what, std::string_view* text,
              std::string* error) {
  if (!value.IsString()) {
    *error = what + " must be a string";
    return false;
  }
  *text = std::string_view(value.GetString(), value.GetStringLength());
  if (!IsValidUtf8(*text)) {
    *error = what + " is not valid UTF-8";
    return false;
  }
  return true;
}

bool StringAt(const Value& object, const char* name, const std::string& where,
              std::string_view* text, std::string* error) {
  const Value* value = Find(object, name, where, error);
  return value != nullptr && ReadText(*value, "member " + Path(where, name), text, error);
}

bool IntegerAt(const Value& object, const char* name, const std::string& where,
               std::int64_t* number, std::string* error) {
  const Value* value = Find(object, name, where, error);
  if (value == nullptr) return false;
  if (!value->IsInt64()) {
    *error = "member " + Path(where, name) + " must be an integer";
    return false;
  }
  *number = value->GetInt64();
  return true;
}

bool ArrayAt(const Value& object, const char* name, const std::string& where, const Value** array,
             std::string* error) {
  const Value* value = Find(object, name, where, error);
  if (value == nullptr) return false;
  if (!value->IsArray()) {
    *error = "member " + Path(where, name) + " must be an array";
    return false;
  }
  *array = value;
  return true;
}

// A column object {"name", "type", "value"} as rows and filters carry it.
bool ReadColumn(const Value& object, const std::string& where, ColumnView* column,
                std::string* error) {
  std::int64_t type;
  if (!StringAt(object, "name", where, &column->name, error) ||
      !IntegerAt(object, "type", where, &type, error) ||
      !StringAt(object, "value", where, &column->value, error)) {
    return false;
  }
  if (!IsValueType(type)) {
    *error = "member " + Path(where, "type") + " must be 0 (String), 1 (Long), 2 (Double)" +
             " or 3 (Bool)";
    return false;
  }
  column->type = static_cast<ValueType>(type);
  return true;
}

}  // namespace

bool ParseBody(std::string_view body, rapidjson::Document* document, std::string* error) {
  document->Parse<rapidjson::kParseIterativeFlag>(body.data(), body.size());
  if (document->HasParseError()) {
    *error = std::string("malformed JSON at offset ") + std::to_string(document->GetErrorOffset()) +
             ": " + rapidjson::GetParseError_En(document->GetParseError());
    return false;
  }
  if (!document->IsObject()) {
    *error = "the body must be a JSON object";
    return false;
  }
  return true;
}

bool GetString(const Value& object, const char* name, std::string_view* value, std::string* error) {
  return StringAt(object, name, std::string(), value, error);
}

bool GetInteger(const Value& object, const char* name, std::int64_t* value, std::string* error) {
  return IntegerAt(object, name, std::string(), value, error);
}

bool GetArray(const Value& object, const char* name, const Value** array, std::string* error) {
  return ArrayAt(object, name, std::string(), array, error);
}

bool GetObject(const Value& object, const char* name, const Value** value, std::string* error) {
  const Value* found = Find(object, name, std::string(), error);
  if (found == nullptr) return false;
  if (!found->IsObject()) {
    *error = std::string("member ") + name + " must be an object";
    return false;
  }
  *value = found;
  return true;
}

bool GetStringArray(const Value& object, const char* name, std::vector<std::string_view>* values,
                    std::string* error) {
  const Value* array;
  if (!GetArray(object, name, &array, error)) return false;
  values->clear();
  values->reserve(array->Size());
  for (rapidjson::SizeType i = 0; i < array->Size(); ++i) {
    const Value& element = (*array)[i];
    if (!element.IsString()) {
      *error = Element(name, i) + " must be a string";
      return false;
    }
    const std::string_view text(element.GetString(), element.GetStringLength());
    if (!IsValidUtf8(text)) {
      *error = Element(name, i) + " is not valid UTF-8";
      return false;
    }
    values->push_back(text);
  }
  return true;
}

bool ReadFilter(const Value& object, RowFilter* filter, std::string* error) {
  const std::string where = "filterConditionList";
  std::string_view condition;
  if (!StringAt(object, "condition", where, &condition, error)) return false;
  if (condition == "MUST_PASS_ALL") {
    filter->setMustPassAll(true);
  } else if (condition == "MUST_PASS_ONE") {
    filter->setMustPassAll(false);
  } else {
    *error = "member " + where + ".condition must be MUST_PASS_ALL or MUST_PASS_ONE";
    return false;
  }
  const Value* filters;
  if (!ArrayAt(object, "fieldFilters", where, &filters, error)) return false;
  const std::string filtersPath = Path(where, "fieldFilters");
  for (rapidjson::SizeType i = 0; i < filters->Size(); ++i) {
    const std::string at = Element(filtersPath, i);
    const Value& entry = (*filters)[i];
    std::string_view opName;
    if (!StringAt(entry, "compareOp", at, &opName, error)) return false;
    CompareOp op;
    if (!ParseCompareOp(opName, &op)) {
      *error = "member " + Path(at, "compareOp") +
               " must be LESS, LESS_OR_EQUAL, EQUAL, GREATER_OR_EQUAL or GREATER";
      return false;
    }
    const Value* field = Find(entry, "field", at, error);
    if (field == nullptr) return false;
    ColumnView column;
    if (!ReadColumn(*field, Path(at, "field"), &column, error)) return false;
    if (!filter->addCondition(column.name, column.type, column.value, op)) {
      *error = "member " + Path(at, "field.value") + " does not read as its type";
      return false;
    }
  }
  return true;
}

}  // namespace internal
}  // namespace local
}  // namespace kora
