// The live stream: the client only hands the open buffer out and takes it back. Every call on
// the buffer runs outside the client's locks, so position and length never wait for a read,
// and a close or a new channel never waits for a source that hangs.
#include "zarvo_pvr_client.h"

#include "direct_buffer.h"
#include "libXBMC_addon.h"
#include "timeshift_buffer.h"

namespace {

const char kTimeshiftCachePath[] = "special://userdata/addon_data/pvr.zarvo.tv/timeshift.ts";
// The cache bound setting: entry N keeps 2^N GiB.
const char kCacheSizeSetting[] = "timeshift_max_size";
const int kCacheSizeEntries = 5;

// The rewrite of the service's address can yield a local path or another scheme, which the
// host's file layer would open as well.
bool IsNetworkStream(const std::string& url) {
  return url.compare(0, 7, "http://") == 0 || url.compare(0, 8, "https://") == 0;
}

uint64_t MaxCacheBytes(CHelper_libXBMC_addon* addonHelper) {
  // Room for a host that answers with a text where an index belongs.
  union {
    int entry;
    char text[1024];
  } value = {};
  if (!addonHelper->GetSetting(kCacheSizeSetting, &value) || value.entry < 0 ||
      value.entry >= kCacheSizeEntries) {
    return TimeshiftBuffer::kDefaultMaxCacheBytes;
  }
  return (uint64_t(1) << 30) << value.entry;
}

}  // namespace

std::string ZarvoPVRClient::StreamUrl(const PVR_CHANNEL& channel) {
  const std::string url = m_zarvoTV.GetUrl(static_cast<int32_t>(channel.uniqueId));
  // Anything else counts as no address: an open answers false, a switch fails.
  return IsNetworkStream(url) ? url : std::string();
}

std::unique_ptr<InputBuffer> ZarvoPVRClient::MakeInputBuffer(const std::string& url) const {
  if (m_isTimeshiftEnabled) {
    return std::make_unique<TimeshiftBuffer>(m_addonHelper, url, kTimeshiftCachePath,
                                             MaxCacheBytes(m_addonHelper), &m_streamCancel);
  }
  return std::make_unique<DirectBuffer>(m_addonHelper, url, &m_streamCancel);
}

std::shared_ptr<InputBuffer> ZarvoPVRClient::LiveStream() {
  PLATFORM::CLockObject lock(m_streamMutex);
  return m_inputBuffer;
}

void ZarvoPVRClient::CloseInputBuffer() {
  std::shared_ptr<InputBuffer> buffer;
  {
    PLATFORM::CLockObject lock(m_streamMutex);
    buffer.swap(m_inputBuffer);
  }
  // A read still inside it returns at once and deletes it on its way out.
  if (buffer) {
    buffer->Close();
    m_retirer.Retire(std::move(buffer));
  }
}

bool ZarvoPVRClient::OpenLiveStream(const PVR_CHANNEL& channel) {
  const std::string url = StreamUrl(channel);
  if (url.empty())
    return false;
  // Each timeshift buffer records into files of its own, so the old one may still be going.
  CloseInputBuffer();
  std::shared_ptr<InputBuffer> buffer;
  try {
    buffer = MakeInputBuffer(url);
  } catch (const InputBufferException&) {
    return false;
  }
  {
    PLATFORM::CLockObject lock(m_streamMutex);
    // Another open won meanwhile: keep one stream, the later one.
    m_inputBuffer.swap(buffer);
  }
  if (buffer) {
    buffer->Close();
    m_retirer.Retire(std::move(buffer));
  }
  return true;
}

void ZarvoPVRClient::CloseLiveStream() {
  CloseInputBuffer();
}

int ZarvoPVRClient::ReadLiveStream(unsigned char* buffer, unsigned int size) {
  std::shared_ptr<InputBuffer> stream = LiveStream();
  return stream ? stream->Read(buffer, size) : 0;
}

long long ZarvoPVRClient::SeekLiveStream(long long position, int whence) {
  std::shared_ptr<InputBuffer> stream = LiveStream();
  return stream ? stream->Seek(position, whence) : -1;
}

long long ZarvoPVRClient::PositionLiveStream() {
  std::shared_ptr<InputBuffer> stream = LiveStream();
  return stream ? stream->GetPosition() : -1;
}

long long ZarvoPVRClient::LengthLiveStream() {
  std::shared_ptr<InputBuffer> stream = LiveStream();
  return stream ? stream->GetLength() : -1;
}

bool ZarvoPVRClient::SwitchChannel(const PVR_CHANNEL& channel) {
  // Without a stream there is nothing to switch, and no reason to ask the service for a URL.
  if (LiveStream() == nullptr)
    return false;
  const std::string url = StreamUrl(channel);
  std::shared_ptr<InputBuffer> stream = LiveStream();
  return stream ? stream->SwitchStream(url) : false;
}
