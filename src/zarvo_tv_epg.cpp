// The programme guide: all channels fetched in spans of at most a day, cached for the last
// window, and indexed by channel so one channel's guide costs no pass over the others.
#include <time.h>

#include <algorithm>
#include <iterator>

#include "helpers.h"
#include "json_reply.h"
#include "zarvo_tv.h"

namespace {

typedef std::map<int32_t, std::vector<uint32_t>> EpgIndex;

const int32_t kSecondsPerHour = 3600;
const int32_t kHoursPerRequest = 24;

// A guide time: a number within 32 bits, a fraction cut toward zero; anything else reads 0.
int32_t EpgTime(const Json::Value& value) {
  return value.isConvertibleTo(Json::intValue) ? value.asInt() : 0;
}

ZarvoEpgEntry MakeEntry(int32_t channelId, const Json::Value& programme, int32_t start,
                        int32_t end) {
  ZarvoEpgEntry entry;
  entry.ChannelId = channelId;
  entry.Title = JsonText(JsonMember(programme, "progname"));
  entry.StartTime = start;
  entry.EndTime = end;
  return entry;
}

// Every programme with a successor in the list; it ends where the successor starts.
void AppendProgrammes(int32_t channelId, const Json::Value& programmes, EpgEntryList& entries) {
  const Json::Value* previous = nullptr;
  int32_t previousStart = 0;
  for (const Json::Value& programme : programmes) {
    int32_t start = EpgTime(JsonMember(programme, "ut_start"));
    if (previous != nullptr)
      entries.push_back(MakeEntry(channelId, *previous, previousStart, start));
    previous = &programme;
    previousStart = start;
  }
}

// The catalogue's channels in id order, each with its programmes in the guide's order. The
// lists are found first, so the entries are stored without regrowing the list.
EpgEntryList EntriesOf(const Json::Value& guide, const ChannelList& channels) {
  std::vector<std::pair<int32_t, const Json::Value*>> lists;
  size_t count = 0;
  for (const ChannelList::value_type& channel : channels) {
    const Json::Value& channelGuide = JsonMember(guide, to_string(channel.first).c_str());
    const Json::Value& programmes = JsonMember(channelGuide, "epg");
    if (programmes.size() < 2)
      continue;
    lists.emplace_back(channel.first, &programmes);
    count += programmes.size() - 1;
  }
  EpgEntryList entries;
  entries.reserve(count);
  for (const std::pair<int32_t, const Json::Value*>& list : lists) {
    AppendProgrammes(list.first, *list.second, entries);
  }
  return entries;
}

// Entries come in runs of one channel, so the map is looked up once per run, not per entry.
EpgIndex IndexByChannel(const EpgEntryList& entries) {
  EpgIndex index;
  std::vector<uint32_t>* positions = nullptr;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i == 0 || entries[i].ChannelId != entries[i - 1].ChannelId) {
      positions = &index[entries[i].ChannelId];
    }
    positions->push_back(static_cast<uint32_t>(i));
  }
  return index;
}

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

EpgEntryList ZarvoTV::GetEpg(int32_t channelId, int32_t start, int32_t end) {
  if (start < m_lastEpgRequestStart || end > m_lastEpgRequestEnd) {
    EpgEntryList entries = GetEpgForAllChannels(start, end);
    EpgIndex index = IndexByChannel(entries);
    // Swapped in together, so the index never points into another list.
    m_epgEntries.swap(entries);
    m_epgIndex.swap(index);
    m_lastEpgRequestStart = start;
    m_lastEpgRequestEnd = end;
  }
  EpgEntryList channelEntries;
  EpgIndex::const_iterator found = m_epgIndex.find(channelId);
  if (found == m_epgIndex.end())
    return channelEntries;
  channelEntries.reserve(found->second.size());
  for (uint32_t position : found->second)
    channelEntries.push_back(m_epgEntries[position]);
  return channelEntries;
}

EpgEntryList ZarvoTV::GetEpgForAllChannels(int32_t start, int32_t end) {
  std::vector<EpgEntryList> spans;
  size_t total = 0;
  // 64 bits: the window's length may exceed the 32-bit range.
  int64_t hours = (static_cast<int64_t>(end) - start) / kSecondsPerHour;
  while (hours > 0) {
    int16_t span = static_cast<int16_t>(std::min<int64_t>(hours, kHoursPerRequest));
    spans.push_back(GetEpgForAllChannelsForNHours(start, span));
    total += spans.back().size();
    hours -= span;
    start += span * kSecondsPerHour;
  }
  // Sized once: the list is kept as the cache, without slack.
  EpgEntryList entries;
  entries.reserve(total);
  for (EpgEntryList& spanEntries : spans) {
    entries.insert(entries.end(), std::make_move_iterator(spanEntries.begin()),
                   std::make_move_iterator(spanEntries.end()));
  }
  return entries;
}

EpgEntryList ZarvoTV::GetEpgForAllChannelsForNHours(int32_t start, int16_t hours) {
  Json::Value root;
  ParamList params{{"dtime", to_string(start)}, {"period", to_string(hours)}};
  if (!CallApiFunction("epg3", params, root))
    return EpgEntryList();
  const Json::Value& guide = JsonMember(root, "epg3");
  if (!guide.isObject())
    return EpgEntryList();
  return EntriesOf(guide, GetChannelList());
}

EpgEntryList ZarvoTV::GetEpg(int32_t channelId, int32_t day) {
  EpgEntryList entries;
  Json::Value root;
  ParamList params{{"cid", to_string(channelId)}, {"day", UtcDay(day)}};
  if (!CallApiFunction("epg", params, root))
    return entries;
  for (const Json::Value& programme : JsonMember(root, "epg")) {
    entries.push_back(MakeEntry(channelId, programme, EpgTime(JsonMember(programme, "ut_start")),
                                EpgTime(JsonMember(programme, "ut_end"))));
  }
  return entries;
}
