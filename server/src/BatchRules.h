// The rules of a row write batch, in one place for both of its readers: which members the
// root, a row and a field have and of which JSON type, what each value must be, what a
// finished field, row and root must hold, and the message that refuses each. A reader only
// tokenises the body and hands every member name, value and end of object to BatchRules.
// Internal to the batch readers (RowBatchReader.cpp).
#ifndef KORA_LOCAL_BATCHRULES_H_
#define KORA_LOCAL_BATCHRULES_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ColumnValue.h"
#include "RowBatchReader.h"
#include "TableStorage.h"
#include "Text.h"

namespace kora {
namespace local {
namespace internal {
namespace batch {

// Where a reader stands: which container it is in. The root, a row and a field are the
// objects whose members are kept.
enum class Container : std::uint8_t { kNone, kRoot, kRows, kRow, kFields, kField };

// What a member is for: a member of the root, of a row or of a field, in the order of
// kSlots, or nothing kept.
enum class Slot : std::uint8_t {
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
  kIgnore,
  kRepeated,  // a kept member met a second time in its object: refused
};

// The JSON value a slot takes.
enum class Want : std::uint8_t { kString, kInteger, kArray };

struct SlotInfo {
  Slot slot;
  Container object;      // the object whose member it is
  std::string_view key;  // empty for the rows member, which the caller names
  Want want;
  bool required;  // an object without it is refused (schemaVersion: when wanted)
};

// Every member a batch is read for. The members of one object stand together, in the
// order in which the first one missing is reported.
constexpr SlotInfo kSlots[] = {
    {Slot::kOwner, Container::kRoot, "owner", Want::kString, true},
    {Slot::kRows, Container::kRoot, "", Want::kArray, true},
    {Slot::kSchemaVersion, Container::kRoot, "schemaVersion", Want::kInteger, true},
    {Slot::kPartition, Container::kRow, "partition", Want::kString, true},
    {Slot::kRowKey, Container::kRow, "rowKey", Want::kString, true},
    {Slot::kEtag, Container::kRow, "etag", Want::kString, true},
    {Slot::kForce, Container::kRow, "force", Want::kInteger, false},
    {Slot::kFields, Container::kRow, "fields", Want::kArray, true},
    {Slot::kName, Container::kField, "name", Want::kString, true},
    {Slot::kType, Container::kField, "type", Want::kInteger, true},
    {Slot::kValue, Container::kField, "value", Want::kString, true},
};
constexpr std::size_t kSlotCount = sizeof kSlots / sizeof kSlots[0];

constexpr bool slotsInOrder() {
  for (std::size_t i = 0; i < kSlotCount; ++i) {
    if (static_cast<std::size_t>(kSlots[i].slot) != i) return false;
  }
  return static_cast<std::size_t>(Slot::kIgnore) == kSlotCount;
}
static_assert(slotsInOrder(), "kSlots describes every slot, in the order of Slot");

constexpr const SlotInfo& info(Slot slot) { return kSlots[static_cast<std::size_t>(slot)]; }

// The slots of `object`: [begin, end) of kSlots.
constexpr std::size_t slotsBegin(Container object) {
  std::size_t i = 0;
  while (i < kSlotCount && kSlots[i].object != object) ++i;
  return i;
}
constexpr std::size_t slotsEnd(Container object) {
  std::size_t i = slotsBegin(object);
  while (i < kSlotCount && kSlots[i].object == object) ++i;
  return i;
}

// The members met so far in one object of the kind `Object`: a bit for each of its slots.
template <Container Object>
class SeenSet {
 public:
  static constexpr std::size_t kBegin = slotsBegin(Object);
  static constexpr std::size_t kEnd = slotsEnd(Object);

  bool has(Slot slot) const { return (bits_ & bit(slot)) != 0; }
  // Adds `slot`; false when it was there already.
  bool add(Slot slot) {
    const bool added = !has(slot);
    bits_ |= bit(slot);
    return added;
  }
  // Whether every required member is there.
  bool complete() const { return (bits_ & kRequired) == kRequired; }

 private:
  static constexpr unsigned bit(Slot slot) {
    return 1u << (static_cast<std::size_t>(slot) - kBegin);
  }
  static constexpr unsigned required() {
    unsigned bits = 0;
    for (std::size_t i = kBegin; i < kEnd; ++i) {
      if (kSlots[i].required) bits |= bit(kSlots[i].slot);
    }
    return bits;
  }
  static constexpr unsigned kRequired = required();

  unsigned bits_ = 0;
};

// What a reader knows of a string it hands over: nothing (kUnchecked), or that it holds no
// control character, and so no CR, LF or NUL (kNoControls), and moreover that all its bytes
// are ASCII, and so valid UTF-8 (kAsciiNoControls).
enum class Scanned : std::uint8_t { kUnchecked, kNoControls, kAsciiNoControls };

// Judges one batch as a reader meets its parts, in the order of the body, and keeps what
// passes in the RowBatch. Every call that can refuse returns false and leaves the refusal
// in error(), a message for a bad request naming the offending member; the reader then
// stops. Not for more than one body: a new body takes a new BatchRules.
class BatchRules {
 public:
  // Partition and row keys and column names longer than `maxNameBytes` are refused.
  BatchRules(const char* rowsMember, bool wantSchemaVersion, std::size_t maxNameBytes,
             RowBatch* batch)
      : rowsMember_(rowsMember),
        wantSchemaVersion_(wantSchemaVersion),
        maxNameBytes_(maxNameBytes),
        batch_(batch) {}

  const std::string& error() const { return error_; }

  // The slot of the member `name` of the root, of the row being read or of the field
  // being read; kIgnore for a member the batch does not hold, and kRepeated for a member
  // it holds met again in the same object, which the call for its value then refuses
  // (which of the two would count is ambiguous).
  Slot rootMember(std::string_view name) {
    for (std::size_t i = SeenSet<Container::kRoot>::kBegin; i < SeenSet<Container::kRoot>::kEnd;
         ++i) {
      const Slot slot = kSlots[i].slot;
      if (name == key(slot) && takes(slot)) return sight(slot, &rootSeen_);
    }
    return Slot::kIgnore;
  }
  Slot rowMember(std::string_view name) { return sight(slotFor<Container::kRow>(name), &rowSeen_); }
  Slot fieldMember(std::string_view name) {
    return sight(slotFor<Container::kField>(name), &fieldSeen_);
  }

  // The string `value` of the member of `slot`, which must be valid UTF-8; `scanned` says
  // what the reader knows of it already. A member not kept (kIgnore) must be text too.
  bool text(Slot slot, std::string_view value, Scanned scanned) {
    if (slot == Slot::kRepeated) return repeated();
    if (slot != Slot::kIgnore && info(slot).want != Want::kString) {
      return unexpected(slot, "a string");
    }
    if (scanned != Scanned::kAsciiNoControls && !isValidUtf8(value)) return notUtf8(slot);
    switch (slot) {
      case Slot::kOwner:
        batch_->owner = value;
        return true;
      case Slot::kPartition:
        if (value.size() > maxNameBytes_) return tooLong(slot);
        row().partition = value;
        keyBreak_ = keyBreak_ || (scanned == Scanned::kUnchecked && hasLineBreakOrNul(value));
        return true;
      case Slot::kRowKey:
        if (value.size() > maxNameBytes_) return tooLong(slot);
        row().rowKey = value;
        keyBreak_ = keyBreak_ || (scanned == Scanned::kUnchecked && hasLineBreakOrNul(value));
        return true;
      case Slot::kEtag:
        row().etag = value;
        return true;
      case Slot::kName:
        if (value.size() > maxNameBytes_) return tooLong(slot);
        column_.name = value;
        return true;
      case Slot::kValue:
        column_.value = value;
        return true;
      default:  // kIgnore
        return true;
    }
  }

  // The integer `value` of the member of `slot`.
  bool integer(Slot slot, std::int64_t value) {
    if (slot == Slot::kIgnore) return true;
    if (slot == Slot::kRepeated) return repeated();
    if (info(slot).want != Want::kInteger) return unexpected(slot, "an integer");
    switch (slot) {
      case Slot::kSchemaVersion:
        batch_->schemaVersion = value;
        return true;
      case Slot::kForce:
        row().force = value == 1;
        return true;
      default:  // kType
        if (!isValueType(value)) return badType(slot);
        column_.type = static_cast<ValueType>(value);
        return true;
    }
  }

  // An array opens as the value of the member of `slot` (not kIgnore).
  bool array(Slot slot) {
    if (slot == Slot::kRepeated) return repeated();
    if (info(slot).want != Want::kArray) return unexpected(slot, "an array");
    if (slot == Slot::kFields) columns_.clear();
    return true;
  }

  // A value of no type that any member takes, `what` ("null", "an object", ...), for the
  // member of `slot`: refused unless the member is not kept.
  bool other(Slot slot, const char* what) {
    if (slot == Slot::kRepeated) return repeated();
    return slot == Slot::kIgnore || unexpected(slot, what);
  }

  // A value other than an object where only objects may stand: `place` is kNone (the
  // body itself), kRows or kFields.
  bool refusePlace(Container place);

  // A row object opens in the rows array; a field object in the fields array.
  bool beginRow() {
    if (batch_->rows.size() == kMaxBatchRows) return tooManyRows();
    batch_->rows.emplace_back();
    rowSeen_ = {};
    keyBreak_ = false;
    return true;
  }
  void beginField() {
    column_ = ColumnView();
    fieldSeen_ = {};
  }

  // The field object, the row object or the root ends.
  bool endField() {
    if (!fieldSeen_.complete()) return missing(fieldSeen_);
    if (column_.name == "partition" || column_.name == "rowKey" || column_.name == "etag") {
      return reservedName();
    }
    if (!holdsItsType(column_.type, column_.value)) return outOfRange();
    columns_.push_back(column_);
    return true;
  }
  bool endRow() {
    if (!rowSeen_.complete()) return missing(rowSeen_);
    RowWrite& written = row();
    if (written.partition.empty() || written.rowKey.empty()) return emptyKey();
    if (keyBreak_) return keyWithBreak();
    // Until the batch is read the row knows the number of its columns only: the reader
    // then points it at them.
    const std::size_t before = batch_->columns.size();
    std::string_view twice;
    if (!normalizer_.appendNormalized(columns_, &batch_->columns, &twice)) {
      return columnTwice(twice);
    }
    written.columns = ColumnSpan(nullptr, batch_->columns.size() - before);
    return true;
  }
  bool endRoot() { return rootSeen_.complete() || missing(rootSeen_); }

 private:
  // Whether the batch holds `slot` at all: schemaVersion only when it is wanted.
  bool takes(Slot slot) const { return slot != Slot::kSchemaVersion || wantSchemaVersion_; }

  std::string_view key(Slot slot) const {
    return slot == Slot::kRows ? std::string_view(rowsMember_) : info(slot).key;
  }

  // The slot of the member `name` of a row or a field, whose keys are all constants: the
  // comparisons are unrolled, each against a key of known length.
  template <Container Object>
  static Slot slotFor(std::string_view name) {
    constexpr std::size_t kBegin = SeenSet<Object>::kBegin;
    return slotAmong<kBegin>(name, std::make_index_sequence<SeenSet<Object>::kEnd - kBegin>());
  }
  template <std::size_t kBegin, std::size_t... kIndex>
  static Slot slotAmong(std::string_view name, std::index_sequence<kIndex...>) {
    Slot slot = Slot::kIgnore;
    (void)((name == kSlots[kBegin + kIndex].key ? (slot = kSlots[kBegin + kIndex].slot, true)
                                                : false) ||
           ...);
    return slot;
  }

  template <Container Object>
  Slot sight(Slot slot, SeenSet<Object>* seen) {
    if (slot == Slot::kIgnore || seen->add(slot)) return slot;
    repeated_ = slot;
    return Slot::kRepeated;
  }

  RowWrite& row() { return batch_->rows.back(); }

  // The refusals, out of line: each sets error() and returns false.
  bool unexpected(Slot slot, const char* got);
  bool notUtf8(Slot slot);
  bool badType(Slot slot);
  bool tooManyRows();
  bool reservedName();
  bool outOfRange();
  bool emptyKey();
  bool keyWithBreak();
  bool tooLong(Slot slot);
  bool repeated();  // of repeated_
  bool columnTwice(std::string_view name);
  // The first required member that `seen` lacks, of the object just ended, is missing.
  template <Container Object>
  bool missing(const SeenSet<Object>& seen) {
    for (std::size_t i = SeenSet<Object>::kBegin; i < SeenSet<Object>::kEnd; ++i) {
      const Slot slot = kSlots[i].slot;
      if (kSlots[i].required && takes(slot) && !seen.has(slot)) return missingMember(slot);
    }
    return true;
  }
  bool missingMember(Slot slot);

  // The row open or just closed, which is the last one; `index` names another.
  std::string rowName() const;
  std::string rowName(std::size_t index) const;
  std::string fieldName() const;
  // The member of `slot` as messages name it: "member rows[0].fields[1].type".
  std::string describe(Slot slot) const;
  bool fail(std::string message);

  const char* rowsMember_;
  const bool wantSchemaVersion_;
  const std::size_t maxNameBytes_;
  RowBatch* batch_;
  SeenSet<Container::kRoot> rootSeen_;
  SeenSet<Container::kRow> rowSeen_;
  SeenSet<Container::kField> fieldSeen_;
  ColumnView column_;                // the field being read
  std::vector<ColumnView> columns_;  // the columns of the row being read
  bool keyBreak_ = false;            // the row's partition or row key holds a CR, LF or NUL
  Slot repeated_ = Slot::kIgnore;    // the member met twice, once kRepeated was given
  ColumnNormalizer normalizer_;
  std::string error_;
};

}  // namespace batch
}  // namespace internal
}  // namespace local
}  // namespace kora

#endif  // KORA_LOCAL_BATCHRULES_H_
