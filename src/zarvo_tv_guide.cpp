/*
 * Turns the service's guide JSON into a compact, searchable guide. AddSpan collects one record per
 * programme start, with its title interned as an offset into a single text; Build sorts these,
 * drops repeats and takes each programme's end from the next start on the same channel. The
 * finished guide keeps its channels sorted by id, each naming a slice of one programme array,
 * which is what the lookups rely on. Build empties the builder, so spans have to be added before
 * it.
 */
#include "zarvo_tv_guide.h"

#include <string.h>

#include <algorithm>
#include <limits>
#include <string_view>

#include "helpers.h"
#include "json_reply.h"

std::pair<const EpgGuide::Programme*, const EpgGuide::Programme*> EpgGuide::ChannelProgrammes(
    int32_t channelId) const {
  auto found = std::lower_bound(m_channels.begin(), m_channels.end(), channelId,
                                [](const Channel& c, int32_t id) { return c.Id < id; });
  // The search stops at the first id not below the one asked for: with channels 3 and 7, asking
  // for 5 lands on 7, hence the second test.
  if (found == m_channels.end() || found->Id != channelId)
    return {nullptr, nullptr};
  const Programme* first = m_programmes.data() + found->First;
  return {first, first + found->Count};
}

void EpgGuide::AppendEntries(const Channel& channel, EpgEntryList& entries) const {
  for (uint32_t i = channel.First; i < channel.First + channel.Count; ++i) {
    const Programme& programme = m_programmes[i];
    ZarvoEpgEntry entry;
    entry.ChannelId = channel.Id;
    entry.Title = Title(programme);
    entry.StartTime = programme.StartTime;
    entry.EndTime = programme.EndTime;
    entries.push_back(std::move(entry));
  }
}

EpgEntryList EpgGuide::Entries(int32_t channelId) const {
  EpgEntryList entries;
  auto found = std::lower_bound(m_channels.begin(), m_channels.end(), channelId,
                                [](const Channel& c, int32_t id) { return c.Id < id; });
  if (found != m_channels.end() && found->Id == channelId) {
    entries.reserve(found->Count);
    AppendEntries(*found, entries);
  }
  return entries;
}

// The order is by channel id, then by start time, as Build laid the programmes out.
EpgEntryList EpgGuide::AllEntries() const {
  EpgEntryList entries;
  entries.reserve(m_programmes.size());
  for (const Channel& channel : m_channels)
    AppendEntries(channel, entries);
  return entries;
}

// The index stores offsets but hashes the text behind them, up to its NUL. It asks the string for
// its address each time, because an append may move the characters.
size_t EpgGuideBuilder::TitleHash::operator()(uint32_t offset) const {
  return std::hash<std::string_view>()(std::string_view(titles->c_str() + offset));
}

bool EpgGuideBuilder::TitleEqual::operator()(uint32_t a, uint32_t b) const {
  return strcmp(titles->c_str() + a, titles->c_str() + b) == 0;
}

// Both functors point at this builder's own m_titles, so the builder must stay at one address
// while the index is in use.
EpgGuideBuilder::EpgGuideBuilder() : m_titleIndex(0, TitleHash{&m_titles}, TitleEqual{&m_titles}) {}

uint32_t EpgGuideBuilder::Intern(const char* begin, const char* end) {
  // Appended first and looked up as itself: taken back when the text is already there.
  const size_t offset = m_titles.size();
  // Hash and comparison both stop at a NUL, so a title is cut at its first one before it is
  // stored.
  const char* nul = static_cast<const char*>(memchr(begin, '\0', static_cast<size_t>(end - begin)));
  m_titles.append(begin, nul != nullptr ? nul : end);
  m_titles += '\0';
  // The text has to be in the store by now, since the insert hashes it there. With "News" at 0 and
  // "Film" at 5, a second "News" is appended at 10, matches offset 0, is cut off again, and 0 is
  // returned.
  auto inserted = m_titleIndex.insert(static_cast<uint32_t>(offset));
  if (!inserted.second)
    m_titles.resize(offset);
  return *inserted.first;
}

bool ReadEpgTime(const Json::Value& value, int32_t& time) {
  const int32_t kMax = std::numeric_limits<int32_t>::max();
  if (value.isInt()) {
    if (value.asInt() < 0)
      return false;
    time = value.asInt();
    return true;
  }
  if (value.type() == Json::realValue) {
    // The fraction is dropped: 2147483647.5 lies below the limit of 2147483648 and gives
    // 2147483647. On false, `time` is left as it was.
    const double seconds = value.asDouble();
    // NaN fails both comparisons.
    if (!(seconds >= 0 && seconds < static_cast<double>(kMax) + 1))
      return false;
    time = static_cast<int32_t>(seconds);
    return true;
  }
  return false;
}

void EpgGuideBuilder::AddSpan(const Json::Value& guide, const ChannelList& channels, int spans) {
  static const char kEmpty[] = "";
  // Taken before the loop adds anything: only the first span's count sizes the store, with a tenth
  // to spare. 1000 starts in the first of 7 spans reserve room for 7700.
  const bool first = m_starts.empty();
  for (const ChannelList::value_type& channel : channels) {
    const Json::Value& programmes =
        JsonMember(JsonMember(guide, to_string(channel.first).c_str()), "epg");
    if (!programmes.isArray())
      continue;
    for (const Json::Value& programme : programmes) {
      int32_t start;
      if (!ReadEpgTime(JsonMember(programme, "ut_start"), start))
        continue;
      const Json::Value& name = JsonMember(programme, "progname");
      const char* begin = kEmpty;
      const char* end = kEmpty;
      // Declared outside the branches because begin and end may point into it until Intern has
      // copied the title.
      std::string text;
      if (name.isString()) {
        name.getString(&begin, &end);
      } else {
        // A number or boolean reads as its text, anything else as no title.
        text = JsonText(name);
        begin = text.data();
        end = begin + text.size();
      }
      m_starts.push_back(
          Start{channel.first, start, Intern(begin, end), static_cast<uint32_t>(m_starts.size())});
    }
  }
  // Sized while this span's tree still holds its memory: growing the store later, after the
  // trees were freed, costs the allocator a pass over all of their blocks.
  if (first && spans > 1)
    m_starts.reserve(m_starts.size() * static_cast<size_t>(spans) * 11 / 10);
}

std::shared_ptr<const EpgGuide> EpgGuideBuilder::Build() {
  // Order, the arrival number, settles ties that std::sort would leave open; of equal starts on a
  // channel, the first to arrive is then the one unique keeps.
  std::sort(m_starts.begin(), m_starts.end(), [](const Start& a, const Start& b) {
    if (a.ChannelId != b.ChannelId)
      return a.ChannelId < b.ChannelId;
    if (a.StartTime != b.StartTime)
      return a.StartTime < b.StartTime;
    return a.Order < b.Order;
  });
  m_starts.erase(std::unique(m_starts.begin(), m_starts.end(),
                             [](const Start& a, const Start& b) {
                               return a.ChannelId == b.ChannelId && a.StartTime == b.StartTime;
                             }),
                 m_starts.end());

  auto guide = std::make_shared<EpgGuide>();
  size_t count = 0;
  // Written as i + 1 < size() because size() - 1 would wrap around when there are no starts.
  for (size_t i = 0; i + 1 < m_starts.size(); ++i)
    count += m_starts[i].ChannelId == m_starts[i + 1].ChannelId ? 1 : 0;
  guide->m_programmes.reserve(count);
  // A channel's last start only serves as an end. Starts 100, 200 and 300 on channel 5 give
  // 100-200 and 200-300; a channel with a single start gets no record at all.
  for (size_t i = 0; i + 1 < m_starts.size(); ++i) {
    const Start& start = m_starts[i];
    const Start& next = m_starts[i + 1];
    if (start.ChannelId != next.ChannelId)
      continue;
    // Sorting has put a channel's starts side by side, so a change of id opens a new slice at the
    // current end of the programmes.
    if (guide->m_channels.empty() || guide->m_channels.back().Id != start.ChannelId) {
      guide->m_channels.push_back(
          EpgGuide::Channel{start.ChannelId, static_cast<uint32_t>(guide->m_programmes.size()), 0});
    }
    guide->m_programmes.push_back(
        EpgGuide::Programme{start.StartTime, next.StartTime, start.Title});
    ++guide->m_channels.back().Count;
  }
  guide->m_channels.shrink_to_fit();
  // The index goes before the titles do, as its offsets mean nothing without them. The programmes'
  // offsets survive shrinking and swapping, since the text itself stays the same.
  m_titleIndex.clear();
  m_starts = std::vector<Start>();
  m_titles.shrink_to_fit();
  guide->m_titles.swap(m_titles);
  return guide;
}
