// The tuner worker: one add-on instance in a process of its own that streams one channel on
// its standard output (see worker_protocol.h), so that a crash takes only its own tuner.
#pragma once

// Runs the protocol on standard input, output and error; answers a WorkerExit code.
int RunTunerWorker();
