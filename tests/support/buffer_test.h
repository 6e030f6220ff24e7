// What the buffer and stream tests stand on: the in-process host, the add-on helper bound to it
// through the real helper library, and a loopback stream server.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "direct_buffer.h"
#include "faulty_host.h"
#include "libXBMC_addon.h"
#include "stream_server.h"

#include "stuck_deadline.h"

class BufferTest : public testing::Test {
 protected:
  static constexpr const char* kCachePath =
      "special://userdata/addon_data/pvr.zarvo.tv/timeshift.ts";

  void SetUp() override { ASSERT_TRUE(helper.RegisterMe(host.Handle())); }

  // A stream of `bytes` bytes of pattern `seed`, sent at once, then held open or dropped.
  std::string ServeBytes(const std::string& path, uint32_t seed, uint64_t bytes, bool stall) {
    StreamPlan plan;
    plan.seed = seed;
    plan.steps.push_back(StreamStep::Send(bytes));
    if (stall)
      plan.steps.push_back(StreamStep::Stall());
    server.Serve(path, plan);
    return server.Url(path);
  }

  std::string Serve(const std::string& path, StreamPlan plan) {
    server.Serve(path, std::move(plan));
    return server.Url(path);
  }

  std::string LocalCachePath() const { return host.TranslatePath(kCachePath); }

  size_t Calls(HostCall call) const { return host.CallCount(call); }

  size_t AllCalls() const {
    size_t total = 0;
    for (int call = 0; call < static_cast<int>(HostCall::kCount); ++call) {
      total += host.CallCount(static_cast<HostCall>(call));
    }
    return total;
  }

  FaultyHost host;
  CHelper_libXBMC_addon helper;
  StreamServer server;
};

using SteadyClock = std::chrono::steady_clock;

inline double SecondsSince(SteadyClock::time_point start) {
  return std::chrono::duration<double>(SteadyClock::now() - start).count();
}

// Reads until `count` bytes arrived, the buffer answers 0, or `timeout` passed.
inline std::string ReadUpTo(InputBuffer& buffer, size_t count,
                            std::chrono::milliseconds timeout = kStuck) {
  std::string bytes;
  unsigned char piece[64 * 1024];
  SteadyClock::time_point end = SteadyClock::now() + timeout;
  while (bytes.size() < count && SteadyClock::now() < end) {
    uint32_t want = static_cast<uint32_t>(std::min(sizeof(piece), count - bytes.size()));
    int32_t n = buffer.Read(piece, want);
    if (n <= 0)
      break;
    bytes.append(reinterpret_cast<char*>(piece), static_cast<size_t>(n));
  }
  return bytes;
}

inline std::string FileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFileText(const std::string& path, const std::string& text, bool append = false) {
  std::ofstream out(path, std::ios::binary | (append ? std::ios::app : std::ios::trunc));
  out << text;
}

// Polls `done` every few milliseconds; false when `timeout` passed first.
template <typename Done>
bool WaitUntil(Done done, std::chrono::milliseconds timeout = kStuck) {
  SteadyClock::time_point end = SteadyClock::now() + timeout;
  while (!done()) {
    if (SteadyClock::now() >= end)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}
