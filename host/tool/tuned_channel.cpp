/*
 * Ties the add-on's live stream to the life of an object: the constructor opens it, SwitchTo moves
 * it to another channel and the destructor closes it. Each of these calls is timed for --verbose.
 * The client is held by reference and has to outlive the object.
 */
#include "tuned_channel.h"

#include <chrono>

#include "addon_session.h"
#include "tool_error.h"
#include "tool_log.h"

namespace {

using Clock = std::chrono::steady_clock;

// Runs `call` into the add-on and tells it with --verbose.
template <typename Call>
bool Traced(const std::string& name, Call call) {
  Clock::time_point start = Clock::now();
  bool result = call();
  Trace(name + (result ? " -> true" : " -> false"), Clock::now() - start);
  return result;
}

}  // namespace

TunedChannel::TunedChannel(PVRClient& pvr, const PVR_CHANNEL& channel)
    : m_pvr(pvr), m_channel(channel) {
  std::string name = "OpenLiveStream(" + std::to_string(channel.uniqueId) + ")";
  if (!Traced(name, [&] { return m_pvr.OpenLiveStream(&m_channel); })) {
    // Throwing from the constructor means the destructor does not run, so CloseLiveStream is not
    // called for a stream that did not open.
    throw ToolError(kExitStreamFailed,
                    "the stream of channel " + ChannelLabel(channel) + " would not open");
  }
}

TunedChannel::~TunedChannel() {
  Clock::time_point start = Clock::now();
  m_pvr.CloseLiveStream();
  Trace("CloseLiveStream -> done", Clock::now() - start);
}

void TunedChannel::SwitchTo(const PVR_CHANNEL& channel) {
  std::string name = "SwitchChannel(" + std::to_string(channel.uniqueId) + ")";
  if (!Traced(name, [&] { return m_pvr.SwitchChannel(&channel); })) {
    throw ToolError(kExitStreamFailed, "the switch to channel " + ChannelLabel(channel) +
                                           " failed: its stream would not open");
  }
  // Set only after a successful switch, so after a failed one Channel() still names the earlier
  // channel.
  m_channel = channel;
}
