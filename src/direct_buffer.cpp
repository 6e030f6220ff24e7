#include "direct_buffer.h"

#include <stdint.h>

#include <algorithm>
#include <chrono>

#include "stream_transfer.h"

namespace {

using Clock = std::chrono::steady_clock;

// As long as a live source may take to answer; a close cuts it short.
const std::chrono::milliseconds kOpenBound(10000);
// A read waits this long at most for a first byte, then answers 0 as the host's file layer
// does; the player asks again.
const std::chrono::milliseconds kReadBound(1000);

}  // namespace

struct DirectBuffer::Source {
  StreamTransfer transfer;
  // Reads of one source never overlap.
  std::mutex readMutex;
};

DirectBuffer::DirectBuffer(CHelper_libXBMC_addon* /*addonHelper*/, const std::string& streamUrl,
                           StreamCancel* cancel)
    : m_cancel(cancel) {
  m_streamHandle = Open(streamUrl);
  if (m_streamHandle == nullptr)
    throw InputBufferException();
}

DirectBuffer::~DirectBuffer() {}

std::shared_ptr<DirectBuffer::Source> DirectBuffer::Open(const std::string& url) {
  auto source = std::make_shared<Source>();
  {
    PLATFORM::CLockObject lock(m_mutex);
    if (m_closed)
      return nullptr;
    if (m_opening != nullptr)
      m_opening->transfer.Cancel();
    m_opening = source;
  }
  if (m_cancel != nullptr)
    m_cancel->Enter(&source->transfer);
  const bool opened = source->transfer.Open(url, Clock::now() + kOpenBound);
  if (m_cancel != nullptr)
    m_cancel->TakeOut(&source->transfer);
  PLATFORM::CLockObject lock(m_mutex);
  if (m_opening == source)
    m_opening = nullptr;
  return opened ? source : nullptr;
}

int64_t DirectBuffer::GetLength() const {
  return -1;
}

int64_t DirectBuffer::GetPosition() const {
  return -1;
}

std::shared_ptr<DirectBuffer::Source> DirectBuffer::CurrentStream() {
  PLATFORM::CLockObject lock(m_mutex);
  return m_streamHandle;
}

int32_t DirectBuffer::Read(unsigned char* buffer, uint32_t size) {
  // The interface's count is signed: a larger request would read as a failure.
  size = std::min<uint32_t>(size, INT32_MAX);
  // After a failed switch there is nothing to read from.
  std::shared_ptr<Source> source = CurrentStream();
  if (source == nullptr || size == 0)
    return 0;
  std::lock_guard<std::mutex> lock(source->readMutex);
  return static_cast<int32_t>(source->transfer.Read(buffer, size, Clock::now() + kReadBound));
}

int64_t DirectBuffer::Seek(int64_t /*position*/, int32_t /*whence*/) const {
  return -1;
}

bool DirectBuffer::SwitchStream(const std::string& url) {
  std::shared_ptr<Source> old;
  uint64_t tune;
  {
    PLATFORM::CLockObject lock(m_mutex);
    if (m_closed)
      return false;
    tune = ++m_tune;
    old.swap(m_streamHandle);
  }
  // The old stream goes first; a read still inside it returns now and lets go of it.
  if (old != nullptr)
    old->transfer.Cancel();
  old.reset();
  std::shared_ptr<Source> source = url.empty() ? nullptr : Open(url);
  const bool opened = source != nullptr;
  PLATFORM::CLockObject lock(m_mutex);
  // Closed or switched again meanwhile: that one decides, the new stream goes.
  if (m_closed || tune != m_tune)
    return false;
  m_streamHandle = std::move(source);
  return opened;
}

void DirectBuffer::Close() {
  std::shared_ptr<Source> old;
  std::shared_ptr<Source> opening;
  {
    PLATFORM::CLockObject lock(m_mutex);
    m_closed = true;
    old.swap(m_streamHandle);
    opening = m_opening;
  }
  if (old != nullptr)
    old->transfer.Cancel();
  if (opening != nullptr)
    opening->transfer.Cancel();
}
