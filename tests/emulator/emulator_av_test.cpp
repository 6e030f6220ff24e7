// The watchable streams as a player takes them: captured over HTTP from the stand-in and read
// with ffprobe. H.264 and AAC decode at real speed, the loop's seam keeps time going forward,
// and each channel is its own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

#include "emulator_client.h"
#include "packet_source.h"
#include "transport_stream_check.h"
#include "zarvo_emulator.h"

namespace {

const int kVideoPid = 0x100;

struct Probe {
  std::string out;
  std::string errors;  // what it said on standard error: decoding errors among others
};

// Runs ffprobe with `arguments` on a capture.
Probe Ffprobe(const std::string& arguments, const std::string& bytes) {
  static int serial = 0;
  std::string path = ::testing::TempDir() + "emulator_av_" + std::to_string(getpid()) + "_" +
                     std::to_string(serial++);
  std::ofstream(path + ".ts", std::ios::binary) << bytes;
  std::string command = "ffprobe -v error " + arguments + " '" + path + ".ts' 2>'" + path + ".err'";
  Probe probe;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    size_t n = 0;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
      probe.out.append(buffer, n);
    }
    EXPECT_EQ(pclose(pipe), 0) << command;
  }
  std::ifstream errors(path + ".err");
  probe.errors.assign(std::istreambuf_iterator<char>(errors), std::istreambuf_iterator<char>());
  std::remove((path + ".ts").c_str());
  std::remove((path + ".err").c_str());
  return probe;
}

// A capture cut before its last video PES, so that it ends with a whole frame.
std::string WholeFrames(const std::string& bytes) {
  size_t cut = bytes.size() / ts::kPacketSize * ts::kPacketSize;
  for (size_t at = 0; at + ts::kPacketSize <= bytes.size(); at += ts::kPacketSize) {
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data() + at);
    if (ts::Pid(p) == kVideoPid && (p[1] & 0x40)) {
      cut = at;
    }
  }
  return bytes.substr(0, cut);
}

// ffprobe's "key=value" lines, one map per [STREAM] section.
std::vector<std::map<std::string, std::string>> Streams(const std::string& text) {
  std::vector<std::map<std::string, std::string>> streams;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line == "[STREAM]") {
      streams.emplace_back();
    } else if (!streams.empty() && line.find('=') != std::string::npos) {
      streams.back()[line.substr(0, line.find('='))] = line.substr(line.find('=') + 1);
    }
  }
  return streams;
}

// Each stream's packet PTS in order, in seconds.
std::map<int, std::vector<double>> PacketTimes(const std::string& bytes) {
  std::istringstream lines(
      Ffprobe("-show_entries packet=stream_index,pts_time -of csv=p=0", bytes).out);
  std::map<int, std::vector<double>> times;
  std::string line;
  while (std::getline(lines, line)) {
    size_t comma = line.find(',');
    if (comma != std::string::npos && line.substr(comma + 1) != "N/A") {
      times[std::stoi(line)].push_back(std::stod(line.substr(comma + 1)));
    }
  }
  return times;
}

// The PCRs in a capture, in seconds.
std::vector<double> Pcrs(const std::string& bytes) {
  std::vector<double> pcrs;
  for (size_t at = 0; at + ts::kPacketSize <= bytes.size(); at += ts::kPacketSize) {
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data() + at);
    if (ts::HasAdaptation(p) && p[4] >= 7 && (p[5] & 0x10)) {
      pcrs.push_back(ts::ReadPcr(p + 6) / 27e6);
    }
  }
  return pcrs;
}

class WatchableStreamTest : public ::testing::Test {
 protected:
  void Start(int bitrateKbps) {
    EmulatorOptions options;
    options.bitrateKbps = bitrateKbps;
    options.logSink = m_log.Sink();
    options.quiet = true;
    m_emulator = std::make_unique<ZarvoEmulator>(options);
    ASSERT_TRUE(m_emulator->Start()) << m_emulator->LastError();
    m_client = std::make_unique<EmulatorClient>(m_emulator->Port());
    m_cookie = m_client->Login();
  }
  std::string Read(int channel, size_t bytes) {
    return m_client->ReadStream(m_client->StreamTarget(channel, m_cookie), bytes);
  }
  void TearDown() override { EXPECT_EQ(m_log.Text(), "") << "no fallback, no error"; }

  LogCapture m_log;
  std::unique_ptr<ZarvoEmulator> m_emulator;
  std::unique_ptr<EmulatorClient> m_client;
  std::string m_cookie;
};

TEST_F(WatchableStreamTest, FfprobeDecodesVideoAndAudioPlayedAtRealSpeed) {
  Start(2000);
  Read(5, 188);  // its clip is made (or read from the cache) before the clock starts
  auto started = std::chrono::steady_clock::now();
  std::string bytes = Read(5, 3 * 250000);  // three seconds at 2 Mbit/s
  double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

  Probe probe = Ffprobe("-show_streams -count_frames", WholeFrames(bytes));
  EXPECT_EQ(probe.errors, "");
  auto streams = Streams(probe.out);
  ASSERT_EQ(streams.size(), 2u);
  EXPECT_EQ(streams[0]["codec_type"], "video");
  EXPECT_EQ(streams[0]["codec_name"], "h264");
  EXPECT_EQ(streams[0]["width"] + "x" + streams[0]["height"], "480x270");
  EXPECT_EQ(streams[1]["codec_type"], "audio");
  EXPECT_EQ(streams[1]["codec_name"], "aac");
  EXPECT_EQ(streams[1]["sample_rate"], "48000");
  // About 3 s of 25 frames and of 46.9 AAC frames a second.
  EXPECT_NEAR(std::stoi(streams[0]["nb_read_frames"]), 75, 20);
  EXPECT_NEAR(std::stoi(streams[1]["nb_read_frames"]), 141, 40);

  // The stream's own time ran as fast as the clock on the wall, as a player plays it.
  auto times = PacketTimes(bytes);
  ASSERT_GE(times[0].size(), 2u);
  double played = times[0].back() - times[0].front();
  EXPECT_NEAR(played, took, 0.5) << "video PTS span against the time the capture took";
  std::vector<double> pcrs = Pcrs(bytes);
  ASSERT_GE(pcrs.size(), 2u);
  EXPECT_NEAR(pcrs.back() - pcrs.front(), took, 0.2) << "PCR span against the capture's time";
}

TEST_F(WatchableStreamTest, TheLoopSeamKeepsTimeGoingForwardAndCountersContinuous) {
  Start(0);
  std::string bytes = Read(3, 3 * 750000);  // over three passes of the 4.8 s clip, unpaced
  TransportStreamReport report = CheckTransportStream(bytes);
  EXPECT_TRUE(report.valid) << report.error;
  EXPECT_EQ(report.channels, std::vector<int>{3});

  auto times = PacketTimes(bytes);
  ASSERT_EQ(times.size(), 2u);
  for (const auto& [stream, pts] : times) {
    ASSERT_GT(pts.back() - pts.front(), 2 * 4.8) << "stream " << stream << " crossed two seams";
    for (size_t i = 1; i < pts.size(); ++i) {
      ASSERT_GT(pts[i], pts[i - 1]) << "stream " << stream << " packet " << i;
      ASSERT_LT(pts[i] - pts[i - 1], 0.3) << "stream " << stream << " packet " << i;
    }
  }
  std::vector<double> pcrs = Pcrs(bytes);
  for (size_t i = 1; i < pcrs.size(); ++i) {
    ASSERT_GT(pcrs[i], pcrs[i - 1]) << "PCR " << i;
    ASSERT_LT(pcrs[i] - pcrs[i - 1], 0.1) << "PCR " << i;
  }
  // Every frame decodes, across the seams too.
  std::string whole = WholeFrames(bytes);
  Probe probe = Ffprobe("-show_streams -count_frames", whole);
  EXPECT_EQ(probe.errors, "");
  auto streams = Streams(probe.out);
  auto packets = PacketTimes(whole);
  ASSERT_EQ(streams.size(), 2u);
  EXPECT_EQ(streams[0]["nb_read_frames"], std::to_string(packets[0].size()));
  EXPECT_EQ(streams[1]["nb_read_frames"], std::to_string(packets[1].size()));
}

TEST_F(WatchableStreamTest, EachChannelIsItsOwn) {
  Start(0);
  struct Case {
    int channel;
    const char* service;
  } cases[] = {{5, "5 Россия 24"}, {1002, "1002 Europa Plus"}};
  for (const Case& c : cases) {
    std::string bytes = Read(c.channel, 400000);
    EXPECT_EQ(CheckTransportStream(bytes).channels, std::vector<int>{c.channel});
    Probe probe = Ffprobe("-show_entries program_tags=service_name -of default=nw=1:nk=1", bytes);
    EXPECT_EQ(probe.out, std::string(c.service) + "\n");
  }
}

}  // namespace
