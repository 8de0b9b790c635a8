// Aligned text tables, measured with wcwidth.
#include "TablePrinter.h"

#include <wchar.h>

#include <algorithm>
#include <cstdio>
#include <utility>

#include <kora/StringUtils.h>

namespace tablestore {
namespace {

std::string Escape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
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

TablePrinter::TablePrinter(std::vector<std::string> headers) : headers_(std::move(headers)) {}

void TablePrinter::addRecord(std::vector<std::string> cells) {
  cells.resize(headers_.size());
  for (auto& cell : cells) cell = Escape(cell);
  records_.push_back(std::move(cells));
}

size_t TablePrinter::addColumn(const std::string& header) {
  headers_.push_back(Escape(header));
  for (auto& record : records_) record.emplace_back();
  return headers_.size() - 1;
}

size_t TablePrinter::DisplayWidth(const std::string& utf8) {
  size_t width = 0;
  for (wchar_t c : kora::utils::fromUtf8(utf8)) {
    int cells = ::wcwidth(c);
    width += cells < 0 ? 1 : static_cast<size_t>(cells);
  }
  return width;
}

void TablePrinter::print(std::ostream& out) const {
  std::vector<size_t> widths(headers_.size());
  for (size_t i = 0; i < headers_.size(); ++i) widths[i] = DisplayWidth(headers_[i]);
  for (const auto& record : records_) {
    for (size_t i = 0; i < record.size(); ++i) {
      widths[i] = std::max(widths[i], DisplayWidth(record[i]));
    }
  }
  auto printLine = [&](const std::vector<std::string>& cells) {
    std::string line;
    for (size_t i = 0; i < cells.size(); ++i) {
      line += cells[i];
      if (i + 1 < cells.size()) line.append(widths[i] - DisplayWidth(cells[i]) + 2, ' ');
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out << line << '\n';
  };
  printLine(headers_);
  for (const auto& record : records_) printLine(record);
}

}  // namespace tablestore
