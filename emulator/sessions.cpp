/*
 * Hands out random ids and remembers what each stands for: a session with its opening time, or the
 * channel a stream token opens. Each store guards its own RecentMap with a mutex, and an id pushed
 * out by newer ones looks like one never issued. Timeouts are noticed when a session is checked,
 * not by a timer.
 */
#include "sessions.h"

#include <random>

std::string RandomHex(size_t bytes) {
  static std::mutex mutex;
  static std::mt19937_64 engine{std::random_device{}()};
  static const char kDigits[] = "0123456789abcdef";
  // The engine is shared by all threads and isn't thread-safe itself.
  std::lock_guard<std::mutex> lock(mutex);
  std::string out;
  out.reserve(bytes * 2);
  for (size_t i = 0; i < bytes; ++i) {
    unsigned byte = static_cast<unsigned>(engine() & 0xFF);
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0xF];
  }
  return out;
}

SessionStore::SessionStore(std::chrono::seconds lifetime) : m_lifetime(lifetime) {}

std::string SessionStore::Open() {
  std::string sid = RandomHex(16);
  std::lock_guard<std::mutex> lock(m_mutex);
  m_sessions.Insert(sid, Session{std::chrono::steady_clock::now()});
  return sid;
}

SessionState SessionStore::Check(const std::string& sid) {
  std::lock_guard<std::mutex> lock(m_mutex);
  Session* session = m_sessions.Find(sid);
  if (!session) {
    return SessionState::kMissing;
  }
  // Age counts from Open, not from the last use.
  bool timedOut =
      m_lifetime.count() > 0 && std::chrono::steady_clock::now() - session->opened >= m_lifetime;
  if (timedOut) {
    // The entry is kept, so later checks still answer kExpired rather than kMissing.
    session->expired = true;
  }
  return session->expired ? SessionState::kExpired : SessionState::kValid;
}

bool SessionStore::Close(const std::string& sid) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (!m_sessions.Find(sid)) {
    return false;
  }
  m_sessions.Erase(sid);
  return true;
}

void SessionStore::ExpireAll() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_sessions.ForEach([](Session& session) { session.expired = true; });
}

std::string StreamTokens::Issue(int channelId) {
  std::string token = RandomHex(12);
  std::lock_guard<std::mutex> lock(m_mutex);
  m_channels.Insert(token, channelId);
  return token;
}

bool StreamTokens::Allows(const std::string& token, int channelId) {
  std::lock_guard<std::mutex> lock(m_mutex);
  const int* channel = m_channels.Find(token);
  // The token isn't used up, so it can open its channel again.
  return channel && *channel == channelId;
}
