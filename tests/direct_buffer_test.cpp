// DirectBuffer against the in-process host: HTTP streams from a loopback server, through the
// real helper library.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "buffer_test.h"

namespace {

using std::chrono::milliseconds;

// Checks what DirectBuffer answers and, just as closely, which host calls it makes for that. The
// base fixture supplies the host, the helper, the loopback server and the call counters. Tests
// take a count before an action and compare it afterwards, so an extra or missing host call fails
// even where the returned bytes are right.
class DirectBufferTest : public BufferTest {};

TEST_F(DirectBufferTest, OpenThatFailsThrowsAndLeavesNothingOpen) {
  struct Case {
    const char* name;
    std::string url;
  };
  const Case cases[] = {
      {"http error", Serve("/missing", StreamPlan{404, 1, {}})},
      {"refused connection", RefusedUrl()},
      {"host refuses the open", ServeBytes("/failing-open", 1, 100, true)},
  };
  // The failure is tied to this text in the URL, so the other two cases reach the server side and
  // fail there.
  host.SetFailing(HostCall::OpenFile, true, "failing-open");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THROW({ DirectBuffer buffer(&helper, c.url); }, InputBufferException);
    EXPECT_EQ(host.OpenFileCount(), 0u);
  }
  // One open attempt per case and no retry. A failed open leaves no handle, so there is nothing to
  // close.
  EXPECT_EQ(Calls(HostCall::OpenFile), 3u);
  EXPECT_EQ(Calls(HostCall::CloseFile), 0u);
  EXPECT_TRUE(server.WaitForOpenConnectionsAtMost(0));
}

TEST_F(DirectBufferTest, SeekPositionAndLengthAnswerMinusOneWithoutAHostCall) {
  DirectBuffer buffer(&helper, ServeBytes("/a", 1, 5000, true));
  std::string urlB = ServeBytes("/b", 2, 5000, true);
  auto expectNoAnswers = [&](const char* when) {
    SCOPED_TRACE(when);
    size_t before = AllCalls();
    // The pairs include a negative offset, one beyond 32 bits and an origin of 7, so the answer
    // depends on neither argument.
    const std::pair<int64_t, int32_t> seeks[] = {{0, 0}, {100, 1}, {-5, 2}, {1LL << 40, 7}};
    for (const auto& seek : seeks)
      EXPECT_EQ(buffer.Seek(seek.first, seek.second), -1);
    EXPECT_EQ(buffer.GetPosition(), -1);
    EXPECT_EQ(buffer.GetLength(), -1);
    EXPECT_EQ(AllCalls(), before);
  };
  expectNoAnswers("before reading");
  EXPECT_EQ(ReadUpTo(buffer, 5000), StreamBytes(1, 0, 5000));
  expectNoAnswers("after reading");
  ASSERT_TRUE(buffer.SwitchStream(urlB));
  expectNoAnswers("after a switch");
}

TEST_F(DirectBufferTest, EachReadIsOneHostReadAndShortCountsArePassedOn) {
  StreamPlan plan;
  plan.seed = 7;
  // The pause splits the stream, so the first host read can return at most the 1000 bytes sent so
  // far.
  plan.steps = {StreamStep::Send(1000), StreamStep::Pause(milliseconds(300)),
                StreamStep::Send(200000)};
  DirectBuffer buffer(&helper, Serve("/short", plan));

  // One mebibyte is more than the 201000 bytes served, so a short count comes from the stream and
  // not from the size asked for.
  std::vector<unsigned char> piece(1 << 20);
  uint32_t size = static_cast<uint32_t>(piece.size());
  size_t before = Calls(HostCall::ReadFile);
  EXPECT_EQ(buffer.Read(piece.data(), 0), 0);  // a 0-byte read still goes to the host
  EXPECT_EQ(Calls(HostCall::ReadFile), before + 1);

  std::string got;
  size_t reads = 0;
  for (int32_t n; (n = buffer.Read(piece.data(), size)) > 0;) {
    // The first read ends where the server paused: the buffer does not read again to fill up.
    if (got.empty()) {
      EXPECT_LE(n, 1000);
    }
    got.append(reinterpret_cast<char*>(piece.data()), static_cast<size_t>(n));
    ++reads;
  }
  // The sum is one for the 0-byte read, one per read that gave data, and one for the read that
  // found the end.
  EXPECT_EQ(Calls(HostCall::ReadFile), before + 1 + reads + 1);  // the last one answered 0
  EXPECT_EQ(got.size(), 201000u);
  EXPECT_TRUE(got == StreamBytes(7, 0, 201000)) << "bytes differ from those served";
}

TEST_F(DirectBufferTest, FailedSwitchClosesTheOldStreamAndAGoodSwitchReadsTheNewOne) {
  DirectBuffer buffer(&helper, ServeBytes("/old", 1, 3000, true));
  std::string urlNew = ServeBytes("/new", 2, 40000, true);
  EXPECT_EQ(ReadUpTo(buffer, 3000), StreamBytes(1, 0, 3000));

  EXPECT_FALSE(buffer.SwitchStream(Serve("/gone", StreamPlan{404, 1, {}})));
  // This close belongs to the old stream, given up although the new one could not be opened.
  EXPECT_EQ(Calls(HostCall::CloseFile), 1u);
  EXPECT_EQ(host.OpenFileCount(), 0u);
  EXPECT_TRUE(server.WaitForOpenConnectionsAtMost(0));

  // No stream: reads answer 0 without asking the host.
  unsigned char piece[100];
  size_t before = AllCalls();
  EXPECT_EQ(buffer.Read(piece, sizeof(piece)), 0);
  EXPECT_EQ(AllCalls(), before);

  // A failed switch does not finish the buffer; a later one can still open a stream.
  EXPECT_TRUE(buffer.SwitchStream(urlNew));
  EXPECT_EQ(Calls(HostCall::CloseFile), 1u);  // nothing was open to close
  EXPECT_EQ(ReadUpTo(buffer, 40000), StreamBytes(2, 0, 40000));
}

TEST_F(DirectBufferTest, DestructionClosesTheCurrentStreamOnce) {
  struct Case {
    const char* name;
    bool failSwitchFirst;
    size_t closesByDestruction;
  };
  const Case cases[] = {{"open stream", false, 1}, {"after a failed switch", true, 0}};
  std::string url = ServeBytes("/live", 1, 1000, true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Held by pointer so that reset() picks the moment of destruction and the close count can be
    // read on both sides of it.
    auto buffer = std::make_unique<DirectBuffer>(&helper, url);
    if (c.failSwitchFirst) {
      EXPECT_FALSE(buffer->SwitchStream(RefusedUrl()));
    }
    // Taken after the failed switch, whose own close of the old stream must not be counted as the
    // destructor's.
    size_t closes = Calls(HostCall::CloseFile);
    buffer.reset();
    EXPECT_EQ(Calls(HostCall::CloseFile) - closes, c.closesByDestruction);
    EXPECT_EQ(host.OpenFileCount(), 0u);
  }
  EXPECT_TRUE(server.WaitForOpenConnectionsAtMost(0));
}

}  // namespace
