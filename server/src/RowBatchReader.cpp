// A RapidJSON SAX handler that turns a row batch body into RowWrite records.
#include "RowBatchReader.h"

#include <rapidjson/reader.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>

#include "ColumnValue.h"
#include "RequestJson.h"
#include "Text.h"

namespace kora {
namespace local {
namespace internal {
namespace {

// Where the parser stands: which container it is in. The root, a row and a field are the
// objects whose members the reader keeps.
enum class Container : std::uint8_t { kNone, kRoot, kRows, kRow, kFields, kField };

// What the value after the current key is for: a member of the root, of a row or of a
// field, in the order of kSlots, or nothing kept.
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

// Adds the columns gathered for `row`, normalized, to those of the batch. Until the
// batch is read the row knows their number only: ownColumns() then points it at them.
void keepColumns(const std::vector<ColumnView>& gathered, ColumnNormalizer* normalizer,
                 RowBatch* batch, RowWrite* row) {
  const std::size_t before = batch->columns.size();
  normalizer->appendNormalized(gathered, &batch->columns);
  row->columns = ColumnSpan(nullptr, batch->columns.size() - before);
}

// Points each row at its columns, which follow those of the rows before it.
void ownColumns(RowBatch* batch) {
  const ColumnView* next = batch->columns.data();
  for (RowWrite& row : batch->rows) {
    row.columns = ColumnSpan(next, row.columns.size());
    next += row.columns.size();
  }
}

class BatchHandler {
 public:
  BatchHandler(const char* rowsMember, bool wantSchemaVersion, RowBatch* batch)
      : rowsMember_(rowsMember), wantSchemaVersion_(wantSchemaVersion), batch_(batch) {}

  const std::string& error() const { return error_; }

  // Called after a successful parse: the members the root must have.
  bool finish() { return requireMembers(rootSeen_); }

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
    if (!checkValuePlace()) return false;
    const std::string_view value(text, length);
    const Slot slot = takeSlot();
    if (slot != Slot::kIgnore && info(slot).want != Want::kString) {
      return unexpected(slot, "a string");
    }
    // Also a member passed over must be text.
    if (!isValidUtf8(value)) return fail(describe(slot) + " is not valid UTF-8");
    return slot == Slot::kIgnore || keepText(slot, value);
  }

  bool StartObject() {
    if (skipDepth_ > 0) return ++skipDepth_, true;
    switch (container()) {
      case Container::kNone:
        enter(Container::kRoot);
        return true;
      case Container::kRows:
        if (batch_->rows.size() == kMaxBatchRows) {
          return fail("member " + std::string(rowsMember_) + " holds more than " +
                      std::to_string(kMaxBatchRows) + " rows");
        }
        batch_->rows.emplace_back();
        rowSeen_ = {};
        enter(Container::kRow);
        return true;
      case Container::kFields:
        column_ = ColumnView();
        fieldSeen_ = {};
        enter(Container::kField);
        return true;
      default: {
        const Slot slot = takeSlot();
        if (slot != Slot::kIgnore) return unexpected(slot, "an object");
        skipDepth_ = 1;
        return true;
      }
    }
  }

  bool Key(const char* text, rapidjson::SizeType length, bool) {
    if (skipDepth_ > 0) return true;
    const std::string_view name(text, length);
    switch (container()) {
      case Container::kRoot:
        slot_ = firstSight(rootSlotFor(name), &rootSeen_);
        return true;
      case Container::kRow:
        slot_ = firstSight(slotFor<Container::kRow>(name), &rowSeen_);
        return true;
      default:
        slot_ = firstSight(slotFor<Container::kField>(name), &fieldSeen_);
        return true;
    }
  }

  bool EndObject(rapidjson::SizeType) {
    if (skipDepth_ > 0) return --skipDepth_, true;
    const Container ended = container();
    leave();
    if (ended == Container::kField) return endField();
    if (ended == Container::kRow) return endRow();
    return true;
  }

  bool StartArray() {
    if (skipDepth_ > 0) return ++skipDepth_, true;
    if (!checkValuePlace()) return false;
    const Slot slot = takeSlot();
    if (slot == Slot::kIgnore) {
      skipDepth_ = 1;
      return true;
    }
    if (info(slot).want != Want::kArray) return unexpected(slot, "an array");
    return openArray(slot);
  }

  bool EndArray(rapidjson::SizeType) {
    if (skipDepth_ > 0) return --skipDepth_, true;
    leave();
    return true;
  }

 private:
  // Whether the reader looks for `slot` at all: schemaVersion only when it is wanted.
  bool takes(Slot slot) const { return slot != Slot::kSchemaVersion || wantSchemaVersion_; }

  std::string_view key(Slot slot) const {
    return slot == Slot::kRows ? std::string_view(rowsMember_) : info(slot).key;
  }

  // The slot of the member `name` of the root.
  Slot rootSlotFor(std::string_view name) const {
    for (std::size_t i = SeenSet<Container::kRoot>::kBegin; i < SeenSet<Container::kRoot>::kEnd;
         ++i) {
      const Slot slot = kSlots[i].slot;
      if (name == key(slot) && takes(slot)) return slot;
    }
    return Slot::kIgnore;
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

  // `slot`, met in an object whose members so far are `seen`; kIgnore for a repeat, since
  // only the first occurrence of a member counts: its value is kept, or ends the parse.
  template <Container Object>
  static Slot firstSight(Slot slot, SeenSet<Object>* seen) {
    return slot != Slot::kIgnore && seen->add(slot) ? slot : Slot::kIgnore;
  }

  // Keep the value of `slot`, of the JSON type it wants: each slot is kept by the one
  // function of its type.
  bool keepText(Slot slot, std::string_view text) {
    switch (slot) {
      case Slot::kOwner:
        batch_->owner = text;
        return true;
      case Slot::kPartition:
        row().partition = text;
        return true;
      case Slot::kRowKey:
        row().rowKey = text;
        return true;
      case Slot::kEtag:
        row().etag = text;
        return true;
      case Slot::kName:
        column_.name = text;
        return true;
      default:  // kValue
        column_.value = text;
        return true;
    }
  }

  bool keepInteger(Slot slot, std::int64_t number) {
    switch (slot) {
      case Slot::kSchemaVersion:
        batch_->schemaVersion = number;
        return true;
      case Slot::kForce:
        row().force = number == 1;
        return true;
      default:  // kType
        if (!isValueType(number)) return fail(valueTypeRefusal(describe(slot)));
        column_.type = static_cast<ValueType>(number);
        return true;
    }
  }

  bool openArray(Slot slot) {
    if (slot == Slot::kFields) {
      columns_.clear();
      enter(Container::kFields);
    } else {  // kRows
      enter(Container::kRows);
    }
    return true;
  }

  // Refuses the object just ended, reporting its first missing member, unless it has all
  // that it must have.
  template <Container Object>
  bool requireMembers(const SeenSet<Object>& seen) {
    if (seen.complete()) return true;
    for (std::size_t i = SeenSet<Object>::kBegin; i < SeenSet<Object>::kEnd; ++i) {
      const Slot slot = kSlots[i].slot;
      if (kSlots[i].required && takes(slot) && !seen.has(slot)) {
        return fail(describe(slot) + " is missing");
      }
    }
    return true;
  }

  Container container() const { return in_; }
  void enter(Container container) {
    enclosing_.push_back(in_);
    in_ = container;
  }
  void leave() {
    in_ = enclosing_.back();
    enclosing_.pop_back();
  }

  Slot takeSlot() {
    Slot slot = slot_;
    slot_ = Slot::kIgnore;
    return slot;
  }

  RowWrite& row() { return batch_->rows.back(); }

  bool integer(std::int64_t value) {
    if (skipDepth_ > 0) return true;
    if (!checkValuePlace()) return false;
    const Slot slot = takeSlot();
    if (slot == Slot::kIgnore) return true;
    if (info(slot).want != Want::kInteger) return unexpected(slot, "an integer");
    return keepInteger(slot, value);
  }

  bool scalar(const char* what) {
    if (skipDepth_ > 0) return true;
    if (!checkValuePlace()) return false;
    const Slot slot = takeSlot();
    if (slot == Slot::kIgnore) return true;
    return unexpected(slot, what);
  }

  // A value other than an object where only objects may stand.
  bool checkValuePlace() {
    switch (in_) {
      case Container::kRoot:
      case Container::kRow:
      case Container::kField:
        return true;
      default:
        return refuseValuePlace();
    }
  }

  bool refuseValuePlace() {
    if (in_ == Container::kNone) return fail("the body must be a JSON object");
    if (in_ == Container::kRows) return fail(rowName(batch_->rows.size()) + " must be an object");
    return fail(fieldName() + " must be an object");
  }

  bool endField() {
    if (!requireMembers(fieldSeen_)) return false;
    if (column_.name == "partition" || column_.name == "rowKey" || column_.name == "etag") {
      return fail("column name '" + std::string(column_.name) + "' in " + fieldName() +
                  " is reserved for the row's keys");
    }
    if (!holdsItsType(column_.type, column_.value)) {
      return fail(valueRangeRefusal(describe(Slot::kValue), column_.type));
    }
    columns_.push_back(column_);
    return true;
  }

  bool endRow() {
    if (!requireMembers(rowSeen_)) return false;
    if (row().partition.empty() || row().rowKey.empty()) {
      return fail(rowName() + " needs a non-empty partition and row key");
    }
    if (hasLineBreakOrNul(row().partition) || hasLineBreakOrNul(row().rowKey)) {
      return fail(rowName() + " has a partition or row key that holds a CR, LF or NUL character");
    }
    keepColumns(columns_, &normalizer_, batch_, &row());
    return true;
  }

  // The row open or just closed, which is the last one; `index` names another.
  std::string rowName() const { return rowName(batch_->rows.size() - 1); }
  std::string rowName(std::size_t index) const {
    return std::string(rowsMember_) + "[" + std::to_string(index) + "]";
  }

  std::string fieldName() const {
    return rowName() + ".fields[" + std::to_string(columns_.size()) + "]";
  }

  // The member of `slot` as messages name it: "member rows[0].fields[1].type".
  std::string describe(Slot slot) const {
    if (slot == Slot::kIgnore) return "a member";
    switch (info(slot).object) {
      case Container::kRoot:
        return "member " + std::string(key(slot));
      case Container::kRow:
        return "member " + rowName() + "." + std::string(key(slot));
      default:
        return "member " + fieldName() + "." + std::string(key(slot));
    }
  }

  bool unexpected(Slot slot, const char* got) {
    static constexpr const char* kWanted[] = {"a string", "an integer", "an array"};
    return fail(describe(slot) + " must be " + kWanted[static_cast<std::size_t>(info(slot).want)] +
                ", not " + got);
  }

  bool fail(std::string message) {
    error_ = std::move(message);
    return false;
  }

  const char* rowsMember_;
  const bool wantSchemaVersion_;
  RowBatch* batch_;
  Container in_ = Container::kNone;
  std::vector<Container> enclosing_;  // the containers around in_, the innermost last
  Slot slot_ = Slot::kIgnore;
  int skipDepth_ = 0;
  SeenSet<Container::kRoot> rootSeen_;
  SeenSet<Container::kRow> rowSeen_;
  SeenSet<Container::kField> fieldSeen_;
  ColumnView column_;
  std::vector<ColumnView> columns_;  // the columns of the row being read
  ColumnNormalizer normalizer_;
  std::string error_;
};

// The bytes that end a plain string or make it other than plain: '"', '\\' and the
// control characters, which JSON escapes; and those of non-ASCII characters, which
// then need checking as UTF-8.
enum ByteKind : std::uint8_t { kPlain, kQuote, kRefused, kNonAscii };
struct ByteKinds {
  ByteKind kind[256];
  constexpr ByteKinds() : kind() {
    for (int c = 0; c < 256; ++c) {
      kind[c] = c < 0x20 || c == '\\' ? kRefused
                : c == '"'            ? kQuote
                : c >= 0x80           ? kNonAscii
                                      : kPlain;
    }
  }
};
constexpr ByteKinds kByteKinds{};

// Reads the form in which clients send a batch, without RapidJSON and without touching
// the body: each member named above once and of the JSON type it wants, strings without
// escapes, integers of at most 18 digits, and every row and column valid. On anything
// else, malformed or merely unusual, read() returns false with the batch half read, and
// BatchHandler reads the body from the start: on every body that this reader takes, the
// two keep the same batch.
class PlainBatchReader {
 public:
  PlainBatchReader(std::string_view text, const char* rowsMember, bool wantSchemaVersion,
                   RowBatch* batch)
      : p_(text.data()),
        end_(text.data() + text.size()),
        rowsMember_(rowsMember),
        wantSchemaVersion_(wantSchemaVersion),
        batch_(batch) {}

  bool read() {
    if (!consume('{')) return false;
    bool owner = false;
    bool rows = false;
    bool schemaVersion = false;
    do {
      std::string_view key;
      if (!string(&key) || !consume(':')) return false;
      if (key == "owner" && !owner) {
        owner = true;
        if (!text(&batch_->owner)) return false;
      } else if (key == rowsMember_ && !rows) {
        rows = true;
        if (!readRows()) return false;
      } else if (wantSchemaVersion_ && key == "schemaVersion" && !schemaVersion) {
        schemaVersion = true;
        if (!integer(&batch_->schemaVersion)) return false;
      } else {
        return false;
      }
    } while (consume(','));
    if (!consume('}') || !owner || !rows || schemaVersion != wantSchemaVersion_) return false;
    skipSpace();
    return p_ == end_;
  }

 private:
  void skipSpace() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }

  bool consume(char c) {
    if (p_ == end_ || *p_ != c) {
      skipSpace();
      if (p_ == end_ || *p_ != c) return false;
    }
    ++p_;
    return true;
  }

  // A string without escapes; *ascii tells whether all its bytes are ASCII.
  bool string(std::string_view* out, bool* ascii = nullptr) {
    if (!consume('"')) return false;
    const char* start = p_;
    bool nonAscii = false;
    for (;; ++p_) {
      while (end_ - p_ >= 8) {
        const int plain = plainBytes(p_);
        p_ += plain;
        if (plain < 8) break;
      }
      if (p_ == end_) return false;
      const ByteKind kind = kByteKinds.kind[static_cast<unsigned char>(*p_)];
      if (kind == kPlain) continue;
      if (kind == kQuote) break;
      if (kind == kRefused) return false;
      nonAscii = true;
    }
    *out = std::string_view(start, static_cast<std::size_t>(p_ - start));
    ++p_;
    if (ascii != nullptr) *ascii = !nonAscii;
    return true;
  }

  // How many of the eight bytes at `at`, from the first on, are kPlain: none of them
  // below 0x20, '"', '\\' or above 0x7F.
  static int plainBytes(const char* at) {
#if defined(__GNUC__) && defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    constexpr std::uint64_t kOnes = 0x0101010101010101u;
    constexpr std::uint64_t kHighs = 0x8080808080808080u;
    std::uint64_t word;
    std::memcpy(&word, at, sizeof word);
    // The high bit of each byte that is special; a borrow may mark bytes after the first
    // special one too, never one before it.
    const auto zeroBytes = [](std::uint64_t v) { return (v - kOnes) & ~v & kHighs; };
    const std::uint64_t special = (word & kHighs) | ((word - kOnes * 0x20) & ~word & kHighs) |
                                  zeroBytes(word ^ (kOnes * '"')) |
                                  zeroBytes(word ^ (kOnes * '\\'));
    return special == 0 ? 8 : __builtin_ctzll(special) / 8;
#else
    int plain = 0;
    while (plain < 8 && kByteKinds.kind[static_cast<unsigned char>(at[plain])] == kPlain) ++plain;
    return plain;
#endif
  }

  // A string value, which must be valid UTF-8.
  bool text(std::string_view* out) {
    bool ascii;
    return string(out, &ascii) && (ascii || isValidUtf8(*out));
  }

  // An integer as RapidJSON reads one: '-'? ('0' | [1-9][0-9]*), here of 18 digits at most.
  bool integer(std::int64_t* out) {
    skipSpace();
    const bool minus = p_ != end_ && *p_ == '-';
    if (minus) ++p_;
    const char* start = p_;
    std::int64_t value = 0;
    while (p_ != end_ && *p_ >= '0' && *p_ <= '9') {
      if (p_ - start == 18) return false;  // longer: the general reader takes it
      value = value * 10 + (*p_++ - '0');
    }
    const std::ptrdiff_t digits = p_ - start;
    if (digits == 0 || (*start == '0' && digits > 1)) return false;
    *out = minus ? -value : value;
    return true;
  }

  bool readRows() {
    if (!consume('[')) return false;
    if (consume(']')) return true;
    const char* first = p_;
    do {
      if (batch_->rows.size() == kMaxBatchRows || !readRow()) return false;
      if (batch_->rows.size() == 1) reserveLike(first);
    } while (consume(','));
    return consume(']');
  }

  // Makes room for as many rows as the rest of the body holds if they are like the first,
  // which began at `first`, and for as many columns again: the room taken stays within a
  // small multiple of the body's size, since no row or column is written in fewer bytes
  // than it takes in memory.
  void reserveLike(const char* first) {
    const auto rowBytes = static_cast<std::size_t>(p_ - first);
    const std::size_t rows =
        std::min(kMaxBatchRows, 1 + static_cast<std::size_t>(end_ - p_) / rowBytes);
    batch_->rows.reserve(rows);
    batch_->columns.reserve(rows * batch_->columns.size());
  }

  bool readRow() {
    if (!consume('{')) return false;
    RowWrite& row = batch_->rows.emplace_back();
    SeenSet<Container::kRow> seen;
    do {
      std::string_view key;
      if (!string(&key) || !consume(':')) return false;
      const Slot slot = slotOfRow(key);
      if (slot == Slot::kIgnore || !seen.add(slot)) return false;
      std::int64_t force;
      switch (slot) {
        case Slot::kPartition:
          if (!text(&row.partition)) return false;
          break;
        case Slot::kRowKey:
          if (!text(&row.rowKey)) return false;
          break;
        case Slot::kEtag:
          if (!text(&row.etag)) return false;
          break;
        case Slot::kForce:
          if (!integer(&force)) return false;
          row.force = force == 1;
          break;
        default:  // kFields
          if (!readFields()) return false;
          break;
      }
    } while (consume(','));
    // A plain string holds no CR, LF or NUL: control characters end the plain reading.
    if (!consume('}') || !seen.complete() || row.partition.empty() || row.rowKey.empty()) {
      return false;
    }
    keepColumns(columns_, &normalizer_, batch_, &row);
    return true;
  }

  bool readFields() {
    columns_.clear();
    if (!consume('[')) return false;
    if (consume(']')) return true;
    do {
      if (!readField()) return false;
    } while (consume(','));
    return consume(']');
  }

  bool readField() {
    if (!consume('{')) return false;
    ColumnView column;
    SeenSet<Container::kField> seen;
    do {
      std::string_view key;
      if (!string(&key) || !consume(':')) return false;
      const Slot slot = slotOfField(key);
      if (slot == Slot::kIgnore || !seen.add(slot)) return false;
      std::int64_t type;
      switch (slot) {
        case Slot::kName:
          if (!text(&column.name)) return false;
          break;
        case Slot::kValue:
          if (!text(&column.value)) return false;
          break;
        default:  // kType
          if (!integer(&type) || !isValueType(type)) return false;
          column.type = static_cast<ValueType>(type);
          break;
      }
    } while (consume(','));
    if (!consume('}') || !seen.complete() || column.name == "partition" ||
        column.name == "rowKey" || column.name == "etag" ||
        !holdsItsType(column.type, column.value)) {
      return false;
    }
    columns_.push_back(column);
    return true;
  }

  static Slot slotOfRow(std::string_view key) {
    switch (key.size()) {
      case 4:
        return key == "etag" ? Slot::kEtag : Slot::kIgnore;
      case 5:
        return key == "force" ? Slot::kForce : Slot::kIgnore;
      case 6:
        return key == "rowKey" ? Slot::kRowKey : key == "fields" ? Slot::kFields : Slot::kIgnore;
      case 9:
        return key == "partition" ? Slot::kPartition : Slot::kIgnore;
      default:
        return Slot::kIgnore;
    }
  }

  static Slot slotOfField(std::string_view key) {
    if (key.size() == 4)
      return key == "name" ? Slot::kName : key == "type" ? Slot::kType : Slot::kIgnore;
    return key == "value" ? Slot::kValue : Slot::kIgnore;
  }

  const char* p_;
  const char* const end_;
  const char* rowsMember_;
  const bool wantSchemaVersion_;
  RowBatch* batch_;
  std::vector<ColumnView> columns_;  // the columns of the row being read
  ColumnNormalizer normalizer_;
};

}  // namespace

Outcome readRowBatch(std::string body, const char* rowsMember, bool wantSchemaVersion,
                     RowBatch* batch, BatchReading reading) {
  batch->buffer = std::move(body);
  batch->rows.clear();
  batch->columns.clear();
  if (reading == BatchReading::kAnyForm &&
      PlainBatchReader(batch->buffer, rowsMember, wantSchemaVersion, batch).read()) {
    ownColumns(batch);
    return Outcome();
  }
  batch->owner = {};
  batch->schemaVersion = 0;
  batch->rows.clear();
  batch->columns.clear();
  BatchHandler handler(rowsMember, wantSchemaVersion, batch);
  rapidjson::Reader reader;
  // The parse ends at the first NUL: std::string keeps one after its last byte.
  rapidjson::InsituStringStream stream(&batch->buffer[0]);
  const rapidjson::ParseResult result =
      reader.Parse<rapidjson::kParseInsituFlag | rapidjson::kParseIterativeFlag |
                   rapidjson::kParseStopWhenDoneFlag>(stream, handler);
  Outcome outcome = parseOutcome(result, handler.error(), batch->buffer, stream.Tell());
  if (outcome.ok() && !handler.finish()) return badRequest(handler.error());
  if (outcome.ok()) ownColumns(batch);
  return outcome;
}

}  // namespace internal
}  // namespace local
}  // namespace kora
