// The stand-in's channels: TV ids 1..1000, radio ids from 1001, sorted into groups with Russian
// and Latin names; its "channel_list" and "favorites" replies are built once, up front.
#pragma once

#include <map>
#include <string>
#include <vector>

class Catalogue {
 public:
  static constexpr int kLastTvId = 1000;

  // `names` replaces the names of the channels it has.
  Catalogue(int tvChannels, int radioChannels, std::map<int, std::string> names = {});

  bool Has(int id) const;
  const std::vector<int>& Ids() const { return m_ids; }  // ascending, TV first
  std::vector<int> Ids(bool radio) const;
  std::string Name(int id) const;
  const std::string& ChannelListJson() const { return m_channelListJson; }
  const std::string& FavoritesJson() const { return m_favoritesJson; }

 private:
  struct Group {
    std::string name;
    std::vector<int> ids;
  };
  void BuildGroups();
  void BuildChannelListJson(const std::vector<Group>& groups);
  void BuildFavoritesJson();

  std::map<int, std::string> m_names;
  int m_tvCount;
  int m_radioCount;
  std::vector<int> m_ids;
  std::string m_channelListJson;
  std::string m_favoritesJson;
};
