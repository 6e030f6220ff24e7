// Copies one source into the timeshift cache on a thread of its own. The buffer that starts a
// recorder owns it: destroying it stops the thread and waits for it, which is short, as every
// wait of the thread is cut by Stop.
#pragma once

#include <stdint.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "stream_transfer.h"

class TimeshiftCache;

class TimeshiftRecorder {
 public:
  using Clock = std::chrono::steady_clock;
  // A source that delivers nothing for this long is taken for dead and the recording ends.
  static constexpr std::chrono::milliseconds kSilenceBound{10000};

  // Starts copying `source` into `cache` for `writer`, `pending` first, counting its silence
  // from `silentSince`. Throws std::system_error when no thread can be started.
  TimeshiftRecorder(std::unique_ptr<StreamTransfer> source, TimeshiftCache& cache, uint64_t writer,
                    Clock::time_point silentSince, std::vector<unsigned char> pending = {});
  ~TimeshiftRecorder();
  TimeshiftRecorder(const TimeshiftRecorder&) = delete;
  TimeshiftRecorder& operator=(const TimeshiftRecorder&) = delete;

  // Any thread: the copy ends as soon as its thread sees it; returns at once.
  void Stop();
  // The thread has left the loop (and every host call).
  bool HasEnded() const { return m_ended.load(); }

 private:
  void Run();

  // Let go of by the thread as it ends, so the connection closes then, not at the join. Taken
  // under the buffer's m_mutex (Stop), before the source's own wake lock.
  std::mutex m_sourceMutex;
  std::unique_ptr<StreamTransfer> m_source;
  TimeshiftCache& m_cache;
  const uint64_t m_writer;
  const Clock::time_point m_silentSince;
  std::vector<unsigned char> m_pending;
  std::atomic<bool> m_ended{false};
  std::thread m_thread;  // last: it runs on everything above
};
