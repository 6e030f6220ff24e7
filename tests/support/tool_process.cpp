#include "tool_process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

extern char** environ;

namespace {

std::vector<std::string> ChildEnvironment(const std::map<std::string, std::string>& env) {
  std::vector<std::string> result;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (strncmp(*entry, "ZARVO_", 6) != 0)
      result.push_back(*entry);
  }
  for (const auto& [name, value] : env)
    result.push_back(name + "=" + value);
  return result;
}

std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts)
    pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

using Clock = std::chrono::steady_clock;

// Reads both pipes until they close or the time is up; sends the planned signal on the way.
bool Collect(int outFd, int errFd, ToolRun& run, Clock::time_point deadline,
             const SignalPlan& signal, Clock::time_point& signalled) {
  struct pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
  std::string* sinks[2] = {&run.out, &run.err};
  int open = 2;
  char buffer[65536];
  Clock::time_point signalAt =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(
                         std::chrono::duration<double>(signal.afterSeconds));
  bool signalPending = signal.number != 0;
  while (open > 0) {
    if (signalPending && Clock::now() >= signalAt) {
      kill(run.pid, signal.number);
      signalled = Clock::now();
      signalPending = false;
    }
    Clock::time_point until = signalPending ? std::min(deadline, signalAt) : deadline;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    if (signalPending && left.count() <= 0)
      continue;
    if (left.count() <= 0 || (poll(fds, 2, static_cast<int>(left.count())) < 0 && errno != EINTR)) {
      for (const struct pollfd& fd : fds) {
        if (fd.fd >= 0)
          close(fd.fd);
      }
      return false;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0)
        continue;
      ssize_t n = read(fds[i].fd, buffer, sizeof(buffer));
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  return true;
}

}  // namespace

ToolRun RunTool(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                int timeoutSeconds, SignalPlan signal, const std::string& folder) {
  ToolRun run;
  int outPipe[2], errPipe[2];
  if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0)
    return run;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
  if (!folder.empty())
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // A session of its own: no terminal to prompt on, and a group to look for leftovers in.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);

  std::vector<std::string> argv = {PVR_HOST_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> envp = ChildEnvironment(env);
  std::vector<char*> argvPointers = Pointers(argv);
  std::vector<char*> envPointers = Pointers(envp);
  int spawned = posix_spawn(&run.pid, PVR_HOST_BINARY, &actions, &attributes, argvPointers.data(),
                            envPointers.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  close(outPipe[1]);
  close(errPipe[1]);
  if (spawned != 0) {
    close(outPipe[0]);
    close(errPipe[0]);
    run.err = std::string("posix_spawn: ") + strerror(spawned);
    return run;
  }
  auto deadline = Clock::now() + std::chrono::seconds(timeoutSeconds);
  Clock::time_point signalled;
  if (!Collect(outPipe[0], errPipe[0], run, deadline, signal, signalled)) {
    run.timedOut = true;
    kill(-run.pid, SIGKILL);
  }
  int status = 0;
  waitpid(run.pid, &status, 0);
  if (signalled != Clock::time_point())
    run.secondsAfterSignal = std::chrono::duration<double>(Clock::now() - signalled).count();
  if (WIFEXITED(status) && !run.timedOut)
    run.exitCode = WEXITSTATUS(status);
  return run;
}

bool ProcessGroupAlive(pid_t pgid) {
  return kill(-pgid, 0) == 0 || errno != ESRCH;
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "pvr-host-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) != nullptr)
    m_path = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  if (!m_path.empty())
    std::filesystem::remove_all(m_path, ignored);
}

std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}
