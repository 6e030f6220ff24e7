#include "zarvo_guide_cache.h"

#include <time.h>

#include <algorithm>

#include "epg_reply.h"
#include "helpers.h"
#include "zarvo_catalogue.h"
#include "zarvo_session.h"

namespace {

const int64_t kSecondsPerHour = 3600;
const int64_t kHoursPerRequest = 24;

// The "%d%m%y" date of the UTC day holding `time`, whatever the local time zone.
std::string UtcDay(int32_t time) {
  time_t t = time;
  struct tm day = {};
  char text[16] = {};
  if (gmtime_r(&t, &day) != nullptr)
    strftime(text, sizeof(text), "%d%m%y", &day);
  return text;
}

}  // namespace

bool GuideCache::AddSpan(EpgGuideBuilder& builder, int32_t start, int16_t hours, int spans,
                         std::string& buffer) {
  bool hasGuide = false;
  ParamList params{{"dtime", to_string(start)}, {"period", to_string(hours)}};
  m_session.CallApiFunction("epg3", params, buffer, [&](std::string& text) {
    return ReadEpgSpan(text, builder, hasGuide);
  });
  // The next span's reply is about as large: room for a quarter more, not for twice as much (a
  // buffer grown by doubling), since what it spares is held beside the whole guide.
  if (buffer.capacity() > buffer.size() + buffer.size() / 4) {
    std::string fitted;
    fitted.reserve(buffer.size() + buffer.size() / 4);
    buffer.swap(fitted);
  }
  if (!hasGuide)
    return false;
  builder.EndSpan(spans);
  return true;
}

std::shared_ptr<const EpgGuide> GuideCache::Fetch(int32_t start, int32_t end) {
  EpgGuideBuilder builder;
  std::string buffer;
  // 64 bits: the window's length may exceed the 32-bit range. Whole hours up, so that the
  // service is asked for all of the window.
  const int64_t length = static_cast<int64_t>(end) - start;
  int64_t hours = length > 0 ? (length + kSecondsPerHour - 1) / kSecondsPerHour : 0;
  const int spans = static_cast<int>((hours + kHoursPerRequest - 1) / kHoursPerRequest);
  int64_t spanStart = start;
  std::shared_ptr<const Catalogue> catalogue;
  while (hours > 0) {
    int16_t span = static_cast<int16_t>(std::min<int64_t>(hours, kHoursPerRequest));
    // One failed span fails the window: the rest need not be asked for.
    if (!AddSpan(builder, static_cast<int32_t>(spanStart), span, spans, buffer))
      return nullptr;
    // Asked once there is a guide to sort out: a failing guide needs no catalogue.
    if (!catalogue && !(catalogue = m_catalogue.Get()))
      return nullptr;
    hours -= span;
    spanStart += span * kSecondsPerHour;
  }
  buffer = std::string();
  return builder.Build(catalogue ? catalogue->channels : ChannelList());
}

std::shared_ptr<const EpgGuide> GuideCache::Get(int32_t start, int32_t end) {
  std::unique_lock<std::mutex> lock(m_mutex);
  if (m_epgGuide && start >= m_lastEpgRequestStart && end <= m_lastEpgRequestEnd)
    return m_epgGuide;
  for (const std::shared_ptr<WindowFetch>& fetch : m_fetches) {
    if (start >= fetch->start && end <= fetch->end) {
      std::shared_ptr<SharedFetch<EpgGuide>> shared = fetch;
      return AwaitFetch(lock, m_changed, shared, ZarvoSession::kSharedWait);
    }
  }
  auto fetch = std::make_shared<WindowFetch>();
  fetch->start = start;
  fetch->end = end;
  m_fetches.push_back(fetch);
  lock.unlock();

  std::shared_ptr<SharedFetch<EpgGuide>> shared = fetch;
  std::shared_ptr<const EpgGuide> guide =
      RunFetch(lock, m_changed, shared, [&] { return Fetch(start, end); });
  m_fetches.erase(std::find(m_fetches.begin(), m_fetches.end(), fetch));
  std::shared_ptr<const EpgGuide> replaced;  // released after the lock
  if (guide) {
    replaced = std::move(m_epgGuide);
    m_epgGuide = guide;
    m_lastEpgRequestStart = start;
    m_lastEpgRequestEnd = end;
  }
  lock.unlock();
  return guide;
}

std::optional<EpgEntryList> GuideCache::FetchSpan(int32_t start, int16_t hours) {
  EpgGuideBuilder builder;
  std::string buffer;
  if (!AddSpan(builder, start, hours, 1, buffer))
    return std::nullopt;
  std::shared_ptr<const Catalogue> catalogue = m_catalogue.Get();
  if (!catalogue)
    return std::nullopt;
  return builder.Build(catalogue->channels)->AllEntries();
}

std::optional<EpgEntryList> GuideCache::FetchDay(int32_t channelId, int32_t day) {
  EpgEntryList entries;
  bool hasList = false;
  std::string buffer;
  ParamList params{{"cid", to_string(channelId)}, {"day", UtcDay(day)}};
  m_session.CallApiFunction("epg", params, buffer, [&](std::string& text) {
    return ReadEpgDay(text, channelId, entries, hasList);
  });
  if (!hasList)
    return std::nullopt;
  return entries;
}
