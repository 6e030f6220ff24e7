// Runs a helper program (ffmpeg) to its end, bounded in time and stoppable.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "stop_signal.h"

struct ChildOutcome {
  enum class End { kExited, kNotStarted, kTimedOut, kStopped };
  End end = End::kNotStarted;
  int exitCode = -1;  // kExited: the exit code, or 128 + N when signal N ended it
  std::string error;  // kNotStarted: why
};

// Runs argv[0] (looked up on PATH) in a process group of its own, with standard input and output
// on /dev/null and standard error into `errorFile`. Waits until it ends; kills it when `timeout`
// passes or `stop` is raised first.
ChildOutcome RunChild(const std::vector<std::string>& argv, const std::string& errorFile,
                      std::chrono::milliseconds timeout, const StopSignal& stop);
