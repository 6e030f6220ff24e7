// The zarvo-emulator command line.
#pragma once

#include <cstdint>
#include <string>

#include "zarvo_emulator.h"

struct CommandLine {
  EmulatorOptions options;
  int fail503 = 0;
  int stallMs = 0;
  int stallCount = 0;
  int64_t dropAfter = 0;
  bool help = false;
};

// `environmentPassword` is ZARVO_EMULATOR_PASSWORD, or null. False, with one line saying why,
// for a command line that cannot be run.
bool ParseCommandLine(int argc, const char* const* argv, const char* environmentPassword,
                      CommandLine* out, std::string* error);

extern const char* const kUsage;
