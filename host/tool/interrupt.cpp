#include "interrupt.h"

#include <errno.h>
#include <signal.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "tool_error.h"

namespace {

// How long the main thread has, after the signal, to shut down on its own.
std::atomic<int> g_graceSeconds{2};

std::atomic<int> g_signal{0};
std::atomic<bool> g_normalEnd{false};
std::atomic<bool> g_shutdownDone{false};

std::mutex g_stepsMutex;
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
  std::string line = "pvr-host: " + text + "\n";
  (void)!write(STDERR_FILENO, line.data(), line.size());
}

[[noreturn]] void ForceExit(int signal) {
  {
    std::unique_lock<std::mutex> lock(g_stepsMutex, std::try_to_lock);
    for (int attempt = 0; !lock.owns_lock() && attempt < 20; ++attempt) {
      usleep(10 * 1000);
      lock.try_lock();
    }
    if (lock.owns_lock()) {
      for (auto& entry : g_steps)
        entry.second();
    }
  }
  Tell("the work in hand did not return within " + std::to_string(g_graceSeconds.load()) +
       " s of " + SignalName(signal) +
       " (a call into the add-on or to the service that hangs); leaving without it: the "
       "session on the service may stay open until it expires");
  _exit(kExitSignalBase + signal);
}

void WatchSignals() {
  sigset_t set = EndingSignals();
  int signal = 0;
  while (sigwait(&set, &signal) != 0) {
  }
  g_signal = signal;
  // A second signal means: now. Anything else that ends the wait early does not: under qemu-user
  // a child's end (SIGCHLD, as the workers stop) interrupts it, though no handler runs here.
  struct timespec end;
  clock_gettime(CLOCK_MONOTONIC, &end);
  end.tv_sec += g_graceSeconds;
  int again = -1;
  for (;;) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    struct timespec left = {end.tv_sec - now.tv_sec, end.tv_nsec - now.tv_nsec};
    if (left.tv_nsec < 0) {
      left.tv_sec -= 1;
      left.tv_nsec += 1000000000L;
    }
    if (left.tv_sec < 0)
      break;
    again = sigtimedwait(&set, nullptr, &left);
    if (again > 0 || errno != EINTR)
      break;
  }
  if (again <= 0 && g_shutdownDone)
    return;
  if (!g_shutdownDone)
    ForceExit(signal);
}

}  // namespace

void InstallInterruptHandler() {
  sigset_t set = EndingSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  // A reader that goes away (`| mpv -` quitting) shows up as a failed write instead.
  signal(SIGPIPE, SIG_IGN);
  std::thread(WatchSignals).detach();
}

bool Interrupted() {
  return g_signal != 0;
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

void MarkShutdownDone() {
  g_shutdownDone = true;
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
  std::lock_guard<std::mutex> lock(g_stepsMutex);
  m_id = g_nextStepId++;
  g_steps[m_id] = std::move(step);
}

ForcedExitStep::~ForcedExitStep() {
  std::lock_guard<std::mutex> lock(g_stepsMutex);
  g_steps.erase(m_id);
}
