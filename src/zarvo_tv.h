// The client of the Zarvo.TV service as the PVR client sees it: the session (API gate, login,
// account settings), the catalogue and the guide caches, stream URLs and favourites. Host threads
// call one object at once; each part guards itself and holds no lock across a request, and what
// a caller is handed never changes under it.
#pragma once

#include <stdint.h>

#include <memory>
#include <optional>
#include <string>

#include "epg_guide.h"
#include "service_types.h"
#include "zarvo_catalogue.h"
#include "zarvo_guide_cache.h"
#include "zarvo_session.h"

class CHelper_libXBMC_addon;

class ZarvoTV {
 public:
  // Logs in and reads the account settings; throws AuthFailedException when the login is refused.
  ZarvoTV(CHelper_libXBMC_addon* addonHelper, const std::string& login,
          const std::string& password);
  // Logs out: one attempt, briefly.
  ~ZarvoTV();
  ZarvoTV(const ZarvoTV&) = delete;
  ZarvoTV& operator=(const ZarvoTV&) = delete;

  // The catalogue, fetched on first demand; null when the service failed to give it (nothing is
  // kept then, so the next call asks again).
  std::shared_ptr<const ChannelList> GetChannelList();
  std::shared_ptr<const GroupList> GetGroupList();
  // Every channel's guide for a window holding [start, end): the cached one when it covers the
  // window, else fetched for exactly that window; null when any of its requests failed (then
  // nothing is cached and the window is fetched again next time).
  std::shared_ptr<const EpgGuide> GetEpgGuide(int32_t start, int32_t end);
  // One channel's (or every channel's) entries of that guide; nothing when it failed.
  std::optional<EpgEntryList> GetEpg(int32_t channelId, int32_t start, int32_t end);
  std::optional<EpgEntryList> GetEpgForAllChannels(int32_t start, int32_t end);
  std::optional<EpgEntryList> GetEpgForAllChannelsForNHours(int32_t start, int16_t hours);
  // One channel's programmes of one UTC day, as the service lists them.
  std::optional<EpgEntryList> GetEpg(int32_t channelId, int32_t day);
  std::string GetUrl(int32_t channelId);
  std::optional<FavoriteList> GetFavorites();
  void SetStreamerId(int32_t streamerId);

  // Ends every request in flight and fails new ones until ResumeRequests: lets the add-on go
  // away promptly while host threads are still inside calls.
  void CancelRequests();
  void ResumeRequests();

  // The raw reply text of one API function; renews an expired session once.
  std::string CallApiFunction(const std::string& name, const ParamList& params);

 private:
  CHelper_libXBMC_addon* m_addonHelper;
  ZarvoSession m_session;
  CatalogueCache m_catalogue;
  GuideCache m_guide;
};
