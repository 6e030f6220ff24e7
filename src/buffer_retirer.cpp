#include "buffer_retirer.h"

#include <iterator>
#include <system_error>

#include "input_buffer.h"

namespace {

// Well within what a close may take; far more than a local write takes.
const std::chrono::milliseconds kHostCallWait(50);

}  // namespace

BufferRetirer::~BufferRetirer() {
  std::list<Job> jobs;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    jobs.swap(m_jobs);
  }
  for (Job& job : jobs) {
    if (job.thread.joinable())
      job.thread.join();
  }
}

void BufferRetirer::JoinFinished() {
  std::list<Job> finished;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto it = m_jobs.begin(); it != m_jobs.end();) {
      auto next = std::next(it);
      if (it->done->load() && it->thread.joinable())
        finished.splice(finished.end(), m_jobs, it);
      it = next;
    }
  }
  // Their threads have let go of their buffers and only return now.
  for (Job& job : finished)
    job.thread.join();
}

void BufferRetirer::Retire(std::shared_ptr<InputBuffer> buffer) {
  JoinFinished();
  // A host write in progress returns within moments; one that does not is the host's stall.
  if (buffer == nullptr || buffer->LeaveHost(std::chrono::steady_clock::now() + kHostCallWait))
    return;  // `buffer` goes here, at once
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::list<Job>::iterator job;
  try {
    std::lock_guard<std::mutex> lock(m_mutex);
    job = m_jobs.insert(m_jobs.end(), Job{std::thread(), done});
  } catch (const std::exception&) {
    return;  // no room: the buffer goes here, after its host call
  }
  try {
    // The thread holds the only reference: the buffer goes there, never here (unless no
    // thread starts: then it goes as this fails, after its host call).
    std::thread thread([buffer = std::move(buffer), done]() mutable {
      buffer.reset();
      *done = true;
    });
    std::lock_guard<std::mutex> lock(m_mutex);
    job->thread = std::move(thread);
  } catch (const std::exception&) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_jobs.erase(job);
  }
}
