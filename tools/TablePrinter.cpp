// Aligned text tables, measured with wcwidth.
#include "TablePrinter.h"

#include <wchar.h>

#include <algorithm>
#include <cstdio>
#include <utility>

#include <kora/StringUtils.h>

namespace tablestore {
namespace {

// Stores cells as UTF-8 text and leaves all layout to print(), which measures the columns, narrows
// them if a width is given, then cuts and pads each cell. Widths are counted in terminal cells by
// wcwidth(), whose answers depend on the process's locale. headers_, right_ and whole_ stay
// equally long and each record has one cell per header; addRecord() and addColumn() keep it so,
// and print() indexes by it.
std::string escape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  // Unsigned, so that the bytes of multi-byte UTF-8 characters, 0x80 and up, do not compare as
  // less than 0x20 and get escaped.
  for (unsigned char c : text) {
    switch (c) {
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        // An ESC byte becomes the four characters \x1b instead of starting a terminal sequence
        // that would upset the alignment.
        if (c < 0x20 || c == 0x7f) {
          char code[8];
          std::snprintf(code, sizeof code, "\\x%02x", c);
          out += code;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  return out;
}

}  // namespace

// The flag vectors take their size from headers_, not from the moved-from parameter, so headers_
// must stay declared before them in the class.
TablePrinter::TablePrinter(std::vector<std::string> headers)
    : headers_(std::move(headers)),
      right_(headers_.size(), false),
      whole_(headers_.size(), false) {}

void TablePrinter::addRecord(std::vector<std::string> cells) {
  cells.resize(headers_.size());
  for (auto& cell : cells) cell = escape(cell);
  records_.push_back(std::move(cells));
}

size_t TablePrinter::addColumn(const std::string& header) {
  headers_.push_back(escape(header));
  right_.push_back(false);
  whole_.push_back(false);
  for (auto& record : records_) record.emplace_back();
  return headers_.size() - 1;
}

void TablePrinter::alignRight(size_t column) {
  // An index past the last column is ignored.
  if (column < right_.size()) right_[column] = true;
}

void TablePrinter::keepWhole(size_t column) {
  if (column < whole_.size()) whole_[column] = true;
}

namespace {

int characterWidth(wchar_t c) {
  const int cells = ::wcwidth(c);
  // wcwidth() returns -1 for a character it cannot show; added as a size_t, that would wreck the
  // sum. Combining characters keep their width of 0.
  return cells < 0 ? 1 : cells;
}

}  // namespace

size_t TablePrinter::displayWidth(const std::string& utf8) {
  size_t width = 0;
  for (wchar_t c : kora::utils::fromUtf8(utf8)) width += static_cast<size_t>(characterWidth(c));
  return width;
}

std::string TablePrinter::cut(const std::string& utf8, size_t width) {
  if (displayWidth(utf8) <= width) return utf8;
  static const std::wstring kEllipsis = L"\u2026";
  const size_t ellipsis = static_cast<size_t>(characterWidth(kEllipsis[0]));
  // Not even the ellipsis fits, so nothing is shown.
  if (width < ellipsis) return "";
  std::wstring kept;
  size_t used = 0;
  for (wchar_t c : kora::utils::fromUtf8(utf8)) {
    const size_t cells = static_cast<size_t>(characterWidth(c));
    // Keeps room for the ellipsis: "abcdef" cut to 4 gives "abc" and the ellipsis. Where a
    // two-cell character no longer fits, the result may be one cell short of the width.
    if (used + cells + ellipsis > width) break;
    kept.push_back(c);
    used += cells;
  }
  return kora::utils::toUtf8(kept + kEllipsis);
}

void TablePrinter::print(std::ostream& out, size_t width) const {
  const size_t columns = headers_.size();
  std::vector<size_t> widths(columns);
  for (size_t i = 0; i < columns; ++i) widths[i] = displayWidth(headers_[i]);
  for (const auto& record : records_) {
    for (size_t i = 0; i < record.size(); ++i) {
      widths[i] = std::max(widths[i], displayWidth(record[i]));
    }
  }
  if (width > 0 && columns > 0) {
    // Narrow the widest column, one cell at a time, until the table fits.
    std::vector<size_t> floor(columns);
    for (size_t i = 0; i < columns; ++i) {
      // The least width each column may reach: its full width if kept whole, otherwise
      // kMinimumWidth, or less if it is already narrower.
      floor[i] = whole_[i] ? widths[i] : std::min(widths[i], kMinimumWidth);
    }
    // Two blanks between neighbouring columns. The check for columns > 0 above keeps this
    // subtraction from wrapping around.
    size_t total = 2 * (columns - 1);
    for (size_t w : widths) total += w;
    while (total > width) {
      size_t widest = columns;
      for (size_t i = 0; i < columns; ++i) {
        // Here widest == columns means none found yet; on a tie the leftmost column wins. With
        // widths 10 and 20 and a limit of 24, the total is 32, so the second column shrinks to 12.
        if (widths[i] > floor[i] && (widest == columns || widths[i] > widths[widest])) widest = i;
      }
      // Every column is at its floor, so the table stays wider than asked; without this the loop
      // would index past the end.
      if (widest == columns) break;
      --widths[widest];
      --total;
    }
  }
  auto printLine = [&](const std::vector<std::string>& cells) {
    std::string line;
    for (size_t i = 0; i < cells.size(); ++i) {
      const std::string cell = cut(cells[i], widths[i]);
      // Cannot wrap around, because cut() returns at most widths[i] cells.
      const size_t pad = widths[i] - displayWidth(cell);
      if (right_[i]) line.append(pad, ' ');
      line += cell;
      // A right-aligned cell already has its padding in front, so only the two separating blanks
      // follow it.
      if (i + 1 < cells.size()) line.append((right_[i] ? 0 : pad) + 2, ' ');
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out << line << '\n';
  };
  printLine(headers_);
  for (const auto& record : records_) printLine(record);
}

}  // namespace tablestore
