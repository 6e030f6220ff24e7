// Live streams through pvr-host serve with real clients: ffprobe on the playlist's URLs,
// tuners shared and capped, a source that drops, a worker that dies, a viewer that stalls.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <set>

#include "gateway_fixture.h"

namespace {

using namespace std::chrono_literals;

class GatewayStreamTest : public GatewayTest {
 protected:
  // Looks for the sync byte 0x47 at every multiple of 188, so one lost or extra byte shifts all
  // later checks and fails. Empty data passes, so callers first make sure that the file has grown.
  static bool WholePackets(const std::string& data) {
    if (data.size() % 188 != 0)
      return false;
    for (size_t i = 0; i < data.size(); i += 188) {
      if (data[i] != 0x47)
        return false;
    }
    return true;
  }

  // A channel without a tuner gives a null value, whose fields read as 0 through asInt(). Polling
  // conditions can therefore compare a field before the tuner exists.
  Json::Value TunerOf(const Json::Value& status, int channel) {
    for (const Json::Value& tuner : status["tuners"]) {
      if (tuner["channel"].asInt() == channel)
        return tuner;
    }
    return Json::Value();
  }
};

TEST_F(GatewayStreamTest, FfprobeFindsVideoAndAudioBehindThePlaylistsUrls) {
  StartGateway();
  std::vector<PlaylistEntry> entries = ParsePlaylist(Fetch("/playlist.m3u").body);
  ASSERT_GE(entries.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    // A small probe: a few hundred kilobytes hold the tables and the first frames.
    Subprocess probe(
        {"ffprobe", "-v", "error", "-probesize", "400000", "-analyzeduration", "2000000",
         "-show_entries", "format=format_name:stream=codec_type", "-of", "json", entries[i].url},
        {});
    ASSERT_EQ(probe.Wait(), 0) << entries[i].url << ": " << probe.Err();
    Json::Value found = ParseJson(probe.Out());
    EXPECT_EQ(found["format"]["format_name"].asString(), "mpegts") << probe.Out();
    std::set<std::string> kinds;
    for (const Json::Value& stream : found["streams"])
      kinds.insert(stream["codec_type"].asString());
    // A set ignores the order and number of streams, but any further kind, such as data, would
    // fail the comparison.
    EXPECT_EQ(kinds, (std::set<std::string>{"video", "audio"})) << probe.Out();
  }
}

TEST_F(GatewayStreamTest, ViewersShareATunerDistinctChannelsUseDistinctWorkersPastTheCap503) {
  StartGateway();
  TempDir dir;
  auto first = Watch("/stream/1", dir.File("1.ts"));
  auto second = Watch("/stream/2", dir.File("2.ts"));
  auto again = Watch("/stream/1", dir.File("1b.ts"));
  ASSERT_TRUE(Grows(dir.File("1.ts"), 50000)) << Gateway().Err();
  ASSERT_TRUE(Grows(dir.File("2.ts"), 50000)) << Gateway().Err();
  ASSERT_TRUE(Grows(dir.File("1b.ts"), 50000)) << Gateway().Err();

  // Read only after all three files have grown, so each viewer is being served when it is counted:
  // three viewers on two channels make two tuners.
  Json::Value status = Status();
  EXPECT_EQ(status["tunersInUse"].asInt(), 2);
  EXPECT_EQ(TunerOf(status, 1)["viewers"].asInt(), 2);
  EXPECT_EQ(TunerOf(status, 2)["viewers"].asInt(), 1);
  int worker1 = TunerOf(status, 1)["workerPid"].asInt();
  int worker2 = TunerOf(status, 2)["workerPid"].asInt();
  EXPECT_GT(worker1, 0);
  EXPECT_GT(worker2, 0);
  EXPECT_NE(worker1, worker2);
  EXPECT_NE(worker1, Gateway().Pid());

  // Another client (the same one would take its own tuner over) is refused after its wait.
  Reply refused = Fetch("/stream/3", {"--interface", "127.0.0.2"});
  EXPECT_EQ(refused.status, 503);
  EXPECT_EQ(refused.Header("x-hdhomerun-error"), "805");
  EXPECT_NE(refused.body.find("all 2 tuners are in use (channels 1, 2)"), std::string::npos)
      << refused.body;
  EXPECT_NE(refused.body.find("--tuners 3"), std::string::npos) << refused.body;
  EXPECT_FALSE(refused.Header("retry-after").empty());

  // A freed tuner takes the next channel.
  second.reset();
  EXPECT_TRUE(WaitFor("a tuner for channel 3", [&] {
    // The gateway needs a moment to notice that, hence the polling. The count has to be 1, channel
    // 1 alone, so the HEAD request must not leave a tuner taken for channel 3.
    return Fetch("/stream/3", {"-I"}).status == 200 && Status()["tunersInUse"].asInt() == 1;
  }));
  auto third = Watch("/stream/3", dir.File("3.ts"));
  EXPECT_TRUE(Grows(dir.File("3.ts"), 50000)) << Gateway().Err();
}

// A one-stream account: each next channel of the client that holds the tuner takes it over
// while its old stream is still open, curl or ffmpeg alike; another client is refused.
TEST_F(GatewayStreamTest, OneTunerZapsForItsClientAndRefusesAnother) {
  StartGateway({"--tuners", "1"});
  TempDir dir;
  struct Zap {
    int channel;
    bool ffmpeg;
  };
  // The order covers each change of program: curl to curl, curl to ffmpeg, ffmpeg to ffmpeg and
  // ffmpeg back to curl. It also returns to channels that were given up earlier.
  const Zap zaps[] = {{1, false}, {2, false}, {3, true}, {1, true}, {2, false}, {1, false}};
  // Keeps the old viewer running until the new one has data; destroying it sooner would free the
  // tuner and no takeover would be tested.
  std::unique_ptr<Subprocess> previous;
  for (size_t i = 0; i < std::size(zaps); ++i) {
    std::string path = "/stream/" + std::to_string(zaps[i].channel);
    std::string file = dir.File(std::to_string(i) + ".ts");
    std::unique_ptr<Subprocess> viewer =
        zaps[i].ffmpeg
            ? std::make_unique<Subprocess>(
                  std::vector<std::string>{"ffmpeg", "-v", "error", "-nostdin", "-i", Url(path),
                                           "-c", "copy", "-f", "mpegts", "-y", file},
                  std::map<std::string, std::string>{})
            : Watch(path, file);
    ASSERT_TRUE(Grows(file, 50000)) << "zap " << i << "\n" << viewer->Err() << Gateway().Err();
    // The new stream has to begin on a packet boundary, not in the middle of a packet.
    EXPECT_EQ(ReadFile(file)[0], 0x47) << "zap " << i;
    if (previous)
      EXPECT_NE(previous->Wait(), -1) << "zap " << i << ": the old stream went on";
    Json::Value status = Status();
    EXPECT_EQ(status["tunersInUse"].asInt(), 1) << "zap " << i;
    EXPECT_EQ(TunerOf(status, zaps[i].channel)["viewers"].asInt(), 1) << "zap " << i;
    previous = std::move(viewer);
  }
  // The other loopback address is what makes this request come from a different client. The last
  // zap left channel 1 on the tuner, which is the channel the refusal must name.
  Reply refused = Fetch("/stream/3", {"--interface", "127.0.0.2"});
  EXPECT_EQ(refused.status, 503);
  EXPECT_EQ(refused.Header("x-hdhomerun-error"), "805");
  EXPECT_NE(refused.body.find("all 1 tuners are in use (channel 1)"), std::string::npos)
      << refused.body;
  // With a limit of 0 ms Wait() only looks: -1 means that the viewer is still running.
  EXPECT_EQ(previous->Wait(0ms), -1) << "the holder's stream ended for another client";
}

TEST_F(GatewayStreamTest, AWorkerWhoseViewersLeftServesTheNextChannelInWholePackets) {
  StartGateway();
  TempDir dir;
  auto first = Watch("/stream/1", dir.File("1.ts"));
  ASSERT_TRUE(Grows(dir.File("1.ts"), 50000)) << Gateway().Err();
  // The process id identifies the worker through the rest of the test; a restarted one would show
  // another number.
  int worker = TunerOf(Status(), 1)["workerPid"].asInt();
  first.reset();
  // It is the spare once it has let go of its channel.
  ASSERT_TRUE(WaitFor("the worker back as the spare",
                      [&] { return Status()["spareWorkerPid"].asInt() == worker; }));
  // Right away, and again after a pause in which its channel's stream piled up nowhere.
  for (int round = 0; round < 2; ++round) {
    std::string file = dir.File("next" + std::to_string(round) + ".ts");
    auto next = Watch("/stream/3", file);
    // The id reads as 0 until channel 3 has a worker, so this waits for any worker and the next
    // check tells which one it is.
    EXPECT_TRUE(WaitFor("channel 3 on a worker",
                        [&] { return TunerOf(Status(), 3)["workerPid"].asInt() != 0; }));
    EXPECT_EQ(TunerOf(Status(), 3)["workerPid"].asInt(), worker) << "not the same worker";
    EXPECT_TRUE(Grows(file, 100000));
    next.reset();
    std::string data = ReadFile(file);
    // Killing curl can cut the last packet: 100100 bytes become 100016, which is 532 packets. The
    // start is left as it is, so a partial packet there still fails.
    data.resize(data.size() - data.size() % 188);
    EXPECT_TRUE(WholePackets(data));
    EXPECT_EQ(Gateway().Err().find("worker ended"), std::string::npos) << Gateway().Err();
    // The next round needs the worker idle again, or channel 3 could be given to a different one.
    EXPECT_TRUE(WaitFor("the worker back as the spare",
                        [&] { return Status()["spareWorkerPid"].asInt() == worker; }));
    std::this_thread::sleep_for(round == 0 ? 1s : 0s);
  }
}

TEST_F(GatewayStreamTest, DroppedSourceIsReopenedWithinTheSameResponse) {
  StartGateway();
  const int64_t dropAfter = 120000;
  // Set before the viewer connects, so that its first source stream is already cut short.
  StandIn().DropStreamsAfter(dropAfter);
  TempDir dir;
  // This curl is given no retry option, so it would exit if the response ended. That it still runs
  // after 360001 bytes shows that one response spanned the drops.
  Subprocess viewer({"curl", "-s", "-o", dir.File("s.ts"), Url("/stream/4")}, {});
  // Past three drops of the source, in one response: the gateway never closed it.
  EXPECT_TRUE(Grows(dir.File("s.ts"), 3 * dropAfter + 1)) << Gateway().Err();
  EXPECT_TRUE(Gateway().WaitForErr("channel 4: reopened")) << Gateway().Err();
  EXPECT_EQ(viewer.Wait(0ms), -1) << viewer.Err() << Gateway().Err();
  // Signal() also waits for curl to exit, so the file no longer changes when it is read.
  viewer.Signal(SIGTERM);
  // Stopped from outside, the viewer may have kept part of a last packet.
  std::string data = ReadFile(dir.File("s.ts"));
  data.resize(data.size() - data.size() % 188);
  EXPECT_TRUE(WholePackets(data)) << "the resumed stream is not whole packets";
}

TEST_F(GatewayStreamTest, KilledWorkerEndsNeitherTheOtherTunerNorItsOwnViewers) {
  StartGateway();
  TempDir dir;
  auto first = Watch("/stream/1", dir.File("1.ts"));
  auto second = Watch("/stream/2", dir.File("2.ts"));
  ASSERT_TRUE(Grows(dir.File("1.ts"), 50000)) << Gateway().Err();
  ASSERT_TRUE(Grows(dir.File("2.ts"), 50000)) << Gateway().Err();
  int victim = TunerOf(Status(), 1)["workerPid"].asInt();
  // Must stop the test here: kill() with 0 would hit the test's own process group.
  ASSERT_GT(victim, 0);
  ASSERT_EQ(kill(victim, SIGKILL), 0);

  // Sizes are taken after the kill, so the growth asked for below is counted from the time the
  // worker was gone.
  size_t otherAtKill = ReadFile(dir.File("2.ts")).size();
  size_t ownAtKill = ReadFile(dir.File("1.ts")).size();
  EXPECT_TRUE(Grows(dir.File("2.ts"), otherAtKill + 100000)) << "the other tuner stopped";
  EXPECT_TRUE(Grows(dir.File("1.ts"), ownAtKill + 100000)) << Gateway().Err();
  EXPECT_EQ(first->Wait(0ms), -1) << "the killed worker's viewer was cut off";
  EXPECT_EQ(second->Wait(0ms), -1);
  Json::Value tuner = TunerOf(Status(), 1);
  // Data alone would not show how the stream went on; a new process id and a counted reconnect
  // show that another worker took over.
  EXPECT_NE(tuner["workerPid"].asInt(), victim);
  EXPECT_GE(tuner["reconnects"].asInt(), 1);
  EXPECT_NE(Gateway().Err().find("the tuner worker ended (signal 9)"), std::string::npos);
}

TEST_F(GatewayStreamTest, ViewerThatStopsReadingIsDroppedAndTheOtherGoesOn) {
  EmulatorOptions fast;
  // 60000 kbit/s is 7.5 MB a second, which fills the stalled viewer's buffers quickly.
  fast.bitrateKbps = 60000;
  StartStandIn(fast);
  StartGateway();
  TempDir dir;
  auto reader = Watch("/stream/5", dir.File("5.ts"));
  ASSERT_TRUE(Grows(dir.File("5.ts"), 100000)) << Gateway().Err();
  // A viewer that asks and then never reads; its socket buffers fill, then its queue.
  int stalled = socket(AF_INET, SOCK_STREAM, 0);
  int small = 4096;
  // Set before connect(), so the small receive buffer already applies when the connection's window
  // is agreed.
  setsockopt(stalled, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  // The port follows the last colon; searching from the end skips the colon of a URL scheme.
  address.sin_port = htons(static_cast<uint16_t>(std::stoi(Base().substr(Base().rfind(':') + 1))));
  inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
  ASSERT_EQ(connect(stalled, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  std::string request = "GET /stream/5 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  ASSERT_EQ(write(stalled, request.data(), request.size()), static_cast<ssize_t>(request.size()));

  // Exactly 1 also means that the reading viewer was not dropped along with it.
  EXPECT_TRUE(WaitFor("the stalled viewer dropped", [&] {
    return TunerOf(Status(), 5)["droppedViewers"].asInt() == 1;
  })) << Gateway().Err();
  size_t before = ReadFile(dir.File("5.ts")).size();
  EXPECT_TRUE(Grows(dir.File("5.ts"), before + 500000)) << "the reading viewer stalled too";
  EXPECT_EQ(reader->Wait(0ms), -1);
  // Kept open until now, so the drop above was the gateway's doing and not a disconnect by the
  // client.
  close(stalled);
}

}  // namespace
