// Kodi's services behind the XBMC 13 add-on's host helpers: settings, notifications, the file
// layer (Kodi's VFS: special:// paths, HTTP streams) and the PVR update triggers.
#pragma once

#include <kodi/addon-instance/PVR.h>

#include "bridge_types.h"

class ATTR_DLL_LOCAL KodiHost : public bridge::KodiServices {
 public:
  // `client` receives the update triggers; borrowed, it outlives this object.
  explicit KodiHost(kodi::addon::CInstancePVRClient& client) : m_client(client) {}

  bool GetSettingText(const std::string& name, std::string& value) override;
  bool GetSettingBool(const std::string& name, bool& value) override;
  bool GetSettingInt(const std::string& name, int& value) override;
  void QueueNotification(bridge::NotificationLevel level, const std::string& message) override;

  std::unique_ptr<bridge::File> OpenFile(const std::string& path, unsigned int flags) override;
  std::unique_ptr<bridge::File> OpenFileForWrite(const std::string& path, bool overwrite) override;
  bool FileExists(const std::string& path) override;
  bool DeleteFile(const std::string& path) override;
  bool CreateDirectory(const std::string& path) override;
  bool DirectoryExists(const std::string& path) override;
  bool RemoveDirectory(const std::string& path) override;

  void TriggerChannelUpdate() override { m_client.TriggerChannelUpdate(); }
  void TriggerChannelGroupsUpdate() override { m_client.TriggerChannelGroupsUpdate(); }
  void TriggerEpgUpdate(unsigned int channelUid) override { m_client.TriggerEpgUpdate(channelUid); }
  void TriggerRecordingUpdate() override { m_client.TriggerRecordingUpdate(); }
  void TriggerTimerUpdate() override { m_client.TriggerTimerUpdate(); }

 private:
  kodi::addon::CInstancePVRClient& m_client;
};
