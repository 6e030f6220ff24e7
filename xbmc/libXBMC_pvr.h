// The add-on's view of the host's PVR helper library: record transfers and update requests.
#pragma once

#include "dynamic_library.h"
#include "helper_library_names.h"
#include "xbmc_pvr_types.h"

// Hands guide entries, channels, groups and group members to the host, and can ask it to update
// its channel groups. RegisterMe loads the helper through m_binding and fills m_fn; the other
// methods then call those pointers with the handle and callbacks that the binding holds.
// Destroying the object ends the registration.
class CHelper_libXBMC_pvr {
 public:
  CHelper_libXBMC_pvr() = default;
  // A copy would share the library with its original and unload it a second time.
  CHelper_libXBMC_pvr(const CHelper_libXBMC_pvr&) = delete;
  CHelper_libXBMC_pvr& operator=(const CHelper_libXBMC_pvr&) = delete;

  // After false no other method may be called: either the pointers are null or there is no
  // callback table to pass.
  bool RegisterMe(void* handle);

  void TransferEpgEntry(const ADDON_HANDLE handle, const EPG_TAG* tag);
  void TransferChannelEntry(const ADDON_HANDLE handle, const PVR_CHANNEL* channel);
  void TransferChannelGroup(const ADDON_HANDLE handle, const PVR_CHANNEL_GROUP* group);
  void TransferChannelGroupMember(const ADDON_HANDLE handle,
                                  const PVR_CHANNEL_GROUP_MEMBER* member);
  void TriggerChannelGroupsUpdate();

 private:
  // Exported by the helper library; each takes (handle, callbacks) before its own arguments.
  struct Functions {
    void* (*RegisterMe)(void* handle);
    // The binding keeps its own copy of this pointer and calls it on destruction.
    void (*UnregisterMe)(void* handle, void* callbacks);
    // `h` is the handle of the transfer, separate from the host handle in front.
    void (*TransferEpgEntry)(void* handle, void* callbacks, const ADDON_HANDLE h, const EPG_TAG*);
    void (*TransferChannelEntry)(void* handle, void* callbacks, const ADDON_HANDLE h,
                                 const PVR_CHANNEL*);
    void (*TransferTimerEntry)(void* handle, void* callbacks, const ADDON_HANDLE h,
                               const PVR_TIMER*);
    void (*TransferRecordingEntry)(void* handle, void* callbacks, const ADDON_HANDLE h,
                                   const PVR_RECORDING*);
    void (*AddMenuHook)(void* handle, void* callbacks, PVR_MENUHOOK* hook);
    void (*Recording)(void* handle, void* callbacks, const char* name, const char* file, bool on);
    void (*TriggerTimerUpdate)(void* handle, void* callbacks);
    void (*TriggerRecordingUpdate)(void* handle, void* callbacks);
    void (*TriggerChannelUpdate)(void* handle, void* callbacks);
    void (*TriggerChannelGroupsUpdate)(void* handle, void* callbacks);
    void (*TriggerEpgUpdate)(void* handle, void* callbacks, unsigned int channelUid);
    void (*TransferChannelGroup)(void* handle, void* callbacks, const ADDON_HANDLE h,
                                 const PVR_CHANNEL_GROUP*);
    void (*TransferChannelGroupMember)(void* handle, void* callbacks, const ADDON_HANDLE h,
                                       const PVR_CHANNEL_GROUP_MEMBER*);
  };

  void* Handle() const { return m_binding.Handle(); }
  void* Callbacks() const { return m_binding.Callbacks(); }

  // Starts as all null, and is null again when binding fails partway.
  Functions m_fn = {};
  HelperBinding m_binding;  // last: unregisters and unloads before m_fn goes
};
