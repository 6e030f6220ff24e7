/*
 * Runs one child process with three threads: two copy its standard output and error out of pipes,
 * and one waits for its exit. They share their results under m_mutex and announce changes through
 * m_changed, on which the waiting calls sleep. The child counts as ended once its exit is recorded
 * and both readers are done, so what it wrote is complete after a successful Wait(). A failed
 * start puts the object straight into that ended state, so waits return at once instead of using
 * up their limit.
 */
#include "gateway_process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// The pointers lead into `texts`, which must outlive them unchanged; posix_spawnp finds the end of
// each list by the closing null.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts)
    pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

Subprocess::Subprocess(const std::vector<std::string>& args,
                       const std::map<std::string, std::string>& env) {
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0) {
    m_exited = true, m_readersDone = 2;
    return;
  }
  if (pipe2(err, O_CLOEXEC) != 0) {
    close(out[0]), close(out[1]);
    m_exited = true, m_readersDone = 2;
    return;
  }
  std::vector<std::string> envp;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (strncmp(*entry, "ZARVO_", 6) != 0)
      envp.push_back(*entry);
  }
  for (const auto& [name, value] : env)
    envp.push_back(name + "=" + value);
  std::vector<std::string> argv = args;
  std::vector<char*> argvPointers = Pointers(argv);
  std::vector<char*> envPointers = Pointers(envp);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // As leader of its own session the child has a process group numbered m_pid, which is what lets
  // the destructor kill by -m_pid.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  int spawned = posix_spawnp(&m_pid, argv[0].c_str(), &actions, &attributes, argvPointers.data(),
                             envPointers.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // The child has its own copies by now; if these stayed open, the readers would never see the end
  // of the pipes.
  close(out[1]);
  close(err[1]);
  if (spawned != 0) {
    m_pid = -1;
    m_exited = true;
    m_readersDone = 2;
    m_err = std::string("posix_spawn: ") + strerror(spawned);
    close(out[0]);
    close(err[0]);
    return;
  }
  // Without this pipe the readers could not be told of the exit, so the child is killed; poll()
  // then ignores the -1 descriptor.
  if (pipe2(m_exitedFd, O_CLOEXEC) != 0) {
    kill(m_pid, SIGKILL);
    m_exitedFd[0] = m_exitedFd[1] = -1;
  }
  m_outReader = std::thread([this, fd = out[0]] { Collect(fd, m_out); });
  m_errReader = std::thread([this, fd = err[0]] { Collect(fd, m_err); });
  m_reaper = std::thread([this] { Reap(); });
}

Subprocess::~Subprocess() {
  if (m_pid > 0) {
    // The whole group: the process and whatever it started that is left.
    kill(-m_pid, SIGKILL);
    // Joined before the readers: Reap() closes the exit pipe, which frees a reader even when a
    // process outside the group still holds the output pipe.
    m_reaper.join();
    kill(-m_pid, SIGKILL);
  }
  if (m_outReader.joinable())
    m_outReader.join();
  if (m_errReader.joinable())
    m_errReader.join();
  if (m_exitedFd[0] >= 0)
    close(m_exitedFd[0]);
}

void Subprocess::Reap() {
  int status = 0;
  pid_t done;
  do {
    done = waitpid(m_pid, &status, 0);
  } while (done < 0 && errno == EINTR);
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_exited = true;
    // Exit code 3 gives 3 and SIGKILL gives -9; if waitpid() failed, m_code keeps its -1.
    if (done == m_pid)
      m_code = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    m_changed.notify_all();
  }
  close(m_exitedFd[1]);
}

void Subprocess::Collect(int fd, std::string& sink) {
  char buffer[65536];
  bool exited = false;
  for (;;) {
    // Once it has exited, what it wrote is all in the pipe: read to its end, or to what is there
    // now when something it started and left behind still holds the pipe open.
    if (!exited) {
      struct pollfd fds[2] = {{fd, POLLIN, 0}, {m_exitedFd[0], POLLIN, 0}};
      if (poll(fds, 2, -1) < 0 && errno == EINTR)
        continue;
      if (fds[1].revents != 0) {
        exited = true;
        // From here an empty pipe gives EAGAIN, which ends the loop, where a blocking read could
        // wait on a leftover process forever.
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
      }
    }
    ssize_t got = read(fd, buffer, sizeof(buffer));
    if (got < 0 && errno == EINTR)
      continue;
    if (got < 0 && errno == EAGAIN && !exited)
      continue;
    if (got <= 0)
      break;
    std::lock_guard<std::mutex> lock(m_mutex);
    sink.append(buffer, static_cast<size_t>(got));
    m_changed.notify_all();
  }
  close(fd);
  std::lock_guard<std::mutex> lock(m_mutex);
  ++m_readersDone;
  m_changed.notify_all();
}

std::string Subprocess::Out() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_out;
}

std::string Subprocess::Err() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_err;
}

bool Subprocess::WaitForErr(const std::string& text, std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(m_mutex);
  m_changed.wait_for(lock, limit, [&] { return Ended() || m_err.find(text) != std::string::npos; });
  return m_err.find(text) != std::string::npos;
}

int Subprocess::Wait(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(m_mutex);
  if (!m_changed.wait_for(lock, limit, [this] { return Ended(); }))
    return -1;
  return m_code;
}

int Subprocess::Signal(int signal, std::chrono::milliseconds limit) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // After the exit is recorded the number may belong to another process. Unlike the destructor,
    // this signals the process alone, not its group.
    if (m_pid > 0 && !m_exited)
      kill(m_pid, signal);
  }
  return Wait(limit);
}
