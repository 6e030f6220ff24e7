/*
 * Turns the add-on's channel, group and guide records into one snapshot. ReadGuide first builds
 * the lineup, then asks for entries channel by channel in that order, so guides[i] belongs to
 * channels[i]. ReadLineup drops hidden and repeated channels and attaches group names to those
 * that remain.
 */
#include "lineup.h"

#include <algorithm>
#include <regex>

// The pointer is into channels, so it holds only while that vector is unchanged.
const LineupChannel* Lineup::Find(uint32_t uid) const {
  for (const LineupChannel& channel : channels) {
    if (channel.uid == uid)
      return &channel;
  }
  return nullptr;
}

std::string GuideChannelId(uint32_t uid) {
  return std::to_string(uid) + ".zarvo.tv";
}

std::string GatewayIcon(const std::string& icon) {
  static const std::regex kForm(
      R"(https?://([A-Za-z0-9.-]+|\[[0-9A-Fa-f:.]+\])(:[0-9]{1,5})?/[^\x00-\x20\x7f"'<>\\`]*)");
  return std::regex_match(icon, kForm) ? icon : std::string();
}

Lineup ReadLineup(AddonInstance& addon) {
  Lineup lineup;
  // Holds positions rather than pointers, since push_back may move the channels.
  std::map<uint32_t, size_t> index;
  for (const PVR_CHANNEL& channel : addon.Channels()) {
    // Copied out: the records are packed, and a reference to a field would be misaligned.
    uint32_t uid = channel.uniqueId;
    uint32_t number = channel.channelNumber;
    // The first visible record with a uid wins. A hidden one is not indexed, so a later visible
    // record with the same uid is still taken.
    if (channel.isHidden || index.count(uid) != 0)
      continue;
    index[uid] = lineup.channels.size();
    // A channel without a number shows its uid: uid 57 with number 0 becomes number 57.
    lineup.channels.push_back(LineupChannel{uid,
                                            number != 0 ? number : uid,
                                            channel.channelName,
                                            GatewayIcon(channel.iconPath),
                                            channel.isRadio,
                                            {},
                                            channel});
  }
  for (const PVR_CHANNEL_GROUP& group : addon.Groups()) {
    for (const PVR_CHANNEL_GROUP_MEMBER& member : addon.Members(group)) {
      uint32_t uid = member.channelUniqueId;
      auto it = index.find(uid);
      if (it == index.end())
        continue;
      std::vector<std::string>& groups = lineup.channels[it->second].groups;
      if (std::find(groups.begin(), groups.end(), group.groupName) == groups.end())
        groups.push_back(group.groupName);
    }
  }
  return lineup;
}

GuideSnapshot ReadGuide(AddonInstance& addon, time_t from, time_t to) {
  GuideSnapshot snapshot;
  snapshot.lineup = ReadLineup(addon);
  snapshot.from = from;
  snapshot.to = to;
  snapshot.guides.reserve(snapshot.lineup.channels.size());
  for (const LineupChannel& channel : snapshot.lineup.channels) {
    std::vector<GuideEntry> entries = addon.Guide(channel.record, from, to);
    std::sort(entries.begin(), entries.end(),
              [](const GuideEntry& a, const GuideEntry& b) { return a.start < b.start; });
    // Pushed even when entries is empty, which keeps guides in step with channels.
    snapshot.guides.push_back(ChannelGuide{channel.uid, std::move(entries)});
  }
  snapshot.fetchedAt = time(nullptr);
  return snapshot;
}
