// A source that freezes holds up nothing but the read waiting for it: position, length, seek,
// a channel switch and a close all answer while that read is still blocked.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <memory>
#include <thread>

#include "buffer_test.h"
#include "timeshift_buffer.h"

namespace {

using std::chrono::milliseconds;

// A read on another thread; `Done` tells whether it has returned.
class BlockedRead {
 public:
  BlockedRead(InputBuffer& buffer, uint32_t size) : m_bytes(size, '\0') {
    m_result = std::async(std::launch::async, [this, &buffer, size] {
      const int32_t n = buffer.Read(reinterpret_cast<unsigned char*>(&m_bytes[0]), size);
      m_done = true;
      return n;
    });
  }
  bool Done() const { return m_done; }
  int32_t Result() { return m_result.get(); }
  std::string Bytes(int32_t count) const { return m_bytes.substr(0, count); }

 private:
  std::string m_bytes;
  std::atomic<bool> m_done{false};
  std::future<int32_t> m_result;
};

class StreamStallTest : public BufferTest {
 protected:
  // `bytes` of pattern `seed`, then nothing while the connection stays open.
  std::string Freezing(const std::string& path, uint32_t seed, uint64_t bytes) {
    return ServeBytes(path, seed, bytes, true);
  }
};

TEST_F(StreamStallTest, TimeshiftControlAnswersWhileAReadWaitsForAFrozenSource) {
  TimeshiftBuffer buffer(&helper, Freezing("/one", 1, 3000), kCachePath);
  ASSERT_TRUE(WaitUntil([&] { return buffer.GetLength() == 3000; }));
  BlockedRead read(buffer, 5000);
  ASSERT_TRUE(WaitUntil([&] { return buffer.GetPosition() == 3000; }));

  EXPECT_EQ(buffer.GetLength(), 3000);
  EXPECT_EQ(buffer.Seek(1000, 0), 1000);
  EXPECT_EQ(buffer.GetPosition(), 1000);
  EXPECT_EQ(buffer.Seek(0, 2), 3000);
  EXPECT_FALSE(read.Done());

  // The switch does not wait for the frozen source either; the read goes on with the new one.
  EXPECT_TRUE(buffer.SwitchStream(Freezing("/two", 2, 4000)));
  EXPECT_EQ(read.Result(), 5000);
  EXPECT_EQ(read.Bytes(5000), StreamBytes(1, 0, 3000) + StreamBytes(2, 0, 2000));
  EXPECT_EQ(ReadUpTo(buffer, 2000), StreamBytes(2, 2000, 2000));
}

TEST_F(StreamStallTest, TimeshiftCloseEndsAWaitingReadAtOnce) {
  auto buffer = std::make_shared<TimeshiftBuffer>(&helper, Freezing("/one", 1, 3000), kCachePath);
  ASSERT_TRUE(WaitUntil([&] { return buffer->GetLength() == 3000; }));
  std::shared_ptr<InputBuffer> held = buffer;
  BlockedRead read(*held, 5000);
  ASSERT_TRUE(WaitUntil([&] { return buffer->GetPosition() == 3000; }));
  const std::string cache = host.TranslatePath(buffer->CachePath());

  // What the client does on a close while the player's read still holds the buffer.
  buffer->Close();
  buffer.reset();
  EXPECT_EQ(read.Result(), 3000);
  held.reset();
  EXPECT_FALSE(std::filesystem::exists(cache));
  EXPECT_EQ(host.OpenFileCount(), 0u);
  EXPECT_TRUE(server.WaitForOpenConnectionsAtMost(0));
}

// The direct buffer fetches its stream itself: a read waiting in a frozen source returns as soon
// as a switch or a close lets go of it, and the host's file layer is never asked.
TEST_F(StreamStallTest, DirectSwitchAndCloseEndAReadWaitingInAFrozenSource) {
  for (bool close : {false, true}) {
    SCOPED_TRACE(close ? "close" : "switch");
    const size_t before = AllCalls();
    auto buffer = std::make_shared<DirectBuffer>(&helper, Freezing("/one", 1, 0));
    const std::string next = Freezing("/two", 2, 4000);
    BlockedRead read(*buffer, 1000);

    if (close) {
      buffer->Close();
    } else {
      EXPECT_TRUE(buffer->SwitchStream(next));
    }
    // Nothing shows from outside whether the read was waiting yet: one that came after the
    // switch reads the new channel from its start.
    const int32_t got = read.Result();
    if (close) {
      EXPECT_EQ(got, 0);
      unsigned char byte;
      EXPECT_EQ(buffer->Read(&byte, 1), 0);
    } else {
      ASSERT_GE(got, 0);
      EXPECT_EQ(read.Bytes(got) + ReadUpTo(*buffer, 4000 - got), StreamBytes(2, 0, 4000));
    }
    buffer.reset();
    EXPECT_EQ(AllCalls(), before);
    EXPECT_TRUE(server.WaitForOpenConnectionsAtMost(0));
  }
}

}  // namespace
