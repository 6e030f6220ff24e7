// ZarvoPVRClient: the add-on's one client object. Publishing walks the catalogue and guide that
// m_zarvoTV hands out (shared and never changed once made), so no lock is held while the host
// takes the records. A list the service failed to give answers a server error with nothing
// transferred, so the host keeps what it has. The live stream is in zarvo_pvr_client_stream.cpp.
#include "zarvo_pvr_client.h"

#include <stdint.h>
#include <string.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "libXBMC_pvr.h"
#include "pvr_text.h"
#include "service_address.h"
#include "user_texts.h"

namespace {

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
  std::shared_ptr<const ChannelList> channels = m_zarvoTV.GetChannelList();
  return channels ? static_cast<int>(channels->size()) : -1;
}

PVR_ERROR ZarvoPVRClient::GetChannels(ADDON_HANDLE handle, bool radio) {
  std::shared_ptr<const ChannelList> channels = m_zarvoTV.GetChannelList();
  // Nothing transferred: the host keeps the channels it has.
  if (!channels)
    return PVR_ERROR_SERVER_ERROR;
  const std::string iconBase = ZarvoSiteBase();
  PVR_CHANNEL record;
  for (const ChannelList::value_type& item : *channels) {
    const ZarvoChannel& channel = item.second;
    if (channel.IsRadio != radio)
      continue;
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
  std::shared_ptr<const GroupList> groups = m_zarvoTV.GetGroupList();
  return groups ? static_cast<int>(groups->size()) + (withFavorites ? 1 : 0) : -1;
}

PVR_ERROR ZarvoPVRClient::GetChannelGroups(ADDON_HANDLE handle, bool radio) {
  // Every group of the service is a TV group.
  if (radio)
    return PVR_ERROR_NO_ERROR;
  const bool withFavorites = m_addFavoritesGroup;
  std::shared_ptr<const GroupList> groups = m_zarvoTV.GetGroupList();
  if (!groups)
    return PVR_ERROR_SERVER_ERROR;
  PVR_CHANNEL_GROUP record;
  if (withFavorites) {
    memset(&record, 0, sizeof(record));
    CopyPvrText(record.groupName, kFavoritesGroupText);
    m_pvrHelper->TransferChannelGroup(handle, &record);
  }
  for (const GroupList::value_type& group : *groups) {
    memset(&record, 0, sizeof(record));
    CopyPvrText(record.groupName, group.first);
    m_pvrHelper->TransferChannelGroup(handle, &record);
  }
  return PVR_ERROR_NO_ERROR;
}

PVR_ERROR ZarvoPVRClient::GetChannelGroupMembers(ADDON_HANDLE handle,
                                                 const PVR_CHANNEL_GROUP& group) {
  const std::string name = GroupName(group);
  std::optional<FavoriteList> favorites;
  if (m_addFavoritesGroup && name == kFavoritesGroupText) {
    favorites = m_zarvoTV.GetFavorites();
    if (!favorites)
      return PVR_ERROR_SERVER_ERROR;
  }
  std::shared_ptr<const GroupList> groups = m_zarvoTV.GetGroupList();
  if (!groups)
    return PVR_ERROR_SERVER_ERROR;
  if (favorites)
    TransferMembers(m_pvrHelper, handle, name, *favorites);
  GroupList::const_iterator found = groups->find(name);
  if (found != groups->end())
    TransferMembers(m_pvrHelper, handle, name, found->second.Channels);
  return PVR_ERROR_NO_ERROR;
}

PVR_ERROR ZarvoPVRClient::GetEPGForChannel(ADDON_HANDLE handle, const PVR_CHANNEL& channel,
                                           time_t start, time_t end) {
  // Held for the transfers: the tags' titles point into it.
  std::shared_ptr<const EpgGuide> guide =
      m_zarvoTV.GetEpgGuide(ClampToInt32(start), ClampToInt32(end));
  if (!guide)
    return PVR_ERROR_SERVER_ERROR;
  const auto programmes = guide->ChannelProgrammes(static_cast<int32_t>(channel.uniqueId));
  EPG_TAG tag;
  for (const EpgGuide::Programme* p = programmes.first; p != programmes.second; ++p) {
    memset(&tag, 0, sizeof(tag));
    // The service gives programmes no id of their own; a channel has one programme per start
    // time, so the start names it the same way in every window.
    tag.broadcastId = static_cast<uint32_t>(p->StartTime);
    tag.title = guide->Title(*p);
    tag.channelNumber = channel.uniqueId;
    tag.startTime = p->StartTime;
    tag.endTime = p->EndTime;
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
  m_zarvoTV.SetStreamerId(streamerId);
}

void ZarvoPVRClient::CancelServiceRequests() {
  m_zarvoTV.CancelRequests();
  m_streamCancel.Cancel();
}

void ZarvoPVRClient::ResumeServiceRequests() {
  m_zarvoTV.ResumeRequests();
  m_streamCancel.Resume();
}
