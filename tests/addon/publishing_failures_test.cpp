// A request that fails is a failure to the host: channels, groups, members and guide answer a
// server error and transfer nothing, so the host keeps what it has; nothing failed is kept, so
// the next call, once the service is well, gets the data.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "case_label.h"
#include "publishing_fixture.h"

namespace {

const char kFavorites[] = "Избранное";
const char kGuide[] = R"({"epg3":{"5":{"epg":[{"progname":"a","ut_start":1000},
                                              {"progname":"b","ut_start":2000}]}}})";

struct Fault {
  const char* what;
  int status;
  const char* body;
};

void PrintTo(const Fault& f, std::ostream* os) {
  *os << CaseLabel(f.what);
}

class PublishingFailureTest : public PublishingTest, public ::testing::WithParamInterface<Fault> {
 protected:
  void Break(const char* function) {
    m_server.Script(function, GetParam().status, GetParam().body);
  }

  PVR_ERROR Members(const char* name) {
    PVR_CHANNEL_GROUP group;
    memset(&group, 0, sizeof(group));
    strcpy(group.groupName, name);
    return m_pvr.GetChannelGroupMembers(&m_handle, &group);
  }

  PVR_ERROR Guide() {
    PVR_CHANNEL channel = Channel(5);
    return m_pvr.GetEPGForChannel(&m_handle, &channel, 0, 86400);
  }

  size_t Transferred() const {
    return m_host.Channels().size() + m_host.Groups().size() + m_host.Members().size() +
           m_host.EpgTags().size();
  }
};

TEST_P(PublishingFailureTest, EveryListAnswersAServerErrorAndTheNextCallRecovers) {
  Break("channel_list");
  Break("favorites");
  Break("epg3");
  Create();
  EXPECT_EQ(m_pvr.GetChannelsAmount(), -1);
  EXPECT_EQ(m_pvr.GetChannels(&m_handle, false), PVR_ERROR_SERVER_ERROR);
  EXPECT_EQ(m_pvr.GetChannelGroupsAmount(), -1);
  EXPECT_EQ(m_pvr.GetChannelGroups(&m_handle, false), PVR_ERROR_SERVER_ERROR);
  EXPECT_EQ(Members("A"), PVR_ERROR_SERVER_ERROR);
  EXPECT_EQ(Members(kFavorites), PVR_ERROR_SERVER_ERROR);
  EXPECT_EQ(Guide(), PVR_ERROR_SERVER_ERROR);
  EXPECT_EQ(Transferred(), 0u);

  m_server.Script("channel_list", 200, kCatalogue);
  m_server.Script("favorites", 200, R"({"favorites":[{"channel_id":3}]})");
  m_server.Script("epg3", 200, kGuide);
  EXPECT_EQ(m_pvr.GetChannelsAmount(), 3);
  EXPECT_EQ(m_pvr.GetChannels(&m_handle, false), PVR_ERROR_NO_ERROR);
  EXPECT_EQ(m_pvr.GetChannelGroups(&m_handle, false), PVR_ERROR_NO_ERROR);
  EXPECT_EQ(Members(kFavorites), PVR_ERROR_NO_ERROR);
  EXPECT_EQ(Guide(), PVR_ERROR_NO_ERROR);
  EXPECT_EQ(m_host.Channels().size(), 2u);
  EXPECT_EQ(m_host.Groups().size(), 3u);
  EXPECT_EQ(m_host.Members().size(), 1u);
  EXPECT_EQ(m_host.EpgTags().size(), 1u);
}

TEST_P(PublishingFailureTest, OnlyTheCallsThatNeedTheFailedRequestFail) {
  Break("favorites");
  Break("epg3");
  Create();
  EXPECT_EQ(m_pvr.GetChannels(&m_handle, false), PVR_ERROR_NO_ERROR);
  EXPECT_EQ(Members("A"), PVR_ERROR_NO_ERROR);
  EXPECT_EQ(m_host.Members().size(), 1u);
  EXPECT_EQ(Members(kFavorites), PVR_ERROR_SERVER_ERROR);
  EXPECT_EQ(Guide(), PVR_ERROR_SERVER_ERROR);
  EXPECT_EQ(m_host.Members().size(), 1u);
  EXPECT_TRUE(m_host.EpgTags().empty());
  // The failed window was not kept: asked again, and answered now.
  m_server.Script("epg3", 200, kGuide);
  EXPECT_EQ(Guide(), PVR_ERROR_NO_ERROR);
  EXPECT_EQ(m_host.EpgTags().size(), 1u);
  EXPECT_EQ(m_server.Count("epg3"), 2u);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, PublishingFailureTest,
    ::testing::Values(Fault{"status 500", 500, "{}"}, Fault{"status 404", 404, ""},
                      Fault{"not JSON", 200, "<html>busy</html>"}, Fault{"empty body", 200, ""},
                      Fault{"truncated", 200, R"({"groups":[{"name":"A","channels":[{"id":5})"},
                      Fault{"error reply", 200, R"({"error":{"code":3,"message":"busy"}})"},
                      Fault{"a JSON array", 200, "[]"}));

}  // namespace
