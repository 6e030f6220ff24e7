// The host calls the add-on from its guide, channel, player and settings threads at once.
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "addon_fixture.h"

namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

const int32_t kGuideStart = 1700000000;
const char kGuideReply[] = R"({"epg3":{"1":{"epg":[{"progname":"A","ut_start":1700000000},
    {"progname":"B","ut_start":1700003600},{"progname":"C","ut_start":1700007200}]}}})";

ScriptedReply GuideReply() {
  ScriptedReply reply;
  reply.body = kGuideReply;
  return reply;
}

class ConcurrencyTest : public AddonFixture {
 protected:
  ConcurrencyTest() {
    m_server.Script(
        "channel_list", 200,
        R"({"groups":[{"name":"News","channels":[{"id":"1","name":"One","icon":"/1.png"},
                       {"id":"2","name":"Two","icon":"/2.png"}]},
                       {"name":"Radio","channels":[{"id":"1001","name":"Wave","icon":""}]}]})");
    m_server.Script("epg3", 200, kGuideReply);
    m_server.Script("favorites", 200, R"({"favorites":[{"channel_id":"2"}]})");
  }

  PVR_ERROR Guide(uint32_t id, int32_t start, int32_t end) {
    ADDON_HANDLE_STRUCT handle = {};
    PVR_CHANNEL channel = Channel(id);
    return m_pvr.GetEPGForChannel(&handle, &channel, start, end);
  }
};

// Runs each body in a loop on a thread of its own for `duration`; answers each loop's count.
std::vector<int> RunTogether(const std::vector<std::function<void(int)>>& bodies,
                             milliseconds duration) {
  std::atomic<bool> stop{false};
  std::vector<int> counts(bodies.size(), 0);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < bodies.size(); ++i) {
    threads.emplace_back([&, i] {
      while (!stop)
        bodies[i](counts[i]++);
    });
  }
  std::this_thread::sleep_for(duration);
  stop = true;
  for (std::thread& t : threads)
    t.join();
  return counts;
}

TEST_F(ConcurrencyTest, GuideChannelStreamAndSettingThreadsRunAtOnce) {
  ServePacedChannel(1, 1);
  ServePacedChannel(2, 2);
  ASSERT_EQ(Create(), ADDON_STATUS_OK);
  ASSERT_TRUE(Open(1));
  std::atomic<long long> bytesRead{0};
  ADDON_HANDLE_STRUCT handle = {};
  const std::vector<std::function<void(int)>> bodies = {
      // guide: windows that move, so some calls fetch and some are served from the cache
      [&](int i) { Guide(1 + i % 2, kGuideStart + (i % 3) * 3600, kGuideStart + 7200); },
      // channels, groups and members
      [&](int i) {
        m_pvr.GetChannelsAmount();
        m_pvr.GetChannels(&handle, i % 2 == 0);
        m_pvr.GetChannelGroupsAmount();
        m_pvr.GetChannelGroups(&handle, false);
        PVR_CHANNEL_GROUP group = {};
        strcpy(group.groupName, i % 2 == 0 ? "News" : "Избранное");
        m_pvr.GetChannelGroupMembers(&handle, &group);
      },
      // the player
      [&](int) {
        unsigned char bytes[4096];
        int n = m_pvr.ReadLiveStream(bytes, sizeof(bytes));
        if (n > 0)
          bytesRead += n;
        if (n <= 0)
          std::this_thread::sleep_for(milliseconds(1));
        m_pvr.PositionLiveStream();
        m_pvr.LengthLiveStream();
        m_pvr.SeekLiveStream(0, 1);
      },
      // channel changes, stops and tunes, with either buffer kind
      [&](int i) {
        PVR_CHANNEL channel = Channel(1 + i % 2);
        switch (i % 4) {
          case 0:
            m_pvr.SwitchChannel(&channel);
            break;
          case 1:
            m_pvr.CloseLiveStream();
            break;
          default:
            m_pvr.OpenLiveStream(&channel);
            break;
        }
        std::this_thread::sleep_for(milliseconds(40));
      },
      // the user changing settings
      [&](int i) {
        SetBool("enable_timeshift", i % 2 == 0);
        SetBool("add_favorites_group", i % 3 != 0);
        SetInt("streamer", i % 3);
        m_pvr.CanPauseStream();
        std::this_thread::sleep_for(milliseconds(5));
      },
  };
  const std::vector<int> counts = RunTogether(bodies, milliseconds(1500));
  for (size_t i = 0; i < counts.size(); ++i)
    EXPECT_GT(counts[i], 1) << "thread " << i;
  EXPECT_GT(bytesRead.load(), 0);

  // Whatever the threads left behind, a new tune plays the right bytes.
  ASSERT_EQ(SetBool("enable_timeshift", false), ADDON_STATUS_OK);
  ASSERT_TRUE(Open(2));
  const std::string bytes = ReadLive(50000);
  EXPECT_TRUE(bytes == StreamBytes(2, 0, 50000));
}

TEST_F(ConcurrencyTest, StalledGuideFetchDoesNotHoldUpTheStream) {
  HeldReplies guideReplies;
  m_server.Handle("epg3", guideReplies.Handler());
  ServeChannel(1, 5);
  for (bool timeshift : {false, true}) {
    SCOPED_TRACE(timeshift ? "timeshift" : "direct");
    m_host.SetSetting("enable_timeshift", timeshift);
    ASSERT_EQ(Create(), ADDON_STATUS_OK);
    ASSERT_TRUE(Open(1));
    std::atomic<bool> guideDone{false};
    std::thread guide([&] {
      Guide(1, kGuideStart, kGuideStart + 3600);
      guideDone = true;
    });
    EXPECT_TRUE(guideReplies.WaitArrived(1));
    const Clock::time_point start = Clock::now();
    const std::string bytes = ReadLive(200000);
    const auto took = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
    m_pvr.PositionLiveStream();
    EXPECT_FALSE(guideDone) << "the guide fetch was not stalled while reading";
    EXPECT_TRUE(bytes == StreamBytes(5, 0, 200000));
    EXPECT_LT(took.count(), 2000);
    guideReplies.Release();
    guide.join();
    m_addon.Destroy();
    guideReplies = HeldReplies();
    m_server.Handle("epg3", guideReplies.Handler());
  }
}

// The player's read waits for a source that froze; the UI's position and length, a channel
// change and a close each answer while that read is still blocked.
TEST_F(ConcurrencyTest, StreamControlSwitchAndCloseDoNotWaitForAReadOnAFrozenSource) {
  StreamPlan frozen;
  frozen.steps = {StreamStep::Send(3000), StreamStep::Stall()};
  ServeChannel(1, 1, frozen);
  ServeChannel(2, 2, frozen);
  struct Case {
    const char* name;
    bool timeshift;
    bool close;  // else a switch
  };
  const Case cases[] = {{"direct, switch", false, false},
                        {"direct, close", false, true},
                        {"timeshift, switch", true, false},
                        {"timeshift, close", true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_host.SetSetting("enable_timeshift", c.timeshift);
    ASSERT_EQ(Create(), ADDON_STATUS_OK);
    ASSERT_TRUE(Open(1));
    ASSERT_EQ(ReadLive(3000).size(), 3000u);
    const size_t reads = m_host.CallCount(HostCall::ReadFile);
    std::atomic<bool> readDone{false};
    std::thread player([&] {
      unsigned char bytes[1000];
      m_pvr.ReadLiveStream(bytes, sizeof(bytes));
      readDone = true;
    });
    // Waiting for the frozen source, or for the recorder to get bytes.
    const Clock::time_point end = Clock::now() + std::chrono::seconds(5);
    while (c.timeshift && m_host.CallCount(HostCall::ReadFile) == reads && Clock::now() < end)
      std::this_thread::sleep_for(milliseconds(1));
    std::this_thread::sleep_for(milliseconds(20));

    EXPECT_EQ(m_pvr.PositionLiveStream(), c.timeshift ? 3000 : -1);
    EXPECT_EQ(m_pvr.LengthLiveStream(), c.timeshift ? 3000 : -1);
    EXPECT_EQ(m_pvr.SeekLiveStream(100, 0), c.timeshift ? 100 : -1);
    EXPECT_EQ(m_pvr.CanPauseStream(), c.timeshift);
    EXPECT_FALSE(readDone);
    if (c.close) {
      m_pvr.CloseLiveStream();
    } else {
      EXPECT_TRUE(Switch(2));
    }
    // The read waiting in the frozen source returns now, whatever the buffer.
    player.join();
    // The player's read held the closed buffer; it let go of it, cache files and all.
    EXPECT_EQ(CacheFileExists(), c.timeshift && !c.close);
    m_addon.Destroy();
    EXPECT_EQ(m_host.OpenFileCount(), 0u);
    EXPECT_FALSE(CacheFileExists());
  }
}

// The guide is fetched on a thread of its own while the user zaps: a tune (get_url), a stream
// server change (settings_set) and the catalogue never wait for it.
TEST_F(ConcurrencyTest, StalledGuideFetchHoldsUpNoTuneSettingOrCatalogueRead) {
  HeldReplies guideReplies;
  m_server.Handle("epg3", guideReplies.Handler());
  ServeChannel(1, 5);
  ServeChannel(2, 6);
  ASSERT_EQ(Create(), ADDON_STATUS_OK);
  ADDON_HANDLE_STRUCT handle = {};
  ASSERT_EQ(m_pvr.GetChannelsAmount(), 3);  // the catalogue is in; the guide needs no fetch of it
  std::atomic<bool> guideDone{false};
  std::thread guide([&] {
    Guide(1, kGuideStart, kGuideStart + 86400);
    guideDone = true;
  });
  ASSERT_TRUE(guideReplies.WaitArrived(1));

  EXPECT_TRUE(Open(1));
  EXPECT_TRUE(Switch(2));
  EXPECT_EQ(SetInt("streamer", 6), ADDON_STATUS_OK);
  EXPECT_EQ(m_pvr.GetChannels(&handle, false), PVR_ERROR_NO_ERROR);
  EXPECT_EQ(m_pvr.GetChannelGroupsAmount(), 3);
  PVR_CHANNEL_GROUP group = {};
  strcpy(group.groupName, "Избранное");
  EXPECT_EQ(m_pvr.GetChannelGroupMembers(&handle, &group), PVR_ERROR_NO_ERROR);
  EXPECT_FALSE(guideDone) << "the guide fetch was not stalled";
  EXPECT_EQ(m_server.Count("settings_set"), 1u);
  EXPECT_EQ(m_server.Count("get_url"), 2u);

  guideReplies.Release();
  guide.join();
  EXPECT_EQ(m_server.Count("epg3"), 1u);
}

// Host threads asking for one window while it is being fetched wait for that fetch, not a
// second one; a smaller window inside it shares it too.
TEST_F(ConcurrencyTest, CallersOfAWindowBeingFetchedShareTheFetch) {
  HeldReplies guideReplies(GuideReply());
  m_server.Handle("epg3", guideReplies.Handler());
  ASSERT_EQ(Create(), ADDON_STATUS_OK);
  std::vector<std::thread> callers;
  std::atomic<int> failures{0};
  callers.emplace_back(
      [&] { failures += Guide(1, kGuideStart, kGuideStart + 86400) != PVR_ERROR_NO_ERROR; });
  ASSERT_TRUE(guideReplies.WaitArrived(1));
  for (uint32_t id : {1u, 2u, 1001u}) {
    callers.emplace_back([&, id] {
      failures += Guide(id, kGuideStart + 3600, kGuideStart + 86400) != PVR_ERROR_NO_ERROR;
    });
  }
  // Give the late callers time to reach the service, were they to ask it.
  std::this_thread::sleep_for(milliseconds(300));
  EXPECT_EQ(guideReplies.Arrived(), 1u);
  guideReplies.Release();
  for (std::thread& caller : callers)
    caller.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(m_server.Count("epg3"), 1u);
  // Channel 1 twice, two tags each time; the others have no programmes.
  EXPECT_EQ(m_host.EpgTags().size(), 4u);
}

// Destruction while a host thread is inside a guide call that the service never answers: it
// ends that call's request, waits for the call to leave and only then frees the client.
TEST_F(ConcurrencyTest, DestroyDuringAStalledGuideCallWaitsForItToLeave) {
  HeldReplies guideReplies(ScriptedReply(), std::chrono::seconds(60));
  m_server.Handle("epg3", guideReplies.Handler());
  ASSERT_EQ(Create(), ADDON_STATUS_OK);
  std::atomic<int> answer{1};
  std::thread guide([&] { answer = Guide(1, kGuideStart, kGuideStart + 86400); });
  ASSERT_TRUE(guideReplies.WaitArrived(1));
  const Clock::time_point start = Clock::now();
  m_addon.Destroy();
  RecordProperty(
      "destroy_ms",
      std::to_string(std::chrono::duration_cast<milliseconds>(Clock::now() - start).count()));
  // The call returns on its own thread, maybe after destruction did: what it answers shows
  // its request was ended, and the sanitizers show whether it ran on freed state.
  guide.join();
  EXPECT_EQ(guideReplies.Arrived(), 1u);
  EXPECT_EQ(answer.load(), PVR_ERROR_SERVER_ERROR);
  // The session still ends properly.
  EXPECT_EQ(m_server.Count("logout"), 1u);
  // Calls after destruction find no client.
  EXPECT_EQ(Guide(1, kGuideStart, kGuideStart + 86400), PVR_ERROR_UNKNOWN);
  guideReplies.Release();
}

}  // namespace
