/*
 * Turns the channel lineup and guide into the texts that players fetch: an M3U playlist, an XMLTV
 * guide, and the JSON and XML replies of an HDHomeRun device. Each function builds its whole reply
 * as one string from its arguments and keeps no state between calls, apart from one constant
 * reply. Stream links in the playlist and both lineups come from StreamPath() and
 * GatewayAddress::Url(), so they agree and carry the token when there is one. Guide data is tied
 * to the playlist by GuideChannelId(), used on both sides.
 */
#include "formats.h"

#include <json/json.h>

#include <algorithm>

#include "markup_text.h"
#include "user_texts.h"

namespace {

const char kDeviceName[] = "Zarvo.TV gateway";

std::string JsonText(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["emitUTF8"] = true;
  return Json::writeString(builder, value);
}

// "20261222081500 +0000"
void AppendXmltvTime(std::string& out, time_t when) {
  struct tm utc;
  gmtime_r(&when, &utc);
  char text[64];
  // struct tm counts years from 1900 and months from 0, so a tm_year of 126 and a tm_mon of 11
  // print as 202612. The offset can be fixed because gmtime_r gives UTC.
  snprintf(text, sizeof(text), "%04d%02d%02d%02d%02d%02d +0000", utc.tm_year + 1900, utc.tm_mon + 1,
           utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
  out += text;
}

std::string StreamPath(const LineupChannel& channel) {
  return "/stream/" + std::to_string(channel.uid);
}

}  // namespace

std::string GatewayAddress::Url(const std::string& path) const {
  // Without a token the path is left as it is. With the token abc, /epg.xml becomes
  // /epg.xml?token=abc, and a path that already has a query gets &token=abc. Encoding keeps a & or
  // # inside the token from ending its value early.
  if (token.empty())
    return base + path;
  return base + path + (path.find('?') == std::string::npos ? "?" : "&") +
         "token=" + UrlEncoded(token);
}

std::string M3uPlaylist(const Lineup& lineup, const GatewayAddress& address) {
  std::string out = "#EXTM3U url-tvg=\"" + M3uAttribute(address.Url("/epg.xml")) + "\"\n";
  for (const LineupChannel& channel : lineup.channels) {
    std::string groups;
    // Groups share one attribute, separated by semicolons: News and HD give "News;HD", with no
    // separator before the first.
    for (const std::string& group : channel.groups)
      groups += (groups.empty() ? "" : ";") + group;
    // The length of -1 marks a live stream without a known end. The tvg-id must stay the same text
    // as the channel id in XmltvGuide(), or players cannot match a channel to its programmes.
    out += "#EXTINF:-1 tvg-id=\"" + GuideChannelId(channel.uid) + "\" tvg-name=\"" +
           M3uAttribute(channel.name) + "\" tvg-logo=\"" + M3uAttribute(channel.icon) +
           "\" tvg-chno=\"" + std::to_string(channel.number) + "\" group-title=\"" +
           M3uAttribute(groups) + "\"" + (channel.radio ? " radio=\"true\"" : "") + "," +
           M3uText(channel.name) + "\n";
    // Told the type, Kodi's IPTV client opens the stream at once instead of first fetching it
    // twice (HEAD and GET) to learn it, which held a channel change by about 0.1 s; players
    // that do not know the line skip it as a comment.
    out += "#KODIPROP:mimetype=video/mp2t\n";
    out += address.Url(StreamPath(channel)) + "\n";
  }
  return out;
}

std::string XmltvGuide(const GuideSnapshot& snapshot) {
  std::string out;
  size_t programmes = 0;
  for (const ChannelGuide& guide : snapshot.guides)
    programmes += guide.entries.size();
  // A rough size to spare most regrowth of a large string: 100 channels and 10,000 programmes
  // reserve 20,000 + 1,300,000 bytes. It is no limit, as the string still grows past it.
  out.reserve(200 * snapshot.lineup.channels.size() + 130 * programmes);
  out +=
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE tv SYSTEM \"xmltv.dtd\">\n"
      "<tv generator-info-name=\"pvr.zarvo.tv gateway\">\n";
  // The channels go out in a pass of their own because the XMLTV DTD wants them all before the
  // first programme. Guides are paired with channels by index here, so both lists must keep the
  // same order.
  for (size_t i = 0; i < snapshot.lineup.channels.size(); ++i) {
    const LineupChannel& channel = snapshot.lineup.channels[i];
    // XMLTV's validator refuses a channel without programmes; players need no entry for it.
    if (i >= snapshot.guides.size() || snapshot.guides[i].entries.empty())
      continue;
    out += "  <channel id=\"" + GuideChannelId(channel.uid) + "\">\n    <display-name>";
    AppendXmlEscaped(out, channel.name);
    // The number as its own name: guide readers match it to the playlist's tvg-chno and the
    // HDHomeRun lineup's GuideNumber.
    out += "</display-name>\n    <display-name>" + std::to_string(channel.number) +
           "</display-name>\n";
    if (!channel.icon.empty()) {
      out += "    <icon src=\"";
      AppendXmlEscaped(out, channel.icon);
      out += "\"/>\n";
    }
    out += "  </channel>\n";
  }
  for (const ChannelGuide& guide : snapshot.guides) {
    std::string id = GuideChannelId(guide.uid);
    for (const GuideEntry& entry : guide.entries) {
      // A programme that ends at or before its start has no length to show, so it is left out.
      if (entry.end <= entry.start)
        continue;
      out += "  <programme start=\"";
      AppendXmltvTime(out, entry.start);
      out += "\" stop=\"";
      AppendXmltvTime(out, entry.end);
      out += "\" channel=\"";
      out += id;
      out += "\">\n    <title>";
      AppendXmlEscaped(out, entry.title);
      out += "</title>\n";
      if (!entry.plot.empty()) {
        out += "    <desc>";
        AppendXmlEscaped(out, entry.plot);
        out += "</desc>\n";
      }
      out += "  </programme>\n";
    }
  }
  out += "</tv>\n";
  return out;
}

std::string HdhrDiscover(const GatewayAddress& address, int tuners, const std::string& deviceId) {
  Json::Value json(Json::objectValue);
  json["FriendlyName"] = kDeviceName;
  json["Manufacturer"] = "pvr.zarvo.tv";
  json["ModelNumber"] = "HDTC-2US";
  json["FirmwareName"] = "hdhomeruntc_atsc";
  json["FirmwareVersion"] = "20200101";
  json["DeviceID"] = deviceId;
  json["DeviceAuth"] = "zarvo";
  json["TunerCount"] = tuners;
  // The base goes out bare, while the lineup link below goes through Url() and so carries the
  // token.
  json["BaseURL"] = address.base;
  json["LineupURL"] = address.Url("/lineup.json");
  return JsonText(json);
}

namespace {

bool InGroup(const LineupChannel& channel, const char* group) {
  // The match is exact, case included, so a channel counts only when its group is spelled as the
  // constant passed in.
  return std::find(channel.groups.begin(), channel.groups.end(), group) != channel.groups.end();
}

}  // namespace

// HDHomeRun clients take every entry for a TV channel: radio stays in the M3U only.
std::string HdhrLineup(const Lineup& lineup, const GatewayAddress& address) {
  Json::Value json(Json::arrayValue);
  for (const LineupChannel& channel : lineup.channels) {
    if (channel.radio)
      continue;
    Json::Value entry(Json::objectValue);
    entry["GuideNumber"] = std::to_string(channel.number);
    entry["GuideName"] = channel.name;
    entry["URL"] = address.Url(StreamPath(channel));
    // HD and Favorite are written only when they apply; other channels lack the key instead of
    // carrying a 0.
    if (InGroup(channel, kHdGroupName))
      entry["HD"] = 1;
    if (InGroup(channel, kFavoritesGroupText))
      entry["Favorite"] = 1;
    json.append(entry);
  }
  return JsonText(json);
}

std::string HdhrLineupXml(const Lineup& lineup, const GatewayAddress& address) {
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Lineup>\n";
  for (const LineupChannel& channel : lineup.channels) {
    if (channel.radio)
      continue;
    out += "  <Program>\n    <GuideNumber>" + std::to_string(channel.number) +
           "</GuideNumber>\n    <GuideName>";
    AppendXmlEscaped(out, channel.name);
    out += "</GuideName>\n    <URL>";
    // Escaped as a whole, after Url() has percent-encoded the token: the two encodings serve
    // different readers, and the XML one is undone first.
    AppendXmlEscaped(out, address.Url(StreamPath(channel)));
    out += "</URL>\n";
    if (InGroup(channel, kHdGroupName))
      out += "    <HD>1</HD>\n";
    if (InGroup(channel, kFavoritesGroupText))
      out += "    <Favorite>1</Favorite>\n";
    out += "  </Program>\n";
  }
  return out + "</Lineup>\n";
}

// The text is built on the first call; C++ makes the initialisation of a local static safe when
// several threads arrive together. Each caller gets its own copy.
std::string HdhrLineupStatus() {
  // The same every time, and HDHomeRun clients poll it.
  static const std::string kStatus = [] {
    Json::Value json(Json::objectValue);
    json["ScanInProgress"] = 0;
    json["ScanPossible"] = 0;
    json["Source"] = "Cable";
    json["SourceList"] = Json::Value(Json::arrayValue);
    json["SourceList"].append("Cable");
    return JsonText(json);
  }();
  return kStatus;
}

std::string HdhrDeviceXml(const GatewayAddress& address, const std::string& deviceId,
                          const std::string& uuid) {
  // Only the base is escaped here. deviceId and uuid go in as given, so callers must pass plain
  // text without XML markup, and the uuid without its "uuid:" prefix, which is added here.
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<root xmlns=\"urn:schemas-upnp-org:device-1-0\">\n"
         "  <specVersion><major>1</major><minor>0</minor></specVersion>\n"
         "  <URLBase>" +
         XmlEscaped(address.base) +
         "</URLBase>\n"
         "  <device>\n"
         "    <deviceType>urn:schemas-upnp-org:device:MediaServer:1</deviceType>\n"
         "    <friendlyName>" +
         kDeviceName +
         "</friendlyName>\n"
         "    <manufacturer>pvr.zarvo.tv</manufacturer>\n"
         "    <modelName>HDTC-2US</modelName>\n"
         "    <modelNumber>HDTC-2US</modelNumber>\n"
         "    <serialNumber>" +
         deviceId +
         "</serialNumber>\n"
         "    <UDN>uuid:" +
         uuid +
         "</UDN>\n"
         "  </device>\n"
         "</root>\n";
}
