// Kodi 20's PVR client instance over the XBMC 13 add-on: each of Kodi's calls becomes the
// matching call of the add-on's table, and each record the add-on transfers becomes an entry
// of Kodi's result set for that call.
#pragma once

#include <kodi/addon-instance/PVR.h>

#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "kodi_host.h"
#include "legacy_addon.h"
#include "live_buffer_times.h"

class ATTR_DLL_LOCAL PvrBridgeClient : public kodi::addon::CInstancePVRClient {
 public:
  PvrBridgeClient(const kodi::addon::IInstanceInfo& instance,
                  const bridge::LegacyAddonPaths& paths);
  ~PvrBridgeClient() override;

  // The add-on's creation result, in Kodi's codes; the client is usable only when it is OK.
  ADDON_STATUS CreateStatus() const;
  ADDON_STATUS SetSetting(const std::string& name, const kodi::addon::CSettingValue& value);

  PVR_ERROR GetCapabilities(kodi::addon::PVRCapabilities& capabilities) override;
  PVR_ERROR GetBackendName(std::string& name) override;
  PVR_ERROR GetBackendVersion(std::string& version) override;
  PVR_ERROR GetConnectionString(std::string& connection) override;

  PVR_ERROR GetChannelsAmount(int& amount) override;
  PVR_ERROR GetChannels(bool radio, kodi::addon::PVRChannelsResultSet& results) override;
  PVR_ERROR GetChannelStreamProperties(
      const kodi::addon::PVRChannel& channel,
      std::vector<kodi::addon::PVRStreamProperty>& properties) override;
  PVR_ERROR GetSignalStatus(int channelUid, kodi::addon::PVRSignalStatus& status) override;
  PVR_ERROR GetChannelGroupsAmount(int& amount) override;
  PVR_ERROR GetChannelGroups(bool radio, kodi::addon::PVRChannelGroupsResultSet& results) override;
  PVR_ERROR GetChannelGroupMembers(const kodi::addon::PVRChannelGroup& group,
                                   kodi::addon::PVRChannelGroupMembersResultSet& results) override;
  PVR_ERROR GetEPGForChannel(int channelUid, time_t start, time_t end,
                             kodi::addon::PVREPGTagsResultSet& results) override;

  bool OpenLiveStream(const kodi::addon::PVRChannel& channel) override;
  void CloseLiveStream() override;
  int ReadLiveStream(unsigned char* buffer, unsigned int size) override;
  int64_t SeekLiveStream(int64_t position, int whence) override;
  int64_t LengthLiveStream() override;
  bool CanPauseStream() override;
  bool CanSeekStream() override;
  void PauseStream(bool paused) override;
  bool IsRealTimeStream() override;
  PVR_ERROR GetStreamTimes(kodi::addon::PVRStreamTimes& times) override;

 private:
  PVR_ERROR GroupsHolding(bool radio, std::vector<bridge::ChannelGroup>& groups);
  void Remember(bool radio, std::map<unsigned int, bridge::Channel>& channels);
  // Notes the channels of a kind Kodi has not asked for yet.
  void KnowChannelKinds();
  // Whether a channel is radio; `unknown` for one the add-on has not listed.
  bool IsRadio(unsigned int uniqueId, bool unknown) const;
  bridge::Channel FindChannel(unsigned int uniqueId) const;
  bridge::LiveBufferTimes BufferTimes() const;

  KodiHost m_host;
  std::string m_login;  // the account the add-on was created with
  std::string m_password;
  std::unique_ptr<bridge::LegacyAddon> m_addon;

  // The channels the add-on listed. Kodi passes only a channel's id for the guide, and the
  // add-on gets the whole record, as XBMC passed it; groups are sorted by channel kind.
  mutable std::mutex m_channelsMutex;  // guards the three below
  std::map<unsigned int, bridge::Channel> m_channels;
  bool m_knowTv = false;
  bool m_knowRadio = false;

  mutable std::mutex m_timesMutex;  // guards m_times: Kodi asks for them on its own threads
  bridge::LiveBufferTimes m_times;  // of the open live stream
};
