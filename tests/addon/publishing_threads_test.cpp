// Host threads calling the loaded add-on at once.
#include <string>
#include <thread>
#include <vector>

#include "publishing_fixture.h"

namespace {

// Six threads, two for each of three channels, ask for guide, amount and channels at once, and the
// request counts prove that they shared one guide fetch and one catalogue fetch.
TEST_F(PublishingTest, HostThreadsAskingAtOnceShareOneFetch) {
  std::string guide = R"({"epg3":{)";
  for (int id : {3, 5, 1001}) {
    if (id != 3)
      guide += ",";
    // The second programme just ends the first, so each guide call yields one tag, six in total.
    guide +=
        "\"" + std::to_string(id) + R"(":{"epg":[{"progname":"p","ut_start":1},{"ut_start":2}]})";
  }
  m_server.Script("epg3", 200, guide + "}}");
  Create();
  std::vector<std::thread> threads;
  for (uint32_t id : {3u, 5u, 1001u, 3u, 5u, 1001u}) {
    threads.emplace_back([this, id] {
      PVR_CHANNEL channel = Channel(id);
      ADDON_HANDLE_STRUCT handle = {};
      m_pvr.GetEPGForChannel(&handle, &channel, 0, 86400);
      m_pvr.GetChannelsAmount();
      m_pvr.GetChannels(&handle, id > 1000);
    });
  }
  for (std::thread& thread : threads)
    thread.join();
  EXPECT_EQ(m_host.EpgTags().size(), 6u);
  EXPECT_EQ(m_server.Count("epg3"), 1u);
  EXPECT_EQ(m_server.Count("channel_list"), 1u);
}

}  // namespace
