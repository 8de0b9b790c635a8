// A RapidJSON SAX handler that turns a row batch body into RowWrite records.
#include "RowBatchReader.h"

#include <rapidjson/reader.h>

#include <limits>
#include <utility>

#include "ColumnValue.h"
#include "RequestJson.h"
#include "Text.h"

namespace kora {
namespace local {
namespace internal {
namespace {

// Where the parser stands: which container it is in.
enum class Container { kNone, kRoot, kRows, kRow, kFields, kField };

// What the value after the current key is for.
enum class Slot {
  kIgnore,
  kOwner,
  kRows,
  kSchemaVersion,
  kPartition,
  kRowKey,
  kEtag,
  kForce,
  kFields,
  kName,
  kType,
  kValue,
};

// Bits of the members seen in the object being read.
enum : unsigned {
  kSeenOwner = 1,
  kSeenRows = 2,
  kSeenSchemaVersion = 4,
  kSeenPartition = 1,
  kSeenRowKey = 2,
  kSeenEtag = 4,
  kSeenForce = 8,
  kSeenFields = 16,
  kSeenName = 1,
  kSeenType = 2,
  kSeenValue = 4,
};

class BatchHandler {
 public:
  BatchHandler(const char* rowsMember, bool wantSchemaVersion, RowBatch* batch)
      : rowsMember_(rowsMember), wantSchemaVersion_(wantSchemaVersion), batch_(batch) {}

  const std::string& error() const { return error_; }

  // Called after a successful parse: the members the root must have.
  bool finish() {
    if (!(rootSeen_ & kSeenOwner)) return fail("member owner is missing");
    if (!(rootSeen_ & kSeenRows)) return fail("member " + std::string(rowsMember_) + " is missing");
    if (wantSchemaVersion_ && !(rootSeen_ & kSeenSchemaVersion)) {
      return fail("member schemaVersion is missing");
    }
    return true;
  }

  bool Null() { return scalar("null"); }
  bool Bool(bool) { return scalar("a boolean"); }
  bool Int(int value) { return integer(value); }
  bool Uint(unsigned value) { return integer(value); }
  bool Int64(std::int64_t value) { return integer(value); }
  bool Uint64(std::uint64_t value) {
    if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return scalar("an integer out of range");
    }
    return integer(static_cast<std::int64_t>(value));
  }
  bool Double(double) { return scalar("a number with a fraction"); }
  bool RawNumber(const char*, rapidjson::SizeType, bool) { return scalar("a number"); }

  bool String(const char* text, rapidjson::SizeType length, bool) {
    if (skipDepth_ > 0) return true;
    if (!checkScalarPlace()) return false;
    const std::string_view value(text, length);
    Slot slot = takeSlot();
    if (!IsText(slot)) return unexpected(slot, "a string");
    if (!IsValidUtf8(value)) return fail(describe(slot) + " is not valid UTF-8");
    switch (slot) {
      case Slot::kOwner:
        rootSeen_ |= kSeenOwner;
        batch_->owner = value;
        return true;
      case Slot::kPartition:
        rowSeen_ |= kSeenPartition;
        row().partition = value;
        return true;
      case Slot::kRowKey:
        rowSeen_ |= kSeenRowKey;
        row().rowKey = value;
        return true;
      case Slot::kEtag:
        rowSeen_ |= kSeenEtag;
        row().etag = value;
        return true;
      case Slot::kName:
        fieldSeen_ |= kSeenName;
        column_.name = value;
        return true;
      case Slot::kValue:
        fieldSeen_ |= kSeenValue;
        column_.value = value;
        return true;
      default:
        return true;
    }
  }

  bool StartObject() {
    if (skipDepth_ > 0) return ++skipDepth_, true;
    switch (container()) {
      case Container::kNone:
        stack_.push_back(Container::kRoot);
        return true;
      case Container::kRows:
        if (batch_->rows.size() == kMaxBatchRows) {
          return fail("member " + std::string(rowsMember_) + " holds more than " +
                      std::to_string(kMaxBatchRows) + " rows");
        }
        batch_->rows.emplace_back();
        rowSeen_ = 0;
        stack_.push_back(Container::kRow);
        return true;
      case Container::kFields:
        column_ = ColumnView();
        fieldSeen_ = 0;
        stack_.push_back(Container::kField);
        return true;
      default: {
        Slot slot = takeSlot();
        if (slot != Slot::kIgnore) return unexpected(slot, "an object");
        skipDepth_ = 1;
        return true;
      }
    }
  }

  bool Key(const char* text, rapidjson::SizeType length, bool) {
    if (skipDepth_ > 0) return true;
    slot_ = SlotFor(container(), std::string_view(text, length));
    // Only the first occurrence of a member counts.
    if (slot_ != Slot::kIgnore && seen(slot_)) slot_ = Slot::kIgnore;
    return true;
  }

  bool EndObject(rapidjson::SizeType) {
    if (skipDepth_ > 0) return --skipDepth_, true;
    const Container ended = container();
    stack_.pop_back();
    if (ended == Container::kField) return endField();
    if (ended == Container::kRow) return endRow();
    return true;
  }

  bool StartArray() {
    if (skipDepth_ > 0) return ++skipDepth_, true;
    if (container() == Container::kNone) return fail("the body must be a JSON object");
    if (container() == Container::kRows) return fail(rowName() + " must be an object");
    if (container() == Container::kFields) return fail(fieldName() + " must be an object");
    Slot slot = takeSlot();
    switch (slot) {
      case Slot::kRows:
        rootSeen_ |= kSeenRows;
        stack_.push_back(Container::kRows);
        return true;
      case Slot::kFields:
        rowSeen_ |= kSeenFields;
        columns_.clear();
        stack_.push_back(Container::kFields);
        return true;
      case Slot::kIgnore:
        skipDepth_ = 1;
        return true;
      default:
        return unexpected(slot, "an array");
    }
  }

  bool EndArray(rapidjson::SizeType) {
    if (skipDepth_ > 0) return --skipDepth_, true;
    stack_.pop_back();
    return true;
  }

 private:
  static bool IsText(Slot slot) {
    return slot == Slot::kOwner || slot == Slot::kPartition || slot == Slot::kRowKey ||
           slot == Slot::kEtag || slot == Slot::kName || slot == Slot::kValue ||
           slot == Slot::kIgnore;
  }

  Slot SlotFor(Container in, std::string_view key) const {
    switch (in) {
      case Container::kRoot:
        if (key == "owner") return Slot::kOwner;
        if (key == rowsMember_) return Slot::kRows;
        if (wantSchemaVersion_ && key == "schemaVersion") return Slot::kSchemaVersion;
        return Slot::kIgnore;
      case Container::kRow:
        if (key == "partition") return Slot::kPartition;
        if (key == "rowKey") return Slot::kRowKey;
        if (key == "etag") return Slot::kEtag;
        if (key == "force") return Slot::kForce;
        if (key == "fields") return Slot::kFields;
        return Slot::kIgnore;
      case Container::kField:
        if (key == "name") return Slot::kName;
        if (key == "type") return Slot::kType;
        if (key == "value") return Slot::kValue;
        return Slot::kIgnore;
      default:
        return Slot::kIgnore;
    }
  }

  bool seen(Slot slot) const {
    switch (slot) {
      case Slot::kOwner:
        return rootSeen_ & kSeenOwner;
      case Slot::kRows:
        return rootSeen_ & kSeenRows;
      case Slot::kSchemaVersion:
        return rootSeen_ & kSeenSchemaVersion;
      case Slot::kPartition:
        return rowSeen_ & kSeenPartition;
      case Slot::kRowKey:
        return rowSeen_ & kSeenRowKey;
      case Slot::kEtag:
        return rowSeen_ & kSeenEtag;
      case Slot::kForce:
        return rowSeen_ & kSeenForce;
      case Slot::kFields:
        return rowSeen_ & kSeenFields;
      case Slot::kName:
        return fieldSeen_ & kSeenName;
      case Slot::kType:
        return fieldSeen_ & kSeenType;
      case Slot::kValue:
        return fieldSeen_ & kSeenValue;
      default:
        return false;
    }
  }

  Container container() const { return stack_.empty() ? Container::kNone : stack_.back(); }

  Slot takeSlot() {
    Slot slot = slot_;
    slot_ = Slot::kIgnore;
    return slot;
  }

  RowWrite& row() { return batch_->rows.back(); }

  bool integer(std::int64_t value) {
    if (skipDepth_ > 0) return true;
    if (!checkScalarPlace()) return false;
    Slot slot = takeSlot();
    switch (slot) {
      case Slot::kSchemaVersion:
        rootSeen_ |= kSeenSchemaVersion;
        batch_->schemaVersion = value;
        return true;
      case Slot::kForce:
        rowSeen_ |= kSeenForce;
        row().force = value == 1;
        return true;
      case Slot::kType:
        if (!IsValueType(value)) {
          return fail("member " + fieldName() +
                      ".type must be 0 (String), 1 (Long), 2 (Double) or 3 (Bool)");
        }
        fieldSeen_ |= kSeenType;
        column_.type = static_cast<ValueType>(value);
        return true;
      case Slot::kIgnore:
        return true;
      default:
        return unexpected(slot, "an integer");
    }
  }

  bool scalar(const char* what) {
    if (skipDepth_ > 0) return true;
    if (!checkScalarPlace()) return false;
    Slot slot = takeSlot();
    if (slot == Slot::kIgnore) return true;
    return unexpected(slot, what);
  }

  // A scalar where only objects may stand.
  bool checkScalarPlace() {
    switch (container()) {
      case Container::kNone:
        return fail("the body must be a JSON object");
      case Container::kRows:
        return fail(rowName() + " must be an object");
      case Container::kFields:
        return fail(fieldName() + " must be an object");
      default:
        return true;
    }
  }

  bool endField() {
    if (fieldSeen_ != (kSeenName | kSeenType | kSeenValue)) {
      const char* missing = !(fieldSeen_ & kSeenName)   ? ".name"
                            : !(fieldSeen_ & kSeenType) ? ".type"
                                                        : ".value";
      return fail("member " + fieldName() + missing + " is missing");
    }
    if (column_.name == "partition" || column_.name == "rowKey" || column_.name == "etag") {
      return fail("column name '" + std::string(column_.name) + "' in " + fieldName() +
                  " is reserved for the row's keys");
    }
    columns_.push_back(column_);
    return true;
  }

  bool endRow() {
    constexpr unsigned kRequired = kSeenPartition | kSeenRowKey | kSeenEtag | kSeenFields;
    if ((rowSeen_ & kRequired) != kRequired) {
      const char* missing = !(rowSeen_ & kSeenPartition) ? ".partition"
                            : !(rowSeen_ & kSeenRowKey)  ? ".rowKey"
                            : !(rowSeen_ & kSeenEtag)    ? ".etag"
                                                         : ".fields";
      return fail("member " + rowName() + missing + " is missing");
    }
    if (row().partition.empty() || row().rowKey.empty()) {
      return fail(rowName() + " needs a non-empty partition and row key");
    }
    if (HasLineBreakOrNul(row().partition) || HasLineBreakOrNul(row().rowKey)) {
      return fail(rowName() + " has a partition or row key that holds a CR, LF or NUL character");
    }
    // The row keeps its columns in one block of their exact size; the one they were
    // gathered in serves the next row.
    NormalizeColumns(&columns_);
    row().columns.assign(columns_.begin(), columns_.end());
    return true;
  }

  std::string rowName() const {
    // While a row is open it is the last one; between rows the next one is meant.
    const std::size_t index =
        container() == Container::kRows ? batch_->rows.size() : batch_->rows.size() - 1;
    return std::string(rowsMember_) + "[" + std::to_string(index) + "]";
  }

  std::string fieldName() const {
    return rowName() + ".fields[" + std::to_string(columns_.size()) + "]";
  }

  std::string describe(Slot slot) const {
    switch (slot) {
      case Slot::kOwner:
        return "member owner";
      case Slot::kRows:
        return "member " + std::string(rowsMember_);
      case Slot::kSchemaVersion:
        return "member schemaVersion";
      case Slot::kPartition:
        return "member " + rowName() + ".partition";
      case Slot::kRowKey:
        return "member " + rowName() + ".rowKey";
      case Slot::kEtag:
        return "member " + rowName() + ".etag";
      case Slot::kForce:
        return "member " + rowName() + ".force";
      case Slot::kFields:
        return "member " + rowName() + ".fields";
      case Slot::kName:
        return "member " + fieldName() + ".name";
      case Slot::kType:
        return "member " + fieldName() + ".type";
      case Slot::kValue:
        return "member " + fieldName() + ".value";
      default:
        return "a member";
    }
  }

  bool unexpected(Slot slot, const char* got) {
    const char* wanted = "a string";
    switch (slot) {
      case Slot::kRows:
      case Slot::kFields:
        wanted = "an array";
        break;
      case Slot::kSchemaVersion:
      case Slot::kForce:
      case Slot::kType:
        wanted = "an integer";
        break;
      default:
        break;
    }
    return fail(describe(slot) + " must be " + wanted + ", not " + got);
  }

  bool fail(std::string message) {
    error_ = std::move(message);
    return false;
  }

  const char* rowsMember_;
  const bool wantSchemaVersion_;
  RowBatch* batch_;
  std::vector<Container> stack_;
  Slot slot_ = Slot::kIgnore;
  int skipDepth_ = 0;
  unsigned rootSeen_ = 0;
  unsigned rowSeen_ = 0;
  unsigned fieldSeen_ = 0;
  ColumnView column_;
  std::vector<ColumnView> columns_;  // the columns of the row being read
  std::string error_;
};

}  // namespace

Outcome readRowBatch(std::string body, const char* rowsMember, bool wantSchemaVersion,
                     RowBatch* batch) {
  batch->buffer = std::move(body);
  batch->rows.clear();
  BatchHandler handler(rowsMember, wantSchemaVersion, batch);
  rapidjson::Reader reader;
  // The parse ends at the first NUL: std::string keeps one after its last byte.
  rapidjson::InsituStringStream stream(&batch->buffer[0]);
  const rapidjson::ParseResult result =
      reader.Parse<rapidjson::kParseInsituFlag | rapidjson::kParseIterativeFlag |
                   rapidjson::kParseStopWhenDoneFlag>(stream, handler);
  Outcome outcome = parseOutcome(result, handler.error(), batch->buffer, stream.Tell());
  if (outcome.ok() && !handler.finish()) return badRequest(handler.error());
  return outcome;
}

}  // namespace internal
}  // namespace local
}  // namespace kora
