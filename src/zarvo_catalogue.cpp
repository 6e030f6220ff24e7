#include "zarvo_catalogue.h"

#include <string>

#include "helpers.h"
#include "json_reply.h"
#include "zarvo_session.h"

namespace {

// Texts reach the host as C strings, which end at the first NUL: cut them there as they are read,
// so what the host is shown and what a later request names are the same text.
std::string HostText(const JsonValue& value) {
  std::string text = JsonText(value);
  return text.substr(0, text.find('\0'));
}

// Stores the channel item (a later listing overwrites an earlier one) and answers its id.
int32_t AddChannel(const JsonValue& item, ChannelList& channels) {
  int32_t id = ::stoi(JsonText(JsonMember(item, "id")));
  ZarvoChannel& channel = channels[id];
  channel.Id = id;
  channel.Name = HostText(JsonMember(item, "name"));
  channel.IconPath = HostText(JsonMember(item, "icon"));
  channel.IsRadio = id > 1000;
  return id;
}

}  // namespace

std::shared_ptr<const Catalogue> CatalogueCache::Build() {
  JsonDocument root;
  if (!m_session.CallApiFunction("channel_list", ParamList(), root))
    return nullptr;
  const JsonValue* groups = ListOf(root, "groups");
  if (groups == nullptr)
    return nullptr;
  auto catalogue = std::make_shared<Catalogue>();
  // Missing lists and scalars iterate as empty, objects over their member values.
  ForEachItem(*groups, [&](const JsonValue& groupItem) {
    const std::string name = HostText(JsonMember(groupItem, "name"));
    ForEachItem(JsonMember(groupItem, "channels"), [&](const JsonValue& channelItem) {
      catalogue->groups[name].Channels.insert(AddChannel(channelItem, catalogue->channels));
    });
  });
  return catalogue;
}

std::shared_ptr<const Catalogue> CatalogueCache::Get() {
  std::unique_lock<std::mutex> lock(m_mutex);
  if (m_catalogue)
    return m_catalogue;
  if (m_fetch) {
    auto fetch = m_fetch;
    return AwaitFetch(lock, m_changed, fetch, ZarvoSession::kSharedWait);
  }
  auto fetch = std::make_shared<SharedFetch<Catalogue>>();
  m_fetch = fetch;
  lock.unlock();
  std::shared_ptr<const Catalogue> catalogue =
      RunFetch(lock, m_changed, fetch, [this] { return Build(); });
  m_fetch.reset();
  if (catalogue && !catalogue->channels.empty())
    m_catalogue = catalogue;
  return catalogue;
}
