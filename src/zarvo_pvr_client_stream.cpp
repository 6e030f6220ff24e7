#include "zarvo_pvr_client.h"

#include "timeshift_buffer.h"

namespace {
const char kTimeshiftCachePath[] = "special://userdata/addon_data/pvr.zarvo.tv/timeshift.ts";

// The rewrite of the service's address can yield a local path or another scheme, which the
// host's file layer would open as well.
bool IsNetworkStream(const std::string& url) {
  return url.compare(0, 7, "http://") == 0 || url.compare(0, 8, "https://") == 0;
}
}  // namespace

std::string ZarvoPVRClient::StreamUrl(const PVR_CHANNEL& channel) {
  PLATFORM::CLockObject lock(m_zarvoMutex);
  const std::string url = m_zarvoTV.GetUrl(static_cast<int32_t>(channel.uniqueId));
  // Anything else counts as no address: an open answers false, a switch fails.
  return IsNetworkStream(url) ? url : std::string();
}

std::unique_ptr<InputBuffer> ZarvoPVRClient::MakeInputBuffer(const std::string& url) const {
  if (m_isTimeshiftEnabled) {
    return std::make_unique<TimeshiftBuffer>(m_addonHelper, url, kTimeshiftCachePath);
  }
  return std::make_unique<DirectBuffer>(m_addonHelper, url);
}

bool ZarvoPVRClient::HasLiveStream() {
  PLATFORM::CLockObject lock(m_streamMutex);
  return m_inputBuffer != nullptr;
}

bool ZarvoPVRClient::OpenLiveStream(const PVR_CHANNEL& channel) {
  const std::string url = StreamUrl(channel);
  if (url.empty())
    return false;
  PLATFORM::CLockObject lock(m_streamMutex);
  // Every timeshift buffer uses the one cache file: the old buffer has to be gone (and its
  // file deleted) before the new one creates it.
  m_inputBuffer.reset();
  try {
    m_inputBuffer = MakeInputBuffer(url);
  } catch (const InputBufferException&) {
    return false;
  }
  return true;
}

void ZarvoPVRClient::CloseLiveStream() {
  PLATFORM::CLockObject lock(m_streamMutex);
  m_inputBuffer.reset();
}

int ZarvoPVRClient::ReadLiveStream(unsigned char* buffer, unsigned int size) {
  PLATFORM::CLockObject lock(m_streamMutex);
  return m_inputBuffer ? m_inputBuffer->Read(buffer, size) : 0;
}

long long ZarvoPVRClient::SeekLiveStream(long long position, int whence) {
  PLATFORM::CLockObject lock(m_streamMutex);
  return m_inputBuffer ? m_inputBuffer->Seek(position, whence) : -1;
}

long long ZarvoPVRClient::PositionLiveStream() {
  PLATFORM::CLockObject lock(m_streamMutex);
  return m_inputBuffer ? m_inputBuffer->GetPosition() : -1;
}

long long ZarvoPVRClient::LengthLiveStream() {
  PLATFORM::CLockObject lock(m_streamMutex);
  return m_inputBuffer ? m_inputBuffer->GetLength() : -1;
}

bool ZarvoPVRClient::SwitchChannel(const PVR_CHANNEL& channel) {
  // Without a stream there is nothing to switch, and no reason to ask the service for a URL.
  if (!HasLiveStream())
    return false;
  const std::string url = StreamUrl(channel);
  PLATFORM::CLockObject lock(m_streamMutex);
  return m_inputBuffer ? m_inputBuffer->SwitchStream(url) : false;
}
