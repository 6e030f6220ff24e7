// The guide and lineup as served: read from the add-on, written out once as XMLTV (plain and
// gzip), and replaced in the background; replies always get the last good copy at once.
#pragma once

#include <time.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "lineup.h"

struct GuideDocuments {
  std::shared_ptr<const GuideSnapshot> snapshot;
  std::string xml;
  std::string xmlGz;
  size_t programmes = 0;
  time_t refreshedAt = 0;
};

std::string Gzipped(const std::string& data);

class ServedGuide {
 public:
  using Fetch = std::function<GuideSnapshot()>;
  using Log = std::function<void(const std::string&)>;

  ServedGuide(Fetch fetch, Log log) : m_fetch(std::move(fetch)), m_log(std::move(log)) {}
  ~ServedGuide() { Stop(); }

  // Reads and writes out a new copy; keeps the old one when the add-on gave no channels.
  bool Refresh();
  void StartRefreshing(std::chrono::seconds interval);
  void Stop();
  // Null until the first refresh succeeded.
  std::shared_ptr<const GuideDocuments> Current() const;

 private:
  void RefreshLoop(std::chrono::seconds interval);

  Fetch m_fetch;
  Log m_log;
  mutable std::mutex m_mutex;  // guards m_current and m_stopping
  std::condition_variable m_wake;
  std::shared_ptr<const GuideDocuments> m_current;
  bool m_stopping = false;
  std::thread m_thread;
};
