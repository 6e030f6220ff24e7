#include "direct_buffer.h"

#include "libXBMC_addon.h"

DirectBuffer::DirectBuffer(CHelper_libXBMC_addon* addonHelper, const std::string& streamUrl)
    : m_addonHelper(addonHelper), m_streamHandle(addonHelper->OpenFile(streamUrl.c_str(), 0)) {
  if (m_streamHandle == nullptr)
    throw InputBufferException();
}

DirectBuffer::~DirectBuffer() {
  if (m_streamHandle != nullptr)
    m_addonHelper->CloseFile(m_streamHandle);
}

int64_t DirectBuffer::GetLength() const {
  return -1;
}

int64_t DirectBuffer::GetPosition() const {
  return -1;
}

int32_t DirectBuffer::Read(unsigned char* buffer, uint32_t size) {
  PLATFORM::CLockObject lock(m_mutex);
  // After a failed switch there is nothing to read from; the host is not asked.
  if (m_streamHandle == nullptr)
    return 0;
  return static_cast<int32_t>(m_addonHelper->ReadFile(m_streamHandle, buffer, size));
}

int64_t DirectBuffer::Seek(int64_t /*position*/, int32_t /*whence*/) const {
  return -1;
}

bool DirectBuffer::SwitchStream(const std::string& url) {
  PLATFORM::CLockObject lock(m_mutex);
  if (m_streamHandle != nullptr)
    m_addonHelper->CloseFile(m_streamHandle);
  m_streamHandle = m_addonHelper->OpenFile(url.c_str(), 0);
  return m_streamHandle != nullptr;
}
