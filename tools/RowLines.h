// Rows as JSON Lines: one JSON object per line, the form `rows put` reads and the form
// the tool prints rows in when its output is not a terminal.
//
//   {"partition":"europe","rowKey":"ada","etag":"...","age":36,"score":9.5,"city":"Oslo"}
//
// "partition" and "rowKey" (strings, not empty) address the row; "etag" (a string) is
// optional, and "*" writes the row whatever the service holds. Every other member is a
// column whose type follows from the JSON kind of its value:
//   an integer (no fraction, no exponent) -> Long, within the signed 64-bit range;
//   a number with a fraction or exponent  -> Double (kept with six fraction digits);
//   true or false                         -> Bool;
//   a string                              -> String.
// null, objects and arrays cannot be stored and are refused, as is a member given twice.
// Rows read back from the service print in the same form, so a printed row can be fed
// back to `rows put`.
#ifndef TABLESTORE_TOOL_ROWLINES_H_
#define TABLESTORE_TOOL_ROWLINES_H_

#include <string>
#include <string_view>

#include "GenericRow.h"

namespace tablestore {

// A Double given with more digits than the text form the wire carries (six fraction
// digits, ValueAsString(double)) keeps: 1e-7 is stored as 0.000000.
struct LossyDouble {
  std::string column;  // the column's name
  std::string given;   // the number as the line wrote it
  std::string stored;  // the text that is stored
};

// Reads one line (without its line break) into `row`, which should be empty. Returns false
// and sets *error to a readable reason if the line is not a row as described above; the
// row is then in an unspecified state. When `lossy` is given and a Double of the line loses
// digits, the first such column is described in *lossy (else it is left as it was).
bool parseRowLine(std::string_view line, GenericRow* row, std::string* error,
                  LossyDouble* lossy = nullptr);

// The row as one line of JSON (no line break): "partition", "rowKey", "etag", then the
// columns in the row's order. A column whose text does not read as its type (or a
// non-finite Double) is written as a JSON string, so nothing is dropped.
std::string rowToJsonLine(const GenericRow& row);

// The text a table cell shows for the column: Doubles without trailing zeros, strings
// unchanged.
std::string displayValue(const kora::ITableColumn& column);

}  // namespace tablestore

#endif  // TABLESTORE_TOOL_ROWLINES_H_
