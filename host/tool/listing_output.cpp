/*
 * Writes results as a table or as JSON. Listing takes rows through Add: in table mode they collect
 * until Finish prints them, in JSON mode each is written at once and Finish closes the array. The
 * caller has to call Finish, as the destructor prints nothing.
 */
#include "listing_output.h"

#include <json/writer.h>

#include <iostream>

#include "utf8_text.h"

namespace {

std::unique_ptr<Json::StreamWriter> Writer(const char* indentation) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = indentation;
  // Leaves non-ASCII letters unescaped, so the texts given to the writer must be valid UTF-8
  // already.
  builder["emitUTF8"] = true;
  return std::unique_ptr<Json::StreamWriter>(builder.newStreamWriter());
}

}  // namespace

void PrintJson(const Json::Value& document, std::ostream& out) {
  Writer("  ")->write(document, &out);
  out << '\n';
}

Json::Value ChannelJson(const ChannelInfo& channel) {
  Json::Value json(Json::objectValue);
  json["id"] = channel.id;
  json["name"] = ValidUtf8(channel.name);
  json["radio"] = channel.radio;
  json["number"] = channel.number;
  json["icon"] = ValidUtf8(channel.icon);
  return json;
}

TextTable ChannelTable(const std::vector<ChannelInfo>& channels) {
  TextTable table({{"ID", TextTable::kRight}, {"NAME"}, {"RADIO"}, {"ICON"}});
  for (const ChannelInfo& channel : channels) {
    table.AddRow({std::to_string(channel.id), ValidUtf8(channel.name), channel.radio ? "yes" : "no",
                  ValidUtf8(channel.icon)});
  }
  return table;
}

Listing::Listing(std::vector<TextTable::Column> columns, bool json)
    : m_json(json), m_table(std::move(columns)) {
  // Without indentation the writer puts an element on one line. In table mode m_writer stays null,
  // and Add returns before using it.
  if (m_json)
    m_writer = Writer("");
}

// Defined here, where Json::StreamWriter is a complete type, as unique_ptr needs for deleting it.
Listing::~Listing() = default;

void Listing::Add(std::vector<std::string> cells, const Json::Value& element) {
  if (!m_json) {
    for (std::string& cell : cells)
      cell = ValidUtf8(cell);
    m_table.AddRow(std::move(cells));
    return;
  }
  // The separator goes before each element, so no comma trails the last one. Finish sees from
  // m_written whether the bracket was ever opened and prints "[]" if not.
  std::cout << (m_written == 0 ? "[\n  " : ",\n  ");
  m_writer->write(element, &std::cout);
  ++m_written;
}

void Listing::Finish() {
  if (m_finished)
    return;
  m_finished = true;
  if (!m_json) {
    m_table.Print(std::cout);
  } else {
    std::cout << (m_written == 0 ? "[]\n" : "\n]\n");
  }
  std::cout.flush();
}
