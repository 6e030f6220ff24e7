// The host side's one way to wait: a flag that its owner raises once, which ends every wait on it
// at once, now and later. Its file descriptor turns readable when it is raised, so that a
// poll() on other descriptors (a pipe, a socket, a child's pidfd) ends on the stop too.
#pragma once

#include <poll.h>

#include <atomic>
#include <chrono>

using StopClock = std::chrono::steady_clock;
// A deadline that never comes: the wait ends on its event alone.
constexpr StopClock::time_point kNoDeadline = StopClock::time_point::max();

// poll() until `deadline`, whatever interrupts it (under qemu-user a child's SIGCHLD does, with
// no handler installed). poll's answer: the number of descriptors ready, 0 at the deadline, -1
// with errno on a failure other than EINTR.
int PollUntil(struct pollfd* fds, nfds_t count, StopClock::time_point deadline);

class StopSource {
 public:
  // Throws std::system_error when no pipe can be had.
  StopSource();
  ~StopSource();
  StopSource(const StopSource&) = delete;
  StopSource& operator=(const StopSource&) = delete;

  // Safe from a signal handler and from any thread; raising twice is raising once.
  void Raise();
  bool Raised() const { return m_raised.load(); }

  // True when raised before the deadline (at once when it already was).
  bool WaitUntil(StopClock::time_point deadline) const;
  template <class Rep, class Period>
  bool WaitFor(std::chrono::duration<Rep, Period> span) const {
    return WaitUntil(StopClock::now() + std::chrono::duration_cast<StopClock::duration>(span));
  }
  void Wait() const { WaitUntil(kNoDeadline); }

  // What ended a Poll: the stop comes first when both it and a descriptor are ready.
  enum class Woken { kStopped, kReady, kDeadline, kFailed };
  // Waits for the descriptors' events, the stop or the deadline; `fds` get their revents as
  // poll() gives them (all 0 unless kReady). kFailed leaves errno as poll() set it.
  Woken Poll(struct pollfd* fds, nfds_t count, StopClock::time_point deadline = kNoDeadline) const;

  // Readable from the moment it is raised on; never to be read or closed by others.
  int Fd() const { return m_pipe[0]; }

 private:
  std::atomic<bool> m_raised{false};
  int m_pipe[2] = {-1, -1};
};
