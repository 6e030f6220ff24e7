// The service's data as the add-on keeps it, and the name/value lists of its requests.
#pragma once

#include <stdint.h>

#include <map>
#include <set>
#include <string>
#include <vector>

// Ordered by byte-wise key comparison: the order of the URL query and of the cookie text.
typedef std::map<std::string, std::string> ParamList;

struct ZarvoChannel {
  int32_t Id = 0;
  std::string Name;
  std::string IconPath;
  bool IsRadio = false;
};

struct ZarvoGroup {
  std::set<int32_t> Channels;
};

struct ZarvoEpgEntry {
  int32_t ChannelId = 0;
  std::string Title;
  int32_t StartTime = 0;
  int32_t EndTime = 0;
};

typedef std::map<int32_t, ZarvoChannel> ChannelList;
typedef std::map<std::string, ZarvoGroup> GroupList;
typedef std::vector<ZarvoEpgEntry> EpgEntryList;
typedef std::set<int32_t> FavoriteList;
