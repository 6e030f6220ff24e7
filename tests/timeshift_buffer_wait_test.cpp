// The bound on a timeshift read's wait, in real time: the 200th 50 ms wait stops the worker, the
// 199th does not, and a read whose source died ends playback after about ten seconds.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <thread>

#include "buffer_test.h"
#include "timeshift_buffer.h"

namespace {

struct WaitCase {
  const char* name;
  int64_t restAfterRead;  // the rest of the bytes arrive once the player made this many reads
  int32_t result;
  bool workerRuns;
};

void PrintTo(const WaitCase& c, std::ostream* out) {
  *out << c.name;
}

class ReadWaitTest : public BufferTest, public testing::WithParamInterface<WaitCase> {
 protected:
  // The player's reads of the cache so far. The worker sits in a read of the silent source,
  // and each read it finished was followed by one write; what remains are the player's.
  int64_t PlayerReads() {
    for (;;) {
      size_t reads = Calls(HostCall::ReadFile);
      size_t writes = Calls(HostCall::WriteFile);
      if (Calls(HostCall::ReadFile) == reads)
        return int64_t(reads) - int64_t(writes) - 1;
    }
  }
};

TEST_P(ReadWaitTest, TheTwoHundredthWaitEndsPlayback) {
  const WaitCase& c = GetParam();
  StreamPlan plan;
  plan.seed = 5;
  plan.steps = {StreamStep::Send(1000), StreamStep::Stall(), StreamStep::Send(2000),
                StreamStep::Stall()};
  auto buffer = std::make_unique<TimeshiftBuffer>(&helper, Serve("/live", plan), kCachePath);
  ASSERT_TRUE(WaitUntil([&] { return buffer->GetLength() == 1000 && PlayerReads() == 0; }));

  // Each of the player's reads is followed by a 50 ms wait while bytes are missing.
  std::string got(3000, '\0');
  std::atomic<int32_t> result{-1};
  SteadyClock::time_point start = SteadyClock::now();
  std::thread player(
      [&] { result = buffer->Read(reinterpret_cast<unsigned char*>(got.data()), 3000); });
  if (c.restAfterRead > 0) {
    EXPECT_TRUE(
        WaitUntil([&] { return PlayerReads() >= c.restAfterRead; }, std::chrono::seconds(15)));
    server.ReleaseStalls();
  }
  player.join();
  double waited = SecondsSince(start);

  EXPECT_EQ(result.load(), c.result);
  EXPECT_EQ(got.substr(0, c.result), StreamBytes(5, 0, c.result));
  EXPECT_GE(waited, 9.5);
  EXPECT_LT(waited, 20.0);
  EXPECT_EQ(buffer->IsRecording(), c.workerRuns);
  if (!c.workerRuns) {
    // Ended: reads answer 0 at once and ask nobody, even with unread bytes in the cache.
    EXPECT_EQ(buffer->Seek(0, 0), 0);
    size_t before = AllCalls();
    EXPECT_EQ(buffer->Read(reinterpret_cast<unsigned char*>(got.data()), 100), 0);
    EXPECT_EQ(AllCalls(), before);
  }

  start = SteadyClock::now();
  buffer.reset();
  EXPECT_LT(SecondsSince(start), 3.0);
  EXPECT_EQ(host.OpenFileCount(), 0u);
  EXPECT_FALSE(std::filesystem::exists(LocalCachePath()));
}

INSTANTIATE_TEST_SUITE_P(Waits, ReadWaitTest,
                         testing::Values(WaitCase{"RestDuringWait199", 199, 3000, true},
                                         WaitCase{"RestDuringWait200", 200, 3000, false},
                                         WaitCase{"SourceDead", 0, 1000, false}),
                         [](const testing::TestParamInfo<WaitCase>& info) {
                           return info.param.name;
                         });

}  // namespace
