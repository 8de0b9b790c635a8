// An answer read in one pass with RapidJSON's reader (OnePassAnswer.h).
#include "OnePassAnswer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <utility>

// RapidJSON in a namespace of the library's own: other parts of a program that include
// RapidJSON as they please (with its SIMD scanning, say) share none of its definitions.
// The library's is built without SIMD, which reads up to 15 bytes past the text's end
// (never past its page, but memory checkers report it in every program that uses us).
#define RAPIDJSON_NAMESPACE lts_rapidjson
#define RAPIDJSON_NAMESPACE_BEGIN namespace lts_rapidjson {
#define RAPIDJSON_NAMESPACE_END }
#include <rapidjson/reader.h>
#include <rapidjson/stream.h>

namespace kora {
namespace internal {

namespace {

// cpprestsdk's parser refuses to open a container inside this many open ones.
constexpr std::size_t kDeepestNesting = 128;

// The kind of the value being read, as its container places it.
enum class Container : uint8_t {
  kRoot,        // the envelope
  kDataArray,   // "data" as an array, for its strings
  kDataObject,  // "data" as an object, for "total" and "rows"
  kRows,        // "data"."rows"
  kRow,         // one element of it, an object
  kSkipped,     // anything else: only its nesting counts
};

// The member of the envelope or of "data" whose value comes next.
enum class Slot : uint8_t { kOther, kCode, kMessage, kData, kTotal, kRowsMember };

// One member of the row being read, its texts kept by offset in the row's arena.
struct PendingMember {
  std::size_t nameAt = 0;
  std::size_t nameSize = 0;
  std::size_t textAt = 0;
  std::size_t textSize = 0;
  RowMember value;
};

// The order of names in cpprestsdk's objects (std::string's <), told by the first byte
// when that differs, as it mostly does, without a call of memcmp.
bool nameBefore(std::string_view a, std::string_view b) {
  if (!a.empty() && !b.empty() && a[0] != b[0]) {
    return static_cast<unsigned char>(a[0]) < static_cast<unsigned char>(b[0]);
  }
  return a < b;
}

// The integer rule of the frame's envelope: a number that is an integer of the signed
// 64-bit range.
std::optional<int64_t> integerOf(const RowMember& value) {
  if (value.kind == RowMember::Kind::kSigned) return value.signedValue;
  return std::nullopt;
}

class PassHandler {
 public:
  PassHandler(AnswerData data, RowSink* sink, std::size_t bodySize, OnePassAnswer& out)
      : data_(data), sink_(sink), bodySize_(bodySize), out_(out) {}

  // Why the pass cannot give what the document would; false while it can.
  bool givenUp() const { return givenUp_; }
  bool rowsSkipped() const { return rowsSkipped_; }

  // RapidJSON's handler.
  bool Null() { return scalar(RowMember()); }
  bool Bool(bool b) {
    RowMember value;
    value.kind = RowMember::Kind::kBool;
    value.boolean = b;
    return scalar(value);
  }
  // Not called: numbers come as text (RawNumber).
  bool Int(int i) { return Int64(i); }
  bool Uint(unsigned u) { return Int64(u); }
  bool Int64(int64_t i) {
    RowMember value;
    value.kind = RowMember::Kind::kSigned;
    value.signedValue = i;
    return scalar(value);
  }
  bool Uint64(uint64_t u) {
    if (u <= static_cast<uint64_t>(INT64_MAX)) return Int64(static_cast<int64_t>(u));
    RowMember value;
    value.kind = RowMember::Kind::kUnsigned;
    value.unsignedValue = u;
    return scalar(value);
  }
  bool Double(double d) {
    if (!std::isfinite(d)) return giveUp();
    RowMember value;
    value.kind = RowMember::Kind::kDouble;
    value.real = d;
    return scalar(value);
  }
  // Numbers come as their text (RapidJSON's own conversion can give a wrong double for an
  // exponent past the range), converted as cpprestsdk converts them: an integer within the
  // 64-bit ranges as such, any other number as the nearest double. A number whose double
  // would be infinite or zero by underflow is left to the document.
  bool RawNumber(const char* text, lts_rapidjson::SizeType size, bool /*copy*/) {
    const char* const end = text + size;
    if (std::find_if(text, end, [](char c) { return c == '.' || c == 'e' || c == 'E'; }) == end) {
      if (*text == '-') {
        int64_t number = 0;
        const std::from_chars_result read = std::from_chars(text, end, number);
        if (read.ec == std::errc() && read.ptr == end) return Int64(number);
      } else {
        uint64_t number = 0;
        const std::from_chars_result read = std::from_chars(text, end, number);
        if (read.ec == std::errc() && read.ptr == end) return Uint64(number);
      }
    }
    double number = 0;
    const std::from_chars_result read = std::from_chars(text, end, number);
    if (read.ec != std::errc() || read.ptr != end) return giveUp();
    return Double(number);
  }
  bool String(const char* text, lts_rapidjson::SizeType size, bool /*copy*/) {
    RowMember value;
    value.kind = RowMember::Kind::kString;
    value.text = std::string_view(text, size);
    return scalar(value);
  }
  bool Key(const char* text, lts_rapidjson::SizeType size, bool /*copy*/) {
    const std::string_view name(text, size);
    switch (open_.back()) {
      case Container::kRow: {
        PendingMember member;
        member.nameAt = arena_.size();
        member.nameSize = size;
        arena_.append(text, size);
        pending_.push_back(member);
        return true;
      }
      case Container::kRoot:
        slot_ = name == "code"      ? Slot::kCode
                : name == "message" ? Slot::kMessage
                : name == "data"    ? Slot::kData
                                    : Slot::kOther;
        return slot_ == Slot::kOther || seen(slot_);
      case Container::kDataObject:
        slot_ = name == "total" ? Slot::kTotal : name == "rows" ? Slot::kRowsMember : Slot::kOther;
        return slot_ == Slot::kOther || seen(slot_);
      default:
        return true;
    }
  }
  bool StartObject() { return start(true); }
  bool EndObject(lts_rapidjson::SizeType /*members*/) { return end(); }
  bool StartArray() { return start(false); }
  bool EndArray(lts_rapidjson::SizeType /*elements*/) { return end(); }

 private:
  bool giveUp() {
    givenUp_ = true;
    return false;
  }

  // A member the frame reads may come once: which of several cpprestsdk takes depends on
  // how it sorts them.
  bool seen(Slot slot) {
    const auto bit = static_cast<unsigned>(1u << static_cast<unsigned>(slot));
    if ((seen_ & bit) != 0) return giveUp();
    seen_ |= bit;
    return true;
  }

  bool scalar(const RowMember& value) {
    if (open_.empty()) return giveUp();  // an envelope that is not an object
    switch (open_.back()) {
      case Container::kRoot:
        if (slot_ == Slot::kCode) {
          out_.code = integerOf(value);
        } else if (slot_ == Slot::kMessage) {
          if (value.kind == RowMember::Kind::kString) out_.message = std::string(value.text);
        } else if (slot_ == Slot::kData) {
          out_.hasData = true;
          if (data_ == AnswerData::kBool && value.kind == RowMember::Kind::kBool) {
            out_.dataBool = value.boolean;
          }
        }
        return true;
      case Container::kDataArray:
        if (value.kind == RowMember::Kind::kString) out_.dataStrings.emplace_back(value.text);
        return true;
      case Container::kDataObject:
        if (slot_ == Slot::kTotal) out_.total = integerOf(value);
        return true;
      case Container::kRows:
        ++out_.rowCount;
        if (live_) sink_->element(nullptr);
        return true;
      case Container::kRow: {
        if (!live_) return true;
        PendingMember& member = pending_.back();
        member.value = value;
        if (value.kind == RowMember::Kind::kString) {
          member.textAt = arena_.size();
          member.textSize = value.text.size();
          arena_.append(value.text.data(), value.text.size());
        }
        return true;
      }
      default:
        return true;
    }
  }

  bool start(bool object) {
    if (open_.size() >= kDeepestNesting) return giveUp();
    Container opened = Container::kSkipped;
    if (open_.empty()) {
      if (!object) return giveUp();
      opened = Container::kRoot;
    } else {
      switch (open_.back()) {
        case Container::kRoot:
          if (slot_ != Slot::kData) break;
          out_.hasData = true;
          if (!object && data_ == AnswerData::kStrings) {
            out_.dataIsArray = true;
            opened = Container::kDataArray;
          } else if (object && data_ == AnswerData::kRows) {
            out_.dataIsObject = true;
            opened = Container::kDataObject;
          }
          break;
        case Container::kDataObject:
          if (slot_ == Slot::kRowsMember && !object) {
            out_.rowsIsArray = true;
            opened = Container::kRows;
            // The rows are the call's result only once "code" said so.
            live_ = sink_ != nullptr && out_.code == int64_t{10000};
            rowsSkipped_ = !live_;
            // Each element takes a byte and the comma or bracket after it, at the least.
            if (live_) sink_->expect(bodySize_ / 2);
          }
          break;
        case Container::kRows:
          ++out_.rowCount;
          if (!object) {
            if (live_) sink_->element(nullptr);
          } else {
            opened = Container::kRow;
            pending_.clear();
            arena_.clear();
          }
          break;
        default:
          break;
      }
    }
    open_.push_back(opened);
    return true;
  }

  bool end() {
    const Container closed = open_.back();
    open_.pop_back();
    if (closed == Container::kRow && live_) handRow();
    return true;
  }

  // The row's members, in the order of cpprestsdk's object: std::sort of the members by
  // name, as it sorts them, so that members of one name come in the same order.
  void handRow() {
    members_.clear();
    members_.reserve(pending_.size());
    bool ascending = true;
    for (const PendingMember& member : pending_) {
      RowMember value = member.value;
      value.name = std::string_view(arena_.data() + member.nameAt, member.nameSize);
      if (value.kind == RowMember::Kind::kString) {
        value.text = std::string_view(arena_.data() + member.textAt, member.textSize);
      }
      if (!members_.empty() && !nameBefore(members_.back().name, value.name)) ascending = false;
      members_.push_back(value);
    }
    if (!ascending) {
      std::sort(members_.begin(), members_.end(),
                [](const RowMember& a, const RowMember& b) { return nameBefore(a.name, b.name); });
    }
    sink_->element(&members_);
  }

  const AnswerData data_;
  RowSink* const sink_;
  const std::size_t bodySize_;
  OnePassAnswer& out_;
  std::vector<Container> open_;
  Slot slot_ = Slot::kOther;
  unsigned seen_ = 0;
  bool live_ = false;
  bool rowsSkipped_ = false;
  bool givenUp_ = false;
  // The row being read.
  std::string arena_;
  std::vector<PendingMember> pending_;
  RowMembers members_;
};

}  // namespace

bool readOnePass(const std::string& body, AnswerData data, RowSink* sink, OnePassAnswer& out) {
  out = OnePassAnswer();
  // cpprestsdk reads the byte 0xFF as the end of its input; RapidJSON reads the text up to
  // its terminating NUL, so a NUL within it would end it early.
  if (std::memchr(body.data(), 0xFF, body.size()) != nullptr ||
      std::memchr(body.data(), 0, body.size()) != nullptr) {
    return false;
  }
  PassHandler handler(data, data == AnswerData::kRows ? sink : nullptr, body.size(), out);
  lts_rapidjson::StringStream stream(body.c_str());
  lts_rapidjson::Reader reader;
  const lts_rapidjson::ParseResult parsed =
      reader.Parse<lts_rapidjson::kParseIterativeFlag | lts_rapidjson::kParseNumbersAsStringsFlag>(
          stream, handler);
  if (!parsed || handler.givenUp()) return false;
  // Rows that were not read because "code" came after them, in an answer whose rows the
  // call takes.
  if (handler.rowsSkipped() && sink != nullptr && out.code == int64_t{10000}) return false;
  return true;
}

}  // namespace internal
}  // namespace kora
