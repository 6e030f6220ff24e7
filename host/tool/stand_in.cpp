/*
 * Runs a helper program as a child process, learns its address from what it prints, and asks it
 * over HTTP which calls it has received. The constructor forks the child with its output on a
 * pipe, then reads that pipe until the address line gives the base URL that later requests are
 * built on. Stopping ends and reaps the child and closes the pipe; it also runs when startup
 * fails.
 */
#include "stand_in.h"

#include <curl/curl.h>
#include <errno.h>
#include <fcntl.h>
#include <json/reader.h>
#include <json/value.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "interrupt.h"
#include "tool_error.h"

extern char** environ;

namespace {

// What follows this prefix on its line is taken as the base URL, so the wording must match the
// child's exactly.
const char kListening[] = "zarvo-emulator listening on ";
// What the stand-in prints before it listens is a line or an error; more means something else.
const size_t kMostStartupOutput = 64 << 10;
// The stand-in answers on loopback at once; this long means it is stuck.
const long kControlTimeoutMs = 30000;
const size_t kMostControlReply = 16 << 20;

// readlink writes no terminator, so one byte of the buffer is held back for it. A tool at
// /opt/x/pvr-host gives /opt/x/zarvo-emulator.
std::string ProgramPath() {
  char path[PATH_MAX];
  ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
  if (length <= 0)
    return "zarvo-emulator";
  path[length] = '\0';
  return (std::filesystem::path(path).parent_path() / "zarvo-emulator").string();
}

// Each byte becomes two hex digits, high half first: 0x3f gives "3f", so 12 bytes make 24
// characters.
std::string RandomPassword() {
  unsigned char bytes[12] = {};
  std::ifstream random("/dev/urandom", std::ios::binary);
  if (!random.read(reinterpret_cast<char*>(bytes), sizeof(bytes)))
    throw ToolError(kExitFailure, "cannot read /dev/urandom for the stand-in's password");
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (unsigned char byte : bytes) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 15];
  }
  return text;
}

// libcurl's write callback: returning less than it was handed aborts the transfer, so an oversized
// reply makes Requests() throw.
size_t Collect(char* data, size_t size, size_t count, void* target) {
  std::string& reply = *static_cast<std::string*>(target);
  if (reply.size() + size * count > kMostControlReply)
    return 0;
  reply.append(data, size * count);
  return size * count;
}

}  // namespace

StandIn::StandIn() : m_password(RandomPassword()) {
  const std::string program = ProgramPath();
  if (access(program.c_str(), X_OK) != 0)
    throw ToolError(kExitFailure, "the stand-in service " + program +
                                      " is missing: it is built with pvr-host (scripts/build)");
  int output[2];
  // Both ends close on exec, but the copies dup2 makes in the child do not carry the flag, so its
  // stdout and stderr stay open.
  if (pipe2(output, O_CLOEXEC) != 0)
    throw ToolError(kExitFailure, std::string("cannot start the stand-in: ") + strerror(errno));

  // Everything the child needs is made before the fork: after it, only exec's own calls.
  std::vector<std::string> args;
#ifdef ZARVO_CHILD_EMULATOR
  args.push_back(ZARVO_CHILD_EMULATOR);  // a cross build's programs run under qemu-user
#endif
  args.push_back(program);
  args.insert(args.end(), {"--port", "0", "--quiet", "--login", m_login});
  std::vector<char*> argv;
  // These pointers reach into the strings of args, which must not change from here until the exec.
  for (std::string& arg : args)
    argv.push_back(arg.data());
  argv.push_back(nullptr);
  // The password goes through the environment, never the command line.
  std::string passwordEntry = "ZARVO_EMULATOR_PASSWORD=" + m_password;
  std::vector<char*> envp;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    // 24 is the length of the name with its "="; an inherited entry is dropped so that the child
    // finds just the one added below.
    if (strncmp(*entry, "ZARVO_EMULATOR_PASSWORD=", 24) != 0)
      envp.push_back(*entry);
  }
  envp.push_back(passwordEntry.data());
  envp.push_back(nullptr);
  const pid_t parent = getpid();

  m_pid = fork();
  if (m_pid == 0) {
    // A group of its own: Ctrl-C reaches pvr-host, which ends the add-on against a stand-in
    // still there, then stops it. It goes with pvr-host if pvr-host is killed.
    setpgid(0, 0);
    // The death signal covers only a parent that dies after this call; the getppid check catches
    // one already gone.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent)
      _exit(127);
    dup2(output[1], STDOUT_FILENO);
    dup2(output[1], STDERR_FILENO);
    execve(argv[0], argv.data(), envp.data());
    // Reached only when execve fails; _exit skips the exit handlers and stdio buffers copied from
    // the parent.
    _exit(127);
  }
  // While the parent held this write end, read would never report the end of output of a child
  // that died.
  close(output[1]);
  if (m_pid < 0) {
    close(output[0]);
    throw ToolError(kExitFailure, std::string("cannot start the stand-in: ") + strerror(errno));
  }
  m_output = output[0];
  const pid_t pid = m_pid;
  m_killOnForcedExit = std::make_unique<ForcedExitStep>([pid] { kill(pid, SIGKILL); });
  try {
    WaitUntilListening();
  } catch (...) {
    // A constructor that throws gets no destructor call, so the child and the pipe are released
    // here.
    Stop();
    throw;
  }
}

StandIn::~StandIn() {
  Stop();
}

void StandIn::WaitUntilListening() {
  std::string text;
  char buffer[4096];
  for (;;) {
    const size_t end = text.find('\n');
    if (end != std::string::npos) {
      const std::string line = text.substr(0, end);
      if (line.rfind(kListening, 0) == 0) {
        // The prefix has 28 characters and sizeof counts its terminator as a 29th, hence the minus
        // one.
        m_baseUrl = line.substr(sizeof(kListening) - 1);
        return;
      }
      // Blank lines are skipped; any other line before the address is taken as the child's error
      // message.
      text.erase(0, end + 1);
      if (!line.empty())
        throw ToolError(kExitFailure, "the stand-in service did not start: " + line);
      continue;
    }
    // Ends at its line, at the end of its output when it failed, or at Ctrl-C.
    struct pollfd output = {m_output, POLLIN, 0};
    if (Interruption().Poll(&output, 1) == StopSource::Woken::kStopped)
      ThrowIfInterrupted();
    const ssize_t got = read(m_output, buffer, sizeof(buffer));
    if (got < 0 && errno == EINTR)
      continue;
    if (got <= 0)
      throw ToolError(kExitFailure, "the stand-in service did not start" +
                                        (text.empty() ? std::string() : ": " + text));
    text.append(buffer, static_cast<size_t>(got));
    if (text.size() > kMostStartupOutput)
      throw ToolError(kExitFailure, "the stand-in service did not start: it printed " +
                                        std::to_string(text.size()) + " bytes and no address");
  }
}

std::vector<std::string> StandIn::Requests() const {
  std::string reply;
  CURL* curl = curl_easy_init();
  if (curl == nullptr)
    throw ToolError(kExitFailure, "cannot ask the stand-in for its calls: no libcurl handle");
  const std::string url = m_baseUrl + "/control/requests";
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, kControlTimeoutMs);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
  const CURLcode code = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(curl);
  Json::Value calls;
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  // A failed transfer leaves status at 0 or the reply cut short, so the text is parsed only after
  // both checks pass.
  if (code != CURLE_OK || status != 200 ||
      !reader->parse(reply.data(), reply.data() + reply.size(), &calls, nullptr) ||
      !calls.isArray())
    throw ToolError(kExitFailure, "the stand-in did not tell its calls (" + url + ")");
  std::vector<std::string> names;
  // An entry that is not a string still takes its place as "?", which keeps count and order.
  for (const Json::Value& call : calls)
    names.push_back(call.isString() ? call.asString() : std::string("?"));
  return names;
}

void StandIn::Stop() {
  // Makes a second Stop() harmless, and keeps kill from getting -1, which would signal every
  // process it may.
  if (m_pid > 0) {
    kill(m_pid, SIGTERM);
    int status = 0;
    while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
    }
    m_pid = -1;
  }
  // Dropped only after the wait, so a forced exit can still kill a child that is slow to end.
  m_killOnForcedExit.reset();
  if (m_output >= 0)
    close(m_output);
  m_output = -1;
}
