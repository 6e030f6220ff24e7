#include "buffer_retirer.h"

#include <system_error>

#include "input_buffer.h"

namespace {

// Well within what a close may take; far more than a local write takes.
const std::chrono::milliseconds kHostCallWait(50);

}  // namespace

BufferRetirer::~BufferRetirer() {
  std::vector<Job> jobs;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    jobs.swap(m_jobs);
  }
  for (Job& job : jobs)
    job.thread.join();
}

void BufferRetirer::JoinFinished() {
  std::vector<Job> finished;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto it = m_jobs.begin(); it != m_jobs.end();) {
      if (it->done->load()) {
        finished.push_back(std::move(*it));
        it = m_jobs.erase(it);
      } else {
        ++it;
      }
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
  try {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_jobs.reserve(m_jobs.size() + 1);
    std::thread thread([buffer, done]() mutable {
      buffer.reset();
      *done = true;
    });
    m_jobs.push_back(Job{std::move(thread), done});
  } catch (const std::exception&) {
    // No thread: the buffer goes on this one, after its host call.
  }
}
