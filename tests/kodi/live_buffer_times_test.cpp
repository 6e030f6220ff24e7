// What the bridge tells Kodi about a channel playing through the timeshift buffer: live while the
// player reads near the buffer's end, and the buffer's span since the open.
#include "live_buffer_times.h"

#include <gtest/gtest.h>

namespace {

using bridge::LiveBufferTimes;
using std::chrono::milliseconds;

TEST(LiveBufferTimes, LiveNearTheEndOnly) {
  const LiveBufferTimes::Clock::time_point opened{};
  LiveBufferTimes times;
  times.Open(opened, 1800000000);
  // 100 s recorded at 250000 bytes a second.
  const int64_t length = 25000000;
  struct Case {
    int64_t position, length;
    int elapsedMs;
    bool live;
  } cases[] = {
      {0, 0, 0, true},                              // nothing recorded yet: the channel's start
      {0, 64 * 1024, 500, true},                    // the first second: too little to know the rate
      {length, length, 100000, true},               // at the end
      {length + 4096, length, 100000, true},        // a count the add-on gave ahead of its length
      {length - 250000 * 9, length, 100000, true},  // 9 s behind
      {length - 250000 * 11, length, 100000, false},  // 11 s behind: paused, or sought back
      {0, length, 100000, false},                     // at the buffer's start
      {-1, length, 100000, true},                     // the add-on could not tell
      {0, -1, 100000, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(times.IsLive(c.position, c.length, opened + milliseconds(c.elapsedMs)), c.live)
        << "position " << c.position << " of " << c.length << " after " << c.elapsedMs << " ms";
  }
}

TEST(LiveBufferTimes, SpanRunsFromTheOpenUntilClosed) {
  const LiveBufferTimes::Clock::time_point opened{std::chrono::seconds(50)};
  LiveBufferTimes times;
  EXPECT_FALSE(times.IsOpen());
  EXPECT_EQ(times.Span(opened), 0);
  times.Open(opened, 1800000000);
  EXPECT_TRUE(times.IsOpen());
  EXPECT_EQ(times.OpenedAt(), 1800000000);
  EXPECT_DOUBLE_EQ(times.Span(opened + milliseconds(12500)), 12.5);
  EXPECT_EQ(times.Span(opened - milliseconds(1)), 0);  // a clock read before the open
  times.Close();
  EXPECT_FALSE(times.IsOpen());
  EXPECT_EQ(times.Span(opened + milliseconds(12500)), 0);
}

}  // namespace
