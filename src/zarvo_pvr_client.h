// The one object behind the host's PVR calls: publishes the service's channels, groups,
// favourites and guide as host records, and runs the live stream through an input buffer.
#pragma once

#include <stdint.h>

#include <atomic>
#include <memory>
#include <string>

#include "buffer_retirer.h"
#include "input_buffer.h"
#include "platform.h"
#include "stream_transfer.h"
#include "xbmc_pvr_types.h"
#include "zarvo_tv.h"

class CHelper_libXBMC_addon;
class CHelper_libXBMC_pvr;

class ZarvoPVRClient {
 public:
  // Throws AuthFailedException when the service refuses the login.
  ZarvoPVRClient(CHelper_libXBMC_addon* addonHelper, CHelper_libXBMC_pvr* pvrHelper,
                 const std::string& login, const std::string& password);
  ~ZarvoPVRClient();
  ZarvoPVRClient(const ZarvoPVRClient&) = delete;
  ZarvoPVRClient& operator=(const ZarvoPVRClient&) = delete;

  void SetTimeshiftEnabled(bool enable);
  void SetAddFavoritesGroup(bool addFavoritesGroup);
  bool IsTimeshiftEnabled() const;
  void SetStreamerId(int32_t streamerId);
  // The add-on is going away: service requests and stream opens in flight end now, new ones
  // fail until resumed.
  void CancelServiceRequests();
  void ResumeServiceRequests();

  int GetChannelsAmount();
  PVR_ERROR GetChannels(ADDON_HANDLE handle, bool radio);
  int GetChannelGroupsAmount();
  PVR_ERROR GetChannelGroups(ADDON_HANDLE handle, bool radio);
  PVR_ERROR GetChannelGroupMembers(ADDON_HANDLE handle, const PVR_CHANNEL_GROUP& group);
  PVR_ERROR GetEPGForChannel(ADDON_HANDLE handle, const PVR_CHANNEL& channel, time_t start,
                             time_t end);

  bool OpenLiveStream(const PVR_CHANNEL& channel);
  void CloseLiveStream();
  int ReadLiveStream(unsigned char* buffer, unsigned int size);
  long long SeekLiveStream(long long position, int whence);
  long long PositionLiveStream();
  long long LengthLiveStream();
  bool SwitchChannel(const PVR_CHANNEL& channel);

 private:
  // The channel's stream URL; m_zarvoTV needs no lock of ours.
  std::string StreamUrl(const PVR_CHANNEL& channel);
  std::unique_ptr<InputBuffer> MakeInputBuffer(const std::string& url) const;
  // The open buffer, held by the caller for its call: a close meanwhile only lets go of it.
  std::shared_ptr<InputBuffer> LiveStream();
  // Takes the open buffer away and closes it; it goes (its threads joined) once no call holds
  // it any more.
  void CloseInputBuffer();

  ZarvoTV m_zarvoTV;
  // Reaches a timeshift stream still being opened, which no buffer holds yet.
  mutable StreamCancel m_streamCancel;
  CHelper_libXBMC_addon* m_addonHelper;
  CHelper_libXBMC_pvr* m_pvrHelper;
  // Joined after the buffers it holds are gone: a host write they wait for returns first.
  BufferRetirer m_retirer;
  std::shared_ptr<InputBuffer> m_inputBuffer;
  std::atomic<bool> m_isTimeshiftEnabled{false};
  std::atomic<bool> m_addFavoritesGroup{true};
  // Guards the m_inputBuffer pointer only: no call on the buffer is made under it, so position
  // and length never wait for a read.
  PLATFORM::CMutex m_streamMutex;
};
