// A tuned channel: the add-on's live stream from OpenLiveStream to CloseLiveStream.
#pragma once

#include "xbmc_pvr_types.h"

class TunedChannel {
 public:
  // Throws ToolError(kExitStreamFailed) when the add-on cannot open the channel's stream.
  TunedChannel(PVRClient& pvr, const PVR_CHANNEL& channel);
  ~TunedChannel();
  TunedChannel(const TunedChannel&) = delete;
  TunedChannel& operator=(const TunedChannel&) = delete;

  int Read(unsigned char* buffer, unsigned int size) { return m_pvr.ReadLiveStream(buffer, size); }
  // Throws ToolError(kExitStreamFailed) when the add-on cannot open the other channel.
  void SwitchTo(const PVR_CHANNEL& channel);
  long long Seek(long long offset, int whence) { return m_pvr.SeekLiveStream(offset, whence); }
  long long Position() { return m_pvr.PositionLiveStream(); }
  long long Length() { return m_pvr.LengthLiveStream(); }
  bool CanPause() { return m_pvr.CanPauseStream(); }
  const PVR_CHANNEL& Channel() const { return m_channel; }

 private:
  PVRClient& m_pvr;
  PVR_CHANNEL m_channel;
};
