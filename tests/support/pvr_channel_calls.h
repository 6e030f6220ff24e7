// The host's calls that take a channel, made as the host makes them: with a cleared record that
// carries only the channel's unique id.
#pragma once

#include <string.h>

#include "xbmc_pvr_types.h"

inline PVR_CHANNEL ChannelRecord(uint32_t id) {
  PVR_CHANNEL channel;
  memset(&channel, 0, sizeof(channel));
  channel.uniqueId = id;
  return channel;
}

inline bool OpenChannel(PVRClient& pvr, uint32_t id) {
  PVR_CHANNEL channel = ChannelRecord(id);
  return pvr.OpenLiveStream(&channel);
}

inline bool SwitchToChannel(PVRClient& pvr, uint32_t id) {
  PVR_CHANNEL channel = ChannelRecord(id);
  return pvr.SwitchChannel(&channel);
}
