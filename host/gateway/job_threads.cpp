/*
 * Feeds a locked queue to a fixed set of threads: Post() adds a job and wakes one thread, and
 * Run() takes jobs from the front and runs them outside the lock. Stop() lets the queue drain
 * before it joins.
 */
#include "job_threads.h"

#include <system_error>

JobThreads::~JobThreads() {
  Stop();
}

bool JobThreads::Start(size_t count, std::string& error) {
  std::lock_guard<std::mutex> lock(m_mutex);
  try {
    for (size_t i = 0; i < count; ++i)
      m_threads.emplace_back([this] { Run(); });
  } catch (const std::system_error& e) {
    error = std::string("cannot start its threads: ") + e.what();
    return false;
  }
  return true;
}

void JobThreads::Post(std::function<void()> job) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_ending && !m_threads.empty()) {
      m_jobs.push_back(std::move(job));
      job = nullptr;
    }
  }
  // Still set only if it was not queued; it runs without the lock, so it may post in turn.
  if (job)
    job();
  else
    m_ready.notify_one();
}

void JobThreads::Stop() {
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_ending = true;
    threads.swap(m_threads);
  }
  m_ready.notify_all();
  // Joined without the lock, which Run() needs to finish.
  for (std::thread& thread : threads)
    thread.join();
}

void JobThreads::Run() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock<std::mutex> lock(m_mutex);
      m_ready.wait(lock, [this] { return m_ending || !m_jobs.empty(); });
      // An empty queue here means the pool is ending; while jobs remain they are still run.
      if (m_jobs.empty())
        return;
      job = std::move(m_jobs.front());
      m_jobs.pop_front();
    }
    job();
  }
}
