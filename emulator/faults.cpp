#include "faults.h"

void Faults::Fail503(int nextRequests) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_failing = nextRequests > 0 ? nextRequests : 0;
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
