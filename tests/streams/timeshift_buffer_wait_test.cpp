// The bound on a timeshift read's wait, in real time: a source that delivers nothing for ten
// seconds ends the recording, after which what was recorded stays playable and the live end
// answers at once; bytes that come in time keep it going.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "buffer_test.h"
#include "cache_files.h"
#include "timeshift_buffer.h"

namespace {

struct WaitCase {
  const char* name;
  StreamStep afterFirst;  // what the source does after its first 1000 bytes
  int releaseAfterMs;     // > 0: the rest (2000 bytes) comes this long into the read
  int readAfterMs;        // the read starts this long after the first bytes
  int32_t result;
  bool recording;
  // How long the read waits: a source that stalls, its silence bound; one that ends, nothing.
  double atLeastSeconds;
  double belowSeconds;
};

void PrintTo(const WaitCase& c, std::ostream* out) {
  *out << c.name;
}

class ReadWaitTest : public BufferTest, public testing::WithParamInterface<WaitCase> {};

TEST_P(ReadWaitTest, TenSecondsWithoutBytesEndRecordingButNotPlayback) {
  const WaitCase& c = GetParam();
  StreamPlan plan;
  plan.seed = 5;
  plan.steps = {StreamStep::Send(1000), c.afterFirst};
  if (c.afterFirst.kind == StreamStep::kStall)
    plan.steps.insert(plan.steps.end(), {StreamStep::Send(2000), StreamStep::Stall()});
  auto buffer = std::make_unique<TimeshiftBuffer>(&helper, Serve("/live", plan), kCachePath);
  ASSERT_TRUE(WaitUntil([&] { return buffer->GetLength() == 1000; }));

  std::this_thread::sleep_for(std::chrono::milliseconds(c.readAfterMs));
  std::string got(3000, '\0');
  std::atomic<int32_t> result{-1};
  SteadyClock::time_point start = SteadyClock::now();
  std::thread player(
      [&] { result = buffer->Read(reinterpret_cast<unsigned char*>(got.data()), 3000); });
  if (c.releaseAfterMs > 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(c.releaseAfterMs));
    server.ReleaseStalls();
  }
  player.join();
  const double waited = SecondsSince(start);

  EXPECT_EQ(result.load(), c.result);
  EXPECT_EQ(got.substr(0, c.result), StreamBytes(5, 0, c.result));
  EXPECT_GE(waited, c.atLeastSeconds);
  EXPECT_LT(waited, c.belowSeconds);
  if (c.recording) {
    EXPECT_TRUE(buffer->IsRecording());
  } else {
    // The recording ends once the source has been silent for its bound, the read with it.
    EXPECT_TRUE(WaitUntil([&] { return !buffer->IsRecording(); }));
    // Ended: the live end answers 0 at once and asks nobody; what was recorded plays again.
    unsigned char byte;
    size_t before = AllCalls();
    EXPECT_EQ(buffer->Read(&byte, 1), 0);
    EXPECT_EQ(AllCalls(), before);
    EXPECT_EQ(buffer->Seek(0, 0), 0);
    EXPECT_EQ(ReadUpTo(*buffer, 3000), StreamBytes(5, 0, 1000));
    EXPECT_EQ(buffer->Read(&byte, 1), 0);
  }

  buffer.reset();
  EXPECT_TRUE(TimeshiftCacheFiles(host).empty());
  EXPECT_EQ(host.OpenFileCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Waits, ReadWaitTest,
    testing::Values(WaitCase{"RestAfterNineSeconds", StreamStep::Stall(), 9000, 0, 3000, true, 8.5,
                             9.5},
                    WaitCase{"SourceStalls", StreamStep::Stall(), 0, 0, 1000, false, 9.5, 11.5},
                    // The bound counts from the source's last byte, not from each read's start.
                    WaitCase{"ReadStartedLateEndsWithTheSourcesBound", StreamStep::Stall(), 0, 5000,
                             1000, false, 4.0, 6.5},
                    WaitCase{"SourceEnds", StreamStep::Pause(std::chrono::milliseconds(0)), 0, 0,
                             1000, false, 0.0, 1.0}),
    [](const testing::TestParamInfo<WaitCase>& info) { return info.param.name; });

}  // namespace
