// Faults whose bound takes seconds to reach, end to end through the loaded add-on against the
// stand-in: busy and silent services, and streams that die in the middle of playback.
#include <functional>

#include "loopback_socket.h"
#include "reliability_fixture.h"
#include "transport_stream_check.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

class SlowFaultsTest : public StandInAddonTest {};

// A listener that never accepts, its queue filled: further connections go unanswered.
class UnacceptingListener {
 public:
  UnacceptingListener() {
    m_listener = ListenOnLoopback(0, m_port);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(m_port);
    for (int i = 0; i < 4; ++i) {
      int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
      m_fillers.push_back(fd);
    }
    usleep(200 * 1000);
  }
  ~UnacceptingListener() {
    for (int fd : m_fillers)
      close(fd);
    close(m_listener);
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(m_port); }

 private:
  int m_listener = -1;
  int m_port = 0;
  std::vector<int> m_fillers;
};

// Bounds: a connection never accepted gives up after the 10 s connect time-out; a service that
// only answers 503 is asked 10 times, 1 s apart. Either way creation fails with status 6 and the
// one notification, and leaves no thread or descriptor behind.
TEST_F(SlowFaultsTest, ServiceUnusableAtCreationFailsWithinItsBound) {
  struct Case {
    const char* name;
    double atLeast, atMost;  // seconds
    size_t logins;           // login requests the stand-in saw
  };
  const Case cases[] = {{"never_accepted", 9.0, 15.0, 0}, {"always_503", 8.8, 12.0, 10}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UnacceptingListener silent;
    const bool busy = c.logins > 0;
    ScopedEnv api("ZARVO_API_URL", busy ? m_standIn.BaseUrl() : silent.Url());
    m_standIn.Fail503(busy ? 1000 : 0);
    const size_t from = m_standIn.Requests().size();
    m_host.ClearRecords();
    const ProcessFigures before = CurrentFigures();
    const SteadyTime start = std::chrono::steady_clock::now();
    EXPECT_EQ(Create(), ADDON_STATUS_PERMANENT_FAILURE);
    const double took = SecondsSince(start);
    RecordProperty(c.name, std::to_string(took));
    EXPECT_GE(took, c.atLeast);
    EXPECT_LT(took, c.atMost);
    EXPECT_EQ(RequestsFrom(from), std::vector<std::string>(c.logins, "login"));
    EXPECT_EQ(m_host.Notifications().size(), 1u);
    EXPECT_TRUE(FiguresBackTo(before));
  }
  m_standIn.Fail503(0);
}

// Bound: while the service answers only 503, each call gives up after 10 attempts 1 s apart with
// an empty result; once it recovers, the next call gets everything.
TEST_F(SlowFaultsTest, BusyServiceGivesEmptyResultsAfterTheRetryBound) {
  struct Case {
    const char* name;
    const char* function;
    std::function<bool()> gotSomething;
  };
  // A window fetched in vain is not kept; each call here also asks for a wider one.
  int32_t end = kGuideStart;
  const Case cases[] = {
      {"channels", "channel_list", [&] { return !ListChannels().empty(); }},
      {"guide", "epg3", [&] { return !Guide(1, kGuideStart, end += 3600).empty(); }},
      {"tune", "get_url",
       [&] {
         const bool opened = Open(1);
         m_pvr.CloseLiveStream();
         return opened;
       }},
  };
  ASSERT_EQ(Create(), ADDON_STATUS_OK);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_standIn.Fail503(1000);
    const size_t from = m_standIn.Requests().size();
    const SteadyTime start = std::chrono::steady_clock::now();
    EXPECT_FALSE(c.gotSomething());
    const double took = SecondsSince(start);
    RecordProperty(c.name, std::to_string(took));
    EXPECT_GE(took, 8.8);
    EXPECT_LT(took, 12.0);
    EXPECT_EQ(RequestsFrom(from), std::vector<std::string>(10, c.function));
    m_standIn.Fail503(0);
    EXPECT_TRUE(c.gotSomething());
  }
}

// Bound: a reply whose body never follows its headers is dropped after 20 s without a byte,
// inside the request's 30 s deadline; the call fails and the next one works.
TEST_F(SlowFaultsTest, ReplyThatStallsAfterItsHeadersIsDroppedAfterTheStallBound) {
  ASSERT_EQ(Create(), ADDON_STATUS_OK);
  m_standIn.StallReplies(1, seconds(120));
  const SteadyTime start = std::chrono::steady_clock::now();
  EXPECT_TRUE(ListChannels().empty());
  const double took = SecondsSince(start);
  RecordProperty("seconds", std::to_string(took));
  EXPECT_GE(took, 19.0);
  EXPECT_LT(took, 30.0);
  EXPECT_EQ(ListChannels().size(), 3u);
}

// Bounds: once the stream server drops the stream, reads answer 0 within about 10 s (at once
// without timeshift; after the 10 s wait of the read that needed more with it), no single read
// lasts longer than that, every byte sent before the drop is delivered, and close and destroy
// return promptly leaving no thread, descriptor or cache file.
TEST_F(SlowFaultsTest, StreamThatDropsInTheMiddleOfPlaybackEndsIt) {
  const size_t kDropAfter = 1 << 20;  // half a second of the stream
  struct Case {
    const char* name;
    bool timeshift;
    double endWithin, longestRead;  // seconds
  } const cases[] = {{"direct", false, 3.0, 1.5}, {"timeshift", true, 13.0, 11.0}};
  m_standIn.DropStreamsAfter(kDropAfter);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ProcessFigures before = CurrentFigures();
    ASSERT_EQ(Create(c.timeshift), ADDON_STATUS_OK);
    ASSERT_TRUE(Open(1));
    const Playback playback = Play(4 * kDropAfter, seconds(30));
    RecordProperty(std::string(c.name) + "_end", std::to_string(playback.toEnd));
    RecordProperty(std::string(c.name) + "_longest_read", std::to_string(playback.longestRead));
    EXPECT_EQ(playback.bytes.size(), kDropAfter);
    EXPECT_TRUE(CheckTransportStream(playback.bytes).valid);
    EXPECT_GE(playback.toEnd, 0.0) << "playback did not end";
    EXPECT_LT(playback.toEnd, c.endWithin);
    EXPECT_LT(playback.longestRead, c.longestRead);
    EXPECT_LT(Play(1000, seconds(5)).longestRead, 1.5) << "an ended stream still waits";

    SteadyTime start = std::chrono::steady_clock::now();
    m_pvr.CloseLiveStream();
    const double closing = SecondsSince(start);
    EXPECT_LT(closing, 2.0);
    EXPECT_FALSE(CacheFileExists());
    EXPECT_TRUE(OpenFilesAtMost(0));
    start = std::chrono::steady_clock::now();
    m_addon.Destroy();
    const double destroying = SecondsSince(start);
    EXPECT_LT(destroying, 2.0);
    RecordProperty(std::string(c.name) + "_close_destroy",
                   std::to_string(closing) + " " + std::to_string(destroying));
    EXPECT_TRUE(FiguresBackTo(before));
  }
  m_standIn.DropStreamsAfter(0);
}

// Bound: a cache that stops growing (every write fails) ends playback about 10 s after the
// cached bytes run out; nothing crashes and close deletes the cache file.
// The disk under the cache fills in the middle of playback: the user is told once, the channel
// goes on live without a gap, and a close still deletes what was written.
TEST_F(SlowFaultsTest, CacheWritesThatFailAreShownAndPlaybackGoesOnLive) {
  ASSERT_EQ(Create(true), ADDON_STATUS_OK);
  ASSERT_TRUE(Open(1));
  Playback playback = Play(200000, seconds(10), false);
  ASSERT_EQ(playback.bytes.size(), 200000u);
  m_host.SetFailing(HostCall::WriteFile, true);
  const Playback live = Play(8 << 20, seconds(40));
  RecordProperty("longest_read", std::to_string(live.longestRead));
  EXPECT_EQ(live.toEnd, -1.0) << "playback ended";
  EXPECT_EQ(live.bytes.size(), size_t(8) << 20);
  EXPECT_TRUE(CheckTransportStream(playback.bytes + live.bytes).valid);
  const std::vector<HostNotification> shown = m_host.Notifications();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].level, 2);
  EXPECT_TRUE(CacheFileExists());
  m_pvr.CloseLiveStream();
  EXPECT_FALSE(CacheFileExists());
  EXPECT_TRUE(OpenFilesAtMost(0));
  m_host.SetFailing(HostCall::WriteFile, false);
}

}  // namespace
