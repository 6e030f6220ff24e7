// The add-on's end with a frozen timeshift source, as a real host lives it: its own stream reads
// block for 30 s, and it unloads the helpers right after ADDON_Destroy. Destruction must leave
// no thread of the add-on inside the host, and the host's answers are never trusted beyond what
// was asked.
#include <atomic>
#include <string>
#include <thread>

#include "addon_fixture.h"
#include "blocking_host.h"

namespace {

using std::chrono::milliseconds;

// The host with stream reads that can block for 30 s, and a file layer that lies on demand and
// counts the calls inside it. Once told the helpers are gone, any call is a fault.
class WatchedHost : public BlockingHost {
 public:
  // Every read answers this instead of what it placed (0: the real count).
  void AnswerReadsWith(int64_t answer) { m_readAnswer = answer; }
  // Every write answers this (0: the real count).
  void AnswerWritesWith(int answer) { m_writeAnswer = answer; }

  void HelpersGone() { m_gone = true; }
  void HelpersBack() {
    m_gone = false;
    m_callsAfterGone = 0;
  }
  int Inside() const { return m_inside.load(); }
  int CallsAfterGone() const { return m_callsAfterGone.load(); }

  void* OpenFile(const char* path, unsigned int flags) override {
    CallInside inside(*this);
    return BlockingHost::OpenFile(path, flags);
  }
  int64_t ReadFile(void* file, void* buffer, int64_t size) override {
    CallInside inside(*this);
    const int64_t placed = BlockingHost::ReadFile(file, buffer, size);
    return m_readAnswer != 0 ? m_readAnswer.load() : placed;
  }
  int WriteFile(void* file, const void* buffer, int64_t size) override {
    CallInside inside(*this);
    const int written = BlockingHost::WriteFile(file, buffer, size);
    return m_writeAnswer != 0 ? m_writeAnswer.load() : written;
  }
  int64_t SeekFile(void* file, int64_t position, int whence) override {
    CallInside inside(*this);
    return BlockingHost::SeekFile(file, position, whence);
  }
  void* OpenFileForWrite(const char* path, bool overwrite) override {
    CallInside inside(*this);
    return BlockingHost::OpenFileForWrite(path, overwrite);
  }
  void CloseFile(void* file) override {
    CallInside inside(*this);
    BlockingHost::CloseFile(file);
  }
  bool DeleteFile(const char* path) override {
    CallInside inside(*this);
    return BlockingHost::DeleteFile(path);
  }
  void QueueNotification(int level, const char* message) override {
    CallInside inside(*this);
    BlockingHost::QueueNotification(level, message);
  }

 private:
  struct CallInside {
    explicit CallInside(WatchedHost& host) : m_host(host) {
      ++m_host.m_inside;
      if (m_host.m_gone)
        ++m_host.m_callsAfterGone;
    }
    ~CallInside() { --m_host.m_inside; }
    WatchedHost& m_host;
  };

  std::atomic<int64_t> m_readAnswer{0};
  std::atomic<int> m_writeAnswer{0};
  std::atomic<bool> m_gone{false};
  std::atomic<int> m_inside{0};
  std::atomic<int> m_callsAfterGone{0};
};

class TeardownTest : public AddonFixtureOf<WatchedHost> {
 protected:
  static constexpr uint64_t kFrozenAfter = 400 << 10;

  // Channel 1 sends 400 kB, then nothing while its connection stays open.
  void ServeFrozenChannel() {
    StreamPlan plan;
    plan.steps = {StreamStep::Send(kFrozenAfter), StreamStep::Stall()};
    ServeChannel(1, 21, plan);
  }

  // A player read on its own thread, left waiting for the frozen source.
  void StartBlockedRead() {
    m_playerResult = -1;
    m_player = std::thread([this] {
      unsigned char bytes[32 << 10];
      m_playerResult = m_pvr.ReadLiveStream(bytes, sizeof(bytes));
    });
    // Long enough for the read to be waiting (nothing shows it from outside).
    std::this_thread::sleep_for(milliseconds(100));
    EXPECT_EQ(m_playerResult.load(), -1);
  }

  std::thread m_player;
  std::atomic<int> m_playerResult{-1};
};

TEST_F(TeardownTest, DestroyWithAFrozenTimeshiftSourceLeavesNoAddonThreadInTheHost) {
  for (bool closeFirst : {false, true}) {
    SCOPED_TRACE(closeFirst ? "closed, then destroyed" : "destroyed with a read waiting");
    ServeFrozenChannel();
    m_host.BlockStreamReads();
    m_host.SetSetting("enable_timeshift", true);
    ASSERT_EQ(Create(), ADDON_STATUS_OK);
    ASSERT_TRUE(Open(1));
    ASSERT_EQ(ReadLive(kFrozenAfter).size(), kFrozenAfter);
    StartBlockedRead();

    if (closeFirst)
      m_pvr.CloseLiveStream();
    const auto start = std::chrono::steady_clock::now();
    m_addon.Destroy();
    RecordProperty(closeFirst ? "destroy_after_close_ms" : "destroy_ms",
                   std::to_string(std::chrono::duration_cast<milliseconds>(
                                      std::chrono::steady_clock::now() - start)
                                      .count()));
    // What a real host does next: its helpers go.
    EXPECT_EQ(m_host.Inside(), 0) << "a thread of the add-on is still inside the host";
    m_host.HelpersGone();
    m_player.join();
    EXPECT_EQ(m_playerResult.load(), 0);
    EXPECT_TRUE(m_streams.WaitForOpenConnectionsAtMost(0));
    EXPECT_EQ(m_host.CallsAfterGone(), 0) << "the add-on called the host after its destruction";
    EXPECT_EQ(m_host.OpenFileCount(), 0u);
    EXPECT_FALSE(CacheFileExists());
    m_host.HelpersBack();
  }
}

// A stream whose server has not answered yet belongs to no buffer: destruction still ends its
// open, which answers false, and leaves nothing behind, with timeshift on or off (the direct
// buffer fetches its stream itself too, so no open waits inside the host).
TEST_F(TeardownTest, DestroyEndsAnOpenStillWaitingForItsServer) {
  for (bool timeshift : {true, false}) {
    SCOPED_TRACE(timeshift ? "timeshift" : "direct");
    HeldReplies held(ScriptedReply(), std::chrono::seconds(20));
    m_server.Handle("held", held.Handler());
    SetChannelUrl(3, m_server.BaseUrl() + "/stream/held");
    m_host.SetSetting("enable_timeshift", timeshift);
    ASSERT_EQ(Create(), ADDON_STATUS_OK);
    std::atomic<int> opened{-1};
    std::thread opener([&] { opened = Open(3) ? 1 : 0; });
    ASSERT_TRUE(held.WaitArrived(1));
    const auto start = std::chrono::steady_clock::now();
    m_addon.Destroy();
    RecordProperty(timeshift ? "destroy_ms" : "direct_destroy_ms",
                   std::to_string(std::chrono::duration_cast<milliseconds>(
                                      std::chrono::steady_clock::now() - start)
                                      .count()));
    EXPECT_EQ(m_host.Inside(), 0);
    opener.join();
    EXPECT_EQ(opened.load(), 0);
    EXPECT_FALSE(CacheFileExists());
    EXPECT_EQ(m_host.OpenFileCount(), 0u);
    held.Release();
  }
}

// XBMC 13's helper hands a read's count on as an unsigned int: a failed read can come back as
// 4294967295. Neither a count like that nor one above the request may be taken as bytes.
TEST_F(TeardownTest, HostCountsAboveTheRequestAreFailedReadsAndWrites) {
  struct Case {
    const char* name;
    bool timeshift;
    int64_t readAnswer;
    int writeAnswer;
  } cases[] = {
      {"direct, read answers -1", false, -1, 0},
      {"direct, read answers more than asked", false, 1 << 20, 0},
      {"timeshift, read answers -1", true, -1, 0},
      {"timeshift, read answers more than asked", true, 1 << 20, 0},
      {"timeshift, write answers more than given", true, 0, 1 << 30},
      {"timeshift, write answers -1", true, 0, -1},
  };
  ServeChannel(1, 31);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_host.SetSetting("enable_timeshift", c.timeshift);
    ASSERT_EQ(Create(), ADDON_STATUS_OK);
    m_host.AnswerWritesWith(c.writeAnswer);
    ASSERT_TRUE(Open(1));
    m_host.AnswerReadsWith(c.readAnswer);
    std::vector<unsigned char> piece(32 << 10);
    for (int i = 0; i < 4; ++i) {
      const int n = m_pvr.ReadLiveStream(piece.data(), static_cast<unsigned>(piece.size()));
      EXPECT_GE(n, 0);
      EXPECT_LE(n, static_cast<int>(piece.size()));
    }
    EXPECT_LE(m_pvr.LengthLiveStream(), int64_t(2) << 20);
    m_host.AnswerReadsWith(0);
    m_host.AnswerWritesWith(0);
    m_addon.Destroy();
    EXPECT_EQ(m_host.OpenFileCount(), 0u);
    EXPECT_FALSE(CacheFileExists());
  }
}

}  // namespace
