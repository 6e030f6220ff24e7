/*
 * Starts a program with posix_spawnp and then polls it, so that one loop can watch for its end,
 * the deadline and the stop signal. The outcome starts as kNotStarted and is changed only once the
 * child has run. A child that is killed is also waited for, so it does not stay behind as a
 * zombie.
 */
#include "child_process.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>

extern char** environ;

namespace {

const std::chrono::milliseconds kPoll(5);

// The child starts with no signal blocked and the stop signals at their defaults, whatever the
// embedding process (which blocks some for its own threads) had.
void CleanSignals(posix_spawnattr_t* attributes) {
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(attributes, &none);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int signal : {SIGPIPE, SIGINT, SIGTERM, SIGHUP}) {
    sigaddset(&defaults, signal);
  }
  posix_spawnattr_setsigdefault(attributes, &defaults);
  // Group 0 means a new group led by the child. A Ctrl-C in the terminal goes to the foreground
  // group and so misses it; RunChild has to end it.
  posix_spawnattr_setpgroup(attributes, 0);
  // The values set above take effect only with their flags.
  posix_spawnattr_setflags(attributes,
                           POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
}

// Returns the pid once the child is collected, 0 while it still runs (only without `wait`), and a
// negative value on failure. A call interrupted by a signal is repeated, or it would look like a
// lost child.
int Reap(pid_t pid, int* status, bool wait) {
  int got = 0;
  do {
    got = waitpid(pid, status, wait ? 0 : WNOHANG);
  } while (got < 0 && errno == EINTR);
  return got;
}

}  // namespace

ChildOutcome RunChild(const std::vector<std::string>& argv, const std::string& errorFile,
                      std::chrono::milliseconds timeout, const StopSignal& stop) {
  ChildOutcome outcome;
  std::vector<char*> pointers;
  for (const std::string& arg : argv) {
    // The pointers borrow from `argv`, which must stay unchanged until the spawn.
    pointers.push_back(const_cast<char*>(arg.c_str()));
  }
  pointers.push_back(nullptr);
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&files, 2, errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  CleanSignals(&attributes);
  pid_t pid = 0;
  int failed = posix_spawnp(&pid, pointers[0], &files, &attributes, pointers.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&files);
  if (failed != 0) {
    // posix_spawnp returns the error number itself, so errno is not consulted.
    outcome.error = strerror(failed);
    return outcome;
  }
  auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  int reaped = 0;
  while ((reaped = Reap(pid, &status, false)) == 0) {
    bool stopped = !stop.SleepFor(kPoll);
    bool late = std::chrono::steady_clock::now() >= deadline;
    if (stopped || late) {
      kill(pid, SIGKILL);
      Reap(pid, &status, true);
      // When both happen in the same round, the stop wins over the timeout.
      outcome.end = stopped ? ChildOutcome::End::kStopped : ChildOutcome::End::kTimedOut;
      return outcome;
    }
  }
  outcome.end = ChildOutcome::End::kExited;
  if (reaped > 0) {  // else another waiter of this process took its status: unknown
    outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  return outcome;
}
