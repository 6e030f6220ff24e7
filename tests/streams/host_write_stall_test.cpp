// A host whose file writes stall (a slow disk, a network share): the recorder's thread is inside
// the host's write, and a switch, a close, or letting go of the buffer must not wait for it.
#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "buffer_retirer.h"
#include "buffer_test.h"
#include "cache_files.h"
#include "stuck_deadline.h"
#include "timeshift_buffer.h"

namespace {

using std::chrono::milliseconds;

// Writes wait at a gate while it is closed.
class StallingHost : public InProcessHost {
 public:
  int WriteFile(void* file, const void* buffer, int64_t size) override {
    {
      std::unique_lock<std::mutex> lock(m_mutex);
      if (m_closed) {
        ++m_waiting;
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return !m_closed; });
        --m_waiting;
      }
    }
    return InProcessHost::WriteFile(file, buffer, size);
  }

  void CloseGate() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_closed = true;
  }
  void OpenGate() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_closed = false;
    m_changed.notify_all();
  }
  bool WaitForAStalledWrite() {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, kStuck, [&] { return m_waiting > 0; });
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_closed = false;
  int m_waiting = 0;
};

// Runs `call` on a thread of its own: true when it returned while the gate stayed closed. The
// thread is joined either way (after the gate opens).
class CallWhileStalled {
 public:
  CallWhileStalled(StallingHost& host, std::function<void()> call) : m_host(host) {
    m_thread = std::thread([this, call] {
      call();
      std::lock_guard<std::mutex> lock(m_mutex);
      m_done = true;
      m_changed.notify_all();
    });
  }
  ~CallWhileStalled() {
    m_host.OpenGate();
    m_thread.join();
  }
  bool Returned() {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, kStuck, [&] { return m_done; });
  }

 private:
  StallingHost& m_host;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_done = false;
  std::thread m_thread;
};

class HostWriteStallTest : public testing::Test {
 protected:
  static constexpr const char* kCachePath =
      "special://userdata/addon_data/pvr.zarvo.tv/timeshift.ts";

  void SetUp() override { ASSERT_TRUE(helper.RegisterMe(host.Handle())); }

  // A channel that sends a little every few milliseconds for a long while: whenever the gate
  // closes, a write of it comes to stall there.
  std::string Trickle(const std::string& path, uint32_t seed) {
    StreamPlan plan;
    plan.seed = seed;
    for (int i = 0; i < 3000; ++i) {
      plan.steps.push_back(StreamStep::Send(1880));
      plan.steps.push_back(StreamStep::Pause(milliseconds(20)));
    }
    server.Serve(path, plan);
    return server.Url(path);
  }

  StallingHost host;
  CHelper_libXBMC_addon helper;
  StreamServer server;
};

TEST_F(HostWriteStallTest, SwitchAndCloseReturnWhileTheRecordersWriteIsStalled) {
  auto buffer = std::make_unique<TimeshiftBuffer>(&helper, Trickle("/one", 1), kCachePath);
  host.CloseGate();
  ASSERT_TRUE(host.WaitForAStalledWrite());
  const std::string two = Trickle("/two", 2);
  {
    bool switched = false;
    CallWhileStalled call(host, [&] { switched = buffer->SwitchStream(two); });
    EXPECT_TRUE(call.Returned());
    EXPECT_TRUE(switched);
  }
  // Once the host's write returned, the player is on the new channel from its first byte: the
  // old channel's bytes that were on their way are not played after the switch.
  unsigned char first[188];
  ASSERT_EQ(buffer->Read(first, sizeof(first)), int32_t(sizeof(first)));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(first), sizeof(first)), StreamBytes(2, 0, 188));

  host.CloseGate();
  ASSERT_TRUE(host.WaitForAStalledWrite());
  {
    CallWhileStalled call(host, [&] { buffer->Close(); });
    EXPECT_TRUE(call.Returned());
  }
  buffer.reset();
  EXPECT_TRUE(TimeshiftCacheFiles(host).empty());
}

// The client lets go of a closed buffer through a retirer: with the recorder's write stalled,
// the buffer goes on a thread of its own once the host returns, and the retirer's end waits for
// that.
TEST_F(HostWriteStallTest, ABufferWhoseWriteIsStalledIsDestroyedOnceTheHostReturns) {
  auto retirer = std::make_unique<BufferRetirer>();
  std::shared_ptr<InputBuffer> buffer =
      std::make_shared<TimeshiftBuffer>(&helper, Trickle("/one", 3), kCachePath);
  std::weak_ptr<InputBuffer> watch = buffer;
  host.CloseGate();
  ASSERT_TRUE(host.WaitForAStalledWrite());
  {
    CallWhileStalled call(host, [&] {
      buffer->Close();
      retirer->Retire(std::move(buffer));
    });
    EXPECT_TRUE(call.Returned());
    // Its destruction waits for the host, files and all (the buffer may be let go of already:
    // its destructor runs on the retirer's thread).
    EXPECT_FALSE(TimeshiftCacheFiles(host).empty());
  }
  retirer.reset();
  EXPECT_TRUE(watch.expired());
  EXPECT_TRUE(TimeshiftCacheFiles(host).empty());
}

}  // namespace
