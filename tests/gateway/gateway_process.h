// Long-running subprocesses for the gateway tests: `pvr-host serve` itself and clients (curl)
// that run beside it, with what they print collected as they go.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "stuck_deadline.h"

class Subprocess {
 public:
  // `args[0]` is looked up in PATH. ZARVO_* variables of the test's environment are not passed
  // on; `env` sets variables. Standard input is empty; it runs in a session of its own.
  Subprocess(const std::vector<std::string>& args, const std::map<std::string, std::string>& env);
  ~Subprocess();  // kills what is left of it
  Subprocess(const Subprocess&) = delete;
  Subprocess& operator=(const Subprocess&) = delete;

  pid_t Pid() const { return m_pid; }
  std::string Out() const;
  std::string Err() const;
  // Waits until standard error holds `text`; false when the time ran out, or it ended without.
  bool WaitForErr(const std::string& text, std::chrono::milliseconds limit = kStuck);
  // Waits until it has exited by itself and all it wrote is read: its exit code, or -1 when that
  // did not happen within `limit` (-signal when a signal ended it).
  int Wait(std::chrono::milliseconds limit = kStuck);
  // Sends `signal` and waits as Wait().
  int Signal(int signal, std::chrono::milliseconds limit = kStuck);

 private:
  void Collect(int fd, std::string& sink);
  void Reap();
  bool Ended() const { return m_exited && m_readersDone == 2; }

  pid_t m_pid = -1;
  mutable std::mutex m_mutex;  // guards everything below
  std::condition_variable m_changed;
  bool m_exited = false;
  int m_code = -1;
  int m_readersDone = 0;
  std::string m_out;
  std::string m_err;
  std::thread m_outReader;
  std::thread m_errReader;
  std::thread m_reaper;
  int m_exitedFd[2] = {-1, -1};  // closed for writing once it has exited
};
