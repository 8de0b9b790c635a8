// The two readers of a row batch body, which tokenise it and leave every rule to
// BatchRules: a plain one-pass reader for the form clients send, and a RapidJSON SAX
// handler for every other body.
#include "RowBatchReader.h"

#include <rapidjson/reader.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>

#include "BatchRules.h"
#include "RequestJson.h"

namespace kora {
namespace local {
namespace internal {
namespace {

using batch::BatchRules;
using batch::Container;
using batch::info;
using batch::Scanned;
using batch::Slot;
using batch::Want;

// Points each row at its columns, which follow those of the rows before it.
void ownColumns(RowBatch* batch) {
  const ColumnView* next = batch->columns.data();
  for (RowWrite& row : batch->rows) {
    row.columns = ColumnSpan(next, row.columns.size());
    next += row.columns.size();
  }
}

// The general reader: RapidJSON's SAX events, each handed to BatchRules in the context of
// the container it stands in. Values of members not kept are passed over whole.
class BatchHandler {
 public:
  BatchHandler(const char* rowsMember, bool wantSchemaVersion, std::size_t maxNameBytes,
               RowBatch* batch)
      : rules_(rowsMember, wantSchemaVersion, maxNameBytes, batch) {}

  const std::string& error() const { return rules_.error(); }

  // Called after a successful parse: the members the root must have.
  bool finish() { return rules_.endRoot(); }

  bool Null() { return other("null"); }
  bool Bool(bool) { return other("a boolean"); }
  bool Int(int value) { return integer(value); }
  bool Uint(unsigned value) { return integer(value); }
  bool Int64(std::int64_t value) { return integer(value); }
  bool Uint64(std::uint64_t value) {
    if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return other("an integer out of range");
    }
    return integer(static_cast<std::int64_t>(value));
  }
  bool Double(double) { return other("a number with a fraction"); }
  bool RawNumber(const char*, rapidjson::SizeType, bool) { return other("a number"); }

  bool String(const char* text, rapidjson::SizeType length, bool) {
    if (skipDepth_ > 0) return true;
    if (!checkValuePlace()) return false;
    return rules_.text(takeSlot(), std::string_view(text, length), Scanned::kUnchecked);
  }

  bool StartObject() {
    if (skipDepth_ > 0) return ++skipDepth_, true;
    switch (in_) {
      case Container::kNone:
        enter(Container::kRoot);
        return true;
      case Container::kRows:
        if (!rules_.beginRow()) return false;
        enter(Container::kRow);
        return true;
      case Container::kFields:
        rules_.beginField();
        enter(Container::kField);
        return true;
      default: {
        const Slot slot = takeSlot();
        if (!rules_.other(slot, "an object")) return false;
        skipDepth_ = 1;
        return true;
      }
    }
  }

  bool Key(const char* text, rapidjson::SizeType length, bool) {
    if (skipDepth_ > 0) return true;
    const std::string_view name(text, length);
    switch (in_) {
      case Container::kRoot:
        slot_ = rules_.rootMember(name);
        return true;
      case Container::kRow:
        slot_ = rules_.rowMember(name);
        return true;
      default:
        slot_ = rules_.fieldMember(name);
        return true;
    }
  }

  bool EndObject(rapidjson::SizeType) {
    if (skipDepth_ > 0) return --skipDepth_, true;
    const Container ended = in_;
    leave();
    if (ended == Container::kField) return rules_.endField();
    if (ended == Container::kRow) return rules_.endRow();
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
    if (!rules_.array(slot)) return false;
    enter(slot == Slot::kFields ? Container::kFields : Container::kRows);
    return true;
  }

  bool EndArray(rapidjson::SizeType) {
    if (skipDepth_ > 0) return --skipDepth_, true;
    leave();
    return true;
  }

 private:
  void enter(Container container) {
    enclosing_.push_back(in_);
    in_ = container;
  }
  void leave() {
    in_ = enclosing_.back();
    enclosing_.pop_back();
  }

  Slot takeSlot() {
    const Slot slot = slot_;
    slot_ = Slot::kIgnore;
    return slot;
  }

  bool integer(std::int64_t value) {
    if (skipDepth_ > 0) return true;
    if (!checkValuePlace()) return false;
    return rules_.integer(takeSlot(), value);
  }

  bool other(const char* what) {
    if (skipDepth_ > 0) return true;
    if (!checkValuePlace()) return false;
    return rules_.other(takeSlot(), what);
  }

  // A value other than an object where only objects may stand is refused.
  bool checkValuePlace() {
    switch (in_) {
      case Container::kRoot:
      case Container::kRow:
      case Container::kField:
        return true;
      default:
        return rules_.refusePlace(in_);
    }
  }

  BatchRules rules_;
  Container in_ = Container::kNone;
  std::vector<Container> enclosing_;  // the containers around in_, the innermost last
  Slot slot_ = Slot::kIgnore;
  int skipDepth_ = 0;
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
// the body: each member named in BatchRules once and of the JSON type it wants, strings
// without escapes, integers of at most 18 digits, and every row and column valid. On
// anything else, malformed or merely unusual, read() returns false with the batch half
// read, and BatchHandler reads the body from the start: on every body that this reader
// takes, the two keep the same batch.
class PlainBatchReader {
 public:
  PlainBatchReader(std::string_view text, const char* rowsMember, bool wantSchemaVersion,
                   std::size_t maxNameBytes, RowBatch* batch)
      : p_(text.data()),
        end_(text.data() + text.size()),
        batch_(batch),
        rules_(rowsMember, wantSchemaVersion, maxNameBytes, batch) {}

  bool read() {
    if (!consume('{')) return false;
    do {
      std::string_view key;
      if (!string(&key) || !consume(':') || !member<Container::kRoot>(rules_.rootMember(key)))
        return false;
    } while (consume(','));
    if (!consume('}') || !rules_.endRoot()) return false;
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

  // The value of the member of `slot` of an object of the kind `Object`, read as the JSON
  // type the slot wants. A member not kept, or kept and met again, ends the plain
  // reading: the general reader passes its value over, or refuses it. (One function for
  // each kind of object, so that none calls itself and each inlines into its object's
  // loop.)
  template <Container Object>
  bool member(Slot slot) {
    if (slot == Slot::kIgnore || slot == Slot::kRepeated) return false;
    switch (info(slot).want) {
      case Want::kString: {
        std::string_view value;
        bool ascii;
        return string(&value, &ascii) &&
               rules_.text(slot, value, ascii ? Scanned::kAsciiNoControls : Scanned::kNoControls);
      }
      case Want::kInteger: {
        std::int64_t value;
        return integer(&value) && rules_.integer(slot, value);
      }
      default:  // kArray: the root's rows, a row's fields
        if (!consume('[') || !rules_.array(slot)) return false;
        if constexpr (Object == Container::kRoot) return readRows();
        if constexpr (Object == Container::kRow) return readFields();
        return false;
    }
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
    if (consume(']')) return true;
    const char* first = p_;
    do {
      if (!readRow()) return false;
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
    if (!consume('{') || !rules_.beginRow()) return false;
    do {
      std::string_view key;
      if (!string(&key) || !consume(':') || !member<Container::kRow>(rules_.rowMember(key)))
        return false;
    } while (consume(','));
    return consume('}') && rules_.endRow();
  }

  bool readFields() {
    if (consume(']')) return true;
    do {
      if (!readField()) return false;
    } while (consume(','));
    return consume(']');
  }

  bool readField() {
    if (!consume('{')) return false;
    rules_.beginField();
    do {
      std::string_view key;
      if (!string(&key) || !consume(':') || !member<Container::kField>(rules_.fieldMember(key)))
        return false;
    } while (consume(','));
    return consume('}') && rules_.endField();
  }

  const char* p_;
  const char* const end_;
  RowBatch* batch_;
  BatchRules rules_;
};

}  // namespace

Outcome readRowBatch(std::string body, const char* rowsMember, bool wantSchemaVersion,
                     std::size_t maxNameBytes, RowBatch* batch, BatchReading reading) {
  batch->buffer = std::move(body);
  batch->rows.clear();
  batch->columns.clear();
  if (reading == BatchReading::kAnyForm &&
      PlainBatchReader(batch->buffer, rowsMember, wantSchemaVersion, maxNameBytes, batch).read()) {
    ownColumns(batch);
    return Outcome();
  }
  batch->owner = {};
  batch->schemaVersion = 0;
  batch->rows.clear();
  batch->columns.clear();
  BatchHandler handler(rowsMember, wantSchemaVersion, maxNameBytes, batch);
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
