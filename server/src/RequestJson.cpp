// Checked reading of request bodies.
#include "RequestJson.h"

#include <rapidjson/error/en.h>
#include <rapidjson/reader.h>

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

// A SAX handler that hands on to a document the values that `shape` keeps and passes
// over the others.
class ShapedHandler {
 public:
  ShapedHandler(const BodyShape& shape, rapidjson::Document* document)
      : root_(&shape), document_(document) {}

  const std::string& error() const { return error_; }

  bool Null() {
    return scalar([this] { return document_->Null(); });
  }
  bool Bool(bool value) {
    return scalar([&] { return document_->Bool(value); });
  }
  bool Int(int value) {
    return scalar([&] { return document_->Int(value); });
  }
  bool Uint(unsigned value) {
    return scalar([&] { return document_->Uint(value); });
  }
  bool Int64(std::int64_t value) {
    return scalar([&] { return document_->Int64(value); });
  }
  bool Uint64(std::uint64_t value) {
    return scalar([&] { return document_->Uint64(value); });
  }
  bool Double(double value) {
    return scalar([&] { return document_->Double(value); });
  }
  bool RawNumber(const char* text, rapidjson::SizeType length, bool copy) {
    return scalar([&] { return document_->RawNumber(text, length, copy); });
  }
  bool String(const char* text, rapidjson::SizeType length, bool copy) {
    return scalar([&] { return document_->String(text, length, copy); });
  }

  bool StartObject() { return start(BodyShape::Kind::kObject); }
  bool StartArray() { return start(BodyShape::Kind::kArray); }

  bool Key(const char* text, rapidjson::SizeType length, bool copy) {
    if (skipDepth_ > 0) return true;
    Frame& frame = stack_.back();
    const std::string_view name(text, length);
    pending_ = nullptr;
    const auto& members = frame.shape->members;
    for (std::size_t i = 0; i < members.size(); ++i) {
      if (members[i].first != name) continue;
      const std::uint64_t bit = std::uint64_t{1} << (i % 64);
      if (frame.seen & bit) return true;  // a repeat: passed over
      frame.seen |= bit;
      ++frame.kept;
      pending_ = members[i].second;
      return document_->Key(text, length, copy);
    }
    return true;
  }

  bool EndObject(rapidjson::SizeType) {
    if (skipDepth_ > 0) return --skipDepth_, true;
    const rapidjson::SizeType kept = stack_.back().kept;
    stack_.pop_back();
    return document_->EndObject(kept);
  }

  bool EndArray(rapidjson::SizeType) {
    if (skipDepth_ > 0) return --skipDepth_, true;
    const rapidjson::SizeType kept = stack_.back().kept;
    stack_.pop_back();
    return document_->EndArray(kept);
  }

 private:
  struct Frame {
    const BodyShape* shape;
    std::uint64_t seen = 0;  // the members met so far
    rapidjson::SizeType kept = 0;
    std::size_t elements = 0;
  };

  // The shape of the value that starts now; nullptr for one to pass over. False when an
  // array holds more elements than it may.
  bool next(const BodyShape** shape) {
    if (stack_.empty()) {
      *shape = root_;
      return true;
    }
    Frame& frame = stack_.back();
    if (frame.shape->kind == BodyShape::Kind::kObject) {
      *shape = pending_;
      pending_ = nullptr;
      return true;
    }
    if (++frame.elements > frame.shape->maxElements) {
      error_ = frame.shape->tooMany;
      return false;
    }
    ++frame.kept;
    *shape = frame.shape->element;
    return true;
  }

  template <typename Forward>
  bool scalar(Forward&& forward) {
    if (skipDepth_ > 0) return true;
    const BodyShape* shape;
    if (!next(&shape)) return false;
    return shape == nullptr || forward();
  }

  bool start(BodyShape::Kind kind) {
    if (skipDepth_ > 0) return ++skipDepth_, true;
    const BodyShape* shape;
    if (!next(&shape)) return false;
    if (shape != nullptr && shape->kind == kind) {
      stack_.push_back(Frame{shape});
      return kind == BodyShape::Kind::kObject ? document_->StartObject() : document_->StartArray();
    }
    skipDepth_ = 1;
    if (shape == nullptr) return true;
    // Kept, but not the container the shape wants: kept empty, for the checks to refuse.
    return kind == BodyShape::Kind::kObject ? document_->StartObject() && document_->EndObject(0)
                                            : document_->StartArray() && document_->EndArray(0);
  }

  const BodyShape* root_;
  rapidjson::Document* document_;
  std::vector<Frame> stack_;
  const BodyShape* pending_ = nullptr;
  int skipDepth_ = 0;
  std::string error_;
};

}  // namespace

std::size_t SkipWhiteSpace(std::string_view text, std::size_t offset) {
  while (offset < text.size() && (text[offset] == ' ' || text[offset] == '\t' ||
                                  text[offset] == '\n' || text[offset] == '\r')) {
    ++offset;
  }
  return offset;
}

bool ParseBody(std::string* body, const BodyShape& shape, rapidjson::Document* document,
               std::string* error) {
  ShapedHandler handler(shape, document);
  rapidjson::ParseResult result;
  std::size_t end = 0;
  auto generate = [&](rapidjson::Document& target) {
    (void)target;  // the handler hands on to the same document
    rapidjson::Reader reader;
    // The parse ends at the first NUL: std::string keeps one after its last byte.
    rapidjson::InsituStringStream stream(&(*body)[0]);
    result = reader.Parse<rapidjson::kParseInsituFlag | rapidjson::kParseIterativeFlag |
                          rapidjson::kParseStopWhenDoneFlag>(stream, handler);
    end = stream.Tell();
    return !result.IsError();
  };
  document->SetNull();
  document->Populate(generate);
  if (result.IsError()) {
    if (result.Code() == rapidjson::kParseErrorTermination && !handler.error().empty()) {
      *error = handler.error();
    } else {
      *error = std::string("malformed JSON at offset ") + std::to_string(result.Offset()) + ": " +
               rapidjson::GetParseError_En(result.Code());
    }
    return false;
  }
  end = SkipWhiteSpace(*body, end);
  if (end != body->size()) {
    *error = "bytes follow the JSON document at offset " + std::to_string(end);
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
