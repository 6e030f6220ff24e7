// The client of the Zarvo.TV service: HTTP transport, the API gate with session renewal,
// login and account settings, the channel catalogue, the guide cache, stream URLs and favourites.
// Host threads call one object at once. No lock is held across a request: the session is copied
// out for each request, a renewal runs once for all callers that saw the session expire, and the
// catalogue and guide are built outside the lock and swapped in whole, so what a caller holds
// never changes under it. Callers asking for what is being fetched wait for that one fetch.
#pragma once

#include <stdint.h>

#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "http_transport.h"
#include "service_types.h"
#include "zarvo_tv_guide.h"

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

  // The catalogue, fetched on first demand; null when the service failed to give it (nothing is
  // kept then, so the next call asks again).
  std::shared_ptr<const ChannelList> GetChannelList();
  std::shared_ptr<const GroupList> GetGroupList();
  // Every channel's guide for a window holding [start, end): the cached one when it covers the
  // window, else fetched for exactly that window; null when any of its requests failed (then
  // nothing is cached and the window is fetched again next time).
  std::shared_ptr<const EpgGuide> GetEpgGuide(int32_t start, int32_t end);
  // One channel's (or every channel's) entries of that guide; nothing when it failed.
  std::optional<EpgEntryList> GetEpg(int32_t channelId, int32_t start, int32_t end);
  std::optional<EpgEntryList> GetEpgForAllChannels(int32_t start, int32_t end);
  std::optional<EpgEntryList> GetEpgForAllChannelsForNHours(int32_t start, int16_t hours);
  // One channel's programmes of one UTC day, as the service lists them.
  std::optional<EpgEntryList> GetEpg(int32_t channelId, int32_t day);
  std::string GetUrl(int32_t channelId);
  std::optional<FavoriteList> GetFavorites();
  void SetStreamerId(int32_t streamerId);

  // Ends every request in flight and fails new ones until ResumeRequests: lets the add-on go
  // away promptly while host threads are still inside calls.
  void CancelRequests();
  void ResumeRequests();

  // The raw reply text of one API function; renews an expired session once.
  std::string CallApiFunction(const std::string& name, const ParamList& params);

  // The transport's reply sink (HttpCollectReply), under the name the service client gives it.
  static size_t CurlWriteData(void* data, size_t size, size_t count, void* userdata);

 private:
  // How long a caller waits for another caller's login or fetch. Those are bounded themselves
  // (each request by its deadline); this only keeps a waiter from outliving a stuck one.
  static constexpr std::chrono::seconds kSharedWait{4 * kHttpDeadlineSeconds};

  struct Catalogue {
    ChannelList channels;
    GroupList groups;
  };
  template <typename T>
  struct Fetch {
    bool done = false;
    std::shared_ptr<const T> result;
  };
  struct GuideFetch : Fetch<EpgGuide> {
    int32_t start = 0;
    int32_t end = 0;
  };
  struct Session {
    ParamList cookies;
    uint64_t generation = 0;
  };

  bool Login(const std::string& login, const std::string& password);
  void Logout();
  void LoadSettings();
  Session CurrentSession();
  // Logs in again unless another caller already did since `generation`, or is doing it now (then
  // waits for it).
  void RenewSession(uint64_t generation);
  std::shared_ptr<const Catalogue> GetCatalogue();
  std::shared_ptr<const Catalogue> BuildChannelAndGroupList();
  std::shared_ptr<const EpgGuide> FetchEpgGuide(int32_t start, int32_t end);
  // A window's spans share one reply buffer, grown once.
  bool AddEpgSpan(EpgGuideBuilder& builder, int32_t start, int16_t hours, int spans,
                  std::string& buffer);
  // Waits, bounded, for another caller's fetch; its result (null when it failed or took too long).
  template <typename T>
  std::shared_ptr<const T> Await(std::unique_lock<std::mutex>& lock,
                                 const std::shared_ptr<Fetch<T>>& fetch) {
    if (!m_changed.wait_for(lock, kSharedWait, [&] { return fetch->done; }))
      return nullptr;
    return fetch->result;
  }
  std::string SendHttpRequest(const std::string& url, const ParamList& cookies) const;
  void SendHttpRequest(const std::string& url, const ParamList& cookies, std::string& reply) const;
  // The gate once more, for callers that read the reply: parses it once, so a large guide
  // reply is not parsed twice. False when the reply is not JSON (`root` is then null).
  // `text`, when given, receives the reply text (its buffer is reused). A login's own reply never
  // renews.
  bool CallApiFunction(const std::string& name, const ParamList& params, Json::Value& root,
                       std::string* text = nullptr, bool mayRenew = true);

  CHelper_libXBMC_addon* m_addonHelper;
  const std::string m_login;
  const std::string m_password;
  HttpCancel m_cancel;

  // Guards everything below; never held across a request.
  std::mutex m_mutex;
  std::condition_variable m_changed;
  ParamList m_sessionCookies;
  uint64_t m_sessionGeneration = 0;  // counts completed logins
  bool m_loginRunning = false;
  std::shared_ptr<const Catalogue> m_catalogue;
  std::shared_ptr<Fetch<Catalogue>> m_catalogueFetch;
  std::shared_ptr<const EpgGuide> m_epgGuide;
  int32_t m_lastEpgRequestStart = 0;
  int32_t m_lastEpgRequestEnd = 0;
  std::vector<std::shared_ptr<GuideFetch>> m_guideFetches;
  int32_t m_streamerId = 0;
};
