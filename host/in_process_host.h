// A host for the add-on inside this process: it hands out a host handle that the real helper
// libraries forward to, keeps the add-on's settings, records notifications and transferred
// records, and serves the file layer (local paths, "special://" paths, HTTP streams).
// Every service can be made to fail on demand.
#pragma once

#include <stdint.h>

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "xbmc_pvr_types.h"

class HostFile;

// Host services, for failing them on demand and for counting calls.
enum class HostCall {
  RegisterAddon,
  RegisterPvr,
  GetSetting,
  QueueNotification,
  OpenFile,
  OpenFileForWrite,
  ReadFile,
  WriteFile,
  SeekFile,
  GetFilePosition,
  GetFileLength,
  CloseFile,
  DeleteFile,
  kCount
};

struct HostNotification {
  int level;
  std::string text;
};

// An EPG tag as received; `title` is the copy made during the transfer (tag.title is cleared).
struct HostEpgTag {
  EPG_TAG tag;
  std::string title;
};

class InProcessHost {
 public:
  // Uses the helper libraries built with this project and a fresh temporary userdata folder.
  InProcessHost();
  // `userdataDir` empty: a fresh temporary folder, removed again by the destructor.
  InProcessHost(const std::string& helperDir, const std::string& userdataDir);
  ~InProcessHost();
  InProcessHost(const InProcessHost&) = delete;
  InProcessHost& operator=(const InProcessHost&) = delete;

  // The handle to pass to ADDON_Create.
  void* Handle() { return &m_handle; }
  const std::string& UserdataDir() const { return m_userdataDir; }
  // A "special://" path as a local path; other paths unchanged; empty for a path that leaves
  // its special folder.
  std::string TranslatePath(const std::string& path) const;

  void SetSetting(const std::string& name, const std::string& text);
  void SetSetting(const std::string& name, const char* text) {
    SetSetting(name, std::string(text));
  }
  void SetSetting(const std::string& name, bool value);
  void SetSetting(const std::string& name, int value);
  void RemoveSetting(const std::string& name);

  // While set, the service fails: registration and opens answer null, reads 0, writes and
  // seeks -1, settings and deletes false. With `pathPart`, only opens/deletes of paths holding it.
  void SetFailing(HostCall call, bool failing, const std::string& pathPart = "");
  size_t CallCount(HostCall call) const { return m_calls[static_cast<int>(call)].load(); }
  size_t OpenFileCount() const;
  bool IsAddonRegistered() const { return m_addonRegistered; }
  bool IsPvrRegistered() const { return m_pvrRegistered; }

  std::vector<HostNotification> Notifications() const;
  std::vector<PVR_CHANNEL> Channels() const;
  std::vector<PVR_CHANNEL_GROUP> Groups() const;
  std::vector<PVR_CHANNEL_GROUP_MEMBER> Members() const;
  std::vector<HostEpgTag> EpgTags() const;
  int ChannelGroupsUpdateRequests() const;
  void ClearRecords();

  // Called through the callback tables; public so the C callbacks can reach them.
  struct Access;

 private:
  struct Setting {
    enum Kind { kText, kBool, kInt } kind;
    std::string text;
    bool flag;
    int number;
  };

  bool Fails(HostCall call, const char* path = nullptr);
  void Count(HostCall call) { ++m_calls[static_cast<int>(call)]; }
  void* Adopt(HostFile* file);
  HostFile* Find(void* handle) const;

  XbmcHostHandle m_handle;
  std::string m_helperDir;
  std::string m_rootDir;
  std::string m_userdataDir;
  bool m_ownsRoot = false;
  std::atomic<bool> m_addonRegistered{false};
  std::atomic<bool> m_pvrRegistered{false};
  std::atomic<size_t> m_calls[static_cast<int>(HostCall::kCount)] = {};

  mutable std::mutex m_mutex;  // guards everything below
  std::map<std::string, Setting> m_settings;
  std::map<int, std::string> m_failing;  // call -> path part ("" = every call)
  std::set<HostFile*> m_files;
  std::vector<HostNotification> m_notifications;
  std::vector<PVR_CHANNEL> m_channels;
  std::vector<PVR_CHANNEL_GROUP> m_groups;
  std::vector<PVR_CHANNEL_GROUP_MEMBER> m_members;
  std::vector<HostEpgTag> m_epgTags;
  int m_groupUpdates = 0;
};
