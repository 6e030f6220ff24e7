// The programme guide: all channels fetched in spans of at most a day, merged and cached for the
// last window; callers asking for a window being fetched share that fetch.
#include <time.h>

#include <algorithm>

#include "helpers.h"
#include "json_reply.h"
#include "zarvo_tv.h"

namespace {

const int32_t kSecondsPerHour = 3600;
const int32_t kHoursPerRequest = 24;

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

bool ZarvoTV::AddEpgSpan(EpgGuideBuilder& builder, int32_t start, int16_t hours, int spans,
                         std::string& buffer) {
  Json::Value root;
  ParamList params{{"dtime", to_string(start)}, {"period", to_string(hours)}};
  if (!CallApiFunction("epg3", params, root, &buffer) || IsErrorReply(root))
    return false;
  const Json::Value& guide = JsonMember(root, "epg3");
  if (!guide.isObject())
    return false;
  std::shared_ptr<const ChannelList> channels = GetChannelList();
  if (!channels)
    return false;
  builder.AddSpan(guide, *channels, spans);
  return true;
}

std::shared_ptr<const EpgGuide> ZarvoTV::FetchEpgGuide(int32_t start, int32_t end) {
  EpgGuideBuilder builder;
  std::string buffer;
  // 64 bits: the window's length may exceed the 32-bit range.
  int64_t hours = (static_cast<int64_t>(end) - start) / kSecondsPerHour;
  const int spans = static_cast<int>((hours + kHoursPerRequest - 1) / kHoursPerRequest);
  int64_t spanStart = start;
  while (hours > 0) {
    int16_t span = static_cast<int16_t>(std::min<int64_t>(hours, kHoursPerRequest));
    // One failed span fails the window: the rest need not be asked for.
    if (!AddEpgSpan(builder, static_cast<int32_t>(spanStart), span, spans, buffer))
      return nullptr;
    hours -= span;
    spanStart += span * kSecondsPerHour;
  }
  buffer = std::string();
  return builder.Build();
}

std::shared_ptr<const EpgGuide> ZarvoTV::GetEpgGuide(int32_t start, int32_t end) {
  std::unique_lock<std::mutex> lock(m_mutex);
  if (m_epgGuide && start >= m_lastEpgRequestStart && end <= m_lastEpgRequestEnd)
    return m_epgGuide;
  for (const std::shared_ptr<GuideFetch>& fetch : m_guideFetches) {
    if (start >= fetch->start && end <= fetch->end) {
      std::shared_ptr<Fetch<EpgGuide>> shared = fetch;
      return Await(lock, shared);
    }
  }
  auto fetch = std::make_shared<GuideFetch>();
  fetch->start = start;
  fetch->end = end;
  m_guideFetches.push_back(fetch);
  lock.unlock();

  std::shared_ptr<const EpgGuide> guide;
  try {
    guide = FetchEpgGuide(start, end);
  } catch (...) {
    // Out of memory while building: a failure like any other, and the waiters learn of it.
  }
  std::shared_ptr<const EpgGuide> replaced;  // released after the lock
  lock.lock();
  fetch->done = true;
  fetch->result = guide;
  m_guideFetches.erase(std::find(m_guideFetches.begin(), m_guideFetches.end(), fetch));
  if (guide) {
    replaced = std::move(m_epgGuide);
    m_epgGuide = guide;
    m_lastEpgRequestStart = start;
    m_lastEpgRequestEnd = end;
  }
  m_changed.notify_all();
  lock.unlock();
  return guide;
}

std::optional<EpgEntryList> ZarvoTV::GetEpg(int32_t channelId, int32_t start, int32_t end) {
  std::shared_ptr<const EpgGuide> guide = GetEpgGuide(start, end);
  if (!guide)
    return std::nullopt;
  return guide->Entries(channelId);
}

std::optional<EpgEntryList> ZarvoTV::GetEpgForAllChannels(int32_t start, int32_t end) {
  std::shared_ptr<const EpgGuide> guide = FetchEpgGuide(start, end);
  if (!guide)
    return std::nullopt;
  return guide->AllEntries();
}

std::optional<EpgEntryList> ZarvoTV::GetEpgForAllChannelsForNHours(int32_t start, int16_t hours) {
  EpgGuideBuilder builder;
  std::string buffer;
  if (!AddEpgSpan(builder, start, hours, 1, buffer))
    return std::nullopt;
  return builder.Build()->AllEntries();
}

std::optional<EpgEntryList> ZarvoTV::GetEpg(int32_t channelId, int32_t day) {
  Json::Value root;
  ParamList params{{"cid", to_string(channelId)}, {"day", UtcDay(day)}};
  if (!CallApiFunction("epg", params, root) || IsErrorReply(root))
    return std::nullopt;
  const Json::Value& programmes = JsonMember(root, "epg");
  if (!programmes.isArray())
    return std::nullopt;
  EpgEntryList entries;
  entries.reserve(programmes.size());
  for (const Json::Value& programme : programmes) {
    ZarvoEpgEntry entry;
    // Only programmes with both times, the end after the start.
    if (!ReadEpgTime(JsonMember(programme, "ut_start"), entry.StartTime) ||
        !ReadEpgTime(JsonMember(programme, "ut_end"), entry.EndTime) ||
        entry.EndTime <= entry.StartTime)
      continue;
    entry.ChannelId = channelId;
    entry.Title = JsonText(JsonMember(programme, "progname"));
    entries.push_back(std::move(entry));
  }
  return entries;
}
