#include "timeshift_buffer.h"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <system_error>

#include "libXBMC_addon.h"
#include "stream_transfer.h"
#include "timeshift_cache.h"
#include "timeshift_recorder.h"
#include "user_texts.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A source that has neither answered nor sent a byte this long after a tune is dead, as one
// that goes silent later is.
const milliseconds kOpenBound = TimeshiftRecorder::kSilenceBound;
// What a tune records before a recorder takes over: what the source sends with its answer or
// soon after. A source slower than that costs no more for being handed over.
const size_t kFirstBytes = 64 << 10;
const milliseconds kFirstBytesWait(200);
// A read that got some bytes but not all returns them after this long: a source that
// trickles still keeps the player going.
const milliseconds kPartialReadBound(10000);
const int kFromStart = 0;
const int kFromHere = 1;
const int kFromEnd = 2;

}  // namespace

TimeshiftBuffer::TimeshiftBuffer(CHelper_libXBMC_addon* addonHelper, const std::string& streamUrl,
                                 const std::string& cachePath, uint64_t maxCacheBytes,
                                 StreamCancel* cancel)
    : m_addonHelper(addonHelper) {
  const Clock::time_point start = Clock::now();
  auto source = std::make_unique<StreamTransfer>();
  if (cancel != nullptr)
    cancel->Enter(source.get());
  const bool opened = source->Open(streamUrl, start + kOpenBound);
  if (cancel != nullptr)
    cancel->TakeOut(source.get());
  // The cache is not touched for a source that cannot be opened.
  if (!opened)
    throw InputBufferException();
  m_cache = std::make_unique<TimeshiftCache>(m_addonHelper, cachePath, maxCacheBytes);
  uint64_t tune;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    tune = ++m_tune;
    m_opening = source.get();
  }
  if (!Record(std::move(source), m_cache->StartRecording(), start, tune))
    throw InputBufferException();
}

TimeshiftBuffer::~TimeshiftBuffer() {
  Close();
  std::vector<StoppedRecorder> recorders;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    recorders.swap(m_stoppedRecorders);
  }
  // Each waits for its thread, which was told to stop and leaves its wait at once.
  recorders.clear();
  m_cache->DeleteFiles();
}

int64_t TimeshiftBuffer::GetLength() const {
  return m_cache->End();
}

int64_t TimeshiftBuffer::GetPosition() const {
  return std::max(m_position.load(), m_cache->Start());
}

bool TimeshiftBuffer::LeaveHost(Clock::time_point deadline) {
  return m_cache->WaitForWrites(deadline);
}

bool TimeshiftBuffer::IsRecording() const {
  return m_cache->IsRecording();
}

const std::string& TimeshiftBuffer::CachePath() const {
  return m_cache->FirstSegmentPath();
}

int32_t TimeshiftBuffer::Read(unsigned char* buffer, uint32_t size) {
  // The interface's count is signed: a larger request would read as a failure.
  size = std::min<uint32_t>(size, INT32_MAX);
  if (size == 0 || m_closed)
    return 0;
  const Clock::time_point partialDeadline = Clock::now() + kPartialReadBound;
  uint32_t total = 0;
  for (;;) {
    bool stuck = false;
    bool switching;
    int64_t reached;
    {
      std::lock_guard<std::mutex> lock(m_readMutex);
      switching = !ReachSwitch();
      if (switching) {
        // The channel before may still be landing its last bytes: they are not played.
        reached = m_cache->End();
      } else {
        int64_t position = m_cache->NextKept(m_position.load());
        const int64_t before = position;
        // Taken first: bytes the recorder adds during the copy are not bytes that failed to copy.
        const int64_t available = m_cache->End();
        while (total < size) {
          const size_t count = m_cache->ReadAt(position, buffer + total, size - total);
          if (count == 0)
            break;
          position += static_cast<int64_t>(count);
          total += static_cast<uint32_t>(count);
        }
        m_position = position;
        reached = position;
        // Bytes were there but could not be copied: the host's file layer failed.
        stuck = position == before && position < available;
      }
    }
    if (switching) {
      if (m_closed || (total > 0 && Clock::now() >= partialDeadline))
        break;
      m_cache->WaitForBytes(reached, total > 0 ? partialDeadline : TimeshiftCache::Deadline::max());
      continue;
    }
    if (total == size || m_closed)
      break;
    if (stuck) {
      // Dropped as the player reached it: go on from what is kept now.
      if (m_cache->NextKept(m_position.load()) != m_position.load())
        continue;
      break;
    }
    // Nothing more will come: what was recorded stays playable, the live end answers at once.
    if (!m_cache->IsRecording() && m_position.load() >= m_cache->End())
      break;
    if (total > 0 && Clock::now() >= partialDeadline)
      break;
    // With nothing yet the wait needs no bound of its own: the recorder ends the recording
    // once its source has been silent for its bound, and a close ends it at once.
    // For the byte after those this read took: a seek meanwhile is seen by the next copy.
    m_cache->WaitForBytes(reached, total > 0 ? partialDeadline : TimeshiftCache::Deadline::max());
  }
  if (m_cache->WriteFailed())
    NotifyWriteFailure();
  return static_cast<int32_t>(total);
}

int64_t TimeshiftBuffer::Seek(int64_t position, int32_t whence) const {
  std::lock_guard<std::mutex> lock(m_readMutex);
  int64_t base;
  if (whence == kFromStart) {
    base = 0;
  } else if (whence == kFromHere) {
    base = std::max(m_position.load(), m_cache->Start());
  } else if (whence == kFromEnd) {
    base = m_cache->End();
  } else {
    return -1;
  }
  // Outside what is kept, the nearest kept byte, whichever way the target was given.
  const int64_t start = m_cache->Start();
  const int64_t end = m_cache->End();
  int64_t target;
  if (position < start - base) {
    target = start;
  } else if (position > end - base) {
    target = end;
  } else {
    target = base + position;
  }
  m_position = target;
  m_switchWriter = 0;
  return target;
}

bool TimeshiftBuffer::ReachSwitch() {
  uint64_t writer = m_switchWriter.load();
  if (writer == 0)
    return true;
  const int64_t at = m_cache->FirstByteOf(writer);
  if (at < 0)
    return false;
  m_position = std::max(m_position.load(), at);
  m_switchWriter.compare_exchange_strong(writer, 0);
  return true;
}

bool TimeshiftBuffer::SwitchStream(const std::string& url) {
  const Clock::time_point start = Clock::now();
  auto source = std::make_unique<StreamTransfer>();
  uint64_t writer;
  uint64_t tune;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_closed)
      return false;
    tune = ++m_tune;
    // From here the old recorder's writes are refused, and its end no longer ends the
    // recording: readers wait for the new channel.
    writer = m_cache->StartRecording();
    StopRecorder();
    // An earlier switch still opening its source: this one decides.
    if (m_opening != nullptr)
      m_opening->Cancel();
    m_opening = source.get();
    std::lock_guard<std::mutex> read(m_readMutex);
    m_position = m_cache->End();
    m_switchWriter = writer;
  }
  if (!source->Open(url, start + kOpenBound)) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_opening == source.get())
      m_opening = nullptr;
    m_cache->EndRecording(writer);
    return false;
  }
  return Record(std::move(source), writer, start, tune);
}

bool TimeshiftBuffer::Record(std::unique_ptr<StreamTransfer> source, uint64_t writer,
                             Clock::time_point start, uint64_t tune) {
  // Handed to the recorder when a write of the channel before is still in the host: the tune
  // does not wait for it.
  std::vector<unsigned char> pending;
  {
    // Left uninitialised: clearing it would cost every channel change its time.
    std::unique_ptr<unsigned char[]> first(new unsigned char[kFirstBytes]);
    const size_t count = source->Read(first.get(), kFirstBytes, Clock::now() + kFirstBytesWait);
    if (count > 0) {
      if (!m_cache->TryAppend(writer, first.get(), count))
        pending.assign(first.get(), first.get() + count);
      start = Clock::now();
    }
  }
  // Joined after the lock is let go of; their threads have long left the loop.
  std::vector<StoppedRecorder> finished;
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_opening == source.get())
    m_opening = nullptr;
  // Overtaken by a later switch or a close: that one decides what is recorded.
  if (m_closed || tune != m_tune) {
    m_cache->EndRecording(writer);
    return false;
  }
  auto done = std::stable_partition(
      m_stoppedRecorders.begin(), m_stoppedRecorders.end(),
      [tune](const StoppedRecorder& s) { return s.tune == tune || !s.recorder->HasEnded(); });
  std::move(done, m_stoppedRecorders.end(), std::back_inserter(finished));
  m_stoppedRecorders.erase(done, m_stoppedRecorders.end());
  try {
    m_recorder = std::make_unique<TimeshiftRecorder>(std::move(source), *m_cache, writer, start,
                                                     std::move(pending));
  } catch (const std::system_error&) {
    // Without a recorder every read would wait for bytes that never come.
    m_cache->EndRecording(writer);
    return false;
  }
  return true;
}

void TimeshiftBuffer::Close() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_closed = true;
    if (m_opening != nullptr)
      m_opening->Cancel();
    StopRecorder();
  }
  m_cache->EndRecording(0);
}

void TimeshiftBuffer::StopRecorder() {
  if (m_recorder == nullptr)
    return;
  m_recorder->Stop();
  m_stoppedRecorders.push_back(StoppedRecorder{m_tune, std::move(m_recorder)});
}

void TimeshiftBuffer::NotifyWriteFailure() {
  if (m_failureShown.exchange(true))
    return;
  const std::string text = m_addonHelper->GetLocalizedString(kCacheWriteFailedTextId);
  m_addonHelper->QueueNotification(QUEUE_ERROR, "%s",
                                   text.empty() ? kCacheWriteFailedText : text.c_str());
}
