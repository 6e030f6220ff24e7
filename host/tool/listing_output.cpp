#include "listing_output.h"

#include <json/writer.h>

#include <iostream>
#include <memory>

void PrintJson(const Json::Value& document, std::ostream& out) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "  ";
  builder["emitUTF8"] = true;
  std::unique_ptr<Json::StreamWriter> writer(builder.newStreamWriter());
  writer->write(document, &out);
  out << '\n';
}

Json::Value ChannelJson(const PVR_CHANNEL& channel) {
  Json::Value json(Json::objectValue);
  json["id"] = channel.uniqueId;
  json["name"] = channel.channelName;
  json["radio"] = channel.isRadio;
  json["number"] = channel.channelNumber;
  json["icon"] = channel.iconPath;
  return json;
}

void PrintListing(const TextTable& table, const Json::Value& document, bool json) {
  if (json) {
    PrintJson(document, std::cout);
  } else {
    table.Print(std::cout);
  }
}

TextTable ChannelTable(const std::vector<PVR_CHANNEL>& channels) {
  TextTable table({{"ID", TextTable::kRight}, {"NAME"}, {"RADIO"}, {"ICON"}});
  for (const PVR_CHANNEL& channel : channels) {
    table.AddRow({std::to_string(channel.uniqueId), channel.channelName,
                  channel.isRadio ? "yes" : "no", channel.iconPath});
  }
  return table;
}
