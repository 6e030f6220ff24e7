// The channels as the gateway offers them, with every group each is in, and the guide for
// them: one snapshot, read from the add-on and shared by every reply until the next refresh.
#pragma once

#include <stdint.h>
#include <time.h>

#include <map>
#include <string>
#include <vector>

#include "addon_instance.h"

struct LineupChannel {
  uint32_t uid;
  uint32_t number;
  std::string name;
  std::string icon;
  bool radio;
  std::vector<std::string> groups;  // in the add-on's group order, favourites included
  PVR_CHANNEL record;               // as the add-on gave it, for tuning
};

struct Lineup {
  std::vector<LineupChannel> channels;
  const LineupChannel* Find(uint32_t uid) const;
};

struct ChannelGuide {
  uint32_t uid;
  std::vector<GuideEntry> entries;
};

struct GuideSnapshot {
  Lineup lineup;
  std::vector<ChannelGuide> guides;  // in lineup order
  time_t from = 0;
  time_t to = 0;
  time_t fetchedAt = 0;
};

// "21.zarvo.tv": XMLTV's dotted channel id, also the playlist's tvg-id.
std::string GuideChannelId(uint32_t uid);

// The add-on's icon URL when it has the add-on's own form (the site's address and a path on
// it); empty for anything else ("http://site:PORTjavascript:...", quotes, spaces, no path).
std::string GatewayIcon(const std::string& icon);

Lineup ReadLineup(AddonInstance& addon);
// The lineup, and each channel's guide from `from` to `to`.
GuideSnapshot ReadGuide(AddonInstance& addon, time_t from, time_t to);
