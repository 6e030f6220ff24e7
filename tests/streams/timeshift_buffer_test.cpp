// TimeshiftBuffer against the in-process host: real cache files, HTTP sources from a loopback
// server, through the real helper library.
#include "timeshift_buffer.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <filesystem>
#include <limits>
#include <memory>

#include "buffer_test.h"
#include "cache_files.h"
#include "scripted_server.h"

namespace {

using std::chrono::milliseconds;

class TimeshiftBufferTest : public BufferTest {
 protected:
  bool CacheExists() const { return !TimeshiftCacheFiles(host).empty(); }
};

// Makes every start of a thread fail while it lives: no stack can be that large (the whole
// address space, on 32-bit targets too).
class ThreadStartsFail {
 public:
  ThreadStartsFail() {
    pthread_getattr_default_np(&m_saved);
    pthread_attr_t huge;
    pthread_attr_init(&huge);
    pthread_attr_setstacksize(&huge, std::numeric_limits<size_t>::max() & ~size_t{0xFFFF});
    pthread_setattr_default_np(&huge);
    pthread_attr_destroy(&huge);
  }
  ~ThreadStartsFail() {
    pthread_setattr_default_np(&m_saved);
    pthread_attr_destroy(&m_saved);
  }

 private:
  pthread_attr_t m_saved;
};

TEST_F(TimeshiftBufferTest, EachBufferRecordsIntoFreshOwnerOnlyFilesOfItsOwn) {
  // A file left at the configured path, as an earlier version or another host left it.
  WriteFileText(LocalCachePath(), "earlier bytes");
  StreamPlan plan;
  plan.seed = 3;
  plan.steps = {StreamStep::Stall(), StreamStep::Send(4000), StreamStep::Stall()};
  const std::string url = Serve("/live", plan);
  TimeshiftBuffer first(&helper, url, kCachePath);
  TimeshiftBuffer second(&helper, ServeBytes("/other", 4, 3000, true), kCachePath);
  EXPECT_EQ(first.GetLength(), 0);
  EXPECT_NE(first.CachePath(), second.CachePath());
  const std::string local = host.TranslatePath(first.CachePath());
  EXPECT_EQ(FileText(local), "");
  EXPECT_EQ(std::filesystem::status(local).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  server.ReleaseStalls();
  EXPECT_EQ(ReadUpTo(first, 4000), StreamBytes(3, 0, 4000));
  EXPECT_EQ(ReadUpTo(second, 3000), StreamBytes(4, 0, 3000));
  EXPECT_EQ(FileText(local), StreamBytes(3, 0, 4000));
  EXPECT_EQ(FileText(LocalCachePath()), "earlier bytes");
}

TEST_F(TimeshiftBufferTest, EachOpenFailureReleasesExactlyWhatItOpened) {
  struct Case {
    const char* name;
    bool sourceRefused;
    HostCall failing;  // kCount: no host call fails
    const char* pathPart;
    bool threadsFail;
  };
  const Case cases[] = {
      {"source", true, HostCall::kCount, "", false},
      {"cache for writing", false, HostCall::OpenFileForWrite, "timeshift-", false},
      {"cache for reading", false, HostCall::OpenFile, ".ts", false},
      {"recorder start", false, HostCall::kCount, "", true},
  };
  const std::string url = ServeBytes("/live", 1, 1000, true);
  // Its threads are all running before any start is made to fail: it has answered once.
  ScriptedServer pooled;
  pooled.Script("stream", 200, StreamBytes(1, 0, 1000));
  { TimeshiftBuffer answered(&helper, pooled.BaseUrl() + "/stream", kCachePath); }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFileText(LocalCachePath(), "earlier bytes");
    const size_t writes = Calls(HostCall::OpenFileForWrite);
    {
      std::unique_ptr<ThreadStartsFail> noThreads;
      if (c.threadsFail)
        noThreads = std::make_unique<ThreadStartsFail>();
      if (c.failing != HostCall::kCount)
        host.SetFailing(c.failing, true, c.pathPart);
      EXPECT_THROW(
          {
            TimeshiftBuffer buffer(&helper,
                                   c.sourceRefused ? RefusedUrl()
                                   : c.threadsFail ? pooled.BaseUrl() + "/stream"
                                                   : url,
                                   kCachePath);
          },
          InputBufferException);
      if (c.failing != HostCall::kCount)
        host.SetFailing(c.failing, false);
    }
    // A source that cannot be opened leaves the cache untouched.
    if (c.sourceRefused)
      EXPECT_EQ(Calls(HostCall::OpenFileForWrite), writes);
    EXPECT_EQ(host.OpenFileCount(), 0u);
    EXPECT_EQ(FileText(LocalCachePath()), "earlier bytes");
    EXPECT_TRUE(TimeshiftCacheFiles(host).empty());
  }
  EXPECT_TRUE(server.WaitForOpenConnectionsAtMost(0));
}

TEST_F(TimeshiftBufferTest, ZeroByteReadReturnsAtOnceWithoutAHostCall) {
  TimeshiftBuffer buffer(&helper, Serve("/silent", StreamPlan{200, 1, {StreamStep::Stall()}}),
                         kCachePath);
  size_t before = AllCalls();
  unsigned char byte = 0;
  EXPECT_EQ(buffer.Read(&byte, 0), 0);
  EXPECT_EQ(AllCalls(), before);
}

TEST_F(TimeshiftBufferTest, ReadLargerThanTheCacheWaitsThenReturnsTheFullSize) {
  StreamPlan plan;
  plan.seed = 4;
  plan.steps = {StreamStep::Send(5000), StreamStep::Pause(milliseconds(300)),
                StreamStep::Send(60000), StreamStep::Stall()};
  TimeshiftBuffer buffer(&helper, Serve("/live", plan), kCachePath);
  std::string got(65000, '\0');
  SteadyClock::time_point start = SteadyClock::now();
  EXPECT_EQ(buffer.Read(reinterpret_cast<unsigned char*>(got.data()), 65000), 65000);
  EXPECT_GE(SecondsSince(start), 0.2);  // it waited for the second part
  EXPECT_TRUE(got == StreamBytes(4, 0, 65000)) << "bytes differ from those served";
  EXPECT_TRUE(buffer.IsRecording());
}

TEST_F(TimeshiftBufferTest, SwitchSkipsToTheEndAndSeekingBackPlaysTheOldChannel) {
  TimeshiftBuffer buffer(&helper, ServeBytes("/one", 1, 30000, true), kCachePath);
  std::string urlTwo = ServeBytes("/two", 2, 20000, true);
  EXPECT_EQ(ReadUpTo(buffer, 10000), StreamBytes(1, 0, 10000));
  ASSERT_TRUE(WaitUntil([&] { return buffer.GetLength() == 30000; }));

  ASSERT_TRUE(buffer.SwitchStream(urlTwo));
  EXPECT_EQ(buffer.GetPosition(), 30000);
  EXPECT_GE(buffer.GetLength(), 30000);
  EXPECT_TRUE(server.WaitForOpenConnectionsAtMost(1));  // old source closed
  EXPECT_EQ(ReadUpTo(buffer, 20000), StreamBytes(2, 0, 20000));
  EXPECT_EQ(buffer.GetLength(), 50000);

  // What the player skipped of the old channel is still there to seek back to.
  EXPECT_EQ(buffer.Seek(10000, 0), 10000);
  EXPECT_EQ(ReadUpTo(buffer, 20000), StreamBytes(1, 10000, 20000));
  EXPECT_EQ(ReadUpTo(buffer, 20000), StreamBytes(2, 0, 20000));
}

TEST_F(TimeshiftBufferTest, SeekMovesWithinTheRecordingAndAsksTheHostNothing) {
  TimeshiftBuffer buffer(&helper, ServeBytes("/live", 1, 50000, true), kCachePath);
  ASSERT_TRUE(WaitUntil([&] { return buffer.GetLength() == 50000; }));
  struct Case {
    int64_t offset;
    int32_t whence;
    int64_t answer;
  };
  // Past the live end is the live end and before the start is the start, however the target
  // is given; only an unknown whence fails.
  const Case cases[] = {{0, 2, 50000},   {-100, 2, 49900},  {100, 0, 100},
                        {50, 1, 150},    {70000, 0, 50000}, {-1, 0, 0},
                        {0, 7, -1},      {-60000, 1, 0},    {-60000, 2, 0},
                        {100, 2, 50000}, {INT64_MIN, 1, 0}, {INT64_MAX, 1, 50000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.offset << " from " << c.whence);
    size_t before = AllCalls();
    EXPECT_EQ(buffer.Seek(c.offset, c.whence), c.answer);
    EXPECT_EQ(AllCalls(), before);
  }
  EXPECT_EQ(buffer.Seek(1234, 0), 1234);
  EXPECT_EQ(buffer.GetPosition(), 1234);
  EXPECT_EQ(ReadUpTo(buffer, 100), StreamBytes(1, 1234, 100));
}

TEST_F(TimeshiftBufferTest, FailedSwitchLeavesTheWorkerStoppedUntilAGoodSwitch) {
  TimeshiftBuffer buffer(&helper, ServeBytes("/one", 1, 5000, true), kCachePath);
  EXPECT_EQ(ReadUpTo(buffer, 5000), StreamBytes(1, 0, 5000));

  EXPECT_FALSE(buffer.SwitchStream(RefusedUrl()));
  EXPECT_FALSE(buffer.IsRecording());
  // The old source is let go of at once.
  EXPECT_TRUE(server.WaitForOpenConnectionsAtMost(0));
  unsigned char piece[100];
  size_t before = AllCalls();
  EXPECT_EQ(buffer.Read(piece, sizeof(piece)), 0);
  EXPECT_EQ(AllCalls(), before);

  EXPECT_TRUE(buffer.SwitchStream(ServeBytes("/two", 2, 8000, true)));
  EXPECT_EQ(ReadUpTo(buffer, 8000), StreamBytes(2, 0, 8000));
}

TEST_F(TimeshiftBufferTest, DestructionClosesEverythingAndDeletesTheFilePromptly) {
  auto buffer =
      std::make_unique<TimeshiftBuffer>(&helper, ServeBytes("/live", 1, 1000, true), kCachePath);
  EXPECT_EQ(ReadUpTo(*buffer, 1000), StreamBytes(1, 0, 1000));
  EXPECT_TRUE(CacheExists());

  // The recorder waits for the silent source: it is cut short, and everything is gone by the
  // time the destructor returns, the index of segments included.
  buffer.reset();
  EXPECT_FALSE(CacheExists());
  EXPECT_EQ(host.OpenFileCount(), 0u);
  EXPECT_FALSE(std::filesystem::exists(
      host.TranslatePath("special://userdata/addon_data/pvr.zarvo.tv/timeshift-index.txt")));
  EXPECT_TRUE(server.WaitForOpenConnectionsAtMost(0));
}

}  // namespace
