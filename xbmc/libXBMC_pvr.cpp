/*
 * Binds the PVR helper library and passes the add-on's records and its channel group update
 * request on to the host. RegisterMe must succeed first: it fills the m_fn pointers by name, and
 * the wrappers call through them without a check, adding the host handle and callback table kept
 * by the binding.
 */
#include "libXBMC_pvr.h"

#include <string>

#include "dynamic_library.h"

bool CHelper_libXBMC_pvr::RegisterMe(void* handle) {
  // Register and unregister stay at positions 0 and 1, where the binding picks them up. Every name
  // listed is required, also those without a wrapper here, such as PVR_trigger_epg_update.
  const HelperSymbol symbols[] = {
      Symbol("PVR_register_me", m_fn.RegisterMe),
      Symbol("PVR_unregister_me", m_fn.UnregisterMe),
      Symbol("PVR_transfer_epg_entry", m_fn.TransferEpgEntry),
      Symbol("PVR_transfer_channel_entry", m_fn.TransferChannelEntry),
      Symbol("PVR_transfer_timer_entry", m_fn.TransferTimerEntry),
      Symbol("PVR_transfer_recording_entry", m_fn.TransferRecordingEntry),
      Symbol("PVR_add_menu_hook", m_fn.AddMenuHook),
      Symbol("PVR_recording", m_fn.Recording),
      Symbol("PVR_trigger_timer_update", m_fn.TriggerTimerUpdate),
      Symbol("PVR_trigger_recording_update", m_fn.TriggerRecordingUpdate),
      Symbol("PVR_trigger_channel_update", m_fn.TriggerChannelUpdate),
      Symbol("PVR_trigger_channel_groups_update", m_fn.TriggerChannelGroupsUpdate),
      Symbol("PVR_trigger_epg_update", m_fn.TriggerEpgUpdate),
      Symbol("PVR_transfer_channel_group", m_fn.TransferChannelGroup),
      Symbol("PVR_transfer_channel_group_member", m_fn.TransferChannelGroupMember),
  };
  return m_binding.Register(handle, PVR_HELPER_LIBRARY, symbols,
                            sizeof(symbols) / sizeof(symbols[0]));
}

void CHelper_libXBMC_pvr::TransferEpgEntry(const ADDON_HANDLE handle, const EPG_TAG* tag) {
  // Two handles travel together: Handle() is the host handle given to RegisterMe, while `handle`
  // is the caller's own for this transfer and is passed through unchanged.
  m_fn.TransferEpgEntry(Handle(), Callbacks(), handle, tag);
}

void CHelper_libXBMC_pvr::TransferChannelEntry(const ADDON_HANDLE handle,
                                               const PVR_CHANNEL* channel) {
  m_fn.TransferChannelEntry(Handle(), Callbacks(), handle, channel);
}

void CHelper_libXBMC_pvr::TransferChannelGroup(const ADDON_HANDLE handle,
                                               const PVR_CHANNEL_GROUP* group) {
  m_fn.TransferChannelGroup(Handle(), Callbacks(), handle, group);
}

void CHelper_libXBMC_pvr::TransferChannelGroupMember(const ADDON_HANDLE handle,
                                                     const PVR_CHANNEL_GROUP_MEMBER* member) {
  m_fn.TransferChannelGroupMember(Handle(), Callbacks(), handle, member);
}

void CHelper_libXBMC_pvr::TriggerChannelGroupsUpdate() {
  m_fn.TriggerChannelGroupsUpdate(Handle(), Callbacks());
}
