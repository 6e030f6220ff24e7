// The client of the Zarvo.TV service: HTTP transport, the API gate with session renewal,
// login and account settings, the channel catalogue, the guide cache, stream URLs and favourites.
// Calls into one object must be made one at a time (the caller serialises them).
#pragma once

#include <stdint.h>

#include <exception>
#include <map>
#include <string>
#include <vector>

#include "service_types.h"

namespace Json {
class Value;
}

class CHelper_libXBMC_addon;

// The first login of a new session was refused.
class AuthFailedException : public std::exception {};

class ZarvoTV {
 public:
  // Logs in and reads the account settings; throws AuthFailedException when the login is refused.
  ZarvoTV(CHelper_libXBMC_addon* addonHelper, const std::string& login,
          const std::string& password);
  // Logs out.
  ~ZarvoTV();
  ZarvoTV(const ZarvoTV&) = delete;
  ZarvoTV& operator=(const ZarvoTV&) = delete;

  const ChannelList& GetChannelList();
  const GroupList& GetGroupList();
  EpgEntryList GetEpg(int32_t channelId, int32_t start, int32_t end);
  EpgEntryList GetEpg(int32_t channelId, int32_t day);
  EpgEntryList GetEpgForAllChannels(int32_t start, int32_t end);
  EpgEntryList GetEpgForAllChannelsForNHours(int32_t start, int16_t hours);
  std::string GetUrl(int32_t channelId);
  FavoriteList GetFavorites();
  void SetStreamerId(int32_t streamerId);

  // The raw reply text of one API function; renews an expired session once.
  std::string CallApiFunction(const std::string& name, const ParamList& params);

  // libcurl write callback: appends to the std::string behind `userdata`.
  static size_t CurlWriteData(void* data, size_t size, size_t count, void* userdata);

 private:
  bool Login(const std::string& login, const std::string& password);
  void Logout();
  void LoadSettings();
  void BuildChannelAndGroupList();
  std::string SendHttpRequest(const std::string& url, const ParamList& cookies) const;
  // The gate once more, for callers that read the reply: parses it once, so a large guide
  // reply is not parsed twice. False when the reply is not JSON (`root` is then null).
  // `text`, when given, receives the reply text.
  bool CallApiFunction(const std::string& name, const ParamList& params, Json::Value& root,
                       std::string* text = nullptr);

  CHelper_libXBMC_addon* m_addonHelper;
  std::string m_login;
  std::string m_password;
  ParamList m_sessionCookies;
  ChannelList m_channelList;
  GroupList m_groupList;
  EpgEntryList m_epgEntries;
  int32_t m_lastEpgRequestStart = 0;
  int32_t m_lastEpgRequestEnd = 0;
  int32_t m_streamerId = 0;
  // Beyond the service's own state: where each channel's entries sit in m_epgEntries, so a
  // channel's guide is found without a pass over every cached entry.
  std::map<int32_t, std::vector<uint32_t>> m_epgIndex;
  bool m_loginInProgress = false;  // a login's own reply never starts a renewal
};
