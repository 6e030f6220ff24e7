#include "home_page.h"

#include <json/json.h>

#include "markup_text.h"
#include "page_assets.h"

namespace {

std::string Escaped(const std::string& text) {
  return XmlEscaped(text);
}

std::string Groups(const LineupChannel& channel) {
  std::string out;
  for (const std::string& group : channel.groups)
    out += (out.empty() ? "" : ", ") + group;
  return out;
}

void AppendProgramme(std::string& out, const GuideEntry* entry, time_t now, bool current) {
  if (entry == nullptr) {
    out += "<td>";
    return;
  }
  // Short tags: a thousand channels' rows are most of the page.
  out += "<td><b>";
  AppendXmlEscaped(out, entry->title);
  out += "</b> <i>" + ClockText(entry->start);
  if (current) {
    int percent = PercentThrough(*entry, now);
    out += "\xE2\x80\x93" + ClockText(entry->end) + "</i><progress value=" +
           (percent == 100 ? std::string("1")
                           : (percent < 10 ? "0.0" : "0.") + std::to_string(percent)) +
           "></progress>";
  } else {
    out += "</i>";
  }
}

void AppendTuners(std::string& out, const GatewayView& view, const PageRequest& request) {
  out += "<section id=tuners><h2>Tuners in use: <span id=in-use>" +
         std::to_string(view.tuners.size()) + "</span> of " + std::to_string(view.tunerCount) +
         "</h2>\n<table><thead><tr><th>Channel<th>Since<th>Viewers</thead><tbody id=tuner-rows>\n";
  for (const TunerView& tuner : view.tuners) {
    const LineupChannel* channel = view.guide ? view.guide->lineup.Find(tuner.uid) : nullptr;
    std::string viewers;
    for (const std::string& address : tuner.viewers)
      viewers += (viewers.empty() ? "" : ", ") + Escaped(address);
    out += "<tr data-id=" + std::to_string(tuner.uid) + "><td><a href=\"" +
           Escaped(PageLink(request, "/watch/" + std::to_string(tuner.uid))) + "\">" +
           std::to_string(channel ? channel->number : tuner.uid) + " " +
           (channel ? Escaped(channel->name) : std::string()) + "</a><td>" +
           ClockText(tuner.since) + "<td>" + viewers + "\n";
  }
  out += "</tbody></table>\n<p id=no-tuners" + std::string(view.tuners.empty() ? "" : " hidden") +
         ">No channel is being watched.</p></section>\n";
}

void AppendAddress(std::string& out, const std::string& label, const std::string& value) {
  out += "<dt>" + label + "<dd><input class=copy readonly value=\"" + Escaped(value) + "\">\n";
}

void AppendAddresses(std::string& out, const PageRequest& request) {
  const GatewayAddress& address = request.address;
  std::string host = address.base.substr(address.base.find("//") + 2);
  out += "<section id=addresses><h2>Addresses to copy</h2>\n<dl>\n";
  AppendAddress(out, "Playlist (M3U)", address.Url("/playlist.m3u"));
  AppendAddress(out, "Guide (XMLTV)", address.Url("/epg.xml.gz"));
  AppendAddress(out, "HDHomeRun tuner", host);
  out +=
      "</dl>\n<h3>Kodi (PVR IPTV Simple Client)</h3>\n<ol><li>Add-ons, My add-ons, PVR clients, "
      "PVR IPTV Simple Client, Configure<li>General: Location <i>Remote path (Internet "
      "address)</i>, M3U play list URL: the playlist above<li>EPG: Location <i>Remote path</i>, "
      "XMLTV URL: the guide above</ol>\n<h3>Media servers (Plex, Jellyfin, Emby, Channels)</h3>\n"
      "<p>Add an HDHomeRun tuner by the address above (it is not found by discovery), with the "
      "guide (XMLTV) <input class=copy readonly value=\"" +
      Escaped(address.Url("/epg.xml")) +
      "\">. These servers send no token: start the gateway with <code>--allow</code> for their "
      "network.\n<h3>Players (VLC, mpv, phones)</h3>\n<p>Open the playlist above; a channel "
      "alone is <code>" +
      Escaped(address.Url("/stream/ID")) + "</code>.</section>\n";
}

void AppendChannels(std::string& out, const GatewayView& view, const PageRequest& request) {
  const GuideSnapshot& snapshot = *view.guide;
  out += "<section id=channels><h2>Channels <small>(" +
         std::to_string(snapshot.lineup.channels.size()) +
         ")</small></h2>\n<table class=list><thead><tr><th>No.<th>Channel<th>Now<th>Next</thead>"
         "<tbody id=channel-rows>\n";
  for (size_t i = 0; i < snapshot.lineup.channels.size(); ++i) {
    const LineupChannel& channel = snapshot.lineup.channels[i];
    std::string id = std::to_string(channel.uid);
    out += "<tr id=c" + id + "><td>" + std::to_string(channel.number) + "<td>";
    if (!channel.icon.empty())
      out += "<img src=\"" + Escaped(channel.icon) + "\" alt loading=lazy>";
    out += "<a href=\"" + Escaped(PageLink(request, "/watch/" + id)) + "\">";
    AppendXmlEscaped(out, channel.name);
    out += "</a>";
    if (!channel.groups.empty())
      out += " <i>" + Escaped(Groups(channel)) + "</i>";
    const ChannelGuide* guide = GuideOf(snapshot, i, channel.uid);
    NowNext on = guide ? FindNowNext(guide->entries, request.now) : NowNext();
    AppendProgramme(out, on.now, request.now, true);
    AppendProgramme(out, on.next, request.now, false);
    out += '\n';
  }
  out += "</tbody></table></section>\n";
}

Json::Value ProgrammeJson(const GuideEntry* entry) {
  if (entry == nullptr)
    return Json::Value(Json::nullValue);
  Json::Value json(Json::objectValue);
  json["title"] = RepairedUtf8(entry->title);
  json["start"] = static_cast<Json::Int64>(entry->start);
  json["end"] = static_cast<Json::Int64>(entry->end);
  return json;
}

}  // namespace

PageReply HomePage(const GatewayView& view, const PageRequest& request) {
  if (!view.guide)
    return TextReply(503, "the channels and guide are not read yet; try again shortly");
  PageReply reply;
  reply.type = "text/html; charset=utf-8";
  std::string& out = reply.body;
  out.reserve(400 * view.guide->lineup.channels.size() + 4096);
  out += PageHead("Zarvo.TV gateway", request, {"home.js"});
  out += "<body data-query=\"" + Escaped(PageLink(request, "")) +
         "\"><header><h1>Zarvo.TV gateway</h1><nav><a href=#tuners>Tuners</a> <a "
         "href=#channels>Channels</a> <a href=#addresses>Addresses</a></nav></header>\n<main>\n";
  AppendTuners(out, view, request);
  AppendChannels(out, view, request);
  AppendAddresses(out, request);
  out += "</main></body></html>\n";
  reply.headers.emplace_back("Cache-Control", "no-store");
  AddPageHeaders(reply);
  return reply;
}

PageReply NowJson(const GatewayView& view, const PageRequest& request) {
  if (!view.guide)
    return TextReply(503, "the channels and guide are not read yet; try again shortly");
  const GuideSnapshot& snapshot = *view.guide;
  Json::Value json(Json::objectValue);
  json["now"] = static_cast<Json::Int64>(request.now);
  json["tunerCount"] = view.tunerCount;
  Json::Value tuners(Json::arrayValue);
  for (const TunerView& tuner : view.tuners) {
    const LineupChannel* channel = snapshot.lineup.Find(tuner.uid);
    Json::Value entry(Json::objectValue);
    entry["id"] = tuner.uid;
    entry["number"] = channel ? channel->number : tuner.uid;
    entry["name"] = channel ? RepairedUtf8(channel->name) : std::string();
    entry["since"] = static_cast<Json::Int64>(tuner.since);
    Json::Value viewers(Json::arrayValue);
    for (const std::string& address : tuner.viewers)
      viewers.append(address);
    entry["viewers"] = viewers;
    tuners.append(entry);
  }
  json["tuners"] = tuners;
  Json::Value channels(Json::arrayValue);
  for (size_t i = 0; i < snapshot.lineup.channels.size(); ++i) {
    const LineupChannel& channel = snapshot.lineup.channels[i];
    const ChannelGuide* guide = GuideOf(snapshot, i, channel.uid);
    NowNext on = guide ? FindNowNext(guide->entries, request.now) : NowNext();
    Json::Value entry(Json::objectValue);
    entry["id"] = channel.uid;
    entry["number"] = channel.number;
    entry["name"] = RepairedUtf8(channel.name);
    entry["now"] = ProgrammeJson(on.now);
    entry["next"] = ProgrammeJson(on.next);
    channels.append(entry);
  }
  json["channels"] = channels;
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["emitUTF8"] = true;
  PageReply reply;
  reply.type = "application/json; charset=utf-8";
  reply.body = Json::writeString(builder, json) + "\n";
  reply.headers.emplace_back("Cache-Control", "no-store");
  return reply;
}
