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

#include "timeshift_index.h"

class CHelper_libXBMC_addon;

class TimeshiftCache {
 public:
  using Deadline = std::chrono::steady_clock::time_point;
  // Segments hold whole transport-stream packets, so dropping one keeps the rest aligned.
  static const uint64_t kPacketSize = 188;

  // Creates the first segment; throws InputBufferException when it cannot. Segment files are
  // named after `cachePath` with a tag of this instance, so two instances never share one; the
  // segments of instances that no longer run are removed first.
  TimeshiftCache(CHelper_libXBMC_addon* addonHelper, const std::string& cachePath,
                 uint64_t maxBytes);
  // Deletes what is left.
  ~TimeshiftCache();
  TimeshiftCache(const TimeshiftCache&) = delete;
  TimeshiftCache& operator=(const TimeshiftCache&) = delete;

  // A new source's bytes follow from here, in a segment of their own; the writer it answers
  // may append from now on, earlier ones are refused. Never waits for a write in progress.
  uint64_t StartRecording();
  // Appends for `writer`; false once it may not (another writer, the end of the recording).
  // Once a write fails (a full disk, say) bytes go on to the player through memory instead:
  // then an append waits while the player has not taken what is there.
  bool Append(uint64_t writer, const unsigned char* data, size_t count);
  // As Append, but only when no other write is in progress: false at once then, nothing taken.
  bool TryAppend(uint64_t writer, const unsigned char* data, size_t count);
  // Waits until no append is inside the host's file layer, or `deadline`; true when none is.
  // None starts once the recording has ended.
  bool WaitForWrites(Deadline deadline);
  // No more bytes come from `writer` (none at all with 0): readers at the end answer at once.
  void EndRecording(uint64_t writer);
  bool IsRecording() const { return m_recording.load(); }
  // A write failed: what was written stays seekable, newer bytes are played as they come.
  bool WriteFailed() const { return m_writeFailed.load(); }

  int64_t Start() const { return m_start.load(); }
  // `position`, or the first kept byte after it when it is not kept.
  int64_t NextKept(int64_t position) const;
  int64_t End() const { return m_end.load(); }
  // Where the first byte of `writer` went, so that a switch plays from there even when bytes
  // of the source before it were still on their way; -1 while `writer` may still append and
  // has not.
  int64_t FirstByteOf(uint64_t writer) const;
  // The host path of the first segment file (they all lie beside it).
  const std::string& FirstSegmentPath() const { return m_firstPath; }

  // Copies kept bytes from `position` on into `buffer`; 0 at the end or outside what is kept.
  // Callers keep their reads apart: the read handle is one.
  size_t ReadAt(int64_t position, unsigned char* buffer, size_t count);
  // Waits until a byte at `position` is recorded, the recording ends, or `deadline`.
  void WaitForBytes(int64_t position, Deadline deadline);
  // Ends the recording, closes and deletes every segment. No read and no write may be in
  // progress.
  void DeleteFiles();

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
  // Under m_writeMutex: the rest of Append.
  bool AppendLocked(std::unique_lock<std::mutex>& lock, uint64_t writer, const unsigned char* data,
                    size_t count);
  // Whether `writer` may append; counts it in flight when it may.
  bool EnterWrite(uint64_t writer);
  void LeaveWrite();
  bool IsWriter(uint64_t writer) const;
  // Writes into the segments; answers how many bytes went in (all unless a write failed or
  // another writer took over).
  size_t WriteToFiles(uint64_t writer, const unsigned char* data, size_t count);
  // Hands bytes on through memory, once the files failed.
  bool AppendDirect(uint64_t writer, const unsigned char* data, size_t count);
  // Drops the oldest segments while more than the bound is kept.
  void Trim();
  void Notify();
  // Enters the kept segments in the index the next instance reads.
  void UpdateIndex();

  CHelper_libXBMC_addon* m_addonHelper;
  std::string m_stem;
  std::string m_tag;
  TimeshiftIndex m_index;
  std::string m_firstPath;
  uint64_t m_maxBytes;
  uint64_t m_segmentBytes;
  std::atomic<int64_t> m_start{0};
  std::atomic<int64_t> m_end{0};
  std::atomic<bool> m_recording{true};
  std::atomic<bool> m_writeFailed{false};

  // Keeps writers apart and guards the write handle: held across host writes, so only writers
  // take it, never a switch, a close or a reader. Taken before m_stateMutex, never under it
  // (the whole order is written beside TimeshiftBuffer's locks).
  std::mutex m_writeMutex;
  // Changed under m_stateMutex.
  std::atomic<uint64_t> m_writer{0};
  bool m_deleted = false;
  std::atomic<int> m_writesInFlight{0};
  // The latest writer to append and the offset of its first byte, under m_stateMutex.
  uint64_t m_firstByteWriter = 0;
  int64_t m_firstByteAt = 0;
  // A new source starts a segment of its own once it has a byte.
  std::atomic<bool> m_newSegmentDue{false};
  void* m_writeHandle = nullptr;
  int64_t m_writtenInSegment = 0;

  // The reader's side, kept apart by the caller.
  void* m_readHandle = nullptr;
  uint64_t m_readIndex = 0;
  int64_t m_readOffset = 0;

  // Guards the segment list and the bytes kept in memory; never held across a host call.
  mutable std::mutex m_stateMutex;
  std::condition_variable m_bytesArrived;
  std::condition_variable m_roomFreed;
  std::condition_variable m_writeLeft;
  std::deque<Segment> m_segments;
  uint64_t m_nextIndex = 0;
  // After a failed write: where the files end, and the bytes not yet played from there on.
  int64_t m_fileEnd = 0;
  int64_t m_directStart = 0;
  std::deque<unsigned char> m_direct;
};
