// Live streams through the PVR table: tuning, reading, switching and closing real HTTP streams,
// with and without timeshift.
#include <functional>
#include <string>

#include "addon_fixture.h"

namespace {

class LiveStreamTest : public AddonFixture {
 protected:
  void CreateWithTimeshift(bool timeshift) {
    m_host.SetSetting("enable_timeshift", timeshift);
    ASSERT_EQ(Create(), ADDON_STATUS_OK);
  }

  // The next `count` bytes are those of the stream with `seed`, from `offset`.
  void ExpectBytes(uint32_t seed, uint64_t offset, size_t count) {
    const std::string bytes = ReadLive(count);
    ASSERT_EQ(bytes.size(), count);
    EXPECT_TRUE(bytes == StreamBytes(seed, offset, count)) << "not the bytes of stream " << seed;
  }

  size_t Calls(HostCall call) const { return m_host.CallCount(call); }
};

const char* Kind(bool timeshift) {
  return timeshift ? "timeshift" : "direct";
}

TEST_F(LiveStreamTest, OpenMakesTheBufferThatTheTimeshiftSwitchAsksFor) {
  struct Case {
    bool timeshift;
    // With timeshift the cache's write and read handles; the add-on fetches the stream
    // itself either way.
    size_t openFiles;
    long long seekToStart;
  } cases[] = {{false, 0, -1}, {true, 2, 0}};
  ServeChannel(1, 7);
  for (const Case& c : cases) {
    SCOPED_TRACE(Kind(c.timeshift));
    CreateWithTimeshift(c.timeshift);
    ASSERT_TRUE(Open(1));
    EXPECT_EQ(m_host.OpenFileCount(), c.openFiles);
    EXPECT_EQ(CacheFileExists(), c.timeshift);
    ExpectBytes(7, 0, 100000);
    EXPECT_EQ(m_pvr.SeekLiveStream(0, 0), c.seekToStart);
    if (c.timeshift) {
      EXPECT_EQ(m_pvr.PositionLiveStream(), 0);
      EXPECT_GE(m_pvr.LengthLiveStream(), 100000);
      ExpectBytes(7, 0, 1000);  // played again from the cache
    } else {
      EXPECT_EQ(m_pvr.PositionLiveStream(), -1);
      EXPECT_EQ(m_pvr.LengthLiveStream(), -1);
    }
    m_addon.Destroy();
    EXPECT_EQ(m_host.OpenFileCount(), 0u);
    EXPECT_FALSE(CacheFileExists());
  }
}

TEST_F(LiveStreamTest, OpenThatCannotStartTheStreamMakesNoBuffer) {
  struct Case {
    const char* label;
    uint32_t channel;
    bool timeshift;
    bool cacheUnwritable;
    // Host opens tried on the way: with timeshift the cache index's, read before and after the
    // segment that cannot be made (the stream is the add-on's own).
    size_t opens;
  } cases[] = {
      {"no URL from the service", 9, false, false, 0},
      {"no URL from the service, timeshift on", 9, true, false, 0},
      {"stream answers 404", 2, false, false, 0},
      {"stream answers 404, timeshift on", 2, true, false, 0},
      {"cache cannot be written", 1, true, true, 2},
  };
  ServeChannel(1, 1);
  SetChannelUrl(2, m_streams.Url("/missing"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    m_host.SetFailing(HostCall::OpenFileForWrite, c.cacheUnwritable);
    CreateWithTimeshift(c.timeshift);
    const size_t opens = Calls(HostCall::OpenFile);
    EXPECT_FALSE(Open(c.channel));
    EXPECT_EQ(Calls(HostCall::OpenFile) - opens, c.opens);
    EXPECT_EQ(m_host.OpenFileCount(), 0u);
    EXPECT_FALSE(CacheFileExists());
    unsigned char bytes[16];
    EXPECT_EQ(m_pvr.ReadLiveStream(bytes, sizeof(bytes)), 0);
    EXPECT_EQ(m_pvr.SeekLiveStream(0, 0), -1);
    m_addon.Destroy();
    m_host.SetFailing(HostCall::OpenFileForWrite, false);
  }
}

TEST_F(LiveStreamTest, TuneReadSwitchReadCloseDeliversEachChannelsBytes) {
  ServeChannel(1, 101);
  ServeChannel(2, 202);
  for (bool timeshift : {false, true}) {
    SCOPED_TRACE(Kind(timeshift));
    CreateWithTimeshift(timeshift);
    ASSERT_TRUE(Open(1));
    ExpectBytes(101, 0, 200000);
    ASSERT_TRUE(Switch(2));
    ExpectBytes(202, 0, 200000);
    // A channel without a stream fails the switch; a good one after it plays again.
    EXPECT_FALSE(Switch(9));
    ASSERT_TRUE(Switch(1));
    ExpectBytes(101, 0, 50000);
    m_pvr.CloseLiveStream();
    EXPECT_FALSE(CacheFileExists());
    EXPECT_TRUE(OpenFilesAtMost(0));
    m_addon.Destroy();
  }
}

TEST_F(LiveStreamTest, OpenWhileAStreamIsOpenReplacesIt) {
  ServeChannel(1, 1);
  ServeChannel(2, 2);
  for (bool timeshift : {false, true}) {
    SCOPED_TRACE(Kind(timeshift));
    CreateWithTimeshift(timeshift);
    ASSERT_TRUE(Open(1));
    ExpectBytes(1, 0, 10000);
    const size_t files = m_host.OpenFileCount();
    ASSERT_TRUE(Open(2));
    EXPECT_TRUE(OpenFilesAtMost(files));
    // The old buffer's files went, the new one's stay.
    EXPECT_EQ(TimeshiftCacheFiles(m_host).size(), timeshift ? 1u : 0u);
    ExpectBytes(2, 0, 10000);
    EXPECT_TRUE(m_streams.WaitForOpenConnectionsAtMost(1));
    // No URL: nothing new is opened and the stream in play stays.
    EXPECT_FALSE(Open(9));
    ExpectBytes(2, 10000, 10000);
    m_addon.Destroy();
  }
}

TEST_F(LiveStreamTest, BufferKindStaysUntilCloseWhateverTheSwitchSaysMeanwhile) {
  ServeChannel(1, 1);
  ServeChannel(2, 2);
  for (bool timeshift : {false, true}) {
    SCOPED_TRACE(std::string("opened ") + Kind(timeshift));
    CreateWithTimeshift(timeshift);
    ASSERT_TRUE(Open(1));
    ASSERT_EQ(SetBool("enable_timeshift", !timeshift), ADDON_STATUS_OK);
    EXPECT_EQ(m_pvr.CanSeekStream(), !timeshift);
    ASSERT_TRUE(Switch(2));
    ExpectBytes(2, 0, 10000);
    EXPECT_EQ(CacheFileExists(), timeshift);
    EXPECT_EQ(m_pvr.PositionLiveStream() >= 0, timeshift);
    // The next stream opened after a close is of the other kind.
    m_pvr.CloseLiveStream();
    ASSERT_TRUE(Open(1));
    EXPECT_EQ(CacheFileExists(), !timeshift);
    EXPECT_EQ(m_pvr.PositionLiveStream() >= 0, !timeshift);
    m_addon.Destroy();
  }
}

TEST_F(LiveStreamTest, ClosingTwiceReleasesTheBufferOnce) {
  struct Case {
    bool timeshift;
    size_t closes;
    size_t deletes;
  } cases[] = {{false, 0, 0},
               // The cache's two handles and its index's, then its segment, the emptied index
               // and its instance's lock file.
               {true, 3, 3}};
  ServeChannel(1, 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(Kind(c.timeshift));
    CreateWithTimeshift(c.timeshift);
    ASSERT_TRUE(Open(1));
    const size_t closes = Calls(HostCall::CloseFile);
    const size_t deletes = Calls(HostCall::DeleteFile);
    m_pvr.CloseLiveStream();
    m_pvr.CloseLiveStream();
    EXPECT_TRUE(OpenFilesAtMost(0));
    EXPECT_EQ(Calls(HostCall::CloseFile) - closes, c.closes);
    EXPECT_EQ(Calls(HostCall::DeleteFile) - deletes, c.deletes);
    m_addon.Destroy();
  }
}

// The cache bound is read when a timeshift stream opens; whatever the host answers for it, the
// stream plays (an unknown answer keeps the default bound).
TEST_F(LiveStreamTest, TimeshiftPlaysWhateverTheCacheBoundSettingHolds) {
  ServeChannel(1, 3);
  const std::function<void()> answers[] = {
      [&] { m_host.SetSetting("timeshift_max_size", 0); },
      [&] { m_host.SetSetting("timeshift_max_size", 4); },
      [&] { m_host.SetSetting("timeshift_max_size", 99); },
      [&] { m_host.SetSetting("timeshift_max_size", -1); },
      [&] { m_host.SetSetting("timeshift_max_size", std::string(1023, '9')); },
      [&] { m_host.RemoveSetting("timeshift_max_size"); },
  };
  int i = 0;
  for (const auto& answer : answers) {
    SCOPED_TRACE(i++);
    answer();
    CreateWithTimeshift(true);
    const size_t asked = Calls(HostCall::GetSetting);
    ASSERT_TRUE(Open(1));
    EXPECT_EQ(Calls(HostCall::GetSetting), asked + 1);
    ExpectBytes(3, 0, 20000);
    m_addon.Destroy();
  }
}

}  // namespace
