// pvr-host-tuner: one tuner of `pvr-host serve`, started by it with its settings on standard
// input; not meant to be run by hand.
#include <unistd.h>

#include <iostream>

#include "tuner_worker.h"

int main(int argc, char**) {
  if (argc > 1 || isatty(STDIN_FILENO)) {
    std::cerr << "pvr-host-tuner is started by `pvr-host serve` for each tuner; see "
                 "pvr-host serve --help\n";
    return 2;
  }
  return RunTunerWorker();
}
