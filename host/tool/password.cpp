/*
 * Gets the account's password from the first source that applies: a file, the environment or a
 * prompt on the terminal. The file and the prompt share ReadLine, which waits on the interruption
 * source so that a signal can end the wait. Its `readError` tells a failed read from an overlong
 * line, and FromFile reports each with a message of its own.
 */
#include "password.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "interrupt.h"
#include "tool_error.h"

namespace {

// Longer than any password; a file without a line end (/dev/zero) is not read on and on.
const size_t kMaxLine = 4096;

// Reads up to the first line end; false when none came within kMaxLine bytes. A signal ends
// the wait.
bool ReadLine(int fd, std::string& line, int& readError) {
  line.clear();
  readError = 0;
  char c = 0;
  // With `<=`, the line end after exactly 4096 bytes is still read; any other byte there makes the
  // line too long.
  while (line.size() <= kMaxLine) {
    struct pollfd ready = {fd, POLLIN, 0};
    StopSource::Woken woken = Interruption().Poll(&ready, 1);
    if (woken == StopSource::Woken::kStopped)
      ThrowIfInterrupted();
    if (woken == StopSource::Woken::kFailed) {
      readError = errno;
      return false;
    }
    // One byte at a time, so nothing behind the line end is taken from the descriptor.
    ssize_t n = read(fd, &c, 1);
    if (n < 0 && (errno == EINTR || errno == EAGAIN))
      continue;
    if (n < 0) {
      readError = errno;
      return false;
    }
    // End of file ends the line as well, so a file without a final newline works and an empty one
    // gives an empty line. A Windows line end is cut off whole: `abc\r\n` gives `abc`.
    if (n <= 0 || c == '\n') {
      if (!line.empty() && line.back() == '\r')
        line.pop_back();
      return true;
    }
    line += c;
  }
  return false;
}

std::string FromFile(const std::string& path) {
  // Without waiting for a writer, should the file be a pipe nobody writes to.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    throw ToolError(kExitFailure, "cannot read the password file " + path + ": " + strerror(errno));
  }
  struct stat info;
  // Opening a folder for reading succeeds, so it is caught here to give a clear message.
  if (fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
    close(fd);
    throw ToolError(kExitFailure, "the password file " + path + " is a folder");
  }
  std::string line;
  int readError = 0;
  bool whole = ReadLine(fd, line, readError);
  close(fd);
  // A read that failed is no empty password.
  if (readError != 0)
    throw ToolError(kExitFailure,
                    "cannot read the password file " + path + ": " + strerror(readError));
  if (!whole) {
    throw ToolError(kExitFailure, "the password file " + path +
                                      " has no line end within its first " +
                                      std::to_string(kMaxLine) + " bytes");
  }
  return line;
}

// Restores the terminal's echo however the prompt ends.
class EchoOff {
 public:
  explicit EchoOff(int fd) : m_fd(fd) {
    m_active = tcgetattr(fd, &m_saved) == 0;
    if (!m_active)
      return;
    struct termios quiet = m_saved;
    // Only the echo flag changes; line editing and Ctrl-C stay as they were.
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(fd, TCSANOW, &quiet);
  }
  ~EchoOff() {
    if (m_active)
      tcsetattr(m_fd, TCSANOW, &m_saved);
  }

 private:
  int m_fd;
  bool m_active = false;
  struct termios m_saved;
};

std::string FromPrompt(const std::string& login) {
  // The terminal itself, not standard input, so the prompt works with the standard streams
  // redirected.
  int tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (tty < 0) {
    throw ToolError(kExitFailure,
                    "no password: give --password-file FILE or set ZARVO_PASSWORD "
                    "(there is no terminal to ask on)");
  }
  std::string prompt = "Zarvo.TV password for " + login + ": ";
  std::string password;
  bool whole = false;
  {
    EchoOff echoOff(tty);
    (void)!write(tty, prompt.data(), prompt.size());
    try {
      int readError = 0;
      whole = ReadLine(tty, password, readError) || readError != 0;
    } catch (...) {
      close(tty);
      throw;
    }
  }
  (void)!write(tty, "\n", 1);
  close(tty);
  if (!whole)
    throw ToolError(kExitFailure,
                    "the password typed is longer than " + std::to_string(kMaxLine) + " bytes");
  return password;
}

}  // namespace

std::string ReadPassword(const std::string& passwordFile, const std::string& login) {
  if (!passwordFile.empty())
    return FromFile(passwordFile);
  const char* fromEnvironment = getenv("ZARVO_PASSWORD");
  // Set but empty counts too: the password is then empty and nobody is asked.
  if (fromEnvironment != nullptr)
    return fromEnvironment;
  return FromPrompt(login);
}
