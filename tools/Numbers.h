// The tool's reading of numbers from text: command-line values and the numbers of its
// JSON Lines input. One set of rules: the whole text, no blanks, decimal digits.
#ifndef TABLESTORE_TOOL_NUMBERS_H_
#define TABLESTORE_TOOL_NUMBERS_H_

#include <cstdint>
#include <optional>
#include <string>

namespace tablestore {

// Whether `text` is written as an integer: an optional sign and one or more digits.
bool isIntegerText(const std::string& text);

// The integer `text` holds (isIntegerText), when it lies in the signed 64-bit range.
std::optional<int64_t> readLong(const std::string& text);

// The finite number `text` holds: an optional sign, digits with an optional fraction, and
// an optional exponent ("-1", "2.5", ".5", "1e-3"); nothing else, no blanks.
std::optional<double> readDouble(const std::string& text);

}  // namespace tablestore

#endif  // TABLESTORE_TOOL_NUMBERS_H_
