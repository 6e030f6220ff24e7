// Who may call the API and which stream each handed-out token opens.
#pragma once

#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <string>

std::string RandomHex(size_t bytes);

// A map that forgets its oldest entries beyond a capacity, so a client that logs in or tunes in a
// loop cannot grow the stand-in without bound.
template <typename Value>
class RecentMap {
 public:
  explicit RecentMap(size_t capacity) : m_capacity(capacity) {}
  void Insert(const std::string& key, Value value) {
    m_values[key] = std::move(value);
    m_order.push_back(key);
    while (m_order.size() > m_capacity) {
      m_values.erase(m_order.front());
      m_order.pop_front();
    }
  }
  Value* Find(const std::string& key) {
    auto it = m_values.find(key);
    return it == m_values.end() ? nullptr : &it->second;
  }
  void Erase(const std::string& key) { m_values.erase(key); }
  template <typename Fn>
  void ForEach(Fn fn) {
    for (auto& entry : m_values) {
      fn(entry.second);
    }
  }

 private:
  size_t m_capacity;
  std::map<std::string, Value> m_values;
  std::deque<std::string> m_order;
};

enum class SessionState { kValid, kMissing, kExpired };

class SessionStore {
 public:
  explicit SessionStore(std::chrono::seconds lifetime);  // 0 = sessions never time out
  std::string Open();                                    // a new session id
  SessionState Check(const std::string& sid);
  bool Close(const std::string& sid);
  void ExpireAll();

 private:
  struct Session {
    std::chrono::steady_clock::time_point opened;
    bool expired = false;
  };
  std::chrono::seconds m_lifetime;
  std::mutex m_mutex;
  RecentMap<Session> m_sessions{100000};
};

class StreamTokens {
 public:
  std::string Issue(int channelId);
  bool Allows(const std::string& token, int channelId);

 private:
  std::mutex m_mutex;
  RecentMap<int> m_channels{10000};
};
