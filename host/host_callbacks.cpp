/*
 * Answers an add-on's calls for settings, messages, files and PVR records out of one InProcessHost
 * object. InstallHostCallbacks puts four registration functions into a handle; a registration that
 * succeeds returns a static callback table, and the later calls arrive through it. The tables hold
 * no state, so a function that needs its host finds it in the void pointer passed first. Settings
 * and received records are touched here under m_mutex, since calls share them. Functions that
 * consult Fails report to Count first, so a call made to fail is still reported.
 */
#include "host_callbacks.h"

#include <stdlib.h>
#include <string.h>

#include <filesystem>
#include <memory>

#include "host_file.h"
#include "in_process_host.h"

namespace fs = std::filesystem;

// Being nested gives it access to the host's private members, while its static functions still
// have the plain addresses that a callback table needs.
struct InProcessHost::Access {
  // Nothing is checked here: the handle's hostData must have been set from a pointer to exactly
  // InProcessHost.
  static InProcessHost& Of(void* host) { return *static_cast<InProcessHost*>(host); }

  // --- registration
  static XbmcAddonCallbacks* RegisterAddon(void* host);
  // The table is static, so there is nothing to free; only the flag changes.
  static void UnregisterAddon(void* host, XbmcAddonCallbacks*) {
    Of(host).m_addonRegistered = false;
  }
  static XbmcPvrCallbacks* RegisterPvr(void* host);
  static void UnregisterPvr(void* host, XbmcPvrCallbacks*) { Of(host).m_pvrRegistered = false; }

  // --- settings and messages
  static void Log(void*, int, const char*) {}
  // Each path that answers false leaves value untouched, so a default stored there beforehand
  // survives.
  static bool GetSetting(void* host, const char* name, void* value) {
    InProcessHost& h = Of(host);
    h.Count(HostCall::GetSetting);
    if (h.Fails(HostCall::GetSetting) || name == nullptr || value == nullptr)
      return false;
    std::lock_guard<std::mutex> lock(h.m_mutex);
    auto it = h.m_settings.find(name);
    if (it == h.m_settings.end())
      return false;
    // A reference into m_settings, so the lock has to be held until the value is copied out. The
    // kind also fixes how many bytes are written, which is why value must match it.
    const Setting& s = it->second;
    if (s.kind == Setting::kText) {
      // The add-on reads text into a 1024-byte buffer.
      strncpy(static_cast<char*>(value), s.text.c_str(), 1023);
      // strncpy adds no terminator when the text fills its limit: of 2000 characters, 1023 land at
      // indexes 0 to 1022 and this line ends them. A text of 5 characters is padded with zeros
      // instead, so the buffer needs all 1024 bytes either way.
      static_cast<char*>(value)[1023] = '\0';
    } else if (s.kind == Setting::kBool) {
      *static_cast<bool*>(value) = s.flag;
    } else {
      *static_cast<int*>(value) = s.number;
    }
    return true;
  }
  static void QueueNotification(void* host, int level, const char* message) {
    InProcessHost& h = Of(host);
    h.Count(HostCall::QueueNotification);
    std::lock_guard<std::mutex> lock(h.m_mutex);
    h.m_notifications.push_back(HostNotification{level, message ? message : ""});
  }
  static bool WakeOnLan(void*, const char*) { return false; }
  static char* Duplicate(void*, const char* text) { return strdup(text ? text : ""); }
  // An allocated empty string, not null, so the add-on can read it and pass it to FreeString like
  // any other.
  static char* LocalizedString(void*, int) { return strdup(""); }
  // Pairs with strdup above; a text allocated in another way must not come here. Null is harmless
  // to free.
  static void FreeString(void*, char* text) { free(text); }
  static char* DvdMenuLanguage(void*) { return strdup("en"); }

  // --- file layer
  static void* OpenFile(void* host, const char* path, unsigned int) {
    InProcessHost& h = Of(host);
    h.Count(HostCall::OpenFile);
    if (path == nullptr || h.Fails(HostCall::OpenFile, path))
      return nullptr;
    // URLs branch off before TranslatePath, which serves local paths only. In both branches
    // release gives the file up to the host, which owns it until CloseFile.
    if (IsHttpUrl(path))
      return h.Adopt(OpenHttpStream(path).release());
    std::string local = h.TranslatePath(path);
    return local.empty() ? nullptr : h.Adopt(OpenLocalFile(local).release());
  }
  static void* OpenFileForWrite(void* host, const char* path, bool overwrite) {
    InProcessHost& h = Of(host);
    h.Count(HostCall::OpenFileForWrite);
    // HTTP streams are read-only, so a URL is refused here.
    if (path == nullptr || h.Fails(HostCall::OpenFileForWrite, path) || IsHttpUrl(path)) {
      return nullptr;
    }
    std::string local = h.TranslatePath(path);
    return local.empty() ? nullptr : h.Adopt(OpenLocalFileForWrite(local, overwrite).release());
  }
  static unsigned int ReadFile(void* host, void* file, void* buffer, int64_t size) {
    InProcessHost& h = Of(host);
    h.Count(HostCall::ReadFile);
    HostFile* f = h.Find(file);
    // Zero also means that no data is available now, so the add-on cannot tell a failure from a
    // wait.
    if (f == nullptr || buffer == nullptr || h.Fails(HostCall::ReadFile))
      return 0;
    return f->Read(buffer, size);
  }
  static bool ReadFileString(void*, void*, char*, int) { return false; }
  static int WriteFile(void* host, void* file, const void* buffer, int64_t size) {
    InProcessHost& h = Of(host);
    h.Count(HostCall::WriteFile);
    HostFile* f = h.Find(file);
    if (f == nullptr || h.Fails(HostCall::WriteFile))
      return -1;
    // Comes before the buffer test, so an empty write succeeds with 0 even when buffer is null,
    // while a null buffer with size 10 gives -1.
    if (size <= 0)
      return 0;
    return buffer == nullptr ? -1 : f->Write(buffer, size);
  }
  static void FlushFile(void*, void*) {}
  static int64_t SeekFile(void* host, void* file, int64_t position, int whence) {
    InProcessHost& h = Of(host);
    h.Count(HostCall::SeekFile);
    HostFile* f = h.Find(file);
    if (f == nullptr || h.Fails(HostCall::SeekFile))
      return -1;
    return f->Seek(position, whence);
  }
  static int TruncateFile(void*, void*, int64_t) { return -1; }
  static int64_t GetFilePosition(void* host, void* file) {
    InProcessHost& h = Of(host);
    h.Count(HostCall::GetFilePosition);
    HostFile* f = h.Find(file);
    return f == nullptr ? -1 : f->GetPosition();
  }
  static int64_t GetFileLength(void* host, void* file) {
    InProcessHost& h = Of(host);
    h.Count(HostCall::GetFileLength);
    HostFile* f = h.Find(file);
    // An HTTP stream also answers -1, so this value does not prove that the handle is unknown.
    return f == nullptr ? -1 : f->GetLength();
  }
  static void CloseFile(void* host, void* file) {
    InProcessHost& h = Of(host);
    h.Count(HostCall::CloseFile);
    // Declared outside the braces so that it outlives the lock.
    std::unique_ptr<HostFile> closing;
    {
      std::lock_guard<std::mutex> lock(h.m_mutex);
      // The pointer is only compared, not followed, so closing a handle that is not in the set
      // does nothing.
      auto it = h.m_files.find(static_cast<HostFile*>(file));
      if (it == h.m_files.end())
        return;
      closing.reset(*it);
      h.m_files.erase(it);
    }
    // Destroyed outside the lock: ending a transfer may take a moment.
  }
  static int GetFileChunkSize(void*, void*) { return 0; }
  static bool FileExists(void* host, const char* path, bool) {
    std::string local = Of(host).TranslatePath(path ? path : "");
    std::error_code ec;
    // The error_code overloads report trouble as false instead of throwing through the add-on's
    // call.
    return !local.empty() && fs::is_regular_file(local, ec);
  }
  static int StatFile(void*, const char*, void*) { return -1; }
  static bool DeleteFile(void* host, const char* path) {
    InProcessHost& h = Of(host);
    h.Count(HostCall::DeleteFile);
    if (path == nullptr || h.Fails(HostCall::DeleteFile, path))
      return false;
    std::string local = h.TranslatePath(path);
    std::error_code ec;
    // The file test keeps this from removing an empty directory, which fs::remove would also
    // delete.
    return !local.empty() && fs::is_regular_file(local, ec) && fs::remove(local, ec);
  }
  static bool CanOpenDirectory(void* host, const char* path) { return DirectoryExists(host, path); }
  static bool CreateDirectory(void* host, const char* path) {
    std::string local = Of(host).TranslatePath(path ? path : "");
    std::error_code ec;
    // create_directories makes missing parents too, but answers false when the directory already
    // exists; the second test turns that case into success.
    return !local.empty() && (fs::create_directories(local, ec) || fs::is_directory(local, ec));
  }
  static bool DirectoryExists(void* host, const char* path) {
    std::string local = Of(host).TranslatePath(path ? path : "");
    std::error_code ec;
    return !local.empty() && fs::is_directory(local, ec);
  }
  static bool RemoveDirectory(void* host, const char* path) {
    std::string local = Of(host).TranslatePath(path ? path : "");
    std::error_code ec;
    // fs::remove is not recursive, so a directory with contents stays.
    return !local.empty() && fs::remove(local, ec);
  }

  // --- PVR records; each is copied during the call
  static void TransferEpgEntry(void* host, const ADDON_HANDLE, const EPG_TAG* tag) {
    InProcessHost& h = Of(host);
    // The title is copied into a string of its own, with null becoming empty, because the add-on's
    // pointer may not outlive the call.
    HostEpgTag copy{*tag, tag->title ? tag->title : ""};
    // Cleared so that nobody follows the add-on's pointer later; the text is in the string.
    copy.tag.title = nullptr;
    std::lock_guard<std::mutex> lock(h.m_mutex);
    h.m_epgTags.push_back(std::move(copy));
  }
  static void TransferChannelEntry(void* host, const ADDON_HANDLE, const PVR_CHANNEL* channel) {
    InProcessHost& h = Of(host);
    std::lock_guard<std::mutex> lock(h.m_mutex);
    h.m_channels.push_back(*channel);
  }
  static void TransferTimerEntry(void*, const ADDON_HANDLE, const PVR_TIMER*) {}
  static void TransferRecordingEntry(void*, const ADDON_HANDLE, const PVR_RECORDING*) {}
  static void AddMenuHook(void*, PVR_MENUHOOK*) {}
  static void Recording(void*, const char*, const char*, bool) {}
  static void TriggerNothing(void*) {}
  static void TriggerEpgUpdate(void*, unsigned int) {}
  static void TriggerChannelGroupsUpdate(void* host) {
    InProcessHost& h = Of(host);
    std::lock_guard<std::mutex> lock(h.m_mutex);
    ++h.m_groupUpdates;
  }
  static void TransferChannelGroup(void* host, const ADDON_HANDLE, const PVR_CHANNEL_GROUP* g) {
    InProcessHost& h = Of(host);
    std::lock_guard<std::mutex> lock(h.m_mutex);
    h.m_groups.push_back(*g);
  }
  static void TransferChannelGroupMember(void* host, const ADDON_HANDLE,
                                         const PVR_CHANNEL_GROUP_MEMBER* member) {
    InProcessHost& h = Of(host);
    std::lock_guard<std::mutex> lock(h.m_mutex);
    h.m_members.push_back(*member);
  }
};

namespace {
using A = InProcessHost::Access;

// Filled by position, so the order must match the fields of XbmcAddonCallbacks. The compiler would
// not notice swapped entries of the same signature, such as FlushFile and CloseFile.
XbmcAddonCallbacks g_addonCallbacks = {
    A::Log,
    A::GetSetting,
    A::QueueNotification,
    A::WakeOnLan,
    A::Duplicate,
    A::LocalizedString,
    A::FreeString,
    A::DvdMenuLanguage,
    A::OpenFile,
    A::OpenFileForWrite,
    A::ReadFile,
    A::ReadFileString,
    A::WriteFile,
    A::FlushFile,
    A::SeekFile,
    A::TruncateFile,
    A::GetFilePosition,
    A::GetFileLength,
    A::CloseFile,
    A::GetFileChunkSize,
    A::FileExists,
    A::StatFile,
    A::DeleteFile,
    A::CanOpenDirectory,
    A::CreateDirectory,
    A::DirectoryExists,
    A::RemoveDirectory,
};

// Also filled by position. The three TriggerNothing entries fill update triggers that this host
// ignores.
XbmcPvrCallbacks g_pvrCallbacks = {
    A::TransferEpgEntry,
    A::TransferChannelEntry,
    A::TransferTimerEntry,
    A::TransferRecordingEntry,
    A::AddMenuHook,
    A::Recording,
    A::TriggerNothing,
    A::TriggerNothing,
    A::TriggerNothing,
    A::TriggerChannelGroupsUpdate,
    A::TriggerEpgUpdate,
    A::TransferChannelGroup,
    A::TransferChannelGroupMember,
};
}  // namespace

// Defined down here because it needs the table, which in turn needs the complete Access.
XbmcAddonCallbacks* InProcessHost::Access::RegisterAddon(void* host) {
  InProcessHost& h = Of(host);
  h.Count(HostCall::RegisterAddon);
  if (h.Fails(HostCall::RegisterAddon))
    return nullptr;
  h.m_addonRegistered = true;
  return &g_addonCallbacks;
}

XbmcPvrCallbacks* InProcessHost::Access::RegisterPvr(void* host) {
  InProcessHost& h = Of(host);
  h.Count(HostCall::RegisterPvr);
  // A refusal returns before the flag is set, so m_pvrRegistered becomes true only when a table is
  // given out.
  if (h.Fails(HostCall::RegisterPvr))
    return nullptr;
  h.m_pvrRegistered = true;
  return &g_pvrCallbacks;
}

// Leaves hostData alone; it must point to the host before an add-on registers, since the functions
// installed here use it at once.
void InstallHostCallbacks(XbmcHostHandle& handle) {
  handle.RegisterAddonLib = A::RegisterAddon;
  handle.UnregisterAddonLib = A::UnregisterAddon;
  handle.RegisterPvrLib = A::RegisterPvr;
  handle.UnregisterPvrLib = A::UnregisterPvr;
}
