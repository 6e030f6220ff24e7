// Faults of the service, the stream server and the host's file layer that the add-on meets in
// seconds at most, end to end through the loaded add-on against the stand-in.
#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>

#include "loopback_socket.h"
#include "reliability_fixture.h"
#include "transport_stream_check.h"

namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

class FaultsTest : public StandInAddonTest {
 protected:
  // Once `fail` is done, tuning channel 1 answers false at once and leaves no handle, cache
  // file, connection or thread behind.
  void ExpectOpenFailsCleanly(const std::function<void()>& fail) {
    const ProcessFigures before = CurrentFigures();
    fail();
    const SteadyTime start = std::chrono::steady_clock::now();
    EXPECT_FALSE(Open(1));
    EXPECT_LT(SecondsSince(start), 5.0);
    EXPECT_EQ(m_host.OpenFileCount(), 0u);
    EXPECT_FALSE(CacheFileExists());
    EXPECT_TRUE(FiguresBackTo(before));
  }
};

std::string Joined(const std::vector<std::string>& parts) {
  std::string text;
  for (const std::string& part : parts)
    text += (text.empty() ? "" : " ") + part;
  return text;
}

// Bound: a service whose port is closed fails creation (status 6, the one notification) within
// the connect time-out of 10 s, and leaves no thread or descriptor behind.
TEST_F(FaultsTest, ServiceDownAtCreationFailsWithinTheConnectTimeOut) {
  ScopedEnv down("ZARVO_API_URL", "http://127.0.0.1:" + std::to_string(ClosedLoopbackPort()));
  const ProcessFigures before = CurrentFigures();
  const SteadyTime start = std::chrono::steady_clock::now();
  EXPECT_EQ(Create(), ADDON_STATUS_PERMANENT_FAILURE);
  const double took = SecondsSince(start);
  EXPECT_LT(took, 10.0);
  RecordProperty("seconds", std::to_string(took));
  const std::vector<HostNotification> notes = m_host.Notifications();
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].level, QUEUE_ERROR);
  EXPECT_EQ(notes[0].text, "Login to Zarvo.TV failed.");
  EXPECT_TRUE(FiguresBackTo(before));
  EXPECT_FALSE(m_host.IsAddonRegistered());
}

// Bound: a fault that passes costs its own length and no more; callers get the whole result.
TEST_F(FaultsTest, BusyAndSlowRepliesThatRecoverOnlyDelayTheResult) {
  struct Case {
    const char* name;
    std::function<void(ZarvoEmulator&)> arm;
    size_t requests;  // channel_list requests made
    double atLeast;   // seconds the fault itself lasts
  };
  const Case cases[] = {
      {"two_503", [](ZarvoEmulator& s) { s.Fail503(2); }, 3, 2.0},
      {"stall_2s", [](ZarvoEmulator& s) { s.StallReplies(1, milliseconds(2000)); }, 1, 2.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(Create(), ADDON_STATUS_OK);
    const size_t from = m_standIn.Requests().size();
    c.arm(m_standIn);
    const SteadyTime start = std::chrono::steady_clock::now();
    EXPECT_EQ(ListChannels().size(), 3u);
    const double took = SecondsSince(start);
    EXPECT_GE(took, c.atLeast - 0.2);
    EXPECT_LT(took, c.atLeast + 3.0);
    EXPECT_EQ(RequestsFrom(from), std::vector<std::string>(c.requests, "channel_list"));
    m_addon.Destroy();
  }
}

// Bound: one renewal per call; what the caller gets equals what a fresh session gives.
TEST_F(FaultsTest, SessionExpiryInTheMiddleOfARunIsRenewedOnceAndUnseen) {
  ADDON_HANDLE_STRUCT handle = {};
  struct Case {
    const char* name;
    const char* function;  // the first request to meet the expired session
    std::function<std::string()> run;
  };
  const Case cases[] = {
      {"channels", "channel_list",
       [&] {
         std::string names;
         for (const PVR_CHANNEL& c : ListChannels())
           names += std::string(c.channelName) + ";";
         return names;
       }},
      {"guide", "epg3",
       [&] {
         std::ostringstream text;
         for (const HostEpgTag& t : Guide(1, kGuideStart, kGuideStart + 7200))
           text << t.title << "@" << t.tag.startTime << "-" << t.tag.endTime << ";";
         return text.str();
       }},
      {"favourites", "favorites",
       [&] {
         m_host.ClearRecords();
         PVR_CHANNEL_GROUP group = {};
         strcpy(group.groupName, "Избранное");
         m_pvr.GetChannelGroupMembers(&handle, &group);
         std::string ids;
         for (const PVR_CHANNEL_GROUP_MEMBER& m : m_host.Members())
           ids += std::to_string(m.channelUniqueId) + ";";
         return ids;
       }},
      {"tune", "get_url",
       [&] {
         const bool opened = Open(2);
         TransportStreamReport report = CheckTransportStream(ReadLive(200000));
         m_pvr.CloseLiveStream();
         std::string channels;
         for (int id : report.channels)
           channels += std::to_string(id) + ";";
         return std::to_string(opened) + std::to_string(report.valid) + channels;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(Create(), ADDON_STATUS_OK);
    m_standIn.ExpireSessions();
    const size_t from = m_standIn.Requests().size();
    const std::string seen = c.run();
    const std::vector<std::string> requests = RequestsFrom(from);
    ASSERT_GE(requests.size(), 3u) << Joined(requests);
    EXPECT_EQ(std::vector<std::string>(requests.begin(), requests.begin() + 3),
              (std::vector<std::string>{c.function, "login", c.function}))
        << Joined(requests);
    EXPECT_EQ(std::count(requests.begin(), requests.end(), "login"), 1) << Joined(requests);
    m_addon.Destroy();

    ASSERT_EQ(Create(), ADDON_STATUS_OK);
    EXPECT_EQ(seen, c.run());
    EXPECT_FALSE(seen.empty());
    m_addon.Destroy();
  }
}

// Bound: a refused stream answers false at once, with nothing left open; a refused switch
// answers false, and the next good switch plays again.
TEST_F(FaultsTest, RefusedStreamsAnswerFalseAndLeaveNothingOpen) {
  for (bool timeshift : {false, true}) {
    SCOPED_TRACE(timeshift ? "timeshift" : "direct");
    ASSERT_EQ(Create(timeshift), ADDON_STATUS_OK);
    ListChannels();
    ExpectOpenFailsCleanly([&] { m_standIn.RefuseStreams(true); });

    m_standIn.RefuseStreams(false);
    ASSERT_TRUE(Open(1));
    m_standIn.RefuseStreams(true);
    EXPECT_FALSE(Switch(2));
    m_standIn.RefuseStreams(false);
    ASSERT_TRUE(Switch(3));
    const TransportStreamReport report = CheckTransportStream(ReadLive(100000));
    EXPECT_NE(std::find(report.channels.begin(), report.channels.end(), 3), report.channels.end());
    m_pvr.CloseLiveStream();
    EXPECT_TRUE(OpenFilesAtMost(0));
    EXPECT_FALSE(CacheFileExists());
    m_addon.Destroy();
  }
}

// Bound: a cache that cannot be made answers false at once; no handle, no stream connection, no
// worker and no cache file remain, and whatever stood in the folder's place is untouched.
TEST_F(FaultsTest, TimeshiftCacheThatCannotBeMadeFailsTheOpenAndLeavesNothing) {
  struct Case {
    const char* name;
    std::function<void()> arm;
    std::function<void()> disarm;
  };
  const std::string folder = AddonDataDir();
  const Case cases[] = {
      {"folder_missing", [&] { fs::remove_all(folder); }, [&] { fs::create_directories(folder); }},
      {"file_in_place_of_folder",
       [&] {
         fs::remove_all(folder);
         std::ofstream(folder) << "not a folder";
       },
       [&] {
         std::ifstream in(folder);
         std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
         EXPECT_EQ(text, "not a folder");
         fs::remove(folder);
         fs::create_directories(folder);
       }},
      {"not_writable", [&] { m_host.SetFailing(HostCall::OpenFileForWrite, true); },
       [&] { m_host.SetFailing(HostCall::OpenFileForWrite, false); }},
      {"not_readable", [&] { m_host.SetFailing(HostCall::OpenFile, true, "timeshift-"); },
       [&] { m_host.SetFailing(HostCall::OpenFile, false); }},
  };
  ASSERT_EQ(Create(true), ADDON_STATUS_OK);
  ListChannels();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectOpenFailsCleanly(c.arm);
    c.disarm();
    // Once the folder is usable again, timeshift works again.
    ASSERT_TRUE(Open(1));
    EXPECT_EQ(ReadLive(50000).size(), 50000u);
    m_pvr.CloseLiveStream();
    EXPECT_FALSE(CacheFileExists());
    EXPECT_TRUE(OpenFilesAtMost(0));
  }
}

}  // namespace
