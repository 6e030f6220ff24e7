// The in-process host as pvr-host uses it: records the add-on transfers go to whoever asked for
// them as they come, instead of being kept, so a catalogue of a million channels costs the tool
// little beyond what the add-on itself holds.
#pragma once

#include <functional>
#include <mutex>
#include <string>

#include "in_process_host.h"

class ToolHost : public InProcessHost {
 public:
  struct Sinks {
    std::function<void(const PVR_CHANNEL&)> channel;
    std::function<void(const PVR_CHANNEL_GROUP&)> group;
    std::function<void(const PVR_CHANNEL_GROUP_MEMBER&)> member;
    std::function<void(const EPG_TAG&)> epgTag;
  };

  ToolHost(const std::string& helperDir, const std::string& userdataDir)
      : InProcessHost(helperDir, userdataDir) {}

  // Where records go during one add-on call; records nobody asked for are dropped. A sink runs
  // on the add-on's thread and must not set sinks itself.
  void SetSinks(Sinks sinks);
  void ClearSinks() { SetSinks(Sinks()); }

  void TransferChannelEntry(const ADDON_HANDLE handle, const PVR_CHANNEL& channel) override;
  void TransferChannelGroup(const ADDON_HANDLE handle, const PVR_CHANNEL_GROUP& group) override;
  void TransferChannelGroupMember(const ADDON_HANDLE handle,
                                  const PVR_CHANNEL_GROUP_MEMBER& member) override;
  void TransferEpgEntry(const ADDON_HANDLE handle, const EPG_TAG& tag) override;

 private:
  std::mutex m_sinksMutex;
  Sinks m_sinks;  // guarded by m_sinksMutex
};
