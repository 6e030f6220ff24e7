/*
 * Keeps the faults that run by count: arming one sets a counter, and each Take call uses up one
 * until it reaches zero. Arming again replaces what was left instead of adding to it. One mutex
 * guards the counters, the status and the replacement replies.
 */
#include "faults.h"

void Faults::Fail503(int nextRequests) {
  FailHttp(nextRequests, 503);
}

void Faults::FailHttp(int nextRequests, int status) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_failing = nextRequests > 0 ? nextRequests : 0;
  m_failStatus = status;
}

// The status outlives the count, so the last failing request can still read it after Take503 has
// brought the count to zero.
int Faults::FailStatus() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_failStatus;
}

bool Faults::Take503() {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_failing == 0) {
    return false;
  }
  --m_failing;
  return true;
}

void Faults::Stall(int nextRequests, std::chrono::milliseconds stall) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Both values must be positive; otherwise the fault is cleared as a whole.
  bool on = nextRequests > 0 && stall.count() > 0;
  m_stalling = on ? nextRequests : 0;
  m_stall = on ? stall : std::chrono::milliseconds(0);
}

std::chrono::milliseconds Faults::TakeStall() {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_stalling == 0) {
    return std::chrono::milliseconds(0);
  }
  --m_stalling;
  return m_stall;
}

void Faults::ReplaceReply(const std::string& function, const std::string& body,
                          std::chrono::milliseconds stall) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (body.empty()) {
    m_replies.erase(function);
  } else {
    m_replies[function] = {body, stall};
  }
}

// Nothing is used up here: a replacement stays until ReplaceReply is called with an empty body.
bool Faults::Replacement(const std::string& function, std::string* body,
                         std::chrono::milliseconds* stall) {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto it = m_replies.find(function);
  if (it == m_replies.end()) {
    return false;
  }
  *body = it->second.first;
  *stall = it->second.second;
  return true;
}
