// The programme guide: every channel fetched in spans of at most a day, merged and cached for
// the last window; callers asking for a window being fetched share that fetch.
#pragma once

#include <stdint.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "epg_guide.h"
#include "service_types.h"
#include "shared_fetch.h"

class CatalogueCache;
class ZarvoSession;

class GuideCache {
 public:
  GuideCache(ZarvoSession& session, CatalogueCache& catalogue)
      : m_session(session), m_catalogue(catalogue) {}
  GuideCache(const GuideCache&) = delete;
  GuideCache& operator=(const GuideCache&) = delete;

  // Every channel's guide for a window holding [start, end): the cached one when it covers the
  // window, else fetched for exactly that window; null when any of its requests failed (then
  // nothing is cached and the window is fetched again next time).
  std::shared_ptr<const EpgGuide> Get(int32_t start, int32_t end);
  // The window fetched whatever is cached, and not kept. The whole window is asked: its last
  // part-hour, or a window shorter than an hour, as one more hour.
  std::shared_ptr<const EpgGuide> Fetch(int32_t start, int32_t end);
  std::optional<EpgEntryList> FetchSpan(int32_t start, int16_t hours);
  // One channel's programmes of one UTC day, as the service lists them.
  std::optional<EpgEntryList> FetchDay(int32_t channelId, int32_t day);

 private:
  struct WindowFetch : SharedFetch<EpgGuide> {
    int32_t start = 0;
    int32_t end = 0;
  };
  // A window's spans share one reply buffer, grown once.
  bool AddSpan(EpgGuideBuilder& builder, int32_t start, int16_t hours, int spans,
               std::string& buffer);

  ZarvoSession& m_session;
  CatalogueCache& m_catalogue;

  // Guards everything below; never held across a request.
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::shared_ptr<const EpgGuide> m_epgGuide;
  int32_t m_lastEpgRequestStart = 0;
  int32_t m_lastEpgRequestEnd = 0;
  std::vector<std::shared_ptr<WindowFetch>> m_fetches;
};
