// SIGINT, SIGTERM and SIGHUP end pvr-host cleanly: the work in hand stops, the stream is closed,
// the add-on is destroyed (it logs out) and the temporary folder goes, then the exit code is
// 128 + the signal's number. An add-on call that does not return cannot be interrupted; past a
// short grace the registered last steps run (the output ends on a whole packet, the temporary
// folder goes) and the process leaves without waiting for it.
#pragma once

#include <functional>
#include <thread>

#include "stop_source.h"

// Made first in main, before any thread exists: the signals are blocked in every thread and
// taken from a signalfd by a thread of its own. Its end is main's: a signal from then on forces
// nothing any more, and the thread is joined.
class InterruptHandler {
 public:
  InterruptHandler();
  ~InterruptHandler();
  InterruptHandler(const InterruptHandler&) = delete;
  InterruptHandler& operator=(const InterruptHandler&) = delete;

 private:
  void Watch();

  int m_signals;      // the signalfd
  StopSource m_done;  // main is done
  std::thread m_thread;
};

bool Interrupted();
// Raised by the first signal: a wait that a signal ends waits on it.
const StopSource& Interruption();
// The signal that ended the work, 0 before one came.
int InterruptSignal();
// Throws ToolError(128 + signal) once a signal came.
void ThrowIfInterrupted();
// For work that runs until a signal (serve): the shutdown after it may take `seconds` before the
// exit is forced, and the signal is the normal end, not a failure (exit code 0).
void SetShutdownGrace(int seconds);
void SignalIsNormalEnd();
bool IsSignalNormalEnd();

// A last step for a forced exit, registered while the object lives. It runs on the signal
// thread while the main thread may be stuck anywhere, so it must take its own locks (with a
// time limit) and do nothing that can block for long.
class ForcedExitStep {
 public:
  explicit ForcedExitStep(std::function<void()> step);
  ~ForcedExitStep();
  ForcedExitStep(const ForcedExitStep&) = delete;
  ForcedExitStep& operator=(const ForcedExitStep&) = delete;

 private:
  int m_id;
};
