#include "timeshift_buffer.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>

#include "libXBMC_addon.h"
#include "timeshift_cache.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A host's stream read may fill its whole request before it returns (XBMC's and Kodi's do), so
// the piece is what a live player can wait for: about 0.17 s of a 3 Mbit/s channel.
const uint32_t kChunkSize = 64 << 10;
// A read that got nothing for this long takes the source for dead and ends the recording.
const milliseconds kLiveWait(10000);
// After an empty source read: long enough to keep an ended source from spinning a core.
const milliseconds kIdleWaitFirst(10);
const milliseconds kIdleWaitMost(200);
const int kFromStart = 0;
const int kFromHere = 1;
const int kFromEnd = 2;

// The recorders still running, each maybe inside a host call.
std::mutex g_readersMutex;
std::condition_variable g_readersEnded;
int g_readers = 0;

void ReaderStarted() {
  std::lock_guard<std::mutex> lock(g_readersMutex);
  ++g_readers;
}

void ReaderEnded() {
  std::lock_guard<std::mutex> lock(g_readersMutex);
  if (--g_readers == 0)
    g_readersEnded.notify_all();
}

}  // namespace

bool WaitForBackgroundReaders(std::chrono::milliseconds bound) {
  std::unique_lock<std::mutex> lock(g_readersMutex);
  return g_readersEnded.wait_for(lock, bound, [] { return g_readers == 0; });
}

// Copies one source into the cache on a thread of its own. It holds its source and its chunk
// itself, so when it is told to stop it can be left to finish a blocked host read alone.
class TimeshiftRecorder {
 public:
  TimeshiftRecorder(std::shared_ptr<HostStream> source, std::weak_ptr<TimeshiftCache> cache,
                    uint64_t writer)
      : m_source(std::move(source)), m_cache(std::move(cache)), m_writer(writer) {}

  // False when no thread could be started.
  static bool Start(const std::shared_ptr<TimeshiftRecorder>& recorder) {
    ReaderStarted();
    auto* self = new std::shared_ptr<TimeshiftRecorder>(recorder);
    using PLATFORM::GetDetachedThreadAttribute;
    PLATFORM::thread_t thread;
    if (ThreadsCreate(thread, &TimeshiftRecorder::Thread, self))
      return true;
    delete self;
    ReaderEnded();
    return false;
  }

  void Stop() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_stop = true;
    }
    m_stopped.notify_all();
  }

 private:
  static void* Thread(void* arg) {
    std::unique_ptr<std::shared_ptr<TimeshiftRecorder>> self(
        static_cast<std::shared_ptr<TimeshiftRecorder>*>(arg));
    (*self)->Run();
    // The last holder closes the source here, still counted as a reader.
    self.reset();
    ReaderEnded();
    return nullptr;
  }

  bool Stopped() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_stop;
  }

  void Run() {
    // Left uninitialised: clearing it would cost every channel change its time.
    std::unique_ptr<unsigned char[]> chunk(new unsigned char[kChunkSize]);
    milliseconds idle = kIdleWaitFirst;
    while (!Stopped()) {
      const unsigned int count = m_source->Read(chunk.get(), kChunkSize);
      if (count == 0) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_stopped.wait_for(lock, idle, [this] { return m_stop; });
        idle = std::min(idle * 2, kIdleWaitMost);
        continue;
      }
      idle = kIdleWaitFirst;
      std::shared_ptr<TimeshiftCache> cache = m_cache.lock();
      if (cache == nullptr || !cache->Append(m_writer, chunk.get(), count))
        return;
    }
  }

  std::shared_ptr<HostStream> m_source;
  std::weak_ptr<TimeshiftCache> m_cache;
  const uint64_t m_writer;
  std::mutex m_mutex;
  std::condition_variable m_stopped;
  bool m_stop = false;
};

TimeshiftBuffer::TimeshiftBuffer(CHelper_libXBMC_addon* addonHelper, const std::string& streamUrl,
                                 const std::string& cachePath, uint64_t maxCacheBytes)
    : m_addonHelper(addonHelper) {
  std::shared_ptr<HostStream> source = HostStream::Open(m_addonHelper, streamUrl);
  if (source == nullptr)
    throw InputBufferException();
  m_cache = std::make_shared<TimeshiftCache>(m_addonHelper, cachePath, maxCacheBytes);
  m_recorder =
      std::make_shared<TimeshiftRecorder>(std::move(source), m_cache, m_cache->NextWriter());
  // Without a recorder every read would wait for bytes that never come.
  if (!TimeshiftRecorder::Start(m_recorder))
    throw InputBufferException();
}

TimeshiftBuffer::~TimeshiftBuffer() {
  StopRecorder();
  // A recorder still inside a write holds the cache: the files go now all the same.
  m_cache->Discard();
}

int64_t TimeshiftBuffer::GetLength() const {
  return m_cache->End();
}

int64_t TimeshiftBuffer::GetPosition() const {
  return std::max(m_position.load(), m_cache->Start());
}

bool TimeshiftBuffer::IsRecording() const {
  return m_cache->IsRecording();
}

const std::string& TimeshiftBuffer::CachePath() const {
  return m_cache->FirstSegmentPath();
}

int32_t TimeshiftBuffer::Read(unsigned char* buffer, uint32_t size) {
  if (size == 0 || m_abandoned)
    return 0;
  const Clock::time_point start = Clock::now();
  // A source that trickles still ends this read in time; one that delivers nothing for that
  // long is taken for dead.
  const Clock::time_point deadline = start + kLiveWait;
  Clock::time_point idleSince = start;
  int64_t recorded = m_cache->End();
  uint32_t total = 0;
  for (;;) {
    bool stuck;
    {
      std::lock_guard<std::mutex> lock(m_readMutex);
      int64_t position = std::max(m_position.load(), m_cache->Start());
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
      // Bytes were there but could not be copied: the host's file layer failed.
      stuck = position == before && position < available;
    }
    if (total == size || m_abandoned)
      break;
    if (stuck) {
      // Dropped as the player reached it: go on from what is kept now.
      if (m_position.load() < m_cache->Start())
        continue;
      break;
    }
    // Nothing more will come: what was recorded stays playable, the live end answers at once.
    if (!m_cache->IsRecording() && m_position.load() >= m_cache->End())
      break;
    const Clock::time_point now = Clock::now();
    if (m_cache->End() != recorded) {
      recorded = m_cache->End();
      idleSince = now;
    }
    if (now >= idleSince + kLiveWait) {
      StopRecorder();
      m_cache->EndRecording();
      break;
    }
    if (now >= deadline)
      break;
    m_cache->WaitForBytes(m_position.load(), std::min(deadline, idleSince + kLiveWait));
  }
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
  const int64_t target = base + position;
  if (target < 0)
    return -1;
  // Outside what is kept, the nearest kept byte.
  m_position = std::min(std::max(target, m_cache->Start()), m_cache->End());
  return m_position;
}

bool TimeshiftBuffer::SwitchStream(const std::string& url) {
  const uint64_t mine = ++m_switches;
  StopRecorder();
  // From here the old recorder's writes are refused; readers keep waiting for the new channel.
  const uint64_t writer = m_cache->NextWriter();
  {
    std::lock_guard<std::mutex> lock(m_readMutex);
    m_position = m_cache->End();
  }
  std::shared_ptr<HostStream> source = HostStream::Open(m_addonHelper, url);
  auto recorder =
      source ? std::make_shared<TimeshiftRecorder>(std::move(source), m_cache, writer) : nullptr;
  PLATFORM::CLockObject lock(m_mutex);
  // A later switch has taken over: it decides what is recorded.
  if (mine != m_switches)
    return recorder != nullptr;
  if (recorder == nullptr || !TimeshiftRecorder::Start(recorder)) {
    m_cache->EndRecording();
    return false;
  }
  m_recorder = std::move(recorder);
  return true;
}

void TimeshiftBuffer::Abandon() {
  m_abandoned = true;
  StopRecorder();
  m_cache->EndRecording();
}

void TimeshiftBuffer::StopRecorder() {
  std::shared_ptr<TimeshiftRecorder> recorder;
  PLATFORM::CLockObject lock(m_mutex);
  recorder.swap(m_recorder);
  if (recorder)
    recorder->Stop();
}
