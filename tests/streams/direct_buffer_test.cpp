// DirectBuffer against loopback streams: it fetches the stream itself, hands on each piece as it
// comes, and never asks the host's file layer for anything.
#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "buffer_test.h"
#include "loopback_socket.h"
#include "stream_transfer.h"

namespace {

using std::chrono::milliseconds;

class DirectBufferTest : public BufferTest {
 protected:
  void SetUp() override {
    BufferTest::SetUp();
    m_callsBefore = AllCalls();
  }
  // The host's calls so far: registering the helper.
  size_t m_callsBefore = 0;
};

TEST_F(DirectBufferTest, OpenThatFailsThrowsAndLeavesNothingOpen) {
  struct Case {
    const char* name;
    std::string url;
  };
  const Case cases[] = {
      {"http error", Serve("/missing", StreamPlan{404, 1, {}})},
      {"refused connection", RefusedUrl()},
      {"not a network stream", "file:///etc/passwd"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THROW({ DirectBuffer buffer(&helper, c.url); }, InputBufferException);
  }
  EXPECT_EQ(AllCalls(), m_callsBefore);
  EXPECT_TRUE(server.WaitForOpenConnectionsAtMost(0));
}

TEST_F(DirectBufferTest, SeekPositionAndLengthAnswerMinusOne) {
  DirectBuffer buffer(&helper, ServeBytes("/a", 1, 5000, true));
  std::string urlB = ServeBytes("/b", 2, 5000, true);
  auto expectNoAnswers = [&](const char* when) {
    SCOPED_TRACE(when);
    const std::pair<int64_t, int32_t> seeks[] = {{0, 0}, {100, 1}, {-5, 2}, {1LL << 40, 7}};
    for (const auto& seek : seeks)
      EXPECT_EQ(buffer.Seek(seek.first, seek.second), -1);
    EXPECT_EQ(buffer.GetPosition(), -1);
    EXPECT_EQ(buffer.GetLength(), -1);
  };
  expectNoAnswers("before reading");
  EXPECT_EQ(ReadUpTo(buffer, 5000), StreamBytes(1, 0, 5000));
  expectNoAnswers("after reading");
  ASSERT_TRUE(buffer.SwitchStream(urlB));
  expectNoAnswers("after a switch");
  EXPECT_EQ(AllCalls(), m_callsBefore);
}

TEST_F(DirectBufferTest, ShortCountsArePassedOnAsTheyCome) {
  StreamPlan plan;
  plan.seed = 7;
  plan.steps = {StreamStep::Send(1000), StreamStep::Pause(milliseconds(300)),
                StreamStep::Send(200000)};
  DirectBuffer buffer(&helper, Serve("/short", plan));

  std::vector<unsigned char> piece(1 << 20);
  const uint32_t size = static_cast<uint32_t>(piece.size());
  EXPECT_EQ(buffer.Read(piece.data(), 0), 0);
  std::string got;
  for (int32_t n; (n = buffer.Read(piece.data(), size)) > 0;) {
    // The first read ends where the server paused: the buffer does not wait to fill up.
    if (got.empty()) {
      EXPECT_LE(n, 1000);
    }
    got.append(reinterpret_cast<char*>(piece.data()), static_cast<size_t>(n));
  }
  EXPECT_EQ(got.size(), 201000u);
  EXPECT_TRUE(got == StreamBytes(7, 0, 201000)) << "bytes differ from those served";
  EXPECT_EQ(AllCalls(), m_callsBefore);
}

TEST_F(DirectBufferTest, FailedSwitchLetsGoOfTheOldStreamAndAGoodSwitchReadsTheNewOne) {
  DirectBuffer buffer(&helper, ServeBytes("/old", 1, 3000, true));
  std::string urlNew = ServeBytes("/new", 2, 40000, true);
  EXPECT_EQ(ReadUpTo(buffer, 3000), StreamBytes(1, 0, 3000));

  EXPECT_FALSE(buffer.SwitchStream(Serve("/gone", StreamPlan{404, 1, {}})));
  EXPECT_TRUE(server.WaitForOpenConnectionsAtMost(0));
  unsigned char piece[100];
  EXPECT_EQ(buffer.Read(piece, sizeof(piece)), 0);

  EXPECT_TRUE(buffer.SwitchStream(urlNew));
  EXPECT_EQ(ReadUpTo(buffer, 40000), StreamBytes(2, 0, 40000));
}

TEST_F(DirectBufferTest, DestructionLetsGoOfTheConnection) {
  std::string url = ServeBytes("/live", 1, 1000, true);
  for (bool failSwitchFirst : {false, true}) {
    SCOPED_TRACE(failSwitchFirst ? "after a failed switch" : "open stream");
    auto buffer = std::make_unique<DirectBuffer>(&helper, url);
    if (failSwitchFirst) {
      EXPECT_FALSE(buffer->SwitchStream(RefusedUrl()));
    }
    buffer.reset();
    EXPECT_TRUE(server.WaitForOpenConnectionsAtMost(0));
  }
}

// An open waiting on a source that never answers: a cancel (the add-on's end), or a close of
// the buffer whose switch is opening, ends it.
TEST_F(DirectBufferTest, AnOpenWaitingOnTheSourcesHeadEndsWhenCancelledOrClosed) {
  SilentServer silent;
  ASSERT_FALSE(silent.Url().empty());
  {
    StreamCancel cancel;
    bool threw = false;
    std::thread opener([&] {
      try {
        DirectBuffer buffer(&helper, silent.Url(), &cancel);
      } catch (const InputBufferException&) {
        threw = true;
      }
    });
    cancel.Cancel();
    opener.join();
    EXPECT_TRUE(threw);
  }
  {
    DirectBuffer buffer(&helper, ServeBytes("/live", 1, 1000, true));
    std::atomic<int> switched{-1};
    std::thread switcher([&] { switched = buffer.SwitchStream(silent.Url()) ? 1 : 0; });
    // The switch has let go of the old stream once it is opening the new one.
    ASSERT_TRUE(server.WaitForOpenConnectionsAtMost(0, milliseconds(60000)));
    buffer.Close();
    switcher.join();
    EXPECT_EQ(switched.load(), 0);
  }
}

}  // namespace
