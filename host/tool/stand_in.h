// The demo's stand-in of the service: the zarvo-emulator program built beside this tool, run as
// a child for the demo's length on a free loopback port, with a password made for the run.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

class ForcedExitStep;

class StandIn {
 public:
  // Starts it and waits until it listens; throws ToolError when it cannot.
  StandIn();
  ~StandIn();  // Stop()
  StandIn(const StandIn&) = delete;
  StandIn& operator=(const StandIn&) = delete;

  const std::string& BaseUrl() const { return m_baseUrl; }
  const std::string& Login() const { return m_login; }
  const std::string& Password() const { return m_password; }
  // The API functions called so far, in order (the stand-in's own record of them).
  std::vector<std::string> Requests() const;
  // Asks it to stop and waits until it has gone.
  void Stop();

 private:
  void WaitUntilListening();

  std::string m_login = "demo";
  std::string m_password;
  std::string m_baseUrl;
  pid_t m_pid = -1;
  int m_output = -1;
  // A forced exit of the tool takes the stand-in along.
  std::unique_ptr<ForcedExitStep> m_killOnForcedExit;
};
