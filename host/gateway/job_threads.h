// A few threads that run posted jobs in turn: work that may wait (a tune, a tuner's stop) kept
// off a server's event loop.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class JobThreads {
 public:
  JobThreads() = default;
  ~JobThreads();  // Stop()
  JobThreads(const JobThreads&) = delete;
  JobThreads& operator=(const JobThreads&) = delete;

  // False with `error` when a thread would not start (those that did run until Stop()).
  bool Start(size_t count, std::string& error);
  // Runs `job` on one of the threads; on the caller's once they stopped.
  void Post(std::function<void()> job);
  // Runs what was posted, then ends and joins the threads.
  void Stop();

 private:
  void Run();

  std::mutex m_mutex;  // guards everything below
  std::condition_variable m_ready;
  std::deque<std::function<void()>> m_jobs;
  bool m_ending = false;
  std::vector<std::thread> m_threads;
};
