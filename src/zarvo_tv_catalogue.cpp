// The channel catalogue, stream addresses and favourites.
#include <algorithm>
#include <string>

#include "helpers.h"
#include "json_reply.h"
#include "zarvo_tv.h"

namespace {

// Texts reach the host as C strings, which end at the first NUL: cut them there as they are read,
// so what the host is shown and what a later request names are the same text.
std::string HostText(const Json::Value& value) {
  std::string text = JsonText(value);
  return text.substr(0, text.find('\0'));
}

// Stores the channel item (a later listing overwrites an earlier one) and answers its id.
int32_t AddChannel(const Json::Value& item, ChannelList& channels) {
  int32_t id = ::stoi(JsonText(JsonMember(item, "id")));
  ZarvoChannel& channel = channels[id];
  channel.Id = id;
  channel.Name = HostText(JsonMember(item, "name"));
  channel.IconPath = HostText(JsonMember(item, "icon"));
  channel.IsRadio = id > 1000;
  return id;
}

// A reply that answers the function: JSON, no error envelope, and the list it was asked for (an
// array, or an object whose member values are the items).
const Json::Value* ListOf(const Json::Value& root, const char* name) {
  if (!root.isObject() || IsErrorReply(root))
    return nullptr;
  const Json::Value& list = JsonMember(root, name);
  return list.isArray() || list.isObject() ? &list : nullptr;
}

}  // namespace

std::shared_ptr<const ZarvoTV::Catalogue> ZarvoTV::BuildChannelAndGroupList() {
  Json::Value root;
  if (!CallApiFunction("channel_list", ParamList(), root))
    return nullptr;
  const Json::Value* groups = ListOf(root, "groups");
  if (groups == nullptr)
    return nullptr;
  auto catalogue = std::make_shared<Catalogue>();
  // Missing lists and scalars iterate as empty, objects over their member values.
  for (const Json::Value& groupItem : *groups) {
    const std::string name = HostText(JsonMember(groupItem, "name"));
    for (const Json::Value& channelItem : JsonMember(groupItem, "channels")) {
      catalogue->groups[name].Channels.insert(AddChannel(channelItem, catalogue->channels));
    }
  }
  return catalogue;
}

std::shared_ptr<const ZarvoTV::Catalogue> ZarvoTV::GetCatalogue() {
  std::unique_lock<std::mutex> lock(m_mutex);
  if (m_catalogue)
    return m_catalogue;
  if (m_catalogueFetch) {
    auto fetch = m_catalogueFetch;
    return Await(lock, fetch);
  }
  auto fetch = std::make_shared<Fetch<Catalogue>>();
  m_catalogueFetch = fetch;
  lock.unlock();
  std::shared_ptr<const Catalogue> catalogue;
  try {
    catalogue = BuildChannelAndGroupList();
  } catch (...) {
    // Out of memory while building: a failure like any other, and the waiters learn of it.
  }
  lock.lock();
  fetch->done = true;
  fetch->result = catalogue;
  m_catalogueFetch.reset();
  // A catalogue without channels is not kept either: the account may yet get some.
  if (catalogue && !catalogue->channels.empty())
    m_catalogue = catalogue;
  m_changed.notify_all();
  return catalogue;
}

std::shared_ptr<const ChannelList> ZarvoTV::GetChannelList() {
  std::shared_ptr<const Catalogue> catalogue = GetCatalogue();
  return catalogue ? std::shared_ptr<const ChannelList>(catalogue, &catalogue->channels) : nullptr;
}

std::shared_ptr<const GroupList> ZarvoTV::GetGroupList() {
  std::shared_ptr<const Catalogue> catalogue = GetCatalogue();
  return catalogue ? std::shared_ptr<const GroupList>(catalogue, &catalogue->groups) : nullptr;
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

std::optional<FavoriteList> ZarvoTV::GetFavorites() {
  Json::Value root;
  if (!CallApiFunction("favorites", ParamList(), root))
    return std::nullopt;
  const Json::Value* items = ListOf(root, "favorites");
  if (items == nullptr)
    return std::nullopt;
  FavoriteList favorites;
  for (const Json::Value& item : *items) {
    favorites.insert(::stoi(JsonText(JsonMember(item, "channel_id"))));
  }
  return favorites;
}
