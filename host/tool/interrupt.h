// Ctrl-C ends long work gracefully: the stream is closed and the add-on destroyed (it logs out)
// instead of the process dying with the service session still open.
#pragma once

// SIGINT and SIGTERM set a flag; blocking reads return early with EINTR.
void InstallInterruptHandler();
bool Interrupted();
// Throws ToolError(kExitInterrupted) once Ctrl-C was pressed.
void ThrowIfInterrupted();
