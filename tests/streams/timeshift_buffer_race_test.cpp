// Reads, position queries, channel switches and the close racing the timeshift worker.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "buffer_test.h"
#include "timeshift_buffer.h"

namespace {

using std::chrono::milliseconds;

class TimeshiftRaceTest : public BufferTest {
 protected:
  // A channel that trickles in pieces, long enough to outlast the test.
  std::string Channel(uint32_t seed) {
    StreamPlan plan;
    plan.seed = seed;
    for (int i = 0; i < 2000; ++i) {
      plan.steps.push_back(StreamStep::Send(4 << 10));
      plan.steps.push_back(StreamStep::Pause(milliseconds(2)));
    }
    return Serve("/channel" + std::to_string(seed), plan);
  }
};

// How much of `cache` from `at` on is the start of channel `seed`.
size_t PrefixLength(const std::string& cache, size_t at, uint32_t seed) {
  const size_t kBlock = 64 << 10;
  size_t length = 0;
  while (at + length < cache.size()) {
    size_t count = std::min(kBlock, cache.size() - at - length);
    std::string expected = StreamBytes(seed, length, count);
    auto mismatch = std::mismatch(expected.begin(), expected.end(), cache.begin() + at + length);
    length += static_cast<size_t>(mismatch.first - expected.begin());
    if (mismatch.first != expected.end())
      break;
  }
  return length;
}

TEST_F(TimeshiftRaceTest, ReadsQueriesSwitchesAndCloseRaceTheWorkerSafely) {
  const uint32_t kChannels = 4;
  std::vector<std::string> urls;
  for (uint32_t seed = 1; seed <= kChannels; ++seed)
    urls.push_back(Channel(seed));
  std::vector<uint32_t> watched = {1};
  auto buffer = std::make_unique<TimeshiftBuffer>(&helper, urls[0], kCachePath);

  std::atomic<bool> done{false};
  std::atomic<uint64_t> delivered{0};
  std::thread reader([&] {
    std::vector<unsigned char> piece(4 << 10);
    while (!done)
      delivered += buffer->Read(piece.data(), static_cast<uint32_t>(piece.size()));
  });
  std::thread watcher([&] {
    while (!done) {
      EXPECT_GE(buffer->GetLength(), 0);
      EXPECT_GE(buffer->GetPosition(), 0);
    }
  });
  for (uint32_t i = 1; i <= 12; ++i) {
    std::this_thread::sleep_for(milliseconds(15));
    uint32_t seed = i % kChannels + 1;
    EXPECT_TRUE(buffer->SwitchStream(urls[seed - 1]));
    watched.push_back(seed);
  }
  done = true;
  reader.join();
  watcher.join();
  EXPECT_GT(delivered.load(), 0u);

  // The cache holds the start of each channel watched, one after the other, nothing else.
  std::string cache = FileText(host.TranslatePath(buffer->CachePath()));
  size_t at = 0;
  for (uint32_t seed : watched)
    at += PrefixLength(cache, at, seed);
  EXPECT_EQ(at, cache.size());
  EXPECT_GT(cache.size(), 0u);

  // Closed while the worker copies: the cache goes at once, the source with the worker.
  const std::string cachePath = host.TranslatePath(buffer->CachePath());
  buffer.reset();
  EXPECT_FALSE(std::filesystem::exists(cachePath));
  EXPECT_EQ(host.OpenFileCount(), 0u);
}

}  // namespace
