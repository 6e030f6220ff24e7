// The host services the XBMC 13 add-on's helpers reach, served by Kodi: settings of the five
// keys, notifications, Kodi's file layer, and each transferred record handed to the sink of the
// Kodi request it belongs to.
#pragma once

#include <memory>

#include "bridge_types.h"
#include "file_table.h"
#include "host_services.h"

namespace bridge {

class LegacyHostServices : public HostServices {
 public:
  // `kodi` is borrowed and must outlive this.
  explicit LegacyHostServices(KodiServices& kodi) : m_kodi(kodi) {}
  ~LegacyHostServices() override;

  // The handle to pass with a table call whose records go to `sink`.
  static ADDON_HANDLE_STRUCT HandleFor(RecordSink& sink);

  bool GetSetting(const char* name, void* value) override;
  void QueueNotification(int level, const char* message) override;

  void* OpenFile(const char* path, unsigned int flags) override;
  void* OpenFileForWrite(const char* path, bool overwrite) override;
  int64_t ReadFile(void* file, void* buffer, int64_t size) override;
  int WriteFile(void* file, const void* buffer, int64_t size) override;
  void FlushFile(void* file) override;
  int64_t SeekFile(void* file, int64_t position, int whence) override;
  int64_t GetFilePosition(void* file) override;
  int64_t GetFileLength(void* file) override;
  void CloseFile(void* file) override;
  int GetFileChunkSize(void* file) override;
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
  void TriggerChannelUpdate() override { m_kodi.TriggerChannelUpdate(); }
  void TriggerChannelGroupsUpdate() override { m_kodi.TriggerChannelGroupsUpdate(); }
  void TriggerEpgUpdate(unsigned int channelUid) override { m_kodi.TriggerEpgUpdate(channelUid); }

  size_t OpenFileCount() const;

 private:
  KodiServices& m_kodi;
  FileTable<File> m_files;
};

}  // namespace bridge
