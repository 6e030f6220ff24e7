// A host for the add-on inside this process: it hands out XBMC's host handle that the real
// helper libraries forward to, keeps the add-on's settings, records notifications and
// transferred records, and serves the file layer (local paths, "special://" paths, HTTP
// streams). Tests that make it fail derive from it.
#pragma once

#include <stdint.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "file_table.h"
#include "host_services.h"
#include "xbmc_host.h"
#include "xbmc_pvr_types.h"

class HostFile;

struct HostNotification {
  int level;
  std::string text;
};

// An EPG tag as received; `title` is the copy made during the transfer (tag.title is cleared).
struct HostEpgTag {
  EPG_TAG tag;
  std::string title;
};

class InProcessHost : public HostServices {
 public:
  // Uses the helper libraries built with this project and a fresh temporary userdata folder.
  InProcessHost();
  // `userdataDir` empty: a fresh private folder under TMPDIR, removed again by the destructor;
  // throws std::runtime_error when none can be made.
  InProcessHost(const std::string& helperDir, const std::string& userdataDir);
  ~InProcessHost() override;
  InProcessHost(const InProcessHost&) = delete;
  InProcessHost& operator=(const InProcessHost&) = delete;

  // The handle to pass to ADDON_Create.
  void* Handle() { return m_xbmc.Handle(); }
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
  // The add-on's string `code` as this host's language has it (none by default).
  void SetLocalizedString(long code, const std::string& text);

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

  // --- HostServices
  bool AcceptAddonHelper() override;
  void ReleaseAddonHelper() override { m_addonRegistered = false; }
  bool AcceptPvrHelper() override;
  void ReleasePvrHelper() override { m_pvrRegistered = false; }
  bool GetSetting(const char* name, void* value) override;
  void QueueNotification(int level, const char* message) override;
  std::string GetLocalizedString(long code) override;
  void* OpenFile(const char* path, unsigned int flags) override;
  void* OpenFileForWrite(const char* path, bool overwrite) override;
  int64_t ReadFile(void* file, void* buffer, int64_t size) override;
  int WriteFile(void* file, const void* buffer, int64_t size) override;
  int64_t SeekFile(void* file, int64_t position, int whence) override;
  int64_t GetFilePosition(void* file) override;
  int64_t GetFileLength(void* file) override;
  void CloseFile(void* file) override;
  bool FileExists(const char* path, bool useCache) override;
  bool DeleteFile(const char* path) override;
  bool CreateDirectory(const char* path) override;
  bool DirectoryExists(const char* path) override;
  bool RemoveDirectory(const char* path) override;
  void TransferChannelEntry(const ADDON_HANDLE handle, const PVR_CHANNEL& channel) override;
  void TransferChannelGroup(const ADDON_HANDLE handle, const PVR_CHANNEL_GROUP& group) override;
  void TransferChannelGroupMember(const ADDON_HANDLE handle,
                                  const PVR_CHANNEL_GROUP_MEMBER& member) override;
  void TransferEpgEntry(const ADDON_HANDLE handle, const EPG_TAG& tag) override;
  void TriggerChannelGroupsUpdate() override;

 private:
  struct Setting {
    enum Kind { kText, kBool, kInt } kind;
    std::string text;
    bool flag;
    int number;
  };

  std::string m_helperDir;
  std::string m_rootDir;
  std::string m_userdataDir;
  bool m_ownsRoot = false;
  std::atomic<bool> m_addonRegistered{false};
  std::atomic<bool> m_pvrRegistered{false};

  mutable std::mutex m_mutex;  // guards everything below
  std::map<std::string, Setting> m_settings;
  std::map<long, std::string> m_strings;
  std::vector<HostNotification> m_notifications;
  std::vector<PVR_CHANNEL> m_channels;
  std::vector<PVR_CHANNEL_GROUP> m_groups;
  std::vector<PVR_CHANNEL_GROUP_MEMBER> m_members;
  std::vector<HostEpgTag> m_epgTags;
  int m_groupUpdates = 0;

  FileTable<HostFile> m_files;

  XbmcHost m_xbmc{m_helperDir, *this};  // last: its handle reaches everything above
};
