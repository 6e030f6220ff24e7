// Live streams over real HTTP: valid transport streams per channel, tokens, pacing, ends, for
// the watchable streams (the default) and, where they differ, the synthetic ones.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <future>
#include <limits>
#include <set>
#include <thread>

#include "emulator_client.h"
#include "stuck_deadline.h"
#include "transport_stream_check.h"
#include "ts_generator.h"
#include "zarvo_emulator.h"

namespace {

const size_t kMegabyte = 1 << 20;

class EmulatorStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EmulatorOptions options;
    options.bitrateKbps = 0;
    StartWith(options);
  }

  void StartWith(EmulatorOptions options) {
    options.logSink = log.Sink();
    client.reset();
    emulator = std::make_unique<ZarvoEmulator>(options);
    ASSERT_TRUE(emulator->Start()) << emulator->LastError();
    client = std::make_unique<EmulatorClient>(emulator->Port());
    cookie = client->Login();
  }

  LogCapture log;
  std::unique_ptr<ZarvoEmulator> emulator;
  std::unique_ptr<EmulatorClient> client;
  std::string cookie;
};

TEST_F(EmulatorStreamTest, AMegabyteIsAValidStreamOfTheChannel) {
  for (int channel : {5, 1, 1002}) {
    int status = 0;
    std::string type;
    std::string bytes =
        client->ReadStream(client->StreamTarget(channel, cookie), kMegabyte, &status, &type);
    EXPECT_EQ(status, 200);
    EXPECT_EQ(type, "video/mp2t");
    ASSERT_EQ(bytes.size(), kMegabyte);
    TransportStreamReport report = CheckTransportStream(bytes);
    EXPECT_TRUE(report.valid) << channel << ": " << report.error;
    EXPECT_EQ(report.channels, std::vector<int>{channel});
    EXPECT_EQ(report.packets, kMegabyte / 188);
  }
}

TEST_F(EmulatorStreamTest, EveryPidStartsWithADiscontinuityAndTablesRepeat) {
  struct Case {
    bool synthetic;
    std::set<int> pids;
  } cases[] = {{false, {0, 0x11, GeneratedStream::kPmtPid, 0x100, 0x101}},  // PAT SDT PMT A/V
               {true, {0, GeneratedStream::kPmtPid, GeneratedStream::kDataPid}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.synthetic ? "synthetic" : "watchable");
    EmulatorOptions options;
    options.bitrateKbps = 0;
    options.synthetic = c.synthetic;
    StartWith(options);
    std::string bytes = client->ReadStream(client->StreamTarget(5, cookie), 188 * 500);
    ASSERT_EQ(bytes.size(), 188u * 500);
    std::map<int, int> packetsOf;
    std::set<int> pids;
    for (size_t at = 0; at < bytes.size(); at += 188) {
      const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + at);
      int pid = ((p[1] & 0x1F) << 8) | p[2];
      pids.insert(pid);
      if (packetsOf[pid]++ == 0) {
        bool discontinuity = (p[3] & 0x20) && p[4] > 0 && (p[5] & 0x80);
        EXPECT_TRUE(discontinuity) << "first packet of PID " << pid;
      }
    }
    EXPECT_EQ(pids, c.pids);
    EXPECT_GE(packetsOf[0], 4) << "the PAT repeats";
    EXPECT_GE(packetsOf[GeneratedStream::kPmtPid], 4) << "the PMT repeats";
  }
}

TEST_F(EmulatorStreamTest, StreamsNeedTheTokenOfThatChannel) {
  std::string five = client->StreamTarget(5, cookie);
  std::string token = five.substr(five.find("?token="));
  struct Case {
    std::string target;
    int status;
  } cases[] = {{"/stream/5", 403},
               {"/stream/5?token=0123", 403},
               {"/stream/6" + token, 403},
               {"/stream/999" + token, 404},
               {five, 200}};
  for (const Case& c : cases) {
    int status = 0;
    client->ReadStream(c.target, 188, &status);
    EXPECT_EQ(status, c.status) << c.target;
  }
}

TEST_F(EmulatorStreamTest, DropAfterEndsTheStreamAtThatByte) {
  for (int64_t bytes : {int64_t{100000}, int64_t{188}, int64_t{65536 * 3}}) {
    emulator->DropStreamsAfter(bytes);
    std::string got = client->ReadStream(client->StreamTarget(3, cookie), kMegabyte);
    EXPECT_EQ(got.size(), static_cast<size_t>(bytes));
    EXPECT_TRUE(CheckTransportStream(got).valid);
  }
  emulator->DropStreamsAfter(0);
  EXPECT_EQ(client->ReadStream(client->StreamTarget(3, cookie), kMegabyte).size(), kMegabyte);
}

TEST_F(EmulatorStreamTest, PacedStreamKeepsToItsBitrate) {
  EmulatorOptions options;
  options.bitrateKbps = 2000;  // 250000 bytes a second
  StartWith(options);
  auto started = std::chrono::steady_clock::now();
  std::string bytes = client->ReadStream(client->StreamTarget(2, cookie), 500000);
  auto elapsed = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(bytes.size(), 500000u);
  EXPECT_GE(elapsed, std::chrono::milliseconds(1500)) << "two seconds of stream, not faster";
  EXPECT_TRUE(CheckTransportStream(bytes).valid);
}

TEST_F(EmulatorStreamTest, AClientThatHangsUpEndsItsStream) {
  client->ReadStream(client->StreamTarget(4, cookie), 200000);
  EXPECT_TRUE(log.WaitFor("stream 4 ended after")) << log.Text();
  EXPECT_NE(log.Text().find("client closed"), std::string::npos) << log.Text();
}

TEST_F(EmulatorStreamTest, StopEndsStreamsThatAreBeingRead) {
  EmulatorOptions options;
  options.bitrateKbps = 500;
  StartWith(options);
  std::vector<std::future<size_t>> readers;
  for (int channel : {1, 2, 1001}) {
    std::string target = client->StreamTarget(channel, cookie);
    readers.push_back(std::async(std::launch::async, [this, target] {
      return client->ReadStream(target, std::numeric_limits<size_t>::max()).size();
    }));
  }
  for (const char* started : {"stream 1 -> 200", "stream 2 -> 200", "stream 1001 -> 200"}) {
    EXPECT_TRUE(log.WaitFor(started)) << started;
  }
  emulator->Stop();
  // The 200 is logged before the first packet leaves, so a loaded machine may stop a stream
  // before it sent anything: what counts is that every read ends.
  for (auto& reader : readers)
    ASSERT_EQ(reader.wait_for(kStuck), std::future_status::ready);
  EXPECT_NE(log.Text().find("stopping"), std::string::npos) << log.Text();
}

// A file of `packets` packets of `channel` from the middle of its stream (so no discontinuity
// flag hides a counter jump at the loop's seam), behind `junk` stray bytes.
std::string WriteTsFile(int channel, size_t packets, size_t junk) {
  const size_t skipped = 200;
  std::string stream;
  GeneratedStream(channel, 2000).Append(stream, skipped + packets);
  std::string bytes = std::string(junk, '\x11') + stream.substr(skipped * 188);
  std::string path = ::testing::TempDir() + "emulator_loop_" + std::to_string(channel) + ".ts";
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

TEST_F(EmulatorStreamTest, TsFileIsLoopedWithContinuousCounters) {
  for (size_t junk : {size_t{0}, size_t{57}}) {
    EmulatorOptions options;
    options.bitrateKbps = 0;
    options.tsFile = WriteTsFile(77, 333, junk);
    StartWith(options);
    std::string bytes = client->ReadStream(client->StreamTarget(5, cookie), 188 * 333 * 4 + 5);
    TransportStreamReport report = CheckTransportStream(bytes);
    EXPECT_TRUE(report.valid) << junk << ": " << report.error;
    EXPECT_EQ(report.channels, std::vector<int>{77}) << "the file's own content, not channel 5";
    EXPECT_EQ(report.packets, 333u * 4);
    std::remove(options.tsFile.c_str());
  }
}

TEST_F(EmulatorStreamTest, AFileThatIsNoTransportStreamIsRefusedAtStart) {
  std::string path = ::testing::TempDir() + "emulator_not_ts.ts";
  std::ofstream(path) << std::string(5000, 'x');
  EmulatorOptions options;
  options.tsFile = path;
  options.logSink = [](const std::string&) {};
  ZarvoEmulator refused(options);
  EXPECT_FALSE(refused.Start());
  EXPECT_NE(refused.LastError().find("not an MPEG transport stream"), std::string::npos)
      << refused.LastError();
  std::remove(path.c_str());
}

}  // namespace
