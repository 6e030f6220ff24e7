// What a timeshift buffer keeps: a bounded recording in whole segment files, which stays
// playable when recording ends because the cache's disk fails.
#include <gtest/gtest.h>

#include <filesystem>

#include "buffer_test.h"
#include "cache_files.h"
#include "timeshift_buffer.h"

namespace {

using std::chrono::milliseconds;

class TimeshiftRecordingTest : public BufferTest {
 protected:
  uint64_t BytesOnDisk() const {
    uint64_t total = 0;
    for (const std::string& file : TimeshiftCacheFiles(host))
      total += std::filesystem::file_size(file);
    return total;
  }
};

TEST_F(TimeshiftRecordingTest, OnlyTheNewestPartUpToTheBoundIsKeptAndStaysSeekable) {
  const uint64_t kBound = 1 << 20;
  const uint64_t kStream = 5 << 20;
  TimeshiftBuffer buffer(&helper, ServeBytes("/live", 6, kStream, true), kCachePath, kBound);
  ASSERT_TRUE(WaitUntil([&] { return buffer.GetLength() == int64_t(kStream); }));

  // Whole segments went, oldest first: what is left is the newest part, within the bound.
  const std::vector<std::string> files = TimeshiftCacheFiles(host);
  EXPECT_GT(files.size(), 1u);
  EXPECT_LE(BytesOnDisk(), kBound);
  EXPECT_GE(BytesOnDisk(), kBound / 2);
  const int64_t start = buffer.Seek(0, 0);
  EXPECT_EQ(start, int64_t(kStream - BytesOnDisk()));
  EXPECT_EQ(buffer.GetPosition(), start);
  // The player that was left behind goes on from the oldest byte kept.
  EXPECT_EQ(ReadUpTo(buffer, 1000), StreamBytes(6, start, 1000));

  // Seeking within what is kept plays the bytes recorded there, across segment ends.
  for (int64_t at : {int64_t(kStream) - 70000, start + 65000, int64_t(kStream) - 1000}) {
    SCOPED_TRACE(at);
    EXPECT_EQ(buffer.Seek(at, 0), at);
    const size_t count = static_cast<size_t>(std::min<int64_t>(int64_t(kStream) - at, 100000));
    EXPECT_TRUE(ReadUpTo(buffer, count) == StreamBytes(6, at, count));
  }
  EXPECT_EQ(buffer.GetLength(), int64_t(kStream));
}

TEST_F(TimeshiftRecordingTest, AFailedCacheWriteEndsRecordingNotPlayback) {
  StreamPlan plan;
  plan.seed = 7;
  plan.steps = {StreamStep::Send(40000), StreamStep::Pause(milliseconds(1000)),
                StreamStep::Send(40000), StreamStep::Stall()};
  TimeshiftBuffer buffer(&helper, Serve("/live", plan), kCachePath);
  ASSERT_TRUE(WaitUntil([&] { return buffer.GetLength() == 40000; }));
  EXPECT_EQ(ReadUpTo(buffer, 30000), StreamBytes(7, 0, 30000));

  // The disk fills: the next bytes from the source cannot be kept.
  host.SetFailing(HostCall::WriteFile, true);
  ASSERT_TRUE(WaitUntil([&] { return !buffer.IsRecording(); }));
  EXPECT_EQ(buffer.GetLength(), 40000);

  // What was recorded plays to its end; then the live end answers 0 at once, every time.
  EXPECT_EQ(ReadUpTo(buffer, 20000), StreamBytes(7, 30000, 10000));
  unsigned char byte;
  EXPECT_EQ(buffer.Read(&byte, 1), 0);
  EXPECT_EQ(buffer.Seek(5000, 0), 5000);
  EXPECT_EQ(ReadUpTo(buffer, 35000), StreamBytes(7, 5000, 35000));
  EXPECT_EQ(buffer.Read(&byte, 1), 0);

  // A switch records again once the disk takes bytes again.
  host.SetFailing(HostCall::WriteFile, false);
  ASSERT_TRUE(buffer.SwitchStream(ServeBytes("/next", 8, 5000, true)));
  EXPECT_EQ(ReadUpTo(buffer, 5000), StreamBytes(8, 0, 5000));
}

// Two hosts on one userdata folder (two players of one profile): each instance records into
// files of its own, so both play exactly their own stream.
TEST_F(TimeshiftRecordingTest, TwoHostsOnOneUserdataFolderNeverShareACacheFile) {
  InProcessHost other(ZARVO_HELPER_DIR, host.UserdataDir());
  CHelper_libXBMC_addon otherHelper;
  ASSERT_TRUE(otherHelper.RegisterMe(other.Handle()));
  {
    TimeshiftBuffer mine(&helper, ServeBytes("/mine", 11, 300000, true), kCachePath);
    TimeshiftBuffer theirs(&otherHelper, ServeBytes("/theirs", 12, 300000, true), kCachePath);
    EXPECT_EQ(TimeshiftCacheFiles(host).size(), 2u);
    EXPECT_TRUE(ReadUpTo(mine, 300000) == StreamBytes(11, 0, 300000));
    EXPECT_TRUE(ReadUpTo(theirs, 300000) == StreamBytes(12, 0, 300000));
    EXPECT_EQ(mine.Seek(1000, 0), 1000);
    EXPECT_TRUE(ReadUpTo(mine, 5000) == StreamBytes(11, 1000, 5000));
  }
  EXPECT_TRUE(TimeshiftCacheFiles(host).empty());
}

}  // namespace
