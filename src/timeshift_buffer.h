// A live-stream buffer that records the stream into local cache files on a worker thread, so
// the player can pause and seek within what is kept of the recording. The add-on fetches the
// stream itself, so that a close or the add-on's end can cut a frozen source short at once.
#pragma once

#include <stdint.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "input_buffer.h"

class CHelper_libXBMC_addon;
class StreamCancel;
class StreamTransfer;
class TimeshiftCache;
class TimeshiftRecorder;

class TimeshiftBuffer : public InputBuffer {
 public:
  // What is kept of the recording unless the host's setting says otherwise: two hours of a
  // 4.5 Mbit/s stream.
  static const uint64_t kDefaultMaxCacheBytes = uint64_t(4) << 30;

  // `cancel`, when given, can cut the opening of the stream short.
  TimeshiftBuffer(CHelper_libXBMC_addon* addonHelper, const std::string& streamUrl,
                  const std::string& cachePath, uint64_t maxCacheBytes = kDefaultMaxCacheBytes,
                  StreamCancel* cancel = nullptr);
  // Stops every recorder and waits for it, then deletes the cache files.
  ~TimeshiftBuffer() override;

  int64_t GetLength() const override;
  int64_t GetPosition() const override;
  int32_t Read(unsigned char* buffer, uint32_t size) override;
  int64_t Seek(int64_t position, int32_t whence) const override;
  bool SwitchStream(const std::string& url) override;
  void Close() override;
  bool LeaveHost(std::chrono::steady_clock::time_point deadline) override;

  // Whether bytes are still being recorded from a source.
  bool IsRecording() const;
  // The host path of the first cache segment file.
  const std::string& CachePath() const;

 private:
  // Records the first bytes of an opened source on the calling thread, so that the player's
  // first read after an open or a switch waits for no other thread; then a recorder takes
  // over. False when tune number `tune` was overtaken by a later one or a close.
  bool Record(std::unique_ptr<StreamTransfer> source, uint64_t writer,
              std::chrono::steady_clock::time_point start, uint64_t tune);
  // Under m_mutex: the current recorder is told to stop and kept until its thread has ended.
  void StopRecorder();
  // Under m_readMutex: after a switch, moves the player to the new channel's first byte once
  // its place is known; false until then.
  bool ReachSwitch();
  // Once per buffer: the user learns that pause and seek stopped for want of disk space.
  void NotifyWriteFailure();

  // Lock order of the buffer, its cache and its recorders, outermost first; a lock is taken
  // only while holding none below it:
  //   1. m_mutex (here)                 tune numbers, the recorders, the source being opened
  //   2. m_readMutex (here)             the player's position; held across the cache's reads
  //   3. TimeshiftRecorder::m_sourceMutex   a recorder's source, let go of as its thread ends
  //   4. TimeshiftCache::m_writeMutex   writers and the write handle; held across host writes,
  //                                     so taken under none of 1-3: only by the recording
  //                                     thread, the first bytes of a tune and DeleteFiles
  //   5. TimeshiftCache::m_stateMutex   segments, the writer generation, bytes kept in memory
  //   6. StreamTransfer's wake lock     Cancel's wake-up of a source
  // Generations instead of locks: a tune takes the next m_tune under 1, and a later tune or a
  // close overtakes it; the cache's writer number changes under 5, and a writer that is no
  // longer the current one has its appends refused, so a stopped recorder never needs joining
  // under a lock.
  CHelper_libXBMC_addon* m_addonHelper;
  std::unique_ptr<TimeshiftCache> m_cache;
  // Keeps the player's copies apart: held while bytes are copied, never while they are awaited.
  mutable std::mutex m_readMutex;
  mutable std::atomic<int64_t> m_position{0};
  // The writer of the last switch while the player has not been moved to its first byte.
  mutable std::atomic<uint64_t> m_switchWriter{0};
  std::atomic<bool> m_closed{false};
  std::atomic<bool> m_failureShown{false};

  // Guards what follows; never held across a host call or a wait.
  std::mutex m_mutex;
  // The source a tune is opening, so that a close or a later tune can cut it short.
  StreamTransfer* m_opening = nullptr;
  uint64_t m_tune = 0;
  std::unique_ptr<TimeshiftRecorder> m_recorder;
  // Told to stop, each at the tune it was stopped by; joined at a later tune once its thread has
  // ended (so a switch never waits for one to be scheduled), at the latest by the destructor.
  struct StoppedRecorder {
    uint64_t tune;
    std::unique_ptr<TimeshiftRecorder> recorder;
  };
  std::vector<StoppedRecorder> m_stoppedRecorders;
};
