// What a timeshift buffer keeps: a bounded recording in whole segment files, which stays
// playable when recording ends because the cache's disk fails.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <thread>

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
  // Segments hold whole transport-stream packets: the oldest kept byte starts one.
  EXPECT_EQ(start % 188, 0);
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

TEST_F(TimeshiftRecordingTest, AFailedCacheWriteIsShownAndTheStreamGoesOnLive) {
  StreamPlan plan;
  plan.seed = 7;
  plan.steps = {StreamStep::Send(40000), StreamStep::Pause(milliseconds(1000)),
                StreamStep::Send(40000), StreamStep::Stall()};
  TimeshiftBuffer buffer(&helper, Serve("/live", plan), kCachePath);
  ASSERT_TRUE(WaitUntil([&] { return buffer.GetLength() == 40000; }));
  EXPECT_EQ(ReadUpTo(buffer, 30000), StreamBytes(7, 0, 30000));

  // The disk fills: the next bytes from the source cannot be kept, but they are played.
  host.SetFailing(HostCall::WriteFile, true);
  EXPECT_TRUE(ReadUpTo(buffer, 50000) == StreamBytes(7, 30000, 50000));
  EXPECT_TRUE(buffer.IsRecording());
  const std::vector<HostNotification> shown = host.Notifications();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].level, 2);
  EXPECT_EQ(shown[0].text, "Timeshift stopped: the cache could not be written. Playing live.");

  // What was written stays seekable; the live bytes after it were played and are gone.
  EXPECT_EQ(buffer.Seek(5000, 0), 5000);
  EXPECT_EQ(ReadUpTo(buffer, 35000), StreamBytes(7, 5000, 35000));

  // A new channel plays live too, and the user is not told twice.
  ASSERT_TRUE(buffer.SwitchStream(ServeBytes("/next", 8, 5000, true)));
  EXPECT_EQ(ReadUpTo(buffer, 5000), StreamBytes(8, 0, 5000));
  EXPECT_EQ(host.Notifications().size(), 1u);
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

// An instance in another process that records until it is killed: what a crashed or killed
// host leaves behind. Run only by the test below, as a process of its own.
TEST(OrphanedSegments, DISABLED_RecordUntilKilled) {
  const char* url = getenv("ZARVO_ORPHAN_URL");
  const char* userdata = getenv("ZARVO_ORPHAN_USERDATA");
  if (url == nullptr || userdata == nullptr)
    GTEST_SKIP();
  InProcessHost other(ZARVO_HELPER_DIR, userdata);
  CHelper_libXBMC_addon otherHelper;
  ASSERT_TRUE(otherHelper.RegisterMe(other.Handle()));
  TimeshiftBuffer buffer(&otherHelper, url,
                         "special://userdata/addon_data/pvr.zarvo.tv/timeshift.ts", 16 << 20);
  std::this_thread::sleep_for(std::chrono::minutes(2));
}

// The host's file layer cannot list a folder: the segments of an instance that died are found
// through the index each instance keeps, and the next instance removes them; those of one that
// still runs stay.
TEST_F(TimeshiftRecordingTest, SegmentsOfAKilledInstanceAreRemovedByTheNextOne) {
  const uint64_t kStream = 6 << 20;  // six segments of 1 MiB
  const std::string url = ServeBytes("/killed", 13, kStream, true);
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string urlEnv = "ZARVO_ORPHAN_URL=" + url;
  const std::string userdataEnv = "ZARVO_ORPHAN_USERDATA=" + host.UserdataDir();
  std::vector<std::string> args = {self,
                                   "--gtest_filter=OrphanedSegments.DISABLED_RecordUntilKilled",
                                   "--gtest_also_run_disabled_tests"};
#ifdef ZARVO_CHILD_EMULATOR
  // A cross build under qemu-user: the child is the target's program too (qemu runs it in its
  // own process, so the kill below still ends the recorder).
  args.insert(args.begin(), ZARVO_CHILD_EMULATOR);
#endif
  std::vector<char*> argv;
  for (std::string& a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env = {urlEnv, userdataEnv};
  for (char** e = environ; *e != nullptr; ++e)
    env.emplace_back(*e);
  std::vector<char*> envp;
  for (std::string& e : env)
    envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t child = 0;
  ASSERT_EQ(posix_spawn(&child, args[0].c_str(), nullptr, nullptr, argv.data(), envp.data()), 0);
  const bool recorded = WaitUntil([&] { return BytesOnDisk() == kStream; });
  const std::vector<std::string> theirs = TimeshiftCacheFiles(host);

  // While it runs, a new instance leaves its files alone.
  {
    TimeshiftBuffer mine(&helper, ServeBytes("/mine", 14, 1000, true), kCachePath);
    EXPECT_EQ(TimeshiftCacheFiles(host).size(), theirs.size() + 1);
  }
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(recorded);
  EXPECT_GE(theirs.size(), 6u);
  EXPECT_EQ(TimeshiftCacheFiles(host), theirs);

  // Once it is dead, the next instance removes them: only its own file is left.
  {
    TimeshiftBuffer next(&helper, ServeBytes("/next", 15, 1000, true), kCachePath);
    EXPECT_EQ(TimeshiftCacheFiles(host),
              std::vector<std::string>{host.TranslatePath(next.CachePath())});
    EXPECT_EQ(ReadUpTo(next, 1000), StreamBytes(15, 0, 1000));
  }
  EXPECT_TRUE(TimeshiftCacheFiles(host).empty());
}

}  // namespace
