// Listings: an aligned table for people, or JSON for scripts. JSON is written as it comes, one
// element per line inside one array, so a long listing costs no memory; every text in it is
// valid UTF-8 (ValidUtf8), whatever the service sent.
#pragma once

#include <json/value.h>

#include <memory>
#include <ostream>
#include <vector>

#include "addon_session.h"
#include "text_table.h"

// A whole JSON document, indented.
void PrintJson(const Json::Value& document, std::ostream& out);
Json::Value ChannelJson(const ChannelInfo& channel);
// Id, name, radio flag and icon of each channel.
TextTable ChannelTable(const std::vector<ChannelInfo>& channels);

class Listing {
 public:
  // A table with `columns` on standard output, or with `json` a JSON array of the elements.
  Listing(std::vector<TextTable::Column> columns, bool json);
  ~Listing();
  Listing(const Listing&) = delete;
  Listing& operator=(const Listing&) = delete;

  // One row: `cells` for the table, `element` for JSON (only the one of the two is kept).
  void Add(std::vector<std::string> cells, const Json::Value& element);
  // Prints the table, or closes the array; nothing is printed of a listing never finished,
  // beyond the JSON elements already written.
  void Finish();

 private:
  bool m_json;
  TextTable m_table;
  std::unique_ptr<Json::StreamWriter> m_writer;
  size_t m_written = 0;
  bool m_finished = false;
};
