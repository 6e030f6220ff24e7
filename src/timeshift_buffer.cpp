#include "timeshift_buffer.h"

#include "libXBMC_addon.h"

namespace {
const uint32_t kChunkSize = 8192;
const uint32_t kPollMs = 50;
const uint32_t kWaitLimitMs = 10000;
const int kStopWaitMs = 5000;
// Long enough to keep a dead source from spinning a core, short enough not to delay a stop.
const uint32_t kIdleWaitMs = 10;
const int kFromEnd = 2;
}  // namespace

TimeshiftBuffer::TimeshiftBuffer(CHelper_libXBMC_addon* addonHelper, const std::string& streamUrl,
                                 const std::string& cachePath)
    : m_addonHelper(addonHelper),
      m_cachePath(cachePath),
      m_streamHandle(nullptr),
      m_cacheReadHandle(nullptr),
      m_cacheWriteHandle(nullptr) {
  m_streamHandle = m_addonHelper->OpenFile(streamUrl.c_str(), 0);
  if (m_streamHandle == nullptr)
    throw InputBufferException();
  m_cacheWriteHandle = m_addonHelper->OpenFileForWrite(m_cachePath.c_str(), true);
  if (m_cacheWriteHandle == nullptr)
    Fail(false);
  m_cacheReadHandle = m_addonHelper->OpenFile(m_cachePath.c_str(), 0);
  if (m_cacheReadHandle == nullptr)
    Fail(true);
  // Without a worker every read would wait for bytes that never come.
  if (!StartWorker())
    Fail(true);
}

TimeshiftBuffer::~TimeshiftBuffer() {
  StopWorker();
  CloseHandles();
  m_addonHelper->DeleteFile(m_cachePath.c_str());
}

int64_t TimeshiftBuffer::GetLength() const {
  return m_addonHelper->GetFileLength(m_cacheReadHandle);
}

int64_t TimeshiftBuffer::GetPosition() const {
  return m_addonHelper->GetFilePosition(m_cacheReadHandle);
}

int32_t TimeshiftBuffer::Read(unsigned char* buffer, uint32_t size) {
  PLATFORM::CLockObject lock(m_mutex);
  if (size == 0)
    return 0;
  uint32_t total = 0;
  uint32_t waited = 0;
  while (!IsStopped()) {
    total += m_addonHelper->ReadFile(m_cacheReadHandle, buffer + total, size - total);
    // The wait is bounded so that a dead source ends playback instead of holding the player.
    if (total >= size || waited >= kWaitLimitMs)
      break;
    Sleep(kPollMs);
    waited += kPollMs;
  }
  if (waited >= kWaitLimitMs)
    StopThread(kStopWaitMs);
  return static_cast<int32_t>(total);
}

int64_t TimeshiftBuffer::Seek(int64_t position, int32_t whence) const {
  return m_addonHelper->SeekFile(m_cacheReadHandle, position, whence);
}

bool TimeshiftBuffer::SwitchStream(const std::string& url) {
  PLATFORM::CLockObject lock(m_mutex);
  StopWorker();
  m_addonHelper->SeekFile(m_cacheReadHandle, 0, kFromEnd);
  CloseSource();
  m_streamHandle = m_addonHelper->OpenFile(url.c_str(), 0);
  // Without a source the worker stays stopped, so reads answer 0 at once until a good switch.
  if (m_streamHandle != nullptr && !StartWorker())
    CloseSource();
  return m_streamHandle != nullptr;
}

void* TimeshiftBuffer::Process() {
  unsigned char chunk[kChunkSize];
  while (!IsStopped()) {
    unsigned int count = m_addonHelper->ReadFile(m_streamHandle, chunk, kChunkSize);
    m_addonHelper->WriteFile(m_cacheWriteHandle, chunk, count);
    if (count == 0)
      Sleep(kIdleWaitMs);
  }
  return nullptr;
}

void TimeshiftBuffer::StopWorker() {
  // The host's reads are bounded, so the worker sees the stop soon after it is asked.
  while (!StopThread(kStopWaitMs)) {
  }
}

bool TimeshiftBuffer::StartWorker() {
  if (CreateThread(true))
    return true;
  // A start that failed leaves the stop request cleared; set it again so reads answer at once.
  StopThread(-1);
  return false;
}

void TimeshiftBuffer::CloseSource() {
  if (m_streamHandle != nullptr)
    m_addonHelper->CloseFile(m_streamHandle);
  m_streamHandle = nullptr;
}

void TimeshiftBuffer::CloseHandles() {
  CloseSource();
  if (m_cacheWriteHandle != nullptr)
    m_addonHelper->CloseFile(m_cacheWriteHandle);
  if (m_cacheReadHandle != nullptr)
    m_addonHelper->CloseFile(m_cacheReadHandle);
  m_cacheWriteHandle = nullptr;
  m_cacheReadHandle = nullptr;
}

void TimeshiftBuffer::Fail(bool deleteCache) {
  CloseHandles();
  if (deleteCache)
    m_addonHelper->DeleteFile(m_cachePath.c_str());
  throw InputBufferException();
}
