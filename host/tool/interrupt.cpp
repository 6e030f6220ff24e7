#include "interrupt.h"

#include <signal.h>
#include <string.h>

#include "tool_error.h"

namespace {
volatile sig_atomic_t g_interrupted = 0;

void OnInterrupt(int) {
  g_interrupted = 1;
}
}  // namespace

void InstallInterruptHandler() {
  struct sigaction action;
  memset(&action, 0, sizeof(action));
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a password prompt waiting on the terminal must notice Ctrl-C.
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  // A reader that goes away (`| mpv -` quitting) shows up as a failed write instead.
  signal(SIGPIPE, SIG_IGN);
}

bool Interrupted() {
  return g_interrupted != 0;
}

void ThrowIfInterrupted() {
  if (Interrupted())
    throw ToolError(kExitInterrupted, "interrupted");
}
