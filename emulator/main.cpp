// zarvo-emulator: runs the stand-in until SIGINT or SIGTERM.
#include <signal.h>

#include <cstdlib>
#include <iostream>

#include "command_line.h"
#include "zarvo_emulator.h"

// The exit status is 2 for a bad command line, 1 when the emulator can't start, and 0 after help
// or a stop by signal.
int main(int argc, char** argv) {
  CommandLine line;
  std::string error;
  if (!ParseCommandLine(argc, argv, std::getenv("ZARVO_EMULATOR_PASSWORD"), &line, &error)) {
    std::cerr << "zarvo-emulator: " << error << std::endl;
    return 2;
  }
  if (line.help) {
    std::cout << kUsage;
    return 0;
  }
  // Blocked before any thread starts, so only sigwait below ever sees them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  // A blocked signal stays pending, so one that arrives during startup is picked up by sigwait
  // instead of killing the process.
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  ZarvoEmulator emulator(line.options);
  // The faults are set before Start, so the first request already meets them.
  emulator.Fail503(line.fail503);
  emulator.StallReplies(line.stallCount, std::chrono::milliseconds(line.stallMs));
  emulator.DropStreamsAfter(line.dropAfter);
  if (!emulator.Start()) {
    std::cerr << "zarvo-emulator: " << emulator.LastError() << std::endl;
    return 1;
  }
  std::cout << "zarvo-emulator listening on " << emulator.BaseUrl() << std::endl;
  int signal = 0;
  sigwait(&stopSignals, &signal);
  emulator.Stop();
  // The set holds two signals, so whatever isn't SIGINT is SIGTERM.
  std::cerr << "zarvo-emulator: stopped (" << (signal == SIGINT ? "SIGINT" : "SIGTERM") << ")"
            << std::endl;
  return 0;
}
