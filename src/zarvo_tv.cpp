/*
 * Joins the session with the two caches built on it, and passes most calls straight to one of
 * them. Construction logs in before it loads the settings, and destruction logs out while all
 * three members still exist. Channels, groups and guides come back as shared pointers to const
 * data. Stream addresses and favourites are not kept here: each call asks the service again.
 */
#include "zarvo_tv.h"

#include <algorithm>

#include "helpers.h"
#include "json_reply.h"

ZarvoTV::ZarvoTV(CHelper_libXBMC_addon* addonHelper, const std::string& login,
                 const std::string& password)
    : m_addonHelper(addonHelper),
      m_session(login, password),
      m_catalogue(m_session),
      m_guide(m_session, m_catalogue) {
  // A throw from here means the destructor never runs, so a refused login sends no logout.
  if (!m_session.Login())
    throw AuthFailedException();
  m_session.LoadSettings();
}

ZarvoTV::~ZarvoTV() {
  // An exception leaving a destructor would end the whole process.
  try {
    m_session.Logout();
  } catch (...) {
    // Out of memory while saying goodbye: the session simply expires on the service's side.
  }
}

void ZarvoTV::CancelRequests() {
  m_session.CancelRequests();
}

void ZarvoTV::ResumeRequests() {
  m_session.ResumeRequests();
}

std::string ZarvoTV::CallApiFunction(const std::string& name, const ParamList& params) {
  return m_session.CallApiFunction(name, params);
}

void ZarvoTV::SetStreamerId(int32_t streamerId) {
  m_session.SetStreamerId(streamerId);
}

std::shared_ptr<const ChannelList> ZarvoTV::GetChannelList() {
  std::shared_ptr<const Catalogue> catalogue = m_catalogue.Get();
  // The pointer aims at the channel map but shares ownership of the whole catalogue, which
  // therefore lives as long as a caller holds either part.
  return catalogue ? std::shared_ptr<const ChannelList>(catalogue, &catalogue->channels) : nullptr;
}

std::shared_ptr<const GroupList> ZarvoTV::GetGroupList() {
  std::shared_ptr<const Catalogue> catalogue = m_catalogue.Get();
  return catalogue ? std::shared_ptr<const GroupList>(catalogue, &catalogue->groups) : nullptr;
}

std::shared_ptr<const EpgGuide> ZarvoTV::GetEpgGuide(int32_t start, int32_t end) {
  return m_guide.Get(start, end);
}

std::optional<EpgEntryList> ZarvoTV::GetEpg(int32_t channelId, int32_t start, int32_t end) {
  std::shared_ptr<const EpgGuide> guide = m_guide.Get(start, end);
  if (!guide)
    return std::nullopt;
  return guide->Entries(channelId);
}

std::optional<EpgEntryList> ZarvoTV::GetEpgForAllChannels(int32_t start, int32_t end) {
  std::shared_ptr<const EpgGuide> guide = m_guide.Fetch(start, end);
  if (!guide)
    return std::nullopt;
  return guide->AllEntries();
}

std::optional<EpgEntryList> ZarvoTV::GetEpgForAllChannelsForNHours(int32_t start, int16_t hours) {
  return m_guide.FetchSpan(start, hours);
}

std::optional<EpgEntryList> ZarvoTV::GetEpg(int32_t channelId, int32_t day) {
  return m_guide.FetchDay(channelId, day);
}

std::string ZarvoTV::GetUrl(int32_t channelId) {
  JsonDocument root;
  if (!m_session.CallApiFunction("get_url", ParamList{{"cid", to_string(channelId)}}, root))
    return "";
  std::string url = JsonText(JsonMember(root, "url"));
  // Without this return the replacement below would turn an empty text into "http".
  if (url.empty())
    return url;
  // The service's scheme name is seven characters long; the player wants plain "http".
  url.replace(0, std::min<size_t>(url.size(), 7), "http");
  // Words after a blank are options for the service's own player.
  return url.substr(0, url.find(' '));
}

std::optional<FavoriteList> ZarvoTV::GetFavorites() {
  JsonDocument root;
  if (!m_session.CallApiFunction("favorites", ParamList(), root))
    return std::nullopt;
  // No list means failure, while an empty list gives an empty set.
  const JsonValue* items = ListOf(root, "favorites");
  if (items == nullptr)
    return std::nullopt;
  FavoriteList favorites;
  ForEachItem(*items, [&](const JsonValue& item) {
    // The set drops a channel listed twice.
    favorites.insert(::stoi(JsonText(JsonMember(item, "channel_id"))));
  });
  return favorites;
}
