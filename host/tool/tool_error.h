// The one failure type of pvr-host: a message for the user and the exit code that goes with it.
#pragma once

#include <stdexcept>
#include <string>

// Exit codes, documented in `pvr-host --help`, so that scripts can tell failures apart.
enum ExitCode {
  kExitOk = 0,
  kExitFailure = 1,
  kExitUsage = 2,
  kExitLoginFailed = 3,
  kExitUnreachable = 4,
  kExitNotFound = 5,
  kExitStreamFailed = 6,
  kExitInterrupted = 130,
};

class ToolError : public std::runtime_error {
 public:
  ToolError(ExitCode code, const std::string& message)
      : std::runtime_error(message), m_code(code) {}
  ExitCode Code() const { return m_code; }

 private:
  ExitCode m_code;
};

inline ToolError UsageError(const std::string& message) {
  return ToolError(kExitUsage, message);
}
