// A table of text in aligned columns, as the listing commands print it.
#pragma once

#include <ostream>
#include <string>
#include <vector>

class TextTable {
 public:
  enum Align { kLeft, kRight };
  struct Column {
    std::string title;
    Align align = kLeft;
  };

  explicit TextTable(std::vector<Column> columns) : m_columns(std::move(columns)) {}
  void AddRow(std::vector<std::string> cells) { m_rows.push_back(std::move(cells)); }
  size_t RowCount() const { return m_rows.size(); }
  // Each line starts with `indent`; columns are two blanks apart, trailing blanks dropped.
  void Print(std::ostream& out, const std::string& indent = "") const;

 private:
  std::vector<size_t> Widths() const;
  void PrintLine(std::ostream& out, const std::string& indent,
                 const std::vector<std::string>& cells, const std::vector<size_t>& widths) const;

  std::vector<Column> m_columns;
  std::vector<std::vector<std::string>> m_rows;
};

// Characters on screen of UTF-8 text (channel names are Cyrillic), not bytes.
size_t DisplayWidth(const std::string& text);
