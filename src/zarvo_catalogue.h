// The channel and group catalogue, fetched on first demand and kept; callers asking while it is
// being fetched share that one fetch.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>

#include "service_types.h"
#include "shared_fetch.h"

class ZarvoSession;

struct Catalogue {
  ChannelList channels;
  GroupList groups;
};

class CatalogueCache {
 public:
  explicit CatalogueCache(ZarvoSession& session) : m_session(session) {}
  CatalogueCache(const CatalogueCache&) = delete;
  CatalogueCache& operator=(const CatalogueCache&) = delete;

  // Null when the service failed to give it (nothing is kept then, so the next call asks again;
  // nor is a catalogue without channels: the account may yet get some).
  std::shared_ptr<const Catalogue> Get();

 private:
  std::shared_ptr<const Catalogue> Build();

  ZarvoSession& m_session;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::shared_ptr<const Catalogue> m_catalogue;
  std::shared_ptr<SharedFetch<Catalogue>> m_fetch;
};
