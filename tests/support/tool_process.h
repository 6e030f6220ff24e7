// Runs the built pvr-host as a subprocess, the way a person or a script does, and collects
// what it printed.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

struct ToolRun {
  int exitCode = -1;  // -1 when it did not exit by itself
  bool timedOut = false;
  double secondsAfterSignal = -1;  // from the signal sent to the exit, when one was sent
  pid_t pid = 0;                   // also its process group: it runs in a session of its own
  std::string out;                 // standard output
  std::string err;                 // standard error
};

// A signal sent to the running tool, `afterSeconds` after it started.
struct SignalPlan {
  int number = 0;  // 0: none
  double afterSeconds = 0;
};

// ZARVO_* variables of the test's environment are not passed on; `env` sets variables for the
// child. The child has no terminal, standard input is empty, and it is killed after
// `timeoutSeconds` (a bound against hangs only). It runs in `folder` (empty: the test's own).
ToolRun RunTool(const std::vector<std::string>& args,
                const std::map<std::string, std::string>& env = {}, int timeoutSeconds = 120,
                SignalPlan signal = {}, const std::string& folder = "");

// Whether any process of the group `pgid` is still alive.
bool ProcessGroupAlive(pid_t pgid);

// A fresh folder for a test's files, removed by the destructor.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& Path() const { return m_path; }
  std::string File(const std::string& name) const { return m_path + "/" + name; }

 private:
  std::string m_path;
};

std::string ReadFile(const std::string& path);
