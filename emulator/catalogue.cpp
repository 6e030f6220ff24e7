/*
 * Builds a fixed set of channels from two counts and turns it into two JSON replies, all within
 * the constructor. The id list comes first, since the groups, the fallback favourite and both
 * replies are derived from it; the groups live just long enough to be written out. Generated names
 * and genres are not stored per channel but worked out from the id by cycling through two station
 * pools. Nothing changes after construction, so the public methods only read.
 */
#include "catalogue.h"

#include <algorithm>

#include "json_text.h"

namespace {

struct Station {
  const char* name;
  int group;  // index into kGroups
};

const char* const kGroups[] = {"Общие",   "Новости", "Спорт",          "Кино",
                               "Детские", "Music",   "Познавательные", "Радио"};
// Must stay the index of the radio name in kGroups: BuildGroups puts ids above kLastTvId there
// without looking at kRadio.
const int kRadioGroup = 7;
const char* const kHdGroup = "HD";

const Station kTv[] = {
    {"Первый канал", 0},
    {"Россия 1", 0},
    {"НТВ", 0},
    {"Euronews", 1},
    {"Россия 24", 1},
    {"BBC World News", 1},
    {"Матч ТВ", 2},
    {"Eurosport", 2},
    {"Футбол", 2},
    {"Кинохит", 3},
    {"Дом кино", 3},
    {"TV1000", 3},
    {"Карусель", 4},
    {"Мульт", 4},
    {"Cartoon Network", 4},
    {"MTV", 5},
    {"Муз-ТВ", 5},
    {"Music Box", 5},
    {"Discovery Channel", 6},
    {"National Geographic", 6},
    {"Моя планета", 6},
    {"ТНТ", 0},
    {"СТС", 0},
    {"Animal Planet", 6},
};
const Station kRadio[] = {{"Радио Маяк", kRadioGroup},
                          {"Europa Plus", kRadioGroup},
                          {"Relax FM", kRadioGroup},
                          {"Радио Джаз", kRadioGroup},
                          {"Classic FM", kRadioGroup}};

// Cycles through the pool and reports the full turns made before this entry. The ordinal counts
// from 0 and must not be negative, or the index falls outside the pool. With 24 TV stations, id 25
// is ordinal 24: entry 0, round 1.
template <size_t N>
const Station& Pick(const Station (&pool)[N], int ordinal, int* round) {
  *round = ordinal / static_cast<int>(N);
  return pool[ordinal % N];
}

// The TV bound matters because 1001 % 5 is also 1, which would put the first radio channel in HD.
bool InHdGroup(int id) {
  return id <= Catalogue::kLastTvId && id % 5 == 1;
}

}  // namespace

Catalogue::Catalogue(int tvChannels, int radioChannels, std::map<int, std::string> names)
    : m_names(std::move(names)) {
  int tv = std::max(0, tvChannels);
  m_tvCount = std::min(tv, kLastTvId);
  // TV channels over the limit are added to the radio ones: 1200 TV and 3 radio give TV ids 1 to
  // 1000 and radio ids 1001 to 1203.
  m_radioCount = std::max(0, radioChannels) + (tv - m_tvCount);
  for (int id = 1; id <= m_tvCount; ++id) {
    m_ids.push_back(id);
  }
  for (int i = 1; i <= m_radioCount; ++i) {
    m_ids.push_back(kLastTvId + i);
  }
  BuildGroups();
  BuildFavoritesJson();
}

bool Catalogue::Has(int id) const {
  return (id >= 1 && id <= m_tvCount) || (id > kLastTvId && id <= kLastTvId + m_radioCount);
}

std::vector<int> Catalogue::Ids(bool radio) const {
  std::vector<int> out;
  for (int id : m_ids) {
    if ((id > kLastTvId) == radio) {
      out.push_back(id);
    }
  }
  return out;
}

std::string Catalogue::Name(int id) const {
  auto named = m_names.find(id);
  if (named != m_names.end()) {
    return named->second;
  }
  int round = 0;
  const Station& station =
      id > kLastTvId ? Pick(kRadio, id - kLastTvId - 1, &round) : Pick(kTv, id - 1, &round);
  // Repeats are numbered from 2, so id 25 gets the first TV name followed by 2.
  return round == 0 ? station.name : station.name + (" " + std::to_string(round + 1));
}

void Catalogue::BuildGroups() {
  std::vector<Group> groups;
  for (const char* name : kGroups) {
    groups.push_back(Group{name, {}});
  }
  Group hd{kHdGroup, {}};
  for (int id : m_ids) {
    int round = 0;
    int group = id > kLastTvId ? kRadioGroup : Pick(kTv, id - 1, &round).group;
    groups[group].ids.push_back(id);
    if (InHdGroup(id)) {
      hd.ids.push_back(id);
    }
  }
  groups.push_back(hd);
  // Empty groups go before BuildChannelListJson numbers them, so group ids have no gaps: with 12
  // TV and 3 radio channels, radio is group 5 and HD group 6.
  groups.erase(std::remove_if(groups.begin(), groups.end(),
                              [](const Group& group) { return group.ids.empty(); }),
               groups.end());
  BuildChannelListJson(groups);
}

// Even ids go out as JSON numbers and odd ones as strings: the service mixes both.
static void AppendId(std::string& out, int id) {
  std::string digits = std::to_string(id);
  out += id % 2 == 0 ? digits : '"' + digits + '"';
}

void Catalogue::BuildChannelListJson(const std::vector<Group>& groups) {
  std::string& out = m_channelListJson;
  out.reserve(m_ids.size() * 90 + 64);
  out = "{\"groups\": [";
  for (size_t g = 0; g < groups.size(); ++g) {
    out += g == 0 ? "{\"id\": " : ", {\"id\": ";
    out += std::to_string(g + 1) + ", \"name\": ";
    AppendJsonString(out, groups[g].name);
    out += ", \"channels\": [";
    for (size_t c = 0; c < groups[g].ids.size(); ++c) {
      int id = groups[g].ids[c];
      out += c == 0 ? "{\"id\": " : ", {\"id\": ";
      AppendId(out, id);
      out += ", \"name\": ";
      AppendJsonString(out, Name(id));
      out += ", \"icon\": \"/img/ico/" + std::to_string(id) + ".png\"}";
    }
    out += "]}";
  }
  out += "]}";
}

void Catalogue::BuildFavoritesJson() {
  std::vector<int> favourites;
  for (int id : {7, 3, kLastTvId + 1}) {
    if (Has(id)) {
      favourites.push_back(id);
    }
  }
  // A small catalogue may have none of the three, as with 2 TV channels and no radio; its first id
  // is then used, so the list is empty only when there are no channels.
  if (favourites.empty() && !m_ids.empty()) {
    favourites.push_back(m_ids.front());
  }
  m_favoritesJson = "{\"favorites\": [";
  for (size_t i = 0; i < favourites.size(); ++i) {
    m_favoritesJson += i == 0 ? "{\"channel_id\": " : ", {\"channel_id\": ";
    // Mixed like the ids: the first favourite as text, the next as a number, and so on.
    std::string digits = std::to_string(favourites[i]);
    m_favoritesJson += i % 2 == 0 ? '"' + digits + '"' : digits;
    m_favoritesJson += '}';
  }
  m_favoritesJson += "]}";
}
