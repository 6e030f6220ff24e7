// Host threads racing the loaded add-on and its timeshift worker, against the stand-in while its
// sessions expire and its replies turn busy. Run under ThreadSanitizer in CI.
#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>

#include "reliability_fixture.h"

namespace {

using std::chrono::milliseconds;

class ThreadsTest : public StandInAddonTest {};

// Runs each body in a loop on a thread of its own while `main` runs, and on until every loop
// went round `rounds` times or 30 s passed (a bound against starving); answers the counts.
std::vector<int> WhileRunning(const std::vector<std::function<void(int)>>& bodies,
                              const std::function<void()>& main, int rounds = 3) {
  std::atomic<bool> stop{false};
  std::vector<std::atomic<int>> counts(bodies.size());
  std::vector<std::thread> threads;
  for (size_t i = 0; i < bodies.size(); ++i) {
    threads.emplace_back([&, i] {
      while (!stop)
        bodies[i](counts[i]++);
    });
  }
  main();
  const SteadyTime start = std::chrono::steady_clock::now();
  auto allRound = [&] {
    return std::all_of(counts.begin(), counts.end(), [&](const auto& c) { return c >= rounds; });
  };
  while (!allRound() && SecondsSince(start) < 30)
    std::this_thread::sleep_for(milliseconds(10));
  stop = true;
  for (std::thread& t : threads)
    t.join();
  return std::vector<int>(counts.begin(), counts.end());
}

// Bound: reads, position queries, switches, closes and opens on host threads never meet a
// deleted buffer or a closed handle; afterwards no worker, handle or cache file is left.
TEST_F(ThreadsTest, TimeshiftReadsRaceSwitchesClosesAndTheWorker) {
  ASSERT_EQ(Create(true), ADDON_STATUS_OK);
  ListChannels();
  const ProcessFigures before = CurrentFigures();
  ASSERT_TRUE(Open(1));
  std::atomic<long long> delivered{0};
  const std::vector<std::function<void(int)>> player = {[&](int) {
    unsigned char piece[4096];
    const int n = m_pvr.ReadLiveStream(piece, sizeof(piece));
    if (n > 0)
      delivered += n;
    else
      std::this_thread::sleep_for(milliseconds(1));
    m_pvr.PositionLiveStream();
    m_pvr.LengthLiveStream();
  }};
  int opened = 0;
  const std::vector<int> counts = WhileRunning(player, [&] {
    for (int i = 0; i < 40; ++i) {
      const uint32_t id = 1 + i % 3;
      if (i % 5 == 3) {
        m_pvr.CloseLiveStream();
      } else if (i % 5 == 4) {
        opened += Open(id);
      } else {
        Switch(id);
      }
      std::this_thread::sleep_for(milliseconds(20));
    }
  });
  EXPECT_GE(counts[0], 3);
  EXPECT_GT(delivered.load(), 0);
  EXPECT_EQ(opened, 8);
  m_pvr.CloseLiveStream();
  EXPECT_FALSE(CacheFileExists());
  EXPECT_TRUE(OpenFilesAtMost(0));
  EXPECT_TRUE(FiguresBackTo(before));
}

// Bound: guide, channel, stream and settings threads at once, while sessions expire and replies
// turn busy, each renew the session at most once per expiry and keep going; a clean round
// afterwards gets everything.
TEST_F(ThreadsTest, HostThreadsAtOnceWhileSessionsExpireAndRepliesTurnBusy) {
  ASSERT_EQ(Create(), ADDON_STATUS_OK);
  ASSERT_TRUE(Open(1));
  const size_t from = m_standIn.Requests().size();
  ADDON_HANDLE_STRUCT handle = {};
  const std::vector<std::function<void(int)>> bodies = {
      [&](int i) {
        const int32_t start = kGuideStart + 3600 * (i % 4);
        Guide(1 + i % 3, start, start + 3600);
      },
      [&](int i) {
        m_pvr.GetChannelsAmount();
        m_pvr.GetChannels(&handle, i % 2 == 0);
        PVR_CHANNEL_GROUP group = {};
        strcpy(group.groupName, "Избранное");
        m_pvr.GetChannelGroupMembers(&handle, &group);
      },
      [&](int) {
        unsigned char piece[4096];
        if (m_pvr.ReadLiveStream(piece, sizeof(piece)) <= 0)
          std::this_thread::sleep_for(milliseconds(1));
      },
      [&](int i) {
        PVR_CHANNEL channel = Channel(1 + i % 3);
        m_pvr.SwitchChannel(&channel);
        const int streamer = i % 3;
        m_addon.SetSetting("streamer", &streamer);
        std::this_thread::sleep_for(milliseconds(30));
      },
  };
  int expiries = 0;
  const std::vector<int> counts = WhileRunning(bodies, [&] {
    for (int i = 0; i < 10; ++i) {
      std::this_thread::sleep_for(milliseconds(150));
      if (i % 2 == 0) {
        m_standIn.ExpireSessions();
        ++expiries;
      } else {
        m_standIn.Fail503(1);
      }
    }
  });
  for (size_t i = 0; i < counts.size(); ++i)
    EXPECT_GE(counts[i], 3) << "thread " << i;
  const std::vector<std::string> requests = RequestsFrom(from);
  EXPECT_LE(std::count(requests.begin(), requests.end(), "login"), expiries);

  EXPECT_EQ(ListChannels().size(), 3u);
  EXPECT_FALSE(Guide(2, kGuideStart, kGuideStart + 6 * 3600).empty());
  EXPECT_EQ(ReadLive(50000).size(), 50000u);
}

}  // namespace
