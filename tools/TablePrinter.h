// Aligned text tables for a terminal: a header line and one line per record, each column
// as wide as its widest cell, measured in terminal cells (wide characters count two).
// Columns of numbers are right-aligned. Given a width, a table wider than it has its
// widest columns narrowed until it fits, each cut cell ending in "…"; a column kept whole
// (an ETag, a value to copy) is never narrowed.
#ifndef TABLESTORE_TOOL_TABLEPRINTER_H_
#define TABLESTORE_TOOL_TABLEPRINTER_H_

#include <ostream>
#include <string>
#include <vector>

namespace tablestore {

class TablePrinter {
 public:
  explicit TablePrinter(std::vector<std::string> headers);

  // Adds a record of UTF-8 cells; missing trailing cells are empty, extra ones are
  // dropped. Control characters (tabs, line breaks) show escaped, as \t or \n.
  void addRecord(std::vector<std::string> cells);
  // Adds a column to the right of the present ones; earlier records leave it empty.
  // Returns its index.
  size_t addColumn(const std::string& header);
  size_t columnCount() const { return headers_.size(); }
  // Right-aligns the column, header and cells (for numbers).
  void alignRight(size_t column);
  // Never narrows the column: its cells show whole however narrow the width (the other
  // columns narrow instead, and the table may then be wider than the width).
  void keepWhole(size_t column);

  // Writes the table: headers, then records, columns two blanks apart; no trailing blanks.
  // With a `width` (terminal cells, 0 for none), columns are narrowed to fit it, none
  // below the narrower of its own width and kMinimumWidth.
  void print(std::ostream& out, size_t width = 0) const;

  static constexpr size_t kMinimumWidth = 6;

  // The number of terminal cells `utf8` takes (a character that cannot be shown takes one).
  static size_t displayWidth(const std::string& utf8);
  // `utf8` cut to at most `width` cells, ending in "…" if anything was cut.
  static std::string cut(const std::string& utf8, size_t width);

 private:
  std::vector<std::string> headers_;
  std::vector<bool> right_;
  std::vector<bool> whole_;
  std::vector<std::vector<std::string>> records_;
};

}  // namespace tablestore

#endif  // TABLESTORE_TOOL_TABLEPRINTER_H_
