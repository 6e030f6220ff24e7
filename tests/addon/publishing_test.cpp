// Channels, groups, members and guide as the host receives them from the loaded add-on.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "case_label.h"
#include "publishing_fixture.h"

namespace {

// Drives the add-on through its PVR function table and checks the records it transfers to the
// host. A test scripts the service, calls Create(), calls m_pvr, then reads what m_host collected.
// The host keeps adding records until ClearRecords(), so tests either clear between calls or count
// on the sum. Request counts on m_server show which answers came without asking the service again.
const char kFavorites[] = "Избранное";

std::vector<std::string> Names(const std::vector<PVR_CHANNEL_GROUP>& groups) {
  std::vector<std::string> names;
  for (const PVR_CHANNEL_GROUP& group : groups) {
    EXPECT_FALSE(group.isRadio) << group.groupName;
    names.push_back(group.groupName);
  }
  return names;
}

// "group:id" per member; every member record carries channel number 0.
std::vector<std::string> Members(const std::vector<PVR_CHANNEL_GROUP_MEMBER>& members) {
  std::vector<std::string> lines;
  for (const PVR_CHANNEL_GROUP_MEMBER& member : members) {
    EXPECT_EQ(member.channelNumber, 0u);
    lines.push_back(std::string(member.groupName) + ":" + std::to_string(member.channelUniqueId));
  }
  return lines;
}

PVR_CHANNEL_GROUP Group(const std::string& name) {
  PVR_CHANNEL_GROUP group;
  // Zeroing first, then copying at most size - 1 bytes, keeps the name terminated however long it
  // is.
  memset(&group, 0, sizeof(group));
  strncpy(group.groupName, name.c_str(), sizeof(group.groupName) - 1);
  return group;
}

TEST_F(PublishingTest, ChannelsGoToTheirListInIdOrder) {
  Create();
  EXPECT_EQ(m_pvr.GetChannelsAmount(), 3);
  EXPECT_EQ(m_pvr.GetChannels(&m_handle, false), PVR_ERROR_NO_ERROR);
  std::vector<PVR_CHANNEL> tv = m_host.Channels();
  // Without this the second list would still contain the TV channels.
  m_host.ClearRecords();
  EXPECT_EQ(m_pvr.GetChannels(&m_handle, true), PVR_ERROR_NO_ERROR);
  std::vector<PVR_CHANNEL> radio = m_host.Channels();

  ASSERT_EQ(tv.size(), 2u);
  ASSERT_EQ(radio.size(), 1u);
  // Channel 3 has an empty icon in the catalogue, and its path is then the bare site address. The
  // others get the site followed by their own path. The catalogue lists 5 before 3, so this order
  // also proves the sorting.
  const struct {
    const PVR_CHANNEL& record;
    uint32_t id;
    bool isRadio;
    const char* name;
    std::string icon;
  } expected[] = {{tv[0], 3, false, "Three", kSite},
                  {tv[1], 5, false, "Five", std::string(kSite) + "/i/5.png"},
                  {radio[0], 1001, true, "Radio", std::string(kSite) + "/i/r.png"}};
  // Fields of the packed records are read as values ('+'), never bound as references.
  for (const auto& e : expected) {
    EXPECT_EQ(+e.record.uniqueId, e.id);
    EXPECT_EQ(+e.record.channelNumber, e.id);
    EXPECT_EQ(bool(e.record.isRadio), e.isRadio);
    EXPECT_STREQ(e.record.channelName, e.name);
    EXPECT_EQ(std::string(e.record.iconPath), e.icon);
    // Empty stream fields: the host plays the channel through the add-on's stream calls.
    EXPECT_STREQ(e.record.streamUrl, "");
    EXPECT_STREQ(e.record.inputFormat, "");
    EXPECT_EQ(+e.record.encryptionSystem, 0u);
    EXPECT_FALSE(bool(e.record.isHidden));
  }
  // The amount and both lists are served from a single fetch.
  EXPECT_EQ(m_server.Count("channel_list"), 1u);
}

TEST_F(PublishingTest, LongTextsArriveCutAtACharacterBoundary) {
  const std::string ascii(1024, 'n');
  std::string cyrillic;
  // The letter takes two bytes in UTF-8, so the loop ends at exactly 1200 bytes, which is 600
  // letters.
  while (cyrillic.size() < 1200)
    cyrillic += "Я";
  m_server.Script("channel_list", 200,
                  R"({"groups":[{"name":"A","channels":[{"id":1,"name":")" + ascii +
                      R"("},{"id":2,"name":")" + cyrillic + R"(","icon":")" + ascii + R"("}]}]})");
  Create();
  m_pvr.GetChannels(&m_handle, false);
  std::vector<PVR_CHANNEL> channels = m_host.Channels();
  ASSERT_EQ(channels.size(), 2u);
  // Texts are cut to at most 1023 bytes. The ASCII name fills them, but 1023 is odd and would
  // split a two-byte letter, so the Cyrillic name ends at 1022 bytes, 511 letters. The limit
  // applies to the joined icon address: 25 bytes of site plus 1024 of path make 1049, cut to 1023.
  EXPECT_EQ(std::string(channels[0].channelName), ascii.substr(0, 1023));
  EXPECT_EQ(std::string(channels[1].channelName), cyrillic.substr(0, 1022));
  EXPECT_EQ(std::string(channels[1].iconPath), (kSite + ascii).substr(0, 1023));
}

struct GroupsCase {
  bool favoritesGroup;
  int amount;
  std::vector<std::string> names;
};

void PrintTo(const GroupsCase& c, std::ostream* os) {
  *os << (c.favoritesGroup ? "favourites_on" : "favourites_off");
}

class PublishingGroupsTest : public PublishingTest,
                             public ::testing::WithParamInterface<GroupsCase> {};

TEST_P(PublishingGroupsTest, FavouritesFirstWhileSwitchedOnThenByName) {
  Create(GetParam().favoritesGroup);
  EXPECT_EQ(m_pvr.GetChannelGroupsAmount(), GetParam().amount);
  EXPECT_EQ(m_pvr.GetChannelGroups(&m_handle, false), PVR_ERROR_NO_ERROR);
  EXPECT_EQ(Names(m_host.Groups()), GetParam().names);
  // Cleared so that the empty list below is the answer to the radio request and not a leftover.
  m_host.ClearRecords();
  // All groups are TV groups; the count does not depend on the list asked for.
  EXPECT_EQ(m_pvr.GetChannelGroups(&m_handle, true), PVR_ERROR_NO_ERROR);
  EXPECT_TRUE(m_host.Groups().empty());
  EXPECT_EQ(m_pvr.GetChannelGroupsAmount(), GetParam().amount);
}

// The catalogue gives B before A, so the expected order proves sorting by name. The favourites
// group stays ahead of it and adds one to the amount, 2 + 1 = 3.
INSTANTIATE_TEST_SUITE_P(Switch, PublishingGroupsTest,
                         ::testing::Values(GroupsCase{true, 3, {kFavorites, "A", "B"}},
                                           GroupsCase{false, 2, {"A", "B"}}));

struct MembersCase {
  bool favoritesGroup;
  const char* group;
  std::vector<std::string> members;
};

void PrintTo(const MembersCase& c, std::ostream* os) {
  *os << (c.favoritesGroup ? "on_" : "off_")
      << (c.group == std::string(kFavorites) ? "favourites" : CaseLabel(c.group));
}

class PublishingMembersTest : public PublishingTest,
                              public ::testing::WithParamInterface<MembersCase> {};

TEST_P(PublishingMembersTest, MembersOfTheNamedGroupInIdOrder) {
  Create(GetParam().favoritesGroup);
  PVR_CHANNEL_GROUP group = Group(GetParam().group);
  EXPECT_EQ(m_pvr.GetChannelGroupMembers(&m_handle, &group), PVR_ERROR_NO_ERROR);
  EXPECT_EQ(Members(m_host.Members()), GetParam().members) << GetParam().group;
  // The favourites are requested from the service just when their group is asked for and switched
  // on. With the switch off the same name is an unknown group, and no request goes out.
  bool asksFavorites = GetParam().favoritesGroup && GetParam().group == std::string(kFavorites);
  EXPECT_EQ(m_server.Count("favorites"), asksFavorites ? 1u : 0u);
}

// A std::string, so that kF + ":3" joins text; a plain char array could not be added to a literal.
const std::string kF = kFavorites;
// The service lists favourites as 7 and then "3", so 3 before 7 shows that text ids are read as
// numbers and sorted. Channel 7 is not in the catalogue and is still a member. Names match
// exactly: "b" does not find "B", and unknown or empty names give no members and no error.
INSTANTIATE_TEST_SUITE_P(Groups, PublishingMembersTest,
                         ::testing::Values(MembersCase{true, "B", {"B:5", "B:1001"}},
                                           MembersCase{true, "A", {"A:3"}},
                                           MembersCase{true, kFavorites, {kF + ":3", kF + ":7"}},
                                           MembersCase{false, kFavorites, {}},
                                           MembersCase{true, "C", {}}, MembersCase{true, "b", {}},
                                           MembersCase{true, "", {}}));

// The amount 3 counts the add-on's own favourites, "A" and the service's group of the same name.
// The host asks for members by name alone, so one request returns both: the favourites 3 and 7
// first, then the service's 4 and 9. Each part is sorted by itself, not the whole.
TEST_F(PublishingTest, AServiceGroupNamedLikeTheFavouritesComesTwice) {
  m_server.Script("channel_list", 200,
                  std::string(R"({"groups":[{"name":")") + kFavorites +
                      R"(","channels":[{"id":9},{"id":4}]},{"name":"A","channels":[{"id":1}]}]})");
  Create();
  EXPECT_EQ(m_pvr.GetChannelGroupsAmount(), 3);
  m_pvr.GetChannelGroups(&m_handle, false);
  // "A" sorts before the Cyrillic name, byte-wise.
  EXPECT_EQ(Names(m_host.Groups()), (std::vector<std::string>{kF, "A", kF}));
  PVR_CHANNEL_GROUP group = Group(kFavorites);
  m_pvr.GetChannelGroupMembers(&m_handle, &group);
  EXPECT_EQ(Members(m_host.Members()),
            (std::vector<std::string>{kF + ":3", kF + ":7", kF + ":4", kF + ":9"}));
}

TEST_F(PublishingTest, GuideTagsAreNamedByTheirStartTheSameInEveryWindow) {
  m_server.Script("channel_list", 200, R"({"groups":[{"name":"A","channels":[{"id":42}]}]})");
  m_server.Script("epg3", 200, R"({"epg3":{"42":{"epg":[
      {"progname":"e0","ut_start":1000},{"progname":"e1","ut_start":2000},
      {"progname":"e2","ut_start":3000},{"progname":"e3","ut_start":4000}]}}})");
  Create();
  PVR_CHANNEL channel = Channel(42);
  EXPECT_EQ(m_pvr.GetEPGForChannel(&m_handle, &channel, 0, 86400), PVR_ERROR_NO_ERROR);
  std::vector<HostEpgTag> tags = m_host.EpgTags();
  // Four programmes give three tags, because a programme ends where the next one starts and e3 has
  // no successor. The tag for e2, for example, runs from 3000 to 4000.
  ASSERT_EQ(tags.size(), 3u);
  for (uint32_t i = 0; i < 3; ++i) {
    const EPG_TAG& tag = tags[i].tag;
    EXPECT_EQ(+tag.broadcastId, 1000 * (i + 1));
    EXPECT_EQ(tags[i].title, "e" + std::to_string(i));
    EXPECT_EQ(+tag.channelNumber, 42u);
    EXPECT_EQ(+tag.startTime, static_cast<int32_t>(1000 * (i + 1)));
    EXPECT_EQ(+tag.endTime, static_cast<int32_t>(1000 * (i + 2)));
    // The cast reads the packed pointer as a value and makes a failure print an address instead of
    // following it as text.
    EXPECT_EQ(static_cast<const char*>(tag.plotOutline), nullptr);
    EXPECT_EQ(static_cast<const char*>(tag.plot), nullptr);
    EXPECT_EQ(static_cast<const char*>(tag.iconPath), nullptr);
    EXPECT_EQ(+tag.genreType, 0);
    EXPECT_EQ(+tag.firstAired, 0);
    EXPECT_EQ(static_cast<const char*>(tag.episodeName), nullptr);
  }

  // Another window, in which e1 comes first: it keeps its id.
  m_server.Script("epg3", 200, R"({"epg3":{"42":{"epg":[
      {"progname":"e1","ut_start":2000},{"progname":"e2","ut_start":3000}]}}})");
  // The window starts at 1800, so e1 is now the first programme. Numbering tags by position would
  // give it a different id here.
  EXPECT_EQ(m_pvr.GetEPGForChannel(&m_handle, &channel, 1800, 1800 + 86400), PVR_ERROR_NO_ERROR);
  tags = m_host.EpgTags();
  // The records were not cleared: three tags from the first window plus one from this one, since
  // e2 merely ends e1. The new tag is therefore at index 3, and the earlier e1 is still at index
  // 1.
  ASSERT_EQ(tags.size(), 4u);
  EXPECT_EQ(tags[3].title, "e1");
  EXPECT_EQ(+tags[3].tag.broadcastId, +tags[1].tag.broadcastId);
}

TEST_F(PublishingTest, AnEmptyWindowAnswersNoErrorAndNoTag) {
  m_server.Script("epg3", 200, R"({"epg3":{}})");
  Create();
  PVR_CHANNEL channel = Channel(5);
  EXPECT_EQ(m_pvr.GetEPGForChannel(&m_handle, &channel, 0, 86400), PVR_ERROR_NO_ERROR);
  // This window is one second short of an hour, so it covers no whole hour; it too must succeed
  // without a tag.
  EXPECT_EQ(m_pvr.GetEPGForChannel(&m_handle, &channel, 86400, 86400 + 3599), PVR_ERROR_NO_ERROR);
  EXPECT_TRUE(m_host.EpgTags().empty());
}

}  // namespace
