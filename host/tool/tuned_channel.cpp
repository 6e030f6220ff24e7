#include "tuned_channel.h"

#include "addon_session.h"
#include "tool_error.h"

TunedChannel::TunedChannel(PVRClient& pvr, const PVR_CHANNEL& channel)
    : m_pvr(pvr), m_channel(channel) {
  if (!m_pvr.OpenLiveStream(&m_channel)) {
    throw ToolError(kExitStreamFailed,
                    "the stream of channel " + ChannelLabel(channel) + " would not open");
  }
}

void TunedChannel::SwitchTo(const PVR_CHANNEL& channel) {
  if (!m_pvr.SwitchChannel(&channel)) {
    throw ToolError(kExitStreamFailed, "the switch to channel " + ChannelLabel(channel) +
                                           " failed: its stream would not open");
  }
  m_channel = channel;
}
