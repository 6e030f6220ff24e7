/*
 * Keeps a live recording as a row of segment files and serves reads by byte position, counted from
 * the recording's start. StartRecording hands out a writer number, and an append passes
 * EnterWrite, goes to the files through WriteToFiles and moves m_end, which wakes the reader. Trim
 * then drops the oldest segments. Once a file write fails, AppendDirect holds new bytes in memory
 * until the player takes them. m_writeMutex keeps file writers apart, while m_stateMutex guards
 * the positions, the segment list and the writer number and is released before host calls.
 */
#include "timeshift_cache.h"

#include <inttypes.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <random>
#include <vector>

#include "input_buffer.h"
#include "libXBMC_addon.h"

namespace {

// Trimming drops whole segments, so this sets how coarse it is: a limit of 4 GiB gives segments of
// about 256 MiB.
const uint64_t kSegmentsKept = 16;
const uint64_t kMinSegmentBytes = 64 << 10;
// What waits in memory for the player once the files failed: seconds of a live stream.
const size_t kDirectBytes = 4 << 20;
const int kFromStart = 0;

// Random, so that instances in other processes (another host on the same userdata folder)
// pick other names too.
std::string InstanceTag() {
  std::random_device random;
  // Two 32-bit draws fill 64 bits, printed as 16 hex digits; the array's 17th byte is for the NUL.
  uint64_t tag = (uint64_t(random()) << 32) ^ random();
  char text[17];
  snprintf(text, sizeof(text), "%016" PRIx64, tag);
  return text;
}

// A dot counts as an extension only after the last slash: "/tmp/live.ts" gives "/tmp/live", while
// "/a.b/live" stays whole.
std::string Stem(const std::string& cachePath) {
  const size_t slash = cachePath.find_last_of('/');
  const size_t dot = cachePath.find_last_of('.');
  const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  return hasExtension ? cachePath.substr(0, dot) : cachePath;
}

// Rounded down so that a full segment holds whole packets.
uint64_t SegmentBytes(uint64_t maxBytes) {
  const uint64_t bytes = std::max(maxBytes / kSegmentsKept, kMinSegmentBytes);
  return bytes - bytes % TimeshiftCache::kPacketSize;
}

}  // namespace

TimeshiftCache::TimeshiftCache(CHelper_libXBMC_addon* addonHelper, const std::string& cachePath,
                               uint64_t maxBytes)
    : m_addonHelper(addonHelper),
      m_stem(Stem(cachePath)),
      m_tag(InstanceTag()),
      m_index(addonHelper, m_stem, m_tag),
      m_maxBytes(std::max(maxBytes, kMinSegmentBytes)),
      m_segmentBytes(SegmentBytes(m_maxBytes)) {
  m_index.RemoveOrphans();
  m_firstPath = SegmentPath(0);
  if (!StartSegment()) {
    // The destructor does not run when a constructor throws, so each failure here undoes by hand
    // what was already set up.
    m_index.Remove();
    throw InputBufferException();
  }
  m_readHandle = m_addonHelper->OpenFile(m_firstPath.c_str(), 0);
  if (m_readHandle == nullptr) {
    m_addonHelper->CloseFile(m_writeHandle);
    m_addonHelper->DeleteFile(m_firstPath.c_str());
    m_index.Remove();
    throw InputBufferException();
  }
}

TimeshiftCache::~TimeshiftCache() {
  DeleteFiles();
}

// Runs once: m_deleted makes the destructor's call return at once after an explicit one. Raising
// m_writer refuses later appends, and clearing m_recording releases those waiting for bytes or
// room. The segment list is swapped out so that the files are deleted without holding
// m_stateMutex.
void TimeshiftCache::DeleteFiles() {
  std::deque<Segment> segments;
  {
    std::lock_guard<std::mutex> state(m_stateMutex);
    if (m_deleted)
      return;
    m_deleted = true;
    m_recording = false;
    ++m_writer;
    segments.swap(m_segments);
    m_direct.clear();
  }
  Notify();
  {
    // No writer is left by now (the caller's promise); this only orders the handle's use.
    std::lock_guard<std::mutex> lock(m_writeMutex);
    if (m_writeHandle != nullptr)
      m_addonHelper->CloseFile(m_writeHandle);
    m_writeHandle = nullptr;
  }
  // ReadAt uses this handle without a lock of its own, so no read may be running by now.
  if (m_readHandle != nullptr)
    m_addonHelper->CloseFile(m_readHandle);
  m_readHandle = nullptr;
  for (const Segment& segment : segments)
    m_addonHelper->DeleteFile(segment.path.c_str());
  m_index.Remove();
}

std::string TimeshiftCache::SegmentPath(uint64_t index) const {
  return TimeshiftIndex::SegmentPath(m_stem, m_tag, index);
}

uint64_t TimeshiftCache::StartRecording() {
  uint64_t writer;
  {
    std::lock_guard<std::mutex> state(m_stateMutex);
    // After DeleteFiles this stays false, and the number returned below is refused by EnterWrite.
    m_recording = !m_deleted;
    m_newSegmentDue = true;
    writer = ++m_writer;
  }
  Notify();
  return writer;
}

void TimeshiftCache::EndRecording(uint64_t writer) {
  {
    std::lock_guard<std::mutex> state(m_stateMutex);
    // Zero ends whichever recording is current. A writer's own number counts only while it is
    // current: once writer 4 has started, EndRecording(3) changes nothing.
    if (writer != 0 && writer != m_writer)
      return;
    ++m_writer;
    m_recording = false;
  }
  Notify();
}

bool TimeshiftCache::EnterWrite(uint64_t writer) {
  std::lock_guard<std::mutex> state(m_stateMutex);
  if (writer != m_writer || !m_recording)
    return false;
  // Each true must be paired with one LeaveWrite, or WaitForWrites would never see the count reach
  // zero.
  ++m_writesInFlight;
  // Writers are kept apart: whatever an earlier one wrote has landed by now.
  if (m_firstByteWriter != writer) {
    m_firstByteWriter = writer;
    m_firstByteAt = m_end.load();
  }
  return true;
}

// The place is known from the writer's first append on. If a switch comes at 1000 and the old
// writer's pending write still lands 188 bytes, the new writer's first byte is at 1188. Until it
// is known, -1 means keep waiting; a writer that ended without an append gives the end, so that
// its reader does not wait forever.
int64_t TimeshiftCache::FirstByteOf(uint64_t writer) const {
  std::lock_guard<std::mutex> state(m_stateMutex);
  if (m_firstByteWriter == writer)
    return m_firstByteAt;
  return writer == m_writer && m_recording ? -1 : m_end.load();
}

void TimeshiftCache::LeaveWrite() {
  {
    std::lock_guard<std::mutex> state(m_stateMutex);
    --m_writesInFlight;
  }
  m_writeLeft.notify_all();
}

// False when a write is still in the host at the deadline. Waiting for room in AppendDirect does
// not count, since LeaveWrite comes before it.
bool TimeshiftCache::WaitForWrites(Deadline deadline) {
  std::unique_lock<std::mutex> state(m_stateMutex);
  return m_writeLeft.wait_until(state, deadline, [&] { return m_writesInFlight.load() == 0; });
}

bool TimeshiftCache::IsWriter(uint64_t writer) const {
  std::lock_guard<std::mutex> state(m_stateMutex);
  return writer == m_writer && m_recording;
}

void TimeshiftCache::UpdateIndex() {
  uint64_t first;
  uint64_t last;
  {
    std::lock_guard<std::mutex> state(m_stateMutex);
    // DeleteFiles has taken the list, so there is no range to record.
    if (m_segments.empty())
      return;
    first = m_segments.front().index;
    last = m_segments.back().index;
  }
  m_index.Update(first, last);
}

bool TimeshiftCache::StartSegment() {
  const uint64_t index = m_nextIndex;
  const std::string path = SegmentPath(index);
  // Opened before the old handle is closed: on failure the current segment, its handle and the
  // next index stay as they were.
  void* handle = m_addonHelper->OpenFileForWrite(path.c_str(), true);
  if (handle == nullptr)
    return false;
  if (m_writeHandle != nullptr)
    m_addonHelper->CloseFile(m_writeHandle);
  m_writeHandle = handle;
  m_writtenInSegment = 0;
  {
    std::lock_guard<std::mutex> lock(m_stateMutex);
    // Starting at m_end makes the segments adjoin, with no gap between their positions.
    m_segments.push_back(Segment{index, m_end.load(), 0, path});
    ++m_nextIndex;
  }
  UpdateIndex();
  return true;
}

bool TimeshiftCache::Append(uint64_t writer, const unsigned char* data, size_t count) {
  std::unique_lock<std::mutex> lock(m_writeMutex);
  return AppendLocked(lock, writer, data, count);
}

// False has two meanings. If the lock was busy, nothing was taken and the bytes can be offered
// again; otherwise the writer is no longer current, and a second try is refused too.
bool TimeshiftCache::TryAppend(uint64_t writer, const unsigned char* data, size_t count) {
  std::unique_lock<std::mutex> lock(m_writeMutex, std::try_to_lock);
  if (!lock.owns_lock())
    return false;
  return AppendLocked(lock, writer, data, count);
}

bool TimeshiftCache::AppendLocked(std::unique_lock<std::mutex>& lock, uint64_t writer,
                                  const unsigned char* data, size_t count) {
  if (!EnterWrite(writer))
    return false;
  if (!m_writeFailed) {
    const size_t written = WriteToFiles(writer, data, count);
    if (written == count) {
      LeaveWrite();
      return true;
    }
    // A short count because of a switch or close says nothing about the disk, so the files stay in
    // use for the next writer.
    if (!IsWriter(writer)) {
      LeaveWrite();
      return false;
    }
    // Of 1000 bytes with 600 written, the other 400 go on to memory.
    data += written;
    count -= written;
    // A full or failing disk: what was written stays seekable, the stream goes on live.
    {
      std::lock_guard<std::mutex> state(m_stateMutex);
      m_fileEnd = m_end.load();
      m_directStart = m_fileEnd;
    }
    // Set after the two bounds above, which ReadAt and NextKept rely on once they see it.
    m_writeFailed = true;
  }
  LeaveWrite();
  // AppendDirect can wait for the player to free room, which must not happen with the write lock
  // held.
  lock.unlock();
  return AppendDirect(writer, data, count);
}

// Returns how many bytes landed. Fewer than `count` means a failure or a lost writer number, which
// the caller tells apart with IsWriter.
size_t TimeshiftCache::WriteToFiles(uint64_t writer, const unsigned char* data, size_t count) {
  size_t done = 0;
  while (done < count) {
    // A switch or a close during a slow write: the rest of this piece is not the stream's now.
    if (done > 0 && !IsWriter(writer))
      break;
    const bool full = m_writtenInSegment >= static_cast<int64_t>(m_segmentBytes);
    // The flag is cleared even if the segment is still empty: that one then serves the new
    // recording, as the constructor's segment does for the first.
    const bool due = m_newSegmentDue.exchange(false) && m_writtenInSegment > 0;
    if ((full || due) && !StartSegment()) {
      if (due)
        m_newSegmentDue = true;
      break;
    }
    // At least one byte, since a full segment was replaced above. With 100 bytes of room, a piece
    // of 250 is split into 100 here and 150 in the next segment.
    const size_t room =
        static_cast<size_t>(static_cast<int64_t>(m_segmentBytes) - m_writtenInSegment);
    const size_t piece = std::min(count - done, room);
    int written = m_addonHelper->WriteFile(m_writeHandle, data + done, static_cast<int64_t>(piece));
    // More than was given is no count the host can mean.
    if (written < 0 || static_cast<size_t>(written) > piece)
      written = 0;
    if (written > 0) {
      m_writtenInSegment += written;
      {
        std::lock_guard<std::mutex> state(m_stateMutex);
        // Length and end grow under one lock, so a reader that sees the new end also finds the
        // segment holding those bytes.
        m_segments.back().length += written;
        m_end += written;
      }
      Notify();
    }
    done += static_cast<size_t>(written);
    if (static_cast<size_t>(written) != piece)
      break;
  }
  Trim();
  return done;
}

bool TimeshiftCache::AppendDirect(uint64_t writer, const unsigned char* data, size_t count) {
  std::unique_lock<std::mutex> state(m_stateMutex);
  while (count > 0) {
    // With the memory full, the recording thread stops here until ReadAt takes bytes or the writer
    // loses its turn.
    m_roomFreed.wait(state, [&] {
      return m_direct.size() < kDirectBytes || writer != m_writer || !m_recording;
    });
    if (writer != m_writer || !m_recording)
      return false;
    const size_t piece = std::min(count, kDirectBytes - m_direct.size());
    m_direct.insert(m_direct.end(), data, data + piece);
    m_end += static_cast<int64_t>(piece);
    data += piece;
    count -= piece;
    // Signalled directly because Notify would lock m_stateMutex again, which is held here.
    m_bytesArrived.notify_all();
  }
  return true;
}

// Skips two gaps: what Trim dropped at the front, and memory bytes already played. With files
// ending at 1000 and memory starting at 1400, position 1200 becomes 1400, while 900 stays.
int64_t TimeshiftCache::NextKept(int64_t position) const {
  std::lock_guard<std::mutex> state(m_stateMutex);
  position = std::max(position, m_start.load());
  if (m_writeFailed && position >= m_fileEnd && position < m_directStart)
    position = m_directStart;
  return position;
}

void TimeshiftCache::Trim() {
  std::vector<std::string> dropped;
  {
    std::lock_guard<std::mutex> state(m_stateMutex);
    // The last segment is kept whatever its size, as it is the one being written. With a limit of
    // 1000, an end of 1100 and segments starting at 0 and 300, the first goes and 800 bytes
    // remain.
    while (m_segments.size() > 1 &&
           static_cast<uint64_t>(m_end.load() - m_segments.front().start) > m_maxBytes) {
      dropped.push_back(m_segments.front().path);
      m_segments.pop_front();
      m_start = m_segments.front().start;
    }
  }
  if (dropped.empty())
    return;
  for (const std::string& path : dropped)
    m_addonHelper->DeleteFile(path.c_str());
  UpdateIndex();
}

// Copies from one segment or from memory, so a short count is normal and the caller repeats. Zero
// means the position is not held or the host failed. Calls must not overlap, because the read
// handle and its offset are used outside the lock.
size_t TimeshiftCache::ReadAt(int64_t position, unsigned char* buffer, size_t count) {
  Segment segment{0, 0, 0, std::string()};
  {
    std::lock_guard<std::mutex> state(m_stateMutex);
    if (m_writeFailed && position >= m_fileEnd) {
      // Played as it came: not kept once the player has it.
      const int64_t offset = position - m_directStart;
      if (offset < 0 || offset >= static_cast<int64_t>(m_direct.size()))
        return 0;
      const size_t n = std::min(count, m_direct.size() - static_cast<size_t>(offset));
      std::copy_n(m_direct.begin() + offset, n, buffer);
      // Bytes skipped by a seek go too: with memory starting at 5000, reading 200 bytes at 5100
      // drops 300, and the start becomes 5300.
      m_direct.erase(m_direct.begin(), m_direct.begin() + offset + static_cast<int64_t>(n));
      m_directStart = position + static_cast<int64_t>(n);
      m_roomFreed.notify_all();
      return n;
    }
    auto it = std::find_if(m_segments.begin(), m_segments.end(), [&](const Segment& s) {
      return position >= s.start && position < s.start + s.length;
    });
    if (it == m_segments.end())
      return 0;
    segment = *it;
  }
  if (segment.index != m_readIndex || m_readHandle == nullptr) {
    void* handle = m_addonHelper->OpenFile(segment.path.c_str(), 0);
    // Dropped meanwhile: the caller finds the new start.
    if (handle == nullptr)
      return 0;
    if (m_readHandle != nullptr)
      m_addonHelper->CloseFile(m_readHandle);
    m_readHandle = handle;
    m_readIndex = segment.index;
    m_readOffset = 0;
  }
  const int64_t offset = position - segment.start;
  // Reads that follow on from each other need no seek, as m_readOffset tracks where the handle
  // stands.
  if (offset != m_readOffset) {
    if (m_addonHelper->SeekFile(m_readHandle, offset, kFromStart) != offset)
      return 0;
    m_readOffset = offset;
  }
  const size_t want = static_cast<size_t>(std::min<int64_t>(segment.length - offset, count));
  const unsigned int got = m_addonHelper->ReadFile(m_readHandle, buffer, want);
  if (got > want) {
    // A failed read that the host's unsigned count turned into a huge one: where the handle
    // stands now is unknown, so the next read seeks.
    m_readOffset = -1;
    return 0;
  }
  m_readOffset += got;
  return got;
}

// Returns when the byte at `position` exists, the recording has ended or the deadline has passed;
// it does not say which, so the caller checks again.
void TimeshiftCache::WaitForBytes(int64_t position, Deadline deadline) {
  std::unique_lock<std::mutex> state(m_stateMutex);
  m_bytesArrived.wait_until(state, deadline,
                            [&] { return m_end.load() > position || !m_recording.load(); });
}

// Must be called without m_stateMutex, which it takes itself.
void TimeshiftCache::Notify() {
  // Taken so that a waiter between its check and its sleep cannot miss the news.
  { std::lock_guard<std::mutex> state(m_stateMutex); }
  m_bytesArrived.notify_all();
  m_roomFreed.notify_all();
}
