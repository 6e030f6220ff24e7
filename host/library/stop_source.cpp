#include "stop_source.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>
#include <vector>

namespace {

// Milliseconds to the deadline for poll(): rounded up, so that a wait does not end just before
// it and go round again; -1 for none.
int TimeoutTo(StopClock::time_point deadline) {
  if (deadline == kNoDeadline)
    return -1;
  StopClock::duration left = deadline - StopClock::now();
  if (left <= StopClock::duration::zero())
    return 0;
  auto milliseconds = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return static_cast<int>(std::min<decltype(milliseconds)>(milliseconds, INT_MAX));
}

}  // namespace

int PollUntil(struct pollfd* fds, nfds_t count, StopClock::time_point deadline) {
  for (;;) {
    int timeout = TimeoutTo(deadline);
    int ready = poll(fds, count, timeout);
    if (ready > 0 || (ready < 0 && errno != EINTR))
      return ready;
    // A timeout that ran out before the deadline (a long one is cut at INT_MAX) goes on.
    if (ready == 0 && timeout >= 0 && StopClock::now() >= deadline)
      return 0;
  }
}

StopSource::StopSource() {
  // Non-blocking both ends: Raise never waits, and the byte it writes is never taken, so the
  // read end stays readable for every poll to come.
  if (pipe2(m_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
    throw std::system_error(errno, std::generic_category(), "a stop signal's pipe");
}

StopSource::~StopSource() {
  close(m_pipe[0]);
  close(m_pipe[1]);
}

void StopSource::Raise() {
  if (m_raised.exchange(true))
    return;
  char byte = 1;
  while (write(m_pipe[1], &byte, 1) < 0 && errno == EINTR) {
  }
}

bool StopSource::WaitUntil(StopClock::time_point deadline) const {
  struct pollfd fd = {m_pipe[0], POLLIN, 0};
  return Raised() || PollUntil(&fd, 1, deadline) > 0 || Raised();
}

StopSource::Woken StopSource::Poll(struct pollfd* fds, nfds_t count,
                                   StopClock::time_point deadline) const {
  for (nfds_t i = 0; i < count; ++i)
    fds[i].revents = 0;
  if (Raised())
    return Woken::kStopped;
  // Small sets are the rule (a pipe or two): no allocation for them. The stop's goes last.
  struct pollfd few[8];
  std::vector<struct pollfd> many;
  struct pollfd* all = few;
  if (count + 1 > sizeof(few) / sizeof(few[0])) {
    many.resize(count + 1);
    all = many.data();
  }
  std::copy(fds, fds + count, all);
  all[count] = pollfd{m_pipe[0], POLLIN, 0};
  int ready = PollUntil(all, count + 1, deadline);
  if (ready < 0)
    return Woken::kFailed;
  if (all[count].revents != 0 || Raised())
    return Woken::kStopped;
  if (ready == 0)
    return Woken::kDeadline;
  for (nfds_t i = 0; i < count; ++i)
    fds[i].revents = all[i].revents;
  return Woken::kReady;
}
