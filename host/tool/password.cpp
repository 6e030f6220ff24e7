#include "password.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <fstream>

#include "interrupt.h"
#include "tool_error.h"

namespace {

std::string FromFile(const std::string& path) {
  std::ifstream file(path);
  if (!file)
    throw ToolError(kExitFailure, "cannot read the password file " + path);
  std::string line;
  std::getline(file, line);
  if (!line.empty() && line.back() == '\r')
    line.pop_back();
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

std::string ReadLine(int fd) {
  std::string line;
  char c = 0;
  while (true) {
    ssize_t n = read(fd, &c, 1);
    if (n < 0 && errno == EINTR && !Interrupted())
      continue;
    if (n <= 0 || c == '\n')
      break;
    line += c;
  }
  return line;
}

std::string FromPrompt(const std::string& login) {
  int tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (tty < 0) {
    throw ToolError(kExitFailure,
                    "no password: give --password-file FILE or set ZARVO_PASSWORD "
                    "(there is no terminal to ask on)");
  }
  std::string prompt = "Zarvo.TV password for " + login + ": ";
  std::string password;
  {
    EchoOff echoOff(tty);
    (void)!write(tty, prompt.data(), prompt.size());
    password = ReadLine(tty);
  }
  (void)!write(tty, "\n", 1);
  close(tty);
  ThrowIfInterrupted();
  return password;
}

}  // namespace

std::string ReadPassword(const std::string& passwordFile, const std::string& login) {
  if (!passwordFile.empty())
    return FromFile(passwordFile);
  const char* fromEnvironment = getenv("ZARVO_PASSWORD");
  if (fromEnvironment != nullptr)
    return fromEnvironment;
  return FromPrompt(login);
}
