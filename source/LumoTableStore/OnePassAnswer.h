// Internal: an answer's body read in one pass with RapidJSON's reader, without a document
// of the whole answer: what the envelope says, what the operation's read step needs of
// "data", and the elements of "data"."rows" handed one by one to a sink as they are read,
// so that a scan's rows are made while its answer is read.
//
// The pass gives exactly what cpprestsdk's document of the same body would give, or it
// gives up and the body is read through that document instead: whenever the body is not
// JSON to RapidJSON, holds what cpprestsdk reads otherwise (a 0xFF byte, a NUL byte,
// nesting deeper than its parser allows, a number whose double overflows or underflows),
// repeats a member that the frame reads, or has its rows before a "code" 10000, the pass
// returns false. Numbers are converted from their text as cpprestsdk converts them. The
// rows' members reach the sink in the order of cpprestsdk's objects (RowJson.h), so that
// one set of rules reads both.
#ifndef LTS_SOURCE_ONEPASSANSWER_H_
#define LTS_SOURCE_ONEPASSANSWER_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "RowJson.h"

namespace kora {
namespace internal {

// What a read step takes from "data", beside the envelope.
enum class AnswerData {
  kNone,     // nothing: the envelope decides
  kBool,     // "data" when it is a boolean
  kStrings,  // the strings of "data" when it is an array
  kRows,     // the elements of "data"."rows", and "data"."total"
};

// Receives the elements of "data"."rows", in order, while the answer is read. It is told
// of them only when the answer said "code" 10000 before its "data"; a pass that returns
// false may have told it of some. What it is lent is valid only during the call.
class RowSink {
 public:
  virtual ~RowSink() = default;
  // Before the first element: at most how many the array can hold, by its answer's size.
  virtual void expect(std::size_t /*mostElements*/) {}
  // One element: its members, or null for an element that is not an object.
  virtual void element(const RowMembers* members) = 0;
};

// What a pass read: what the frame notes of the envelope, as cpprestsdk's document would
// give it, and the parts of "data" that the read step asked for.
struct OnePassAnswer {
  std::optional<int64_t> code;         // "code" when an integer of the signed 64-bit range
  std::optional<std::string> message;  // "message" when a string (UTF-8)
  bool hasData = false;                // the envelope has a "data" member
  std::optional<bool> dataBool;        // kBool: "data" when a boolean
  bool dataIsArray = false;            // kStrings: "data" is an array, of these strings
  std::vector<std::string> dataStrings;
  bool dataIsObject = false;     // kRows: "data" is an object,
  std::optional<int64_t> total;  // its "total" when an integer as "code" is,
  bool rowsIsArray = false;      // whether it has a "rows" array,
  std::size_t rowCount = 0;      // and that array's elements
};

// Reads `body` into `out` and `sink` (null for a read step of another kind than kRows).
// Returns false when the body is to be read through a document instead (see above).
bool readOnePass(const std::string& body, AnswerData data, RowSink* sink, OnePassAnswer& out);

}  // namespace internal
}  // namespace kora

#endif  // LTS_SOURCE_ONEPASSANSWER_H_
