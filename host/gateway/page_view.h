// What the gateway's pages for people are made from and what they answer, as plain values: the
// pages are functions of these, whatever HTTP server carries them.
#pragma once

#include <stdint.h>
#include <time.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "formats.h"
#include "lineup.h"

struct GatewayContext;

struct TunerView {
  uint32_t uid = 0;
  time_t since = 0;
  std::vector<std::string> viewers;  // their addresses
};

struct GatewayView {
  std::shared_ptr<const GuideSnapshot> guide;  // null until the first guide is read
  std::vector<TunerView> tuners;
  int tunerCount = 0;
};

struct PageRequest {
  // The base of the addresses a visitor copies, with the token only when the visitor presented
  // it: then the page's own links carry it too.
  GatewayAddress address;
  std::string ifNoneMatch;
  time_t now = 0;
};

struct PageReply {
  int status = 200;
  std::string type;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

// The gateway as the pages show it, copied out of the running parts.
GatewayView ViewOf(GatewayContext& context);

// The programme on at `now` and the one after it (either may be null).
struct NowNext {
  const GuideEntry* now = nullptr;
  const GuideEntry* next = nullptr;
};
NowNext FindNowNext(const std::vector<GuideEntry>& entries, time_t now);
// The channel's guide in `snapshot`, or null.
const ChannelGuide* GuideOf(const GuideSnapshot& snapshot, size_t index, uint32_t uid);

// A path of the gateway as the page links to it: the token appended when the visitor gave it.
std::string PageLink(const PageRequest& request, const std::string& path);
// "20:05" in the gateway's time zone.
std::string ClockText(time_t when);
// How far through the programme `now` is, 0 to 100.
int PercentThrough(const GuideEntry& entry, time_t now);

// Headers every page carries: nothing loaded from elsewhere but pictures, no inline script, and
// no Referer (a page URL may carry the token) sent to the icons' site.
void AddPageHeaders(PageReply& reply);
// A reply of `status` with a plain-text reason.
PageReply TextReply(int status, const std::string& text);
