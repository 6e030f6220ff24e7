// ZarvoPVRClient: the add-on's one client object. Publishing copies what it needs from m_zarvoTV
// under m_zarvoMutex and transfers after releasing it, so the host's own work on a record never
// holds up the other threads' calls. The live stream is in zarvo_pvr_client_stream.cpp.
#include "zarvo_pvr_client.h"

#include <stdint.h>
#include <string.h>

#include <set>
#include <string>
#include <vector>

#include "libXBMC_pvr.h"
#include "pvr_text.h"
#include "service_address.h"

namespace {

const char kFavoritesGroupName[] = "Избранное";

// The name the host gave, also when it fills the whole field.
std::string GroupName(const PVR_CHANNEL_GROUP& group) {
  return std::string(group.groupName, strnlen(group.groupName, sizeof(group.groupName)));
}

void TransferMembers(CHelper_libXBMC_pvr* pvr, ADDON_HANDLE handle, const std::string& name,
                     const std::set<int32_t>& ids) {
  PVR_CHANNEL_GROUP_MEMBER member;
  for (int32_t id : ids) {
    memset(&member, 0, sizeof(member));
    CopyPvrText(member.groupName, name);
    member.channelUniqueId = static_cast<uint32_t>(id);
    pvr->TransferChannelGroupMember(handle, &member);
  }
}

// The service speaks 32-bit times; a window reaching past them is cut at their ends.
int32_t ClampToInt32(time_t t) {
  if (t < INT32_MIN)
    return INT32_MIN;
  return t > INT32_MAX ? INT32_MAX : static_cast<int32_t>(t);
}

}  // namespace

int ZarvoPVRClient::GetChannelsAmount() {
  PLATFORM::CLockObject lock(m_zarvoMutex);
  return static_cast<int>(m_zarvoTV.GetChannelList().size());
}

PVR_ERROR ZarvoPVRClient::GetChannels(ADDON_HANDLE handle, bool radio) {
  std::vector<ZarvoChannel> channels;
  {
    PLATFORM::CLockObject lock(m_zarvoMutex);
    for (const ChannelList::value_type& item : m_zarvoTV.GetChannelList()) {
      if (item.second.IsRadio == radio)
        channels.push_back(item.second);
    }
  }
  const std::string iconBase = ZarvoSiteBase();
  PVR_CHANNEL record;
  for (const ZarvoChannel& channel : channels) {
    memset(&record, 0, sizeof(record));
    record.uniqueId = static_cast<uint32_t>(channel.Id);
    record.isRadio = channel.IsRadio;
    record.channelNumber = static_cast<uint32_t>(channel.Id);
    CopyPvrText(record.channelName, channel.Name);
    CopyPvrText(record.iconPath, iconBase + channel.IconPath);
    m_pvrHelper->TransferChannelEntry(handle, &record);
  }
  return PVR_ERROR_NO_ERROR;
}

int ZarvoPVRClient::GetChannelGroupsAmount() {
  bool withFavorites = m_addFavoritesGroup;
  PLATFORM::CLockObject lock(m_zarvoMutex);
  return static_cast<int>(m_zarvoTV.GetGroupList().size()) + (withFavorites ? 1 : 0);
}

PVR_ERROR ZarvoPVRClient::GetChannelGroups(ADDON_HANDLE handle, bool radio) {
  // Every group of the service is a TV group.
  if (radio)
    return PVR_ERROR_NO_ERROR;
  std::vector<std::string> names;
  if (m_addFavoritesGroup)
    names.push_back(kFavoritesGroupName);
  {
    PLATFORM::CLockObject lock(m_zarvoMutex);
    for (const GroupList::value_type& group : m_zarvoTV.GetGroupList()) {
      names.push_back(group.first);
    }
  }
  PVR_CHANNEL_GROUP record;
  for (const std::string& name : names) {
    memset(&record, 0, sizeof(record));
    CopyPvrText(record.groupName, name);
    m_pvrHelper->TransferChannelGroup(handle, &record);
  }
  return PVR_ERROR_NO_ERROR;
}

PVR_ERROR ZarvoPVRClient::GetChannelGroupMembers(ADDON_HANDLE handle,
                                                 const PVR_CHANNEL_GROUP& group) {
  const std::string name = GroupName(group);
  bool withFavorites = m_addFavoritesGroup && name == kFavoritesGroupName;
  FavoriteList favorites;
  std::set<int32_t> channels;
  {
    PLATFORM::CLockObject lock(m_zarvoMutex);
    if (withFavorites)
      favorites = m_zarvoTV.GetFavorites();
    const GroupList& groups = m_zarvoTV.GetGroupList();
    GroupList::const_iterator found = groups.find(name);
    if (found != groups.end())
      channels = found->second.Channels;
  }
  TransferMembers(m_pvrHelper, handle, name, favorites);
  TransferMembers(m_pvrHelper, handle, name, channels);
  return PVR_ERROR_NO_ERROR;
}

PVR_ERROR ZarvoPVRClient::GetEPGForChannel(ADDON_HANDLE handle, const PVR_CHANNEL& channel,
                                           time_t start, time_t end) {
  EpgEntryList entries;
  {
    PLATFORM::CLockObject lock(m_zarvoMutex);
    entries = m_zarvoTV.GetEpg(static_cast<int32_t>(channel.uniqueId), ClampToInt32(start),
                               ClampToInt32(end));
  }
  EPG_TAG tag;
  for (size_t i = 0; i < entries.size(); ++i) {
    memset(&tag, 0, sizeof(tag));
    // The service gives programmes no id of their own.
    tag.broadcastId = channel.uniqueId + static_cast<uint32_t>(i);
    tag.title = entries[i].Title.c_str();
    tag.channelNumber = channel.uniqueId;
    tag.startTime = entries[i].StartTime;
    tag.endTime = entries[i].EndTime;
    m_pvrHelper->TransferEpgEntry(handle, &tag);
  }
  return PVR_ERROR_NO_ERROR;
}

ZarvoPVRClient::ZarvoPVRClient(CHelper_libXBMC_addon* addonHelper, CHelper_libXBMC_pvr* pvrHelper,
                               const std::string& login, const std::string& password)
    : m_zarvoTV(addonHelper, login, password), m_addonHelper(addonHelper), m_pvrHelper(pvrHelper) {}

ZarvoPVRClient::~ZarvoPVRClient() {
  // The stream goes first, while the session that served its URL is still open; m_zarvoTV
  // logs out as the last member to go.
  CloseLiveStream();
}

void ZarvoPVRClient::SetTimeshiftEnabled(bool enable) {
  m_isTimeshiftEnabled = enable;
}

void ZarvoPVRClient::SetAddFavoritesGroup(bool addFavoritesGroup) {
  if (m_addFavoritesGroup.exchange(addFavoritesGroup) != addFavoritesGroup) {
    m_pvrHelper->TriggerChannelGroupsUpdate();
  }
}

bool ZarvoPVRClient::IsTimeshiftEnabled() const {
  return m_isTimeshiftEnabled;
}

void ZarvoPVRClient::SetStreamerId(int32_t streamerId) {
  PLATFORM::CLockObject lock(m_zarvoMutex);
  m_zarvoTV.SetStreamerId(streamerId);
}
