// The groups as Kodi gets them from the bridge: in the order their channels come, as the service
// and Kodi's IPTV client list them, not in the XBMC 13 add-on's order by name.
#include "group_order.h"

#include <gtest/gtest.h>

namespace {

using bridge::GroupChannels;

std::vector<std::string> Names(const std::vector<GroupChannels>& groups) {
  std::vector<std::string> names;
  for (const GroupChannels& g : groups)
    names.push_back(g.name);
  return names;
}

TEST(GroupOrder, AsTheirChannelsCome) {
  struct Case {
    const char* what;
    bool favouritesFirst;
    std::vector<GroupChannels> byName;  // as the add-on hands them
    std::vector<std::string> expected;
  } cases[] = {
      {"the stand-in's catalogue: HD shares channel 1 with Общие, whose next channel is sooner",
       true,
       {{"Избранное", {7, 3}},
        {"HD", {21, 1, 6}},
        {"Кино", {10, 11}},
        {"Новости", {4, 5}},
        {"Общие", {3, 2, 1}}},
       {"Избранное", "Общие", "HD", "Новости", "Кино"}},
      {"numbered names that sort apart from their numbers",
       false,
       {{"Group 10", {451, 460}}, {"Group 2", {51}}, {"Group 4", {151}}, {"Группа 1", {1, 2}}},
       {"Группа 1", "Group 2", "Group 4", "Group 10"}},
      {"no favourites group: the first group the add-on hands moves too",
       false,
       {{"A", {9}}, {"B", {1}}},
       {"B", "A"}},
      {"a group that is a start of another comes first; equal ones keep the add-on's order",
       true,
       {{"Избранное", {50}}, {"B", {1, 2, 3}}, {"C", {1, 2}}, {"D", {1, 2}}},
       {"Избранное", "C", "D", "B"}},
      {"a group with no channels goes last", false, {{"A", {}}, {"B", {5}}}, {"B", "A"}},
      {"nothing at all", true, {}, {}},
  };
  for (Case& c : cases) {
    bridge::OrderGroupsAsService(c.byName, c.favouritesFirst);
    EXPECT_EQ(Names(c.byName), c.expected) << c.what;
  }
}

}  // namespace
