#include "direct_buffer.h"

#include <stdint.h>

#include <algorithm>

#include "libXBMC_addon.h"

std::shared_ptr<HostStream> HostStream::Open(CHelper_libXBMC_addon* addonHelper,
                                             const std::string& url) {
  void* handle = addonHelper->OpenFile(url.c_str(), 0);
  if (handle == nullptr)
    return nullptr;
  return std::make_shared<HostStream>(addonHelper, handle);
}

HostStream::~HostStream() {
  m_addonHelper->CloseFile(m_handle);
}

uint32_t HostStream::Read(unsigned char* buffer, uint32_t size) {
  std::lock_guard<std::mutex> lock(m_readMutex);
  const unsigned int count = m_addonHelper->ReadFile(m_handle, buffer, size);
  return count <= size ? count : 0;
}

DirectBuffer::DirectBuffer(CHelper_libXBMC_addon* addonHelper, const std::string& streamUrl)
    : m_addonHelper(addonHelper), m_streamHandle(HostStream::Open(addonHelper, streamUrl)) {
  if (m_streamHandle == nullptr)
    throw InputBufferException();
}

DirectBuffer::~DirectBuffer() {}

int64_t DirectBuffer::GetLength() const {
  return -1;
}

int64_t DirectBuffer::GetPosition() const {
  return -1;
}

std::shared_ptr<HostStream> DirectBuffer::CurrentStream() {
  PLATFORM::CLockObject lock(m_mutex);
  return m_streamHandle;
}

int32_t DirectBuffer::Read(unsigned char* buffer, uint32_t size) {
  // The interface's count is signed: a larger request would read as a failure.
  size = std::min<uint32_t>(size, INT32_MAX);
  // After a failed switch there is nothing to read from; the host is not asked.
  std::shared_ptr<HostStream> stream = CurrentStream();
  if (stream == nullptr)
    return 0;
  return static_cast<int32_t>(stream->Read(buffer, size));
}

int64_t DirectBuffer::Seek(int64_t /*position*/, int32_t /*whence*/) const {
  return -1;
}

bool DirectBuffer::SwitchStream(const std::string& url) {
  // The old stream goes first; a read still inside it closes it when it returns.
  Close();
  std::shared_ptr<HostStream> stream = HostStream::Open(m_addonHelper, url);
  const bool opened = stream != nullptr;
  PLATFORM::CLockObject lock(m_mutex);
  m_streamHandle = std::move(stream);
  return opened;
}

void DirectBuffer::Close() {
  std::shared_ptr<HostStream> old;
  PLATFORM::CLockObject lock(m_mutex);
  old.swap(m_streamHandle);
  // `old` is released after the lock: its close may take a moment in the host.
}
