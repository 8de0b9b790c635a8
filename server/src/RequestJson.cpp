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

// An empty `where` stands for the body itself, so a top-level member is named bare: ("", "rows")
// gives "rows", ("a", "b") gives "a.b".
std::string path(const std::string& where, const char* name) {
  return where.empty() ? std::string(name) : where + "." + name;
}

std::string element(const std::string& where, std::size_t index) {
  return where + "[" + std::to_string(index) + "]";
}

// Sets `*value` only on success, so callers test the outcome before they read it. The pointer
// leads into `object`. The IsObject check comes first because rapidjson's FindMember asserts that
// it is called on an object.
Outcome find(const Value& object, const char* name, const std::string& where, const Value** value) {
  if (!object.IsObject()) {
    return badRequest((where.empty() ? std::string("the body") : where) + " must be an object");
  }
  auto it = object.FindMember(name);
  if (it == object.MemberEnd()) return badRequest("member " + path(where, name) + " is missing");
  *value = &it->value;
  return Outcome();
}

Outcome readText(const Value& value, const std::string& what, std::string_view* text) {
  if (!value.IsString()) return badRequest(what + " must be a string");
  *text = std::string_view(value.GetString(), value.GetStringLength());
  // The reader in parseBody runs without rapidjson's encoding validation flag, so raw bytes that
  // are not UTF-8 get this far and must be caught here.
  if (!isValidUtf8(*text)) return badRequest(what + " is not valid UTF-8");
  return Outcome();
}

Outcome stringAt(const Value& object, const char* name, const std::string& where,
                 std::string_view* text) {
  const Value* value;
  Outcome outcome = find(object, name, where, &value);
  if (outcome.ok()) outcome = readText(*value, "member " + path(where, name), text);
  return outcome;
}

Outcome integerAt(const Value& object, const char* name, const std::string& where,
                  std::int64_t* number) {
  const Value* value;
  Outcome outcome = find(object, name, where, &value);
  if (!outcome.ok()) return outcome;
  // IsInt64 goes by how the number was parsed: 5 passes, while 5.0, "5" and 9223372036854775808,
  // one above the int64 maximum, are refused.
  if (!value->IsInt64()) return badRequest("member " + path(where, name) + " must be an integer");
  *number = value->GetInt64();
  return outcome;
}

Outcome arrayAt(const Value& object, const char* name, const std::string& where,
                const Value** array) {
  const Value* value;
  Outcome outcome = find(object, name, where, &value);
  if (!outcome.ok()) return outcome;
  if (!value->IsArray()) return badRequest("member " + path(where, name) + " must be an array");
  *array = value;
  return outcome;
}

// A column object {"name", "type", "value"} as rows and filters carry it.
Outcome readColumn(const Value& object, const std::string& where, ColumnView* column) {
  std::int64_t type;
  // Each step runs only while the outcome is good, so the first bad member is the one reported and
  // `type` is not read unless it was set. After a refusal `column` may be partly filled.
  Outcome outcome = stringAt(object, "name", where, &column->name);
  if (outcome.ok()) outcome = integerAt(object, "type", where, &type);
  if (outcome.ok()) outcome = stringAt(object, "value", where, &column->value);
  if (!outcome.ok()) return outcome;
  if (!isValueType(type)) return badRequest(valueTypeRefusal("member " + path(where, "type")));
  column->type = static_cast<ValueType>(type);
  return outcome;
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
  // In an in-situ parse `copy` is false, so the document stores a pointer into the body instead of
  // a copy.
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
      if (frame.seen & bit) {
        error_ = "member " + quoted(name) + " appears more than once in one object";
        return false;
      }
      frame.seen |= bit;
      ++frame.kept;
      pending_ = members[i].second;
      return document_->Key(text, length, copy);
    }
    return true;
  }

  // The reader's own count is ignored because it includes members passed over. rapidjson's
  // Document takes as many members off its stack as it is told, so it must get the number handed
  // on: {"a":1,"x":2} with just "a" kept ends with 1.
  bool EndObject(rapidjson::SizeType) {
    // The end of a container inside the passed-over part, or of that part itself; at 0 events
    // belong to the enclosing frame again.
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
  // A container being kept, the innermost last on stack_. One that is passed over or kept empty
  // gets no frame; skipDepth_ follows it instead.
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
      // Serves one value; the next Key sets it afresh.
      pending_ = nullptr;
      return true;
    }
    // Counted before the element is stored: with maxElements 2 the third one gives 3 > 2 and ends
    // the parse. A nested container counts once, at its start.
    if (++frame.elements > frame.shape->maxElements) {
      error_ = frame.shape->tooMany;
      return false;
    }
    // Counted before the value is handed on, so an array shape needs a non-null `element`;
    // otherwise EndArray would claim values that the document never got.
    ++frame.kept;
    *shape = frame.shape->element;
    return true;
  }

  // Runs `forward` at most once and before returning, so the callers' lambdas may capture the
  // event's arguments by reference. A value passed over still returns true, since false would stop
  // the reader.
  template <typename Forward>
  bool scalar(Forward&& forward) {
    if (skipDepth_ > 0) return true;
    const BodyShape* shape;
    if (!next(&shape)) return false;
    return shape == nullptr || forward();
  }

  // Opens a container in one of three ways: kept with a frame, passed over, or kept empty. `kind`
  // is never kValue, so a container where the shape wants a scalar is kept empty.
  bool start(BodyShape::Kind kind) {
    if (skipDepth_ > 0) return ++skipDepth_, true;
    const BodyShape* shape;
    if (!next(&shape)) return false;
    if (shape != nullptr && shape->kind == kind) {
      stack_.push_back(Frame{shape});
      return kind == BodyShape::Kind::kObject ? document_->StartObject() : document_->StartArray();
    }
    // The contents still arrive as events, and the container's own end must be swallowed too. For
    // a passed-over {"y":[1]} the depth goes 1, 2, 1, 0.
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

// The offset of the first byte at or after `offset` that is not JSON white space.
std::size_t skipWhiteSpace(std::string_view text, std::size_t offset) {
  while (offset < text.size() && (text[offset] == ' ' || text[offset] == '\t' ||
                                  text[offset] == '\n' || text[offset] == '\r')) {
    ++offset;
  }
  return offset;
}

}  // namespace

Outcome parseOutcome(const rapidjson::ParseResult& result, const std::string& handlerError,
                     std::string_view text, std::size_t end) {
  if (result.IsError()) {
    // A handler that returns false gives only the reader's generic termination code, so the
    // handler's own message is more use to the client.
    if (result.Code() == rapidjson::kParseErrorTermination && !handlerError.empty()) {
      return badRequest(handlerError);
    }
    return badRequest(std::string("malformed JSON at offset ") + std::to_string(result.Offset()) +
                      ": " + rapidjson::GetParseError_En(result.Code()));
  }
  // The parse stops right after the top value. For "{}" and two spaces, `end` moves from 2 to 4
  // and passes; "{} x" is refused at offset 3.
  end = skipWhiteSpace(text, end);
  if (end != text.size()) {
    return badRequest("bytes follow the JSON document at offset " + std::to_string(end));
  }
  return Outcome();
}

Outcome parseBody(std::string* body, const BodyShape& shape, rapidjson::Document* document) {
  ShapedHandler handler(shape, document);
  rapidjson::ParseResult result;
  std::size_t end = 0;
  // Populate wants a callable that feeds the document its events and returns whether that
  // succeeded; only then does it take the finished value off the document's stack.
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
  // Populate leaves the old value in place when the parse fails, so without this a reused document
  // would still show an earlier body.
  document->SetNull();
  document->Populate(generate);
  // In-situ decoding does not write beyond what it has read, so the bytes from `end` on are still
  // as received when they are checked here.
  Outcome outcome = parseOutcome(result, handler.error(), *body, end);
  // A top-level scalar or array parses without error and reaches the document, the array kept
  // empty if the shape is an object, so it takes a check of its own.
  if (outcome.ok() && !document->IsObject()) return badRequest("the body must be a JSON object");
  return outcome;
}

Outcome getString(const Value& object, const char* name, std::string_view* value) {
  return stringAt(object, name, std::string(), value);
}

Outcome getInteger(const Value& object, const char* name, std::int64_t* value) {
  return integerAt(object, name, std::string(), value);
}

Outcome getArray(const Value& object, const char* name, const Value** array) {
  return arrayAt(object, name, std::string(), array);
}

Outcome getObject(const Value& object, const char* name, const Value** value) {
  const Value* found;
  Outcome outcome = find(object, name, std::string(), &found);
  if (!outcome.ok()) return outcome;
  if (!found->IsObject()) return badRequest(std::string("member ") + name + " must be an object");
  *value = found;
  return outcome;
}

// Stops at the first bad entry, named by index as in "keys[2] must be a string"; the entries
// before it stay in `values`. The views point into the document.
Outcome getStringArray(const Value& object, const char* name,
                       std::vector<std::string_view>* values) {
  const Value* array;
  Outcome outcome = getArray(object, name, &array);
  if (!outcome.ok()) return outcome;
  values->clear();
  values->reserve(array->Size());
  for (rapidjson::SizeType i = 0; i < array->Size(); ++i) {
    const Value& entry = (*array)[i];
    if (!entry.IsString()) return badRequest(element(name, i) + " must be a string");
    const std::string_view text(entry.GetString(), entry.GetStringLength());
    if (!isValidUtf8(text)) return badRequest(element(name, i) + " is not valid UTF-8");
    values->push_back(text);
  }
  return outcome;
}

Outcome readFilter(const Value& object, std::size_t maxNameBytes, RowFilter* filter) {
  const std::string where = "filterConditionList";
  std::string_view condition;
  Outcome outcome = stringAt(object, "condition", where, &condition);
  if (!outcome.ok()) return outcome;
  if (condition == "MUST_PASS_ALL") {
    filter->setMustPassAll(true);
  } else if (condition == "MUST_PASS_ONE") {
    filter->setMustPassAll(false);
  } else {
    return badRequest("member " + where + ".condition must be MUST_PASS_ALL or MUST_PASS_ONE");
  }
  const Value* filters;
  outcome = arrayAt(object, "fieldFilters", where, &filters);
  if (!outcome.ok()) return outcome;
  const std::string filtersPath = path(where, "fieldFilters");
  for (rapidjson::SizeType i = 0; i < filters->Size(); ++i) {
    const std::string at = element(filtersPath, i);
    const Value& entry = (*filters)[i];
    std::string_view opName;
    outcome = stringAt(entry, "compareOp", at, &opName);
    if (!outcome.ok()) return outcome;
    CompareOp op;
    if (!parseCompareOp(opName, &op)) {
      return badRequest("member " + path(at, "compareOp") +
                        " must be LESS, LESS_OR_EQUAL, EQUAL, GREATER_OR_EQUAL or GREATER");
    }
    const Value* field;
    ColumnView column;
    outcome = find(entry, "field", at, &field);
    if (outcome.ok()) outcome = readColumn(*field, path(at, "field"), &column);
    if (!outcome.ok()) return outcome;
    if (column.name.size() > maxNameBytes) {
      return badRequest(nameTooLong("member " + path(at, "field.name"), maxNameBytes));
    }
    if (!filter->addCondition(column.name, column.type, column.value, op)) {
      return badRequest("member " + path(at, "field.value") + " does not read as its type");
    }
  }
  return outcome;
}

}  // namespace internal
}  // namespace local
}  // namespace kora
