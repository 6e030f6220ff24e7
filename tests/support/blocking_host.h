// The test host whose reads of HTTP streams can be made to block for 30 s, as XBMC's and
// Kodi's may on a stalled source. Shared by the tests and the benchmarks.
#pragma once

#include <stdint.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>

#include "faulty_host.h"
#include "host_file.h"

class BlockingHost : public FaultyHost {
 public:
  ~BlockingHost() override { ReleaseReads(); }

  void BlockStreamReads() { m_block = true; }
  // From now on each file write waits `stall` (or until a release) first: a slow disk or share.
  void StallWrites(std::chrono::milliseconds stall) {
    m_writeStall = stall;
    m_stallWrites = true;
  }
  void EndWriteStalls() { m_stallWrites = false; }
  // Blocked reads go on, and later ones do not block.
  void ReleaseReads() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_released = true;
    m_changed.notify_all();
  }

  void* OpenFile(const char* path, unsigned int flags) override {
    void* file = FaultyHost::OpenFile(path, flags);
    if (file != nullptr && IsHttpUrl(path)) {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_streams.insert(file);
    }
    return file;
  }
  int64_t ReadFile(void* file, void* buffer, int64_t size) override {
    if (m_block) {
      std::unique_lock<std::mutex> lock(m_mutex);
      if (m_streams.count(file) > 0)
        m_changed.wait_for(lock, std::chrono::seconds(30), [this] { return m_released; });
    }
    return FaultyHost::ReadFile(file, buffer, size);
  }
  int WriteFile(void* file, const void* buffer, int64_t size) override {
    if (m_stallWrites) {
      std::unique_lock<std::mutex> lock(m_mutex);
      m_changed.wait_for(lock, m_writeStall, [this] { return m_released; });
    }
    return FaultyHost::WriteFile(file, buffer, size);
  }
  void CloseFile(void* file) override {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_streams.erase(file);
    }
    FaultyHost::CloseFile(file);
  }

 private:
  std::atomic<bool> m_block{false};
  std::atomic<bool> m_stallWrites{false};
  std::chrono::milliseconds m_writeStall{0};
  std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_released = false;
  std::set<void*> m_streams;
};
