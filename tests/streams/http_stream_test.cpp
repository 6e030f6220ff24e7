// The in-process host's HTTP streams, opened and read through the real helper library from a
// loopback server.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "buffer_test.h"

namespace {

using std::chrono::milliseconds;

// Checks when an open yields a handle, how long a read may wait, that an unread stream is held
// back, and that a close is quick. Each test publishes a stream on the fixture's server, opens its
// URL through the helper and reads or closes the handle it got. Bytes are compared with a pattern
// fixed by seed and offset, so a lost or repeated piece shows. The memory and close tests watch
// the server's sent count to tell when a transfer has come to rest.
class HttpStreamTest : public BufferTest {
 protected:
  // Waits until the server has stopped getting rid of bytes; how many it sent by then.
  uint64_t SentOnceBlocked() {
    uint64_t last = server.BytesSent();
    // Three unchanged samples in a row, 100 ms apart, count as blocked, and growth starts the
    // count again: from 5, samples of 9, 9, 9, 9 take quiet through 0, 1, 2, 3. Fifty rounds cap
    // the wait at about 5 s if sending never stops.
    for (int quiet = 0, rounds = 0; quiet < 3 && rounds < 50; ++rounds) {
      std::this_thread::sleep_for(milliseconds(100));
      uint64_t now = server.BytesSent();
      quiet = now == last ? quiet + 1 : 0;
      last = now;
    }
    return last;
  }

  double SecondsToClose(void* handle) {
    SteadyClock::time_point start = SteadyClock::now();
    helper.CloseFile(handle);
    return SecondsSince(start);
  }
};

TEST_F(HttpStreamTest, OpenGivesAHandleOnlyOnceTheServerAnswered200) {
  struct Case {
    const char* name;
    std::string url;
    bool opens;
  };
  // The quiet 200 shows that an open waits for the status, not for a body byte; the 404 with a
  // body shows that bytes do not make up for a bad status.
  const Case cases[] = {
      {"200 with bytes", ServeBytes("/bytes", 1, 1000, true), true},
      {"200, no byte yet", Serve("/quiet", StreamPlan{200, 1, {StreamStep::Stall()}}), true},
      {"404", Serve("/missing", StreamPlan{404, 1, {StreamStep::Send(100)}}), false},
      {"500", Serve("/broken", StreamPlan{500, 1, {StreamStep::Stall()}}), false},
      {"refused connection", RefusedUrl(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    void* handle = helper.OpenFile(c.url.c_str(), 0);
    EXPECT_EQ(handle != nullptr, c.opens);
    EXPECT_EQ(host.OpenFileCount(), c.opens ? 1u : 0u);
    if (handle != nullptr)
      helper.CloseFile(handle);
  }
  EXPECT_TRUE(server.WaitForOpenConnectionsAtMost(0));
}

TEST_F(HttpStreamTest, ReadsReturnWhatHasArrivedAndWaitAboutASecondAtMost) {
  StreamPlan plan;
  plan.seed = 2;
  plan.steps = {StreamStep::Send(3000), StreamStep::Pause(milliseconds(2500)),
                StreamStep::Send(5000)};
  void* handle = helper.OpenFile(Serve("/paced", plan).c_str(), 0);
  ASSERT_NE(handle, nullptr);
  std::vector<char> piece(1 << 20);
  auto read = [&] { return helper.ReadFile(handle, piece.data(), piece.size()); };

  std::string got;
  while (got.size() < 3000) {
    unsigned int n = read();
    ASSERT_GT(n, 0u);
    got.append(piece.data(), n);
  }
  EXPECT_EQ(got.size(), 3000u);  // nothing was held back waiting for a full request

  SteadyClock::time_point start = SteadyClock::now();
  // The pause of 2.5 s outlasts one read's wait, so 0 here means "nothing yet" and not the end of
  // the stream.
  EXPECT_EQ(read(), 0u);  // the server pauses
  double waited = SecondsSince(start);
  EXPECT_GE(waited, 0.9);
  EXPECT_LT(waited, 3.0);

  while (got.size() < 8000) {
    unsigned int n = read();
    // An empty read may still fall in the pause, so it only ends the loop after 10 s, which keeps
    // a lost tail from looping forever.
    if (n == 0 && SecondsSince(start) > 10)
      break;
    got.append(piece.data(), n);
  }
  EXPECT_TRUE(got == StreamBytes(2, 0, 8000)) << "bytes differ from those served";

  // The server dropped the connection: the end answers 0 without the wait.
  start = SteadyClock::now();
  EXPECT_EQ(read(), 0u);
  EXPECT_LT(SecondsSince(start), 0.5);
  helper.CloseFile(handle);
}

TEST_F(HttpStreamTest, MemoryStaysBoundedWithAFastServerAndASlowReader) {
  const uint64_t kTotal = 256ull << 20;
  void* handle = helper.OpenFile(ServeBytes("/fast", 9, kTotal, false).c_str(), 0);
  ASSERT_NE(handle, nullptr);

  // Nobody reads: the transfer must hold back instead of taking in the whole stream.
  uint64_t sent = SentOnceBlocked();
  EXPECT_LT(sent, 64ull << 20);

  std::vector<unsigned char> piece(1 << 20);
  std::vector<unsigned char> expected(piece.size());
  uint64_t total = 0;
  bool same = true;
  SteadyClock::time_point start = SteadyClock::now();
  while (total < kTotal && SecondsSince(start) < 60) {
    unsigned int n = helper.ReadFile(handle, piece.data(), piece.size());
    // The pattern is taken at the offset before this piece is added to total.
    FillStreamBytes(9, total, expected.data(), n);
    same = same && std::equal(piece.begin(), piece.begin() + n, expected.begin());
    total += n;
  }
  EXPECT_EQ(total, kTotal);
  EXPECT_TRUE(same) << "bytes differ from those served";
  EXPECT_EQ(helper.ReadFile(handle, piece.data(), piece.size()), 0u);
  helper.CloseFile(handle);
}

TEST_F(HttpStreamTest, CloseEndsTheTransferPromptly) {
  struct Case {
    const char* name;
    std::string url;
  };
  const Case cases[] = {
      {"server sends nothing", ServeBytes("/stalled", 1, 1000, true)},
      {"transfer held back by a full buffer", ServeBytes("/flood", 1, 1ull << 30, false)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    void* handle = helper.OpenFile(c.url.c_str(), 0);
    ASSERT_NE(handle, nullptr);
    unsigned char byte;
    EXPECT_EQ(helper.ReadFile(handle, &byte, 1), 1u);
    // The count is not needed, only the wait: the close must meet a transfer already at rest.
    SentOnceBlocked();
    EXPECT_LT(SecondsToClose(handle), 0.5);
    EXPECT_EQ(host.OpenFileCount(), 0u);
    EXPECT_TRUE(server.WaitForOpenConnectionsAtMost(0));
  }
}

}  // namespace
