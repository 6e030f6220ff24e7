#include "interrupt.h"

#include <errno.h>
#include <signal.h>
#include <string.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <system_error>

#include "tool_error.h"

namespace {

// How long the main thread has, after the signal, to shut down on its own.
std::atomic<int> g_graceSeconds{2};

std::atomic<int> g_signal{0};
std::atomic<bool> g_normalEnd{false};

// How long a forced exit waits for a step being registered or removed.
const std::chrono::milliseconds kStepsLockWait(200);
std::timed_mutex g_stepsMutex;
std::map<int, std::function<void()>> g_steps;  // guarded by g_stepsMutex
int g_nextStepId = 0;                          // guarded by g_stepsMutex

sigset_t EndingSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

std::string SignalName(int signal) {
  const char* abbreviation = sigabbrev_np(signal);
  return abbreviation != nullptr ? std::string("SIG") + abbreviation : std::to_string(signal);
}

void Tell(const std::string& text) {
  // One string and one direct write, so the message does not depend on stream locks that a stuck
  // thread may hold.
  std::string line = "pvr-host: " + text + "\n";
  (void)!write(STDERR_FILENO, line.data(), line.size());
}

StopSource& InterruptionStop() {
  static StopSource interruption;
  return interruption;
}

[[noreturn]] void ForceExit(int signal) {
  {
    // Against the system clock: that wait is pthread_mutex_timedlock, which the thread
    // sanitizer knows (the steady clock's pthread_mutex_clocklock it does not, and then it
    // takes the lock for not held).
    std::unique_lock<std::timed_mutex> lock(g_stepsMutex,
                                            std::chrono::system_clock::now() + kStepsLockWait);
    if (lock.owns_lock()) {
      for (auto& entry : g_steps)
        entry.second();
    }
  }
  Tell("the work in hand did not return within " + std::to_string(g_graceSeconds.load()) +
       " s of " + SignalName(signal) +
       " (a call into the add-on or to the service that hangs); leaving without it: the "
       "session on the service may stay open until it expires");
  // Skips destructors and exit handlers, which could wait for the hanging call.
  _exit(kExitSignalBase + signal);
}

// Takes the next signal; 0 when main is done first or the deadline passed.
int NextSignal(int signals, const StopSource& done, StopClock::time_point deadline) {
  for (;;) {
    struct pollfd fd = {signals, POLLIN, 0};
    if (done.Poll(&fd, 1, deadline) != StopSource::Woken::kReady)
      return 0;
    struct signalfd_siginfo info;
    ssize_t got = read(signals, &info, sizeof(info));
    if (got == static_cast<ssize_t>(sizeof(info)))
      return static_cast<int>(info.ssi_signo);
  }
}

}  // namespace

InterruptHandler::InterruptHandler() {
  sigset_t set = EndingSignals();
  // Blocked in every thread to come, and in the tuner workers too: they inherit it.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  // A reader that goes away (`| mpv -` quitting) shows up as a failed write instead.
  signal(SIGPIPE, SIG_IGN);
  m_signals = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
  if (m_signals < 0)
    throw std::system_error(errno, std::generic_category(), "signalfd");
  InterruptionStop();  // made now, before any other thread can ask for it
  m_thread = std::thread([this] { Watch(); });
}

InterruptHandler::~InterruptHandler() {
  m_done.Raise();
  m_thread.join();
  close(m_signals);
}

void InterruptHandler::Watch() {
  int signal = NextSignal(m_signals, m_done, kNoDeadline);
  if (signal == 0)
    return;
  g_signal = signal;
  InterruptionStop().Raise();
  // A second signal means: now. Anything else that interrupts the wait does not: under qemu-user
  // a child's end (SIGCHLD, as the workers stop) interrupts it, though no handler runs here.
  auto end = StopClock::now() + std::chrono::seconds(g_graceSeconds.load());
  NextSignal(m_signals, m_done, end);
  if (!m_done.Raised())
    ForceExit(signal);
}

bool Interrupted() {
  return g_signal != 0;
}

const StopSource& Interruption() {
  return InterruptionStop();
}

int InterruptSignal() {
  return g_signal;
}

void ThrowIfInterrupted() {
  int signal = g_signal;
  if (signal != 0) {
    throw ToolError(kExitSignalBase + signal,
                    "interrupted by " + SignalName(signal) + "; shut down cleanly");
  }
}

void SetShutdownGrace(int seconds) {
  g_graceSeconds = seconds;
}

void SignalIsNormalEnd() {
  g_normalEnd = true;
}

bool IsSignalNormalEnd() {
  return g_normalEnd;
}

ForcedExitStep::ForcedExitStep(std::function<void()> step) {
  std::lock_guard<std::timed_mutex> lock(g_stepsMutex);
  m_id = g_nextStepId++;
  g_steps[m_id] = std::move(step);
}

ForcedExitStep::~ForcedExitStep() {
  std::lock_guard<std::timed_mutex> lock(g_stepsMutex);
  g_steps.erase(m_id);
}
