/*
 * Builds the page for one channel in a single pass. The id from the path is looked up in the
 * lineup, its neighbours become the zap links, and the guide fills in the programme now and next.
 * Text from the lineup and guide is escaped as it is put into the body, while the labels handed to
 * ZapLink() are markup already.
 */
#include "watch_page.h"

#include "markup_text.h"
#include "page_assets.h"

namespace {

std::string Escaped(const std::string& text) {
  return XmlEscaped(text);
}

// The lineup index of the channel `text` names, or -1.
long FindChannel(const Lineup& lineup, const std::string& text) {
  // The largest 32-bit uid, 4294967295, has ten digits; the limit also keeps the 64-bit sum below
  // from overflowing.
  if (text.empty() || text.size() > 10)
    return -1;
  uint64_t uid = 0;
  for (char c : text) {
    if (c < '0' || c > '9')
      return -1;
    uid = uid * 10 + static_cast<uint64_t>(c - '0');
  }
  for (size_t i = 0; i < lineup.channels.size(); ++i) {
    if (lineup.channels[i].uid == uid)
      return static_cast<long>(i);
  }
  return -1;
}

std::string ChannelLabel(const LineupChannel& channel) {
  return std::to_string(channel.number) + " " + Escaped(channel.name);
}

// `label` goes in as it is, so the caller escapes it; the link is escaped here because it stands
// in a quoted attribute.
std::string ZapLink(const PageRequest& request, const LineupChannel& channel, const char* id,
                    const std::string& label) {
  return "<a id=" + std::string(id) + " href=\"" +
         Escaped(PageLink(request, "/watch/" + std::to_string(channel.uid))) +
         "\" data-id=" + std::to_string(channel.uid) + ">" + label + "</a>";
}

}  // namespace

PageReply WatchPage(const GatewayView& view, const PageRequest& request, const std::string& id) {
  if (!view.guide)
    return TextReply(503, "the channels and guide are not read yet; try again shortly");
  const Lineup& lineup = view.guide->lineup;
  long index = FindChannel(lineup, id);
  if (index < 0)
    return TextReply(404, "no channel \"" + id.substr(0, 40) + "\" (the page at / lists them)");
  size_t count = lineup.channels.size();
  const LineupChannel& channel = lineup.channels[index];
  // The count is added first so that the index cannot fall below zero: at index 0 of 5 channels
  // this gives (0 + 5 - 1) % 5 = 4, the last one. With a single channel both neighbours are the
  // channel itself.
  const LineupChannel& previous = lineup.channels[(index + count - 1) % count];
  const LineupChannel& next = lineup.channels[(index + 1) % count];
  const ChannelGuide* guide = GuideOf(*view.guide, index, channel.uid);
  // A channel without a guide gets an empty NowNext and takes the else branches below.
  NowNext on = guide ? FindNowNext(guide->entries, request.now) : NowNext();
  std::string uid = std::to_string(channel.uid);

  PageReply reply;
  reply.type = "text/html; charset=utf-8";
  std::string& out = reply.body;
  out = PageHead(channel.name + " - Zarvo.TV", request, {"mpegts.js", "watch.js"});
  out += "<body class=watch data-id=" + uid + " data-query=\"" + Escaped(PageLink(request, "")) +
         "\"><header><a href=\"" + Escaped(PageLink(request, "/")) +
         "\">All channels</a><h1><span id=number>" + std::to_string(channel.number) +
         "</span> <span id=name>" + Escaped(channel.name) +
         "</span></h1></header>\n<main>\n"
         "<div class=screen><video id=video controls playsinline></video>"
         "<button id=sound type=button hidden>Sound is off: tap for sound</button></div>\n"
         "<p id=state>Starting the channel\xE2\x80\xA6</p>\n<nav class=zap>" +
         ZapLink(request, previous, "previous", "\xE2\x97\x80 " + ChannelLabel(previous)) + " " +
         ZapLink(request, next, "next", ChannelLabel(next) + " \xE2\x96\xB6") +
         "</nav>\n<section class=on><p>Now: <b id=now-title>";
  // Both branches write the same ids, so the elements exist, empty or hidden, even when no
  // programme is known.
  if (on.now) {
    AppendXmlEscaped(out, on.now->title);
    out += "</b> <small id=now-times>" + ClockText(on.now->start) + "\xE2\x80\x93" +
           ClockText(on.now->end) + "</small> <progress id=now-progress max=100 value=" +
           std::to_string(PercentThrough(*on.now, request.now)) + "></progress>";
  } else {
    out +=
        "</b> <small id=now-times></small> <progress id=now-progress max=100 value=0 "
        "hidden></progress>";
  }
  out += "<p>Next: <span id=next-title>";
  if (on.next) {
    AppendXmlEscaped(out, on.next->title);
    out += "</span> <small id=next-time>" + ClockText(on.next->start) + "</small>";
  } else {
    out += "</span> <small id=next-time></small>";
  }
  out +=
      "</section>\n<noscript><p>Playing here needs JavaScript; a player (VLC, mpv) plays the "
      "stream below.</p></noscript>\n<p class=direct>In a player: <input class=copy readonly "
      "id=stream-url value=\"" +
      Escaped(request.address.Url("/stream/" + uid)) + "\"></p>\n</main></body></html>\n";
  // The body holds the programme and progress at the time of the request, which a stored copy
  // would show out of date.
  reply.headers.emplace_back("Cache-Control", "no-store");
  AddPageHeaders(reply);
  return reply;
}
