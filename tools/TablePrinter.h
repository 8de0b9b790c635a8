// Aligned text tables for a terminal: a header line and one line per record, each column
// as wide as its widest cell, measured in terminal cells (wide characters count two).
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

  // Writes the table: headers, then records, columns two blanks apart; no trailing blanks.
  void print(std::ostream& out) const;

  // The number of terminal cells `utf8` takes.
  static size_t DisplayWidth(const std::string& utf8);

 private:
  std::vector<std::string> headers_;
  std::vector<std::vector<std::string>> records_;
};

}  // namespace tablestore

#endif  // TABLESTORE_TOOL_TABLEPRINTER_H_
