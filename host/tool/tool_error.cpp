/*
 * Prints the exit codes as fixed text, which has to be changed by hand together with the ExitCode
 * enum; the signal examples are kExitSignalBase plus the number, so SIGINT (2) gives 130 and
 * SIGTERM (15) gives 143.
 */
#include "tool_error.h"

void PrintExitCodeTable(std::ostream& out) {
  out << "Exit codes:\n"
         "  0    done\n"
         "  1    any other failure (a file that cannot be written, a missing library, ...)\n"
         "  2    wrong usage\n"
         "  3    the service refused the login (its error code and message are shown)\n"
         "  4    the service is unreachable or failing: an HTTP status, a time-out, a\n"
         "       connection error, or an error reply to a request (function, code, message)\n"
         "  5    no such channel or group\n"
         "  6    a stream would not open, ended, or delivered nothing in time\n"
         "  128+N  ended by signal N after shutting down cleanly (Ctrl-C 130, SIGTERM 143);\n"
         "       serve, which runs until a signal, exits 0 then\n";
}
