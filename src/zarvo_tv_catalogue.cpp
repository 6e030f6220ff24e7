// The channel catalogue, stream addresses and favourites.
#include <algorithm>
#include <string>

#include "helpers.h"
#include "json_reply.h"
#include "zarvo_tv.h"

namespace {

// Stores the channel item (a later listing overwrites an earlier one) and answers its id.
int32_t AddChannel(const Json::Value& item, ChannelList& channels) {
  int32_t id = ::stoi(JsonText(JsonMember(item, "id")));
  ZarvoChannel& channel = channels[id];
  channel.Id = id;
  channel.Name = JsonText(JsonMember(item, "name"));
  channel.IconPath = JsonText(JsonMember(item, "icon"));
  channel.IsRadio = id > 1000;
  return id;
}

}  // namespace

void ZarvoTV::BuildChannelAndGroupList() {
  m_channelList.clear();
  m_groupList.clear();
  Json::Value root;
  if (!CallApiFunction("channel_list", ParamList(), root))
    return;
  // Missing lists and scalars iterate as empty, objects over their member values.
  for (const Json::Value& groupItem : JsonMember(root, "groups")) {
    std::string name = JsonText(JsonMember(groupItem, "name"));
    for (const Json::Value& channelItem : JsonMember(groupItem, "channels")) {
      m_groupList[name].Channels.insert(AddChannel(channelItem, m_channelList));
    }
  }
}

const ChannelList& ZarvoTV::GetChannelList() {
  if (m_channelList.empty())
    BuildChannelAndGroupList();
  return m_channelList;
}

const GroupList& ZarvoTV::GetGroupList() {
  if (m_groupList.empty())
    BuildChannelAndGroupList();
  return m_groupList;
}

std::string ZarvoTV::GetUrl(int32_t channelId) {
  Json::Value root;
  if (!CallApiFunction("get_url", ParamList{{"cid", to_string(channelId)}}, root))
    return "";
  std::string url = JsonText(JsonMember(root, "url"));
  if (url.empty())
    return url;
  // The service's scheme name is seven characters long; the player wants plain "http".
  url.replace(0, std::min<size_t>(url.size(), 7), "http");
  // Words after a blank are options for the service's own player.
  return url.substr(0, url.find(' '));
}

FavoriteList ZarvoTV::GetFavorites() {
  FavoriteList favorites;
  Json::Value root;
  if (!CallApiFunction("favorites", ParamList(), root))
    return favorites;
  for (const Json::Value& item : JsonMember(root, "favorites")) {
    favorites.insert(::stoi(JsonText(JsonMember(item, "channel_id"))));
  }
  return favorites;
}
