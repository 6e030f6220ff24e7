// Lets go of closed input buffers. A buffer whose thread stays inside the host's file layer (a
// write the host does not return from) is destroyed on a thread of its own, so a close or a
// new channel never waits for the host; the retirer's owner joins those threads as it goes.
#pragma once

#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

class InputBuffer;

class BufferRetirer {
 public:
  BufferRetirer() = default;
  // Waits for every buffer still being destroyed.
  ~BufferRetirer();
  BufferRetirer(const BufferRetirer&) = delete;
  BufferRetirer& operator=(const BufferRetirer&) = delete;

  // `buffer` has been closed. Destroyed here unless it would wait for the host (or a read
  // still holds it: then the read destroys it).
  void Retire(std::shared_ptr<InputBuffer> buffer);

 private:
  struct Job {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  // Joins the jobs whose buffer is gone.
  void JoinFinished();

  std::mutex m_mutex;
  // A list: a job's place stays while its thread is being started.
  std::list<Job> m_jobs;
};
