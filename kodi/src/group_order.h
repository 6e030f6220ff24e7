// The order in which Kodi is handed the channel groups. XBMC 13's add-on hands its favourites
// group first and the service's groups by name; Kodi's IPTV client, and the service itself, list
// them as their channels come. The bridge restores that order: a group goes where its first
// channel stands in the channel list (by number), and of two groups that begin with the same
// channel, the one whose next channels come sooner goes first; the favourites group stays first.
#pragma once

#include <string>
#include <vector>

namespace bridge {

struct GroupChannels {
  std::string name;
  std::vector<unsigned int> numbers;  // its channels' numbers, in any order
};

// Sorts `groups` as above. `favouritesFirst`: the first group is the favourites group and keeps
// its place. Groups that hold the same channels keep the add-on's order.
void OrderGroupsAsService(std::vector<GroupChannels>& groups, bool favouritesFirst);

}  // namespace bridge
