// A flag that wakes every sleeper at once, so streams and stalled replies end promptly on Stop.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

class StopSignal {
 public:
  void Raise() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_raised = true;
    }
    m_wake.notify_all();
  }
  void Reset() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_raised = false;
  }
  bool Raised() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_raised;
  }
  // False when the signal came before the deadline.
  bool SleepUntil(std::chrono::steady_clock::time_point deadline) const {
    std::unique_lock<std::mutex> lock(m_mutex);
    return !m_wake.wait_until(lock, deadline, [this] { return m_raised; });
  }
  void Wait() const {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_wake.wait(lock, [this] { return m_raised; });
  }
  bool SleepFor(std::chrono::milliseconds span) const {
    return SleepUntil(std::chrono::steady_clock::now() + span);
  }

 private:
  mutable std::mutex m_mutex;
  mutable std::condition_variable m_wake;
  bool m_raised = false;
};
