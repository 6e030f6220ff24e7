/*
 * Lays out rows of text under column titles. Print first measures every title and cell through
 * Widths, then sends the titles and each row through PrintLine with the same widths, so nothing is
 * written before the whole table is known.
 */
#include "text_table.h"

#include <algorithm>

size_t DisplayWidth(const std::string& text) {
  size_t width = 0;
  for (unsigned char c : text) {
    // Continuation bytes look like 10xxxxxx and are skipped, so a two-byte Cyrillic letter counts
    // as 1.
    if ((c & 0xC0) != 0x80)
      ++width;
  }
  return width;
}

std::vector<size_t> TextTable::Widths() const {
  std::vector<size_t> widths;
  for (const Column& column : m_columns)
    widths.push_back(DisplayWidth(column.title));
  for (const auto& row : m_rows) {
    // Cells beyond the last column are not measured, and PrintLine does not print them either.
    for (size_t i = 0; i < row.size() && i < widths.size(); ++i) {
      widths[i] = std::max(widths[i], DisplayWidth(row[i]));
    }
  }
  return widths;
}

void TextTable::PrintLine(std::ostream& out, const std::string& indent,
                          const std::vector<std::string>& cells,
                          const std::vector<size_t>& widths) const {
  std::string line = indent;
  for (size_t i = 0; i < widths.size(); ++i) {
    const std::string cell = i < cells.size() ? cells[i] : std::string();
    // The subtraction is unsigned, so a width must never be less than its cell's; Widths ensures
    // this by taking the largest of title and cells.
    std::string padding(widths[i] - DisplayWidth(cell), ' ');
    if (i > 0)
      line += "  ";
    line += m_columns[i].align == kRight ? padding + cell : cell + padding;
  }
  // On a line of blanks only, find_last_not_of gives npos, and npos + 1 is 0, so the whole line is
  // erased, indent included.
  line.erase(line.find_last_not_of(' ') + 1);
  out << line << '\n';
}

void TextTable::Print(std::ostream& out, const std::string& indent) const {
  std::vector<size_t> widths = Widths();
  std::vector<std::string> titles;
  for (const Column& column : m_columns)
    titles.push_back(column.title);
  PrintLine(out, indent, titles, widths);
  for (const auto& row : m_rows)
    PrintLine(out, indent, row, widths);
}
