#include "worker_process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <vector>

extern char** environ;

namespace {

bool WriteAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t wrote = write(fd, data.data() + done, data.size() - done);
    if (wrote < 0 && errno == EINTR)
      continue;
    if (wrote <= 0)
      return false;
    done += static_cast<size_t>(wrote);
  }
  return true;
}

// The workers running, for KillEveryWorker(): read without a lock, which a hung thread may hold.
const size_t kMostWorkers = 256;
std::atomic<pid_t> g_workers[kMostWorkers];

void Register(pid_t pid) {
  for (std::atomic<pid_t>& slot : g_workers) {
    pid_t empty = 0;
    if (slot.compare_exchange_strong(empty, pid))
      return;
  }
}

void Unregister(pid_t pid) {
  for (std::atomic<pid_t>& slot : g_workers) {
    pid_t mine = pid;
    if (slot.compare_exchange_strong(mine, 0))
      return;
  }
}

void CloseFd(int& fd) {
  if (fd >= 0)
    close(fd);
  fd = -1;
}

}  // namespace

void KillEveryWorker() {
  for (std::atomic<pid_t>& slot : g_workers) {
    pid_t pid = slot.load();
    if (pid > 0)
      kill(pid, SIGKILL);
  }
}

std::unique_ptr<WorkerProcess> WorkerProcess::Start(const std::string& path,
                                                    const WorkerSettings& settings) {
  int in[2], out[2], err[2];
  if (pipe2(in, O_CLOEXEC) != 0)
    return nullptr;
  if (pipe2(out, O_CLOEXEC) != 0) {
    close(in[0]), close(in[1]);
    return nullptr;
  }
  if (pipe2(err, O_CLOEXEC) != 0) {
    close(in[0]), close(in[1]), close(out[0]), close(out[1]);
    return nullptr;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  // A group of its own: Ctrl-C on the terminal reaches the gateway, which stops its workers
  // in order, instead of every worker at once.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  std::string program = path;
#ifdef ZARVO_CHILD_EMULATOR
  // A cross build under qemu-user: the worker is the target's program too.
  std::string emulator = ZARVO_CHILD_EMULATOR;
  char* argv[] = {emulator.data(), program.data(), nullptr};
#else
  char* argv[] = {program.data(), nullptr};
#endif
  // The password reaches the worker through the pipe only.
  std::vector<char*> envp;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (strncmp(*entry, "ZARVO_PASSWORD=", 15) != 0)
      envp.push_back(*entry);
  }
  envp.push_back(nullptr);
  std::unique_ptr<WorkerProcess> worker(new WorkerProcess());
  int spawned = posix_spawn(&worker->m_pid, argv[0], &actions, &attributes, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  close(in[0]), close(out[1]), close(err[1]);
  worker->m_in = in[1];
  worker->m_out = out[0];
  worker->m_err = err[0];
  if (spawned != 0) {
    worker->m_pid = -1;
    return nullptr;
  }
  Register(worker->m_pid);
  if (!worker->WatchExit()) {
    // A child whose end cannot be seen is of no use: it goes at once.
    kill(worker->m_pid, SIGKILL);
    while (waitpid(worker->m_pid, &worker->m_status, 0) < 0 && errno == EINTR) {
    }
    worker->m_reaped = true;
    Unregister(worker->m_pid);
    return nullptr;
  }
  // A worker that died early must not kill the gateway with SIGPIPE; the caller ignores it.
  if (!WriteAll(worker->m_in, EncodeWorkerSettings(settings)))
    return nullptr;
  return worker;
}

WorkerProcess::~WorkerProcess() {
  Stop();
  // The child has ended by now (at the latest by Stop's kill), and m_exitWatch's wait with it.
  if (m_exitWatch.joinable())
    m_exitWatch.join();
  if (m_pidfd >= 0)
    close(m_pidfd);
}

bool WorkerProcess::WatchExit() {
#ifdef SYS_pidfd_open
  m_pidfd = static_cast<int>(syscall(SYS_pidfd_open, m_pid, 0));
  if (m_pidfd >= 0)
    return true;
#endif
  try {
    m_ended = std::make_unique<StopSource>();
    m_exitWatch = std::thread([pid = m_pid, ended = m_ended.get()] {
      siginfo_t info;
      while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 &&
             errno == EINTR) {
      }
      ended->Raise();
    });
  } catch (const std::exception&) {
    m_ended.reset();
    return false;
  }
  return true;
}

bool WorkerProcess::Tune(uint32_t uid, bool radio) {
  return m_in >= 0 && WriteAll(m_in, TuneLine(uid, radio));
}

bool WorkerProcess::Untune(int milliseconds) {
  if (m_in < 0 || m_out < 0 || m_err < 0 || !WriteAll(m_in, "untune\n"))
    return false;
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  std::string notes;
  char buffer[65536];
  bool idle = false;
  while (!idle) {
    struct pollfd fds[2] = {{m_out, POLLIN, 0}, {m_err, POLLIN, 0}};
    int ready = PollUntil(fds, 2, end);
    if (ready == 0)
      break;
    if (ready < 0)
      return false;
    if (fds[0].revents != 0 && read(m_out, buffer, sizeof(buffer)) == 0)
      return false;
    if (fds[1].revents != 0) {
      ssize_t got = read(m_err, buffer, sizeof(buffer));
      if (got <= 0)
        return false;
      notes.append(buffer, static_cast<size_t>(got));
      idle = notes.find("idle\n") != std::string::npos;
    }
  }
  if (!idle)
    return false;
  // It wrote "idle" after its channel's last byte: what is left in the pipe is all old.
  struct pollfd out = {m_out, POLLIN, 0};
  while (poll(&out, 1, 0) > 0) {
    if (read(m_out, buffer, sizeof(buffer)) <= 0)
      return false;
  }
  return true;
}

bool WorkerProcess::Alive() {
  if (m_pid <= 0 || m_reaped)
    return false;
  return WaitFor(0) == 0;
}

void WorkerProcess::ClosePipes() {
  CloseFd(m_in);
  CloseFd(m_out);
  CloseFd(m_err);
}

// 0 while it runs; 1 once it has been reaped.
int WorkerProcess::WaitFor(int milliseconds) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  while (!m_reaped) {
    pid_t done = waitpid(m_pid, &m_status, WNOHANG);
    if (done == m_pid || (done < 0 && errno == ECHILD)) {
      m_reaped = true;
      Unregister(m_pid);
      break;
    }
    struct pollfd ended = {m_pidfd >= 0 ? m_pidfd : m_ended->Fd(), POLLIN, 0};
    if (PollUntil(&ended, 1, end) <= 0)
      return 0;
  }
  return 1;
}

bool WorkerProcess::Spoke() {
  if (!m_spoke && m_err >= 0) {
    struct pollfd said = {m_err, POLLIN, 0};
    m_spoke = poll(&said, 1, 0) > 0 && (said.revents & POLLIN) != 0;
  }
  return m_spoke;
}

bool WorkerProcess::SilentUntil(const StopSource& stop, StopClock::time_point deadline) {
  if (Spoke() || m_err < 0)
    return false;
  struct pollfd said = {m_err, POLLIN, 0};
  StopSource::Woken woken = stop.Poll(&said, 1, deadline);
  m_spoke = woken == StopSource::Woken::kReady && (said.revents & POLLIN) != 0;
  return woken == StopSource::Woken::kDeadline;
}

void WorkerProcess::RequestStop() {
  if (m_pid > 0 && !m_reaped)
    kill(m_pid, Spoke() ? SIGTERM : SIGKILL);
}

int WorkerProcess::Stop() {
  if (m_pid <= 0)
    return kWorkerFailed;
  const bool spoke = Spoke();
  ClosePipes();
  if (!m_reaped && !spoke) {
    kill(m_pid, SIGKILL);
  } else if (!m_reaped) {
    kill(m_pid, SIGTERM);
    // Its add-on closes the stream and logs out; a timeshift read it is in may wait up to ten
    // seconds for a source that died. A worker that hangs longer is killed.
    if (WaitFor(12000) == 0) {
      kill(m_pid, SIGKILL);
      WaitFor(2000);
    }
  }
  return Reap();
}

int WorkerProcess::Kill() {
  if (m_pid > 0 && !m_reaped)
    kill(m_pid, SIGKILL);
  return Reap();
}

int WorkerProcess::Reap() {
  if (m_pid <= 0)
    return kWorkerFailed;
  if (!m_reaped && WaitFor(2000) == 0) {
    kill(m_pid, SIGKILL);
    if (WaitFor(2000) == 0)
      return kWorkerFailed;
  }
  ClosePipes();
  if (WIFEXITED(m_status))
    return WEXITSTATUS(m_status);
  return WIFSIGNALED(m_status) ? -WTERMSIG(m_status) : kWorkerFailed;
}
