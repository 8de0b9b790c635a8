// Internal: how much an answer's body may decode to. The transport bounds the bytes of an
// answer; a body of tiny values (`[{},{},...]`) within that bound would still decode to
// many times its size, so the frame counts, before it parses a body, how many JSON values
// it can hold at most, and refuses one past kMaxAnswerValues.
#ifndef LTS_SOURCE_ANSWERBOUND_H_
#define LTS_SOURCE_ANSWERBOUND_H_

#include <cstddef>
#include <cstdint>

namespace kora {
namespace internal {

// The most JSON values an answer may hold: about 350 MiB once parsed when every value is an
// empty object (the worst case, some 55 bytes each), and more than a page of 1000 rows of
// 4000 columns each needs.
constexpr std::size_t kMaxAnswerValues = std::size_t{4} << 20;

// An upper bound of the JSON values in `text`, without parsing it: one for the whole, and
// one after each '[', ',' and ':' outside strings. Counting stops once it passes `limit`,
// so that the result is at most limit + 1. Any text is accepted; one that is not JSON gets
// some bound, and is refused by the parser afterwards.
std::size_t jsonValueBound(const std::uint8_t* text, std::size_t size, std::size_t limit);

}  // namespace internal
}  // namespace kora

#endif  // LTS_SOURCE_ANSWERBOUND_H_
