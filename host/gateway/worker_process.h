// A tuner worker as the gateway sees it: a child process with pipes to its standard input,
// output and error.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <thread>

#include "stop_source.h"
#include "worker_protocol.h"

// Kills every worker still running (SIGKILL): for a process that leaves without stopping them, so
// that none outlives it (one hung before it ran its program would never see its pipes close).
void KillEveryWorker();

class WorkerProcess {
 public:
  // Starts `path` and sends it the settings; null when it cannot be started.
  static std::unique_ptr<WorkerProcess> Start(const std::string& path,
                                              const WorkerSettings& settings);
  ~WorkerProcess();  // Stop()
  WorkerProcess(const WorkerProcess&) = delete;
  WorkerProcess& operator=(const WorkerProcess&) = delete;

  pid_t Pid() const { return m_pid; }
  int Output() const { return m_out; }
  int Errors() const { return m_err; }
  bool Tune(uint32_t uid, bool radio);
  // Asks it to let go of its channel and discards the rest of that channel's stream; false
  // when it did not say it is idle within `milliseconds`.
  bool Untune(int milliseconds);
  // Whether it is still running (a spare that died waiting is of no use).
  bool Alive();
  // Whether it has said a word: then it runs the worker's program. A reader that takes its words
  // off its pipes tells it through Heard().
  bool Spoke();
  void Heard() { m_spoke = true; }
  // Whether it stays silent until `deadline`: neither a word nor its end came (false at once
  // on the stop).
  bool SilentUntil(const StopSource& stop, StopClock::time_point deadline);
  // Closes its pipes, asks it to stop and waits a bounded time before killing it (at once when
  // it never spoke); the exit code (a WorkerExit), or -signal when a signal ended it.
  int Stop();
  // Asks it to stop (SIGTERM; SIGKILL for one that never spoke) without waiting; Stop() then
  // waits.
  void RequestStop();
  // Waits for it to exit after its output closed; as Stop().
  int Reap();
  // Kills it at once (SIGKILL, which ends a stopped process too) and reaps it: a worker that
  // hangs is owed no logout. As Stop().
  int Kill();

 private:
  WorkerProcess() = default;
  void ClosePipes();
  // False when there is no way to see the child end.
  bool WatchExit();
  int WaitFor(int milliseconds);

  pid_t m_pid = -1;
  int m_in = -1;
  int m_out = -1;
  int m_err = -1;
  bool m_reaped = false;
  bool m_spoke = false;
  int m_status = 0;
  // Readable once the child has ended: its pidfd, or where the kernel (or qemu-user) has none,
  // m_ended, raised by m_exitWatch when waitid saw it end (without reaping it, so that a kill
  // never reaches another process that took its number).
  int m_pidfd = -1;
  std::unique_ptr<StopSource> m_ended;
  std::thread m_exitWatch;
};
