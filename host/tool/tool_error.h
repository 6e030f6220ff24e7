// The one failure type of pvr-host: a message for the user and the exit code that goes with it.
#pragma once

#include <ostream>
#include <stdexcept>
#include <string>

// Exit codes, so that scripts can tell failures apart; ExitCodeTable() documents them.
enum ExitCode {
  kExitOk = 0,
  kExitFailure = 1,
  kExitUsage = 2,
  kExitLoginRefused = 3,
  kExitServiceFailed = 4,
  kExitNotFound = 5,
  kExitStreamFailed = 6,
  kExitSignalBase = 128,  // + the signal's number
};

class ToolError : public std::runtime_error {
 public:
  ToolError(int code, const std::string& message) : std::runtime_error(message), m_code(code) {}
  int Code() const { return m_code; }

 private:
  int m_code;
};

inline ToolError UsageError(const std::string& message) {
  return ToolError(kExitUsage, message);
}

// The table of exit codes as `pvr-host --help` and the README show it.
void PrintExitCodeTable(std::ostream& out);
