#include "epg_guide.h"

#include <string.h>

#include <algorithm>
#include <new>
#include <string_view>
#include <unordered_map>

namespace {

uint32_t HashText(const char* text, size_t length) {
  const size_t hash = std::hash<std::string_view>()(std::string_view(text, length));
  return static_cast<uint32_t>(hash ^ (hash >> 32));
}

// The first piece is small (a test's guide, a channel's day), the later ones ever larger.
const size_t kFirstPieceBytes = 4 << 10;

}  // namespace

size_t TitleText::KeptLength(const char* text, size_t length) {
  const char* nul = static_cast<const char*>(memchr(text, '\0', length));
  if (nul != nullptr)
    length = static_cast<size_t>(nul - text);
  if (length > kMaxTitleBytes) {
    length = kMaxTitleBytes;
    while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80)
      --length;
  }
  return length;
}

uint32_t TitleText::Append(const char* text, size_t length) {
  if (m_pieces.empty() || m_size - m_used < length + 1) {
    size_t size =
        m_pieces.empty() ? kFirstPieceBytes : std::min<size_t>(2 * m_size, kPlaceMask + 1);
    size = std::max(size, length + 1);
    if (m_pieces.size() > (0xFFFFFFFFu >> kPieceBits) - 1)
      throw std::bad_alloc();  // 4 GiB of titles: more than any box holds
    m_pieces.emplace_back(new char[size]);
    m_size = size;
    m_used = 0;
  }
  char* place = m_pieces.back().get() + m_used;
  memcpy(place, text, length);
  place[length] = '\0';
  const uint32_t handle = static_cast<uint32_t>(((m_pieces.size() - 1) << kPieceBits) | m_used);
  m_used += length + 1;
  m_bytes += length + 1;
  return handle;
}

void TitleText::Fit() {
  if (m_pieces.empty() || m_used == m_size)
    return;
  std::unique_ptr<char[]> fitted(new char[m_used]);
  memcpy(fitted.get(), m_pieces.back().get(), m_used);
  m_pieces.back() = std::move(fitted);
  m_size = m_used;
}

const EpgGuide::Channel* EpgGuide::Find(int32_t channelId) const {
  auto found = std::lower_bound(m_channels.begin(), m_channels.end(), channelId,
                                [](const Channel& c, int32_t id) { return c.Id < id; });
  return found != m_channels.end() && found->Id == channelId ? &*found : nullptr;
}

std::pair<const EpgGuide::Programme*, const EpgGuide::Programme*> EpgGuide::ChannelProgrammes(
    int32_t channelId) const {
  const Channel* channel = Find(channelId);
  if (channel == nullptr)
    return {nullptr, nullptr};
  const Programme* first = m_programmes.data() + channel->First;
  return {first, first + channel->Count};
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
  if (const Channel* channel = Find(channelId)) {
    entries.reserve(channel->Count);
    AppendEntries(*channel, entries);
  }
  return entries;
}

EpgEntryList EpgGuide::AllEntries() const {
  EpgEntryList entries;
  entries.reserve(m_programmes.size());
  for (const Channel& channel : m_channels)
    AppendEntries(channel, entries);
  return entries;
}

void EpgGuideBuilder::GrowTitleIndex() {
  std::vector<IndexSlot> index(std::max<size_t>(256, m_titleIndex.size() * 2), IndexSlot{0, 0});
  const size_t mask = index.size() - 1;
  for (const IndexSlot& slot : m_titleIndex) {
    if (slot.Title == 0)
      continue;
    size_t i = slot.Hash & mask;
    while (index[i].Title != 0)
      i = (i + 1) & mask;
    index[i] = slot;
  }
  m_titleIndex.swap(index);
}

uint32_t EpgGuideBuilder::Intern(const char* text, size_t length, uint32_t hash) {
  const size_t mask = m_titleIndex.size() - 1;
  for (size_t i = hash & mask;; i = (i + 1) & mask) {
    IndexSlot& slot = m_titleIndex[i];
    if (slot.Title == 0) {
      const uint32_t handle = m_titles.Append(text, length);
      slot = IndexSlot{handle + 1, hash};
      ++m_titleCount;
      return handle;
    }
    if (slot.Hash == hash) {
      const char* known = m_titles.At(slot.Title - 1);
      if (strncmp(known, text, length) == 0 && known[length] == '\0')
        return slot.Title - 1;
    }
  }
}

void EpgGuideBuilder::Add(int32_t channelId, int32_t startTime, const char* title, size_t length,
                          bool lasting) {
  length = TitleText::KeptLength(title, length);
  m_waiting[m_waitingCount++] =
      WaitingTitle{title, length, HashText(title, length), m_starts.size()};
  m_starts.push_back(Start{channelId, startTime, 0, static_cast<uint32_t>(m_starts.size())});
  if (!lasting || m_waitingCount == kWaitingTitles)
    Flush();
}

void EpgGuideBuilder::Flush() {
  while (4 * (m_titleCount + m_waitingCount + 1) > 3 * m_titleIndex.size())
    GrowTitleIndex();
  const size_t mask = m_titleIndex.size() - 1;
  for (size_t i = 0; i < m_waitingCount; ++i)
    __builtin_prefetch(&m_titleIndex[m_waiting[i].hash & mask]);
  for (size_t i = 0; i < m_waitingCount; ++i) {
    const WaitingTitle& title = m_waiting[i];
    m_starts[title.start].TitleHandle = Intern(title.text, title.length, title.hash);
  }
  m_waitingCount = 0;
}

void EpgGuideBuilder::EndSpan(int spans) {
  // Sized for up to a fortnight of spans like the first; a longer window grows as it comes.
  const size_t kMaxSpansSized = 14;
  if (m_spansRead++ == 0 && spans > 1)
    m_starts.reserve(m_starts.size() * std::min<size_t>(spans, kMaxSpansSized) * 11 / 10);
}

void EpgGuideBuilder::SortByChannelAndStart(const ChannelList& channels) {
  // Each channel's place in id order; programmes of channels the catalogue does not know go.
  std::unordered_map<int32_t, uint32_t> places;
  places.reserve(channels.size());
  std::vector<int32_t> ids;
  ids.reserve(channels.size());
  for (const ChannelList::value_type& channel : channels) {
    places.emplace(channel.first, static_cast<uint32_t>(ids.size()));
    ids.push_back(channel.first);
  }
  // The place stands in for the id while the programmes are put in order.
  std::vector<size_t> ends(ids.size() + 1, 0);
  size_t kept = 0;
  for (size_t i = 0; i < m_starts.size(); ++i) {
    auto place = places.find(m_starts[i].ChannelId);
    if (place == places.end())
      continue;
    m_starts[kept] = m_starts[i];
    m_starts[kept].ChannelId = static_cast<int32_t>(place->second);
    ++ends[place->second + 1];
    ++kept;
  }
  m_starts.resize(kept);
  for (size_t b = 1; b < ends.size(); ++b)
    ends[b] += ends[b - 1];
  // In place, by channel (each programme is moved once to its channel's part), then each
  // channel's few by start: the work grows with the programmes, not faster, however many
  // channels there are.
  std::vector<size_t> next(ends.begin(), ends.end() - 1);
  for (size_t b = 0; b < ids.size(); ++b) {
    while (next[b] < ends[b + 1]) {
      const uint32_t home = static_cast<uint32_t>(m_starts[next[b]].ChannelId);
      if (home == b)
        ++next[b];
      else
        std::swap(m_starts[next[b]], m_starts[next[home]++]);
    }
  }
  for (size_t b = 0; b < ids.size(); ++b) {
    std::sort(m_starts.begin() + static_cast<ptrdiff_t>(ends[b]),
              m_starts.begin() + static_cast<ptrdiff_t>(ends[b + 1]),
              [](const Start& a, const Start& c) {
                if (a.StartTime != c.StartTime)
                  return a.StartTime < c.StartTime;
                return a.Order < c.Order;
              });
    for (size_t i = ends[b]; i < ends[b + 1]; ++i)
      m_starts[i].ChannelId = ids[b];
  }
}

std::shared_ptr<const EpgGuide> EpgGuideBuilder::Build(const ChannelList& channels) {
  Flush();
  // The index is done with before the guide's own store is made: the two never coexist.
  m_titleIndex = std::vector<IndexSlot>();
  m_titleCount = 0;
  SortByChannelAndStart(channels);
  // Of those that start at once only the first stays: what is left, in place, is what the guide
  // holds.
  size_t kept = 0;
  for (size_t i = 0; i < m_starts.size(); ++i) {
    const Start& start = m_starts[i];
    if (kept > 0 && m_starts[kept - 1].ChannelId == start.ChannelId &&
        m_starts[kept - 1].StartTime == start.StartTime)
      continue;
    m_starts[kept++] = start;
  }
  m_starts.resize(kept);

  auto guide = std::make_shared<EpgGuide>();
  size_t count = 0;
  for (size_t i = 0; i + 1 < m_starts.size(); ++i)
    count += m_starts[i].ChannelId == m_starts[i + 1].ChannelId ? 1 : 0;
  guide->m_programmes.reserve(count);
  for (size_t i = 0; i + 1 < m_starts.size(); ++i) {
    const Start& start = m_starts[i];
    const Start& next = m_starts[i + 1];
    if (start.ChannelId != next.ChannelId)
      continue;
    if (guide->m_channels.empty() || guide->m_channels.back().Id != start.ChannelId) {
      guide->m_channels.push_back(
          EpgGuide::Channel{start.ChannelId, static_cast<uint32_t>(guide->m_programmes.size()), 0});
    }
    guide->m_programmes.push_back(
        EpgGuide::Programme{start.StartTime, next.StartTime, start.TitleHandle});
    ++guide->m_channels.back().Count;
  }
  guide->m_channels.shrink_to_fit();
  m_starts = std::vector<Start>();
  m_titles.Fit();
  guide->m_titles = std::move(m_titles);
  m_titles = TitleText();
  return guide;
}
