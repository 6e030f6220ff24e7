/*
 * Builds the C-style handle and the two callback tables through which an add-on's helper libraries
 * reach a HostServices. The constructor fills the handle; registering a helper asks the services
 * for consent and returns the matching table, or null. Each forwarding entry takes the host
 * pointer, recovers the XbmcHost with Of and calls the service, after dealing with null arguments
 * that the service is not meant to see. The tables hold no state of their own, so every XbmcHost
 * shares them. Strings returned to the add-on are malloc copies, which it gives back through the
 * table's free entry.
 */
#include "xbmc_host.h"

#include <stdlib.h>
#include <string.h>

namespace {

// `host` must be the hostData pointer set in the constructor, an XbmcHost*. The cast from void*
// checks nothing, so any other pointer would be misread.
HostServices& Of(void* host) {
  return static_cast<XbmcHost*>(host)->Services();
}

// Every service of XBMC's add-on helper, in its member order; those this host does not offer
// answer what XBMC answers when it cannot.
XbmcAddonCallbacks g_addonCallbacks = {
    [](void* host, int level, const char* message) {
      // A null log message is dropped, whereas a null notification below still goes out with an
      // empty text.
      if (message != nullptr)
        Of(host).Log(level, message);
    },
    [](void* host, int level, const char* message) {
      // InProcessHost stores the message in a std::string, which cannot be built from a null
      // pointer.
      Of(host).QueueNotification(level, message != nullptr ? message : "");
    },
    [](const char*) { return false; },  // wake on LAN
    [](void* host, const char* name, void* value) {
      // Both pointers are tested before forwarding: InProcessHost::GetSetting makes a map key from
      // `name` and writes through `value`.
      return name != nullptr && value != nullptr && Of(host).GetSetting(name, value);
    },
    [](const char* text) { return strdup(text != nullptr ? text : ""); },  // already UTF-8 here
    [](void* host, long code) { return strdup(Of(host).GetLocalizedString(code).c_str()); },
    [](void*) { return strdup("en"); },
    [](void*, char* text) { free(text); },
    [](void* host, const char* path, unsigned int flags) -> void* {
      return path != nullptr ? Of(host).OpenFile(path, flags) : nullptr;
    },
    [](void* host, const char* path, bool overwrite) -> void* {
      return path != nullptr ? Of(host).OpenFileForWrite(path, overwrite) : nullptr;
    },
    [](void* host, void* file, void* buffer, int64_t size) -> int64_t {
      // A negative size ends here; a size of 0 is still passed on.
      if (file == nullptr || buffer == nullptr || size < 0)
        return 0;
      return Of(host).ReadFile(file, buffer, size);
    },
    [](void*, void*, char*, int) { return false; },  // read a line: unused
    [](void* host, void* file, const void* buffer, int64_t size) -> int {
      // The order of the tests sets the answer: a null file is -1 whatever the size, and an empty
      // write is 0 even with a null buffer. Only a write of at least one byte needs the buffer.
      if (file == nullptr)
        return -1;
      if (size <= 0)
        return 0;
      return buffer == nullptr ? -1 : Of(host).WriteFile(file, buffer, size);
    },
    [](void* host, void* file) {
      if (file != nullptr)
        Of(host).FlushFile(file);
    },
    [](void* host, void* file, int64_t position, int whence) -> int64_t {
      // The same -1 that InProcessHost gives for a handle it does not know, so the add-on sees one
      // kind of failure.
      return file != nullptr ? Of(host).SeekFile(file, position, whence) : -1;
    },
    [](void*, void*, int64_t) { return -1; },  // truncate: unused
    [](void* host, void* file) -> int64_t {
      return file != nullptr ? Of(host).GetFilePosition(file) : -1;
    },
    [](void* host, void* file) -> int64_t {
      return file != nullptr ? Of(host).GetFileLength(file) : -1;
    },
    [](void* host, void* file) {
      // Closing the null handle left by a failed open does nothing.
      if (file != nullptr)
        Of(host).CloseFile(file);
    },
    [](void* host, void* file) { return file != nullptr ? Of(host).GetFileChunkSize(file) : 0; },
    [](void* host, const char* path, bool useCache) {
      // A null path is answered with false here, since the services build a std::string from it.
      return path != nullptr && Of(host).FileExists(path, useCache);
    },
    [](void*, const char*, void*) { return -1; },  // stat: unused
    [](void* host, const char* path) { return path != nullptr && Of(host).DeleteFile(path); },
    [](void* host, const char* path) { return path != nullptr && Of(host).DirectoryExists(path); },
    [](void* host, const char* path) { return path != nullptr && Of(host).CreateDirectory(path); },
    [](void* host, const char* path) { return path != nullptr && Of(host).DirectoryExists(path); },
    [](void* host, const char* path) { return path != nullptr && Of(host).RemoveDirectory(path); },
};

// The entries are matched to the struct's members by position, so one added, dropped or moved
// shifts all that follow. Timers, recordings, menu hooks and demux packets have empty entries that
// the add-on can still call.
XbmcPvrCallbacks g_pvrCallbacks = {
    [](void* host, const ADDON_HANDLE handle, const EPG_TAG* tag) {
      // The services take records by reference, so a null pointer has to be dropped before it is
      // dereferenced. The other transfers do the same.
      if (tag != nullptr)
        Of(host).TransferEpgEntry(handle, *tag);
    },
    [](void* host, const ADDON_HANDLE handle, const PVR_CHANNEL* channel) {
      if (channel != nullptr)
        Of(host).TransferChannelEntry(handle, *channel);
    },
    [](void*, const ADDON_HANDLE, const PVR_TIMER*) {},
    [](void*, const ADDON_HANDLE, const PVR_RECORDING*) {},
    [](void*, PVR_MENUHOOK*) {},
    [](void*, const char*, const char*, bool) {},
    [](void* host) { Of(host).TriggerChannelUpdate(); },
    [](void*) {},  // timers
    [](void*) {},  // recordings
    [](void* host) { Of(host).TriggerChannelGroupsUpdate(); },
    [](void* host, unsigned int channelUid) { Of(host).TriggerEpgUpdate(channelUid); },
    [](void*, DemuxPacket*) {},
    [](void*, int) -> DemuxPacket* { return nullptr; },
    [](void* host, const ADDON_HANDLE handle, const PVR_CHANNEL_GROUP* group) {
      // The record is only lent for the call; a service that wants to keep it must copy it, as
      // InProcessHost does.
      if (group != nullptr)
        Of(host).TransferChannelGroup(handle, *group);
    },
    [](void* host, const ADDON_HANDLE handle, const PVR_CHANNEL_GROUP_MEMBER* member) {
      if (member != nullptr)
        Of(host).TransferChannelGroupMember(handle, *member);
    },
};

}  // namespace

// Only stores the reference to the services and must not call them: InProcessHost passes itself
// while it is still being constructed.
XbmcHost::XbmcHost(const std::string& helperDir, HostServices& services)
    : m_helperDir(helperDir), m_services(services), m_handle() {
  // Points into this object's own string, and hostData at the object itself. The handle is
  // therefore valid only as long as this XbmcHost, and a copied one would point back at the first;
  // copying is deleted.
  m_handle.libPath = m_helperDir.c_str();
  m_handle.hostData = this;
  // Registration is where the add-on gets its table: a refusal by the services becomes a null
  // pointer. The lambdas capture nothing, as they must to convert to plain function pointers.
  m_handle.RegisterAddonLib = [](void* host) -> XbmcAddonCallbacks* {
    return Of(host).AcceptAddonHelper() ? &g_addonCallbacks : nullptr;
  };
  // The table passed back is ignored: it is static, so there is nothing to free and the services
  // are merely told.
  m_handle.UnregisterAddonLib = [](void* host, XbmcAddonCallbacks*) {
    Of(host).ReleaseAddonHelper();
  };
  // This host has neither a codec nor a GUI helper to give.
  m_handle.RegisterCodecLib = [](void*) -> void* { return nullptr; };
  // An empty function rather than a null pointer, so a caller may unregister without testing it
  // first.
  m_handle.UnregisterCodecLib = [](void*, void*) {};
  m_handle.RegisterGuiLib = [](void*) -> void* { return nullptr; };
  m_handle.UnregisterGuiLib = [](void*, void*) {};
  // Asked separately from the add-on helper, so the services can accept one and refuse the other.
  m_handle.RegisterPvrLib = [](void* host) -> XbmcPvrCallbacks* {
    return Of(host).AcceptPvrHelper() ? &g_pvrCallbacks : nullptr;
  };
  m_handle.UnregisterPvrLib = [](void* host, XbmcPvrCallbacks*) { Of(host).ReleasePvrHelper(); };
}
