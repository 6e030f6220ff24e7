// A tuner's stream as players see it: one timeline with unbroken continuity counters across
// a reopened source or a replaced worker, and a viewer joining a running channel starting on
// a clean picture (PAT, PMT, a key frame) that ffmpeg decodes without an error.
#include <errno.h>
#include <signal.h>

#include <fstream>
#include <thread>

#include "gateway_fixture.h"

namespace {

using namespace std::chrono_literals;

// What a player would trip over in a transport stream.
struct StreamFacts {
  int packets = 0;
  int counterBreaks = 0;         // per PID, a payload counter that is not the last + 1
  std::string breaks;            // "PID@packet ..."
  std::vector<int> firstPids;    // of the first packets
  bool firstVideoIsKey = false;  // the first video packet has random access set
  int videoPid = -1;
  std::vector<double> videoDts;  // seconds, in stream order (DTS, else PTS)
};

double Timestamp(const unsigned char* p) {
  uint64_t value = (static_cast<uint64_t>(p[0] & 0x0E) << 29) | (p[1] << 22) |
                   ((p[2] & 0xFE) << 14) | (p[3] << 7) | (p[4] >> 1);
  return value / 90000.0;
}

StreamFacts Analyse(const std::string& data) {
  StreamFacts facts;
  std::map<int, int> last;
  int pmtPid = -1;
  for (size_t at = 0; at + 188 <= data.size(); at += 188) {
    auto* p = reinterpret_cast<const unsigned char*>(data.data() + at);
    if (p[0] != 0x47)
      break;
    ++facts.packets;
    int pid = ((p[1] & 0x1F) << 8) | p[2];
    bool start = (p[1] & 0x40) != 0;
    int control = (p[3] >> 4) & 3;
    int cc = p[3] & 0x0F;
    size_t payload = (control & 2) ? 5 + p[4] : 4;
    if (facts.firstPids.size() < 3)
      facts.firstPids.push_back(pid);
    if (control & 1) {
      auto it = last.find(pid);
      if (it != last.end() && cc != ((it->second + 1) & 15) && cc != it->second)
        ++facts.counterBreaks,
            facts.breaks += std::to_string(pid) + "@" + std::to_string(facts.packets) + " ";
      last[pid] = cc;
    }
    if (!(control & 1) || payload >= 188 || !start)
      continue;
    const unsigned char* d = p + payload;
    if (pid == 0 && pmtPid < 0) {
      const unsigned char* section = d + 1 + d[0];
      pmtPid = ((section[10] & 0x1F) << 8) | section[11];
    } else if (pid == pmtPid && facts.videoPid < 0) {
      const unsigned char* section = d + 1 + d[0];
      size_t info = ((section[10] & 0x0F) << 8) | section[11];
      const unsigned char* entry = section + 12 + info;
      if (entry[0] == 0x1B)
        facts.videoPid = ((entry[1] & 0x1F) << 8) | entry[2];
    } else if (pid == facts.videoPid && d[0] == 0 && d[1] == 0 && d[2] == 1) {
      if (facts.videoDts.empty())
        facts.firstVideoIsKey = (control & 2) && p[4] > 0 && (p[5] & 0x40);
      int flags = d[7] >> 6;
      if (flags == 3)
        facts.videoDts.push_back(Timestamp(d + 14));
      else if (flags == 2)
        facts.videoDts.push_back(Timestamp(d + 9));
    }
  }
  return facts;
}

class GatewayTimelineTest : public GatewayTest {
 protected:
  // The stand-in's streams as it paces them (its default of 2000 kbit/s).
  static constexpr double kStandInBytesPerSecond = 2000 * 1000 / 8;

  // Counters without a break and video times that neither go back nor jump ahead by
  // `jumpLimit` seconds or more, all through the viewer's `file`.
  static void ExpectOneTimeline(const std::string& name, const std::string& file,
                                double jumpLimit = 5.0) {
    StreamFacts facts = Analyse(ReadFile(file));
    EXPECT_EQ(facts.counterBreaks, 0) << name << ": " << facts.breaks;
    ASSERT_GT(facts.videoDts.size(), 50u) << name;
    double backwards = 0, forwards = 0;
    for (size_t i = 1; i < facts.videoDts.size(); ++i) {
      double step = facts.videoDts[i] - facts.videoDts[i - 1];
      backwards = std::min(backwards, step);
      forwards = std::max(forwards, step);
    }
    EXPECT_EQ(backwards, 0) << name << ": the video's times went back";
    EXPECT_LT(forwards, jumpLimit) << name << ": the video's times jumped ahead";
  }

  void SetUp() override {
    if (system("command -v ffmpeg > /dev/null") != 0)
      GTEST_SKIP() << "ffmpeg is not installed: the stand-in streams carry no pictures";
  }

  int WorkerOf(int channel) {
    Json::Value status = Status();
    for (const Json::Value& tuner : status["tuners"]) {
      if (tuner["channel"].asInt() == channel)
        return tuner["workerPid"].asInt();
    }
    return 0;
  }
};

TEST_F(GatewayTimelineTest, CountersAndTimesGoOnAcrossAReopenedSourceAndAReplacedWorker) {
  struct Case {
    std::string name;
    bool killWorker;  // else the source drops
  };
  for (const Case& c : std::vector<Case>{{"source dropped", false}, {"worker killed", true}}) {
    StartGateway();
    TempDir dir;
    Subprocess viewer({"curl", "-s", "-o", dir.File("s.ts"), Url("/stream/4")}, {});
    ASSERT_TRUE(Grows(dir.File("s.ts"), 400000)) << c.name << Gateway().Err();
    if (c.killWorker) {
      int worker = WorkerOf(4);
      ASSERT_GT(worker, 0) << Fetch("/status").body << Gateway().Err();
      ASSERT_EQ(kill(worker, SIGKILL), 0);
    } else {
      StandIn().DropStreamsAfter(1);
    }
    size_t atEvent = ReadFile(dir.File("s.ts")).size();
    if (!c.killWorker) {
      ASSERT_TRUE(Gateway().WaitForErr("channel 4: reopened")) << Gateway().Err();
      StandIn().DropStreamsAfter(0);
    }
    ASSERT_TRUE(Grows(dir.File("s.ts"), atEvent + 600000)) << c.name << Gateway().Err();
    viewer.Signal(SIGTERM);
    ExpectOneTimeline(c.name, dir.File("s.ts"));
    TearDown();
  }
}

// A worker that hangs (stopped here, as a child stuck before its program ran would be) says
// nothing past its own reopening of a silent source: it is killed and replaced. The viewer's
// stream goes on in one timeline at the channel's rate, and the stopped worker's backlog never
// comes, even once it could go on.
TEST_F(GatewayTimelineTest, AHungWorkerIsKilledAndReplacedWithoutItsBacklog) {
  struct Case {
    std::string name;
    bool spare;  // the spare is stopped before its tune, before it sent a packet; else the
                 // worker streaming
  };
  for (const Case& c :
       std::vector<Case>{{"stopped while streaming", false}, {"stopped as the spare", true}}) {
    StartGateway();
    TempDir dir;
    const std::string file = dir.File("s.ts");
    int stopped = 0;
    std::unique_ptr<Subprocess> viewer;
    if (c.spare) {
      ASSERT_TRUE(WaitFor("a spare worker", [&] {
        return (stopped = Status()["spareWorkerPid"].asInt()) > 0;
      })) << Gateway().Err();
      ASSERT_EQ(kill(stopped, SIGSTOP), 0);
      viewer = Watch("/stream/4", file);
    } else {
      viewer = Watch("/stream/4", file);
      ASSERT_TRUE(Grows(file, 400000)) << c.name << Gateway().Err();
      stopped = WorkerOf(4);
      ASSERT_GT(stopped, 0) << Fetch("/status").body << Gateway().Err();
      ASSERT_EQ(kill(stopped, SIGSTOP), 0);
    }
    ASSERT_TRUE(Gateway().WaitForErr("channel 4: the tuner worker said nothing for"))
        << c.name << Gateway().Err();
    ASSERT_TRUE(Grows(file, FileSize(file) + 1)) << c.name << Gateway().Err();
    const auto resumed = std::chrono::steady_clock::now();
    const size_t atResumed = FileSize(file);
    errno = 0;
    EXPECT_EQ(kill(stopped, SIGCONT), -1) << c.name << ": the stopped worker is still there";
    EXPECT_EQ(errno, ESRCH) << c.name;
    ASSERT_TRUE(Grows(file, atResumed + 1000000)) << c.name << Gateway().Err();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - resumed).count();
    const size_t bytes = FileSize(file) - atResumed;
    // Twice the stand-in's rate, and a tuner's chunk or two: a backlog let loose is megabytes.
    EXPECT_LE(bytes, 2 * kStandInBytesPerSecond * seconds + 512 * 1024)
        << c.name << ": a burst of " << bytes << " bytes in " << seconds << " s";
    int worker = WorkerOf(4);
    EXPECT_GT(worker, 0) << c.name;
    EXPECT_NE(worker, stopped) << c.name;
    EXPECT_GE(Status()["reconnects"].asInt(), 1) << c.name << ": the replacement is not counted";
    EXPECT_EQ(viewer->Wait(0ms), -1) << c.name << ": the viewer's stream ended";
    viewer->Signal(SIGTERM);
    ExpectOneTimeline(c.name, file);
    TearDown();
  }
}

// A source that goes silent is its worker's to open again, which it does well within the bound
// the gateway gives a silent worker: the worker stays. Through the add-on's direct reads, and
// through its timeshift, whose read of a silent source waits longest.
TEST_F(GatewayTimelineTest, AWorkerThatReopensASilentSourceIsNotTakenForHung) {
  for (bool timeshift : {false, true}) {
    const std::string name = timeshift ? "timeshift" : "direct";
    StartGateway(timeshift ? std::vector<std::string>{"--timeshift"} : std::vector<std::string>{});
    TempDir dir;
    const std::string file = dir.File("s.ts");
    std::unique_ptr<Subprocess> viewer = Watch("/stream/4", file);
    ASSERT_TRUE(Grows(file, 400000)) << name << Gateway().Err();
    const int worker = WorkerOf(4);
    ASSERT_GT(worker, 0) << Fetch("/status").body << Gateway().Err();
    StandIn().SilenceStreams();
    ASSERT_TRUE(Gateway().WaitForErr("channel 4: reopened")) << name << Gateway().Err();
    ASSERT_TRUE(Grows(file, FileSize(file) + 600000)) << name << Gateway().Err();
    EXPECT_EQ(WorkerOf(4), worker) << name << ": the worker was replaced";
    EXPECT_EQ(Gateway().Err().find("said nothing"), std::string::npos) << name << Gateway().Err();
    viewer->Signal(SIGTERM);
    // The times go on by the time the source was away, which the tuner takes up to 10 s of.
    ExpectOneTimeline(name, file, 10.5);
    TearDown();
  }
}

TEST_F(GatewayTimelineTest, AJoinerStartsOnAKeyFrameWithItsTablesAndDecodesCleanly) {
  StartGateway();
  TempDir dir;
  Subprocess first({"curl", "-s", "-o", dir.File("first.ts"), Url("/stream/6")}, {});
  // Well into the channel, between two key frames.
  ASSERT_TRUE(Grows(dir.File("first.ts"), 700000)) << Gateway().Err();
  // About three seconds of it: the stream went on all the while.
  ASSERT_TRUE(Capture("/stream/6", dir.File("joiner.ts"), 750000)) << Gateway().Err();
  first.Signal(SIGTERM);
  std::string data = ReadFile(dir.File("joiner.ts"));
  StreamFacts facts = Analyse(data);
  ASSERT_GT(facts.packets, 1000);
  ASSERT_EQ(facts.firstPids.size(), 3u);
  EXPECT_EQ(facts.firstPids[0], 0) << "the joiner's stream starts with its PAT";
  EXPECT_EQ(facts.firstPids[2], facts.videoPid) << "then the PMT, then the picture";
  EXPECT_TRUE(facts.firstVideoIsKey);
  EXPECT_EQ(facts.counterBreaks, 0) << facts.breaks;
  // Its first two seconds: the viewer's leaving cut the last picture.
  Subprocess decode(
      {"ffmpeg", "-v", "error", "-i", dir.File("joiner.ts"), "-t", "2", "-f", "null", "-"}, {});
  EXPECT_EQ(decode.Wait(), 0);
  EXPECT_EQ(decode.Err(), "") << "decode errors at the joiner's start";
  Subprocess probe(
      {"ffprobe", "-v", "error", "-select_streams", "v", "-read_intervals", "%+#1", "-show_entries",
       "frame=key_frame,pict_type", "-of", "csv", dir.File("joiner.ts")},
      {});
  EXPECT_EQ(probe.Wait(), 0);
  EXPECT_EQ(probe.Out().compare(0, 9, "frame,1,I"), 0) << probe.Out();
}

}  // namespace
