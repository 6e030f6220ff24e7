// libXBMC_pvr: the host's PVR helper library. Each export forwards to the callback table
// that the host handed out at registration, with the host's data first.
#include "xbmc_pvr_types.h"

// The plain C names matter here too, since callers look these functions up by string.
#define HELPER_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
XbmcHostHandle* Host(void* handle) {
  return static_cast<XbmcHostHandle*>(handle);
}
// Must receive the table from PVR_register_me. The add-on helper's table is a different type, but
// both travel as void*, so the compiler cannot catch a mix-up.
XbmcPvrCallbacks* Table(void* callbacks) {
  return static_cast<XbmcPvrCallbacks*>(callbacks);
}
// Requires a non-null handle; the two registration functions test for that before they call it.
void* Data(void* handle) {
  return Host(handle)->hostData;
}
}  // namespace

// Uses its own pair of host callbacks, so a host can accept the add-on helper and still refuse
// this one by answering null.
HELPER_EXPORT void* PVR_register_me(void* handle) {
  if (handle == nullptr || Host(handle)->RegisterPvrLib == nullptr)
    return nullptr;
  return Host(handle)->RegisterPvrLib(Data(handle));
}

HELPER_EXPORT void PVR_unregister_me(void* handle, void* callbacks) {
  // The null tests come first because the last condition already reads through the handle.
  if (handle != nullptr && callbacks != nullptr && Host(handle)->UnregisterPvrLib != nullptr) {
    Host(handle)->UnregisterPvrLib(Data(handle), Table(callbacks));
  }
}

// Two handles are in play: `h` is the host's, from registration, while `handle` identifies the
// transfer to the host and is passed on untouched. The later transfer functions follow the same
// pattern.
HELPER_EXPORT void PVR_transfer_epg_entry(void* h, void* cb, const ADDON_HANDLE handle,
                                          const EPG_TAG* tag) {
  Table(cb)->TransferEpgEntry(Data(h), handle, tag);
}

HELPER_EXPORT void PVR_transfer_channel_entry(void* h, void* cb, const ADDON_HANDLE handle,
                                              const PVR_CHANNEL* channel) {
  Table(cb)->TransferChannelEntry(Data(h), handle, channel);
}

HELPER_EXPORT void PVR_transfer_timer_entry(void* h, void* cb, const ADDON_HANDLE handle,
                                            const PVR_TIMER* timer) {
  Table(cb)->TransferTimerEntry(Data(h), handle, timer);
}

HELPER_EXPORT void PVR_transfer_recording_entry(void* h, void* cb, const ADDON_HANDLE handle,
                                                const PVR_RECORDING* recording) {
  Table(cb)->TransferRecordingEntry(Data(h), handle, recording);
}

// The hook is passed as a non-const pointer, so the host is able to write to the caller's
// structure.
HELPER_EXPORT void PVR_add_menu_hook(void* h, void* cb, PVR_MENUHOOK* hook) {
  Table(cb)->AddMenuHook(Data(h), hook);
}

HELPER_EXPORT void PVR_recording(void* h, void* cb, const char* name, const char* file, bool on) {
  Table(cb)->Recording(Data(h), name, file, on);
}

// The trigger functions carry no records; they only pass the request on to the host.
HELPER_EXPORT void PVR_trigger_timer_update(void* h, void* cb) {
  Table(cb)->TriggerTimerUpdate(Data(h));
}

HELPER_EXPORT void PVR_trigger_recording_update(void* h, void* cb) {
  Table(cb)->TriggerRecordingUpdate(Data(h));
}

HELPER_EXPORT void PVR_trigger_channel_update(void* h, void* cb) {
  Table(cb)->TriggerChannelUpdate(Data(h));
}

HELPER_EXPORT void PVR_trigger_channel_groups_update(void* h, void* cb) {
  Table(cb)->TriggerChannelGroupsUpdate(Data(h));
}

// Unlike the other triggers, this one is narrowed to a single channel by its uid.
HELPER_EXPORT void PVR_trigger_epg_update(void* h, void* cb, unsigned int channelUid) {
  Table(cb)->TriggerEpgUpdate(Data(h), channelUid);
}

// Packets go back through the host's table, so that the side which allocated them also releases
// them.
HELPER_EXPORT void PVR_free_demux_packet(void* h, void* cb, DemuxPacket* packet) {
  Table(cb)->FreeDemuxPacket(Data(h), packet);
}

HELPER_EXPORT DemuxPacket* PVR_allocate_demux_packet(void* h, void* cb, int size) {
  return Table(cb)->AllocateDemuxPacket(Data(h), size);
}

HELPER_EXPORT void PVR_transfer_channel_group(void* h, void* cb, const ADDON_HANDLE handle,
                                              const PVR_CHANNEL_GROUP* group) {
  Table(cb)->TransferChannelGroup(Data(h), handle, group);
}

// Membership travels as its own record, apart from the group and channel entries.
HELPER_EXPORT void PVR_transfer_channel_group_member(void* h, void* cb, const ADDON_HANDLE handle,
                                                     const PVR_CHANNEL_GROUP_MEMBER* member) {
  Table(cb)->TransferChannelGroupMember(Data(h), handle, member);
}
