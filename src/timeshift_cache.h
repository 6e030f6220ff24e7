// The recording behind a timeshift buffer: the stream's bytes, in the order read, in a row of
// segment files of the host's file layer. Only the newest part up to a size bound is kept: the
// oldest segment goes as a whole once the bound is passed. Offsets count every byte recorded,
// so a position stays valid while older bytes are dropped.
#pragma once

#include <stdint.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>

class CHelper_libXBMC_addon;

class TimeshiftCache {
 public:
  using Deadline = std::chrono::steady_clock::time_point;

  // Creates the first segment; throws InputBufferException when it cannot. Segment files are
  // named after `cachePath` with a tag of this instance, so two instances never share one.
  TimeshiftCache(CHelper_libXBMC_addon* addonHelper, const std::string& cachePath,
                 uint64_t maxBytes);
  // Discards what is left.
  ~TimeshiftCache();
  TimeshiftCache(const TimeshiftCache&) = delete;
  TimeshiftCache& operator=(const TimeshiftCache&) = delete;

  // The writer that may append from now on; earlier ones are refused. Waits at most for a
  // write in progress.
  uint64_t NextWriter();
  // Appends for `writer`; false once it may not (another writer, the end of the recording, a
  // failed write, which ends the recording).
  bool Append(uint64_t writer, const unsigned char* data, size_t count);
  // No more bytes come: readers at the end answer at once.
  void EndRecording();
  bool IsRecording() const { return m_recording.load(); }

  int64_t Start() const { return m_start.load(); }
  int64_t End() const { return m_end.load(); }
  // The host path of the first segment file (they all lie beside it).
  const std::string& FirstSegmentPath() const { return m_firstPath; }

  // Copies kept bytes from `position` on into `buffer`; 0 at the end or outside what is kept.
  // Callers keep their reads apart: the read handle is one.
  size_t ReadAt(int64_t position, unsigned char* buffer, size_t count);
  // Waits until a byte at `position` is recorded, the recording ends, Wake, or `deadline`.
  void WaitForBytes(int64_t position, Deadline deadline);
  // Wakes every wait for bytes.
  void Wake();
  // Ends the recording, closes and deletes every segment; waits at most for a write in
  // progress. No read may be in progress.
  void Discard();

 private:
  struct Segment {
    uint64_t index;
    int64_t start;
    int64_t length;
    std::string path;
  };

  std::string SegmentPath(uint64_t index) const;
  // Opens the next segment for writing; false when the host cannot.
  bool StartSegment();
  // Drops the oldest segments while more than the bound is kept.
  void Trim();
  void Notify();

  CHelper_libXBMC_addon* m_addonHelper;
  std::string m_pathStem;
  std::string m_firstPath;
  uint64_t m_maxBytes;
  uint64_t m_segmentBytes;
  std::atomic<int64_t> m_start{0};
  std::atomic<int64_t> m_end{0};
  std::atomic<bool> m_recording{true};

  // The writer's side: held across a host write, so only writers and NextWriter wait for it.
  std::mutex m_writeMutex;
  uint64_t m_writer = 0;
  bool m_discarded = false;
  void* m_writeHandle = nullptr;
  int64_t m_writtenInSegment = 0;

  // The reader's side, kept apart by the caller.
  void* m_readHandle = nullptr;
  uint64_t m_readIndex = 0;
  int64_t m_readOffset = 0;

  // Guards the segment list; never held across a host call.
  mutable std::mutex m_stateMutex;
  std::condition_variable m_bytesArrived;
  std::deque<Segment> m_segments;
  uint64_t m_nextIndex = 0;
  uint64_t m_wakes = 0;
};
