// Bare TCP sockets on 127.0.0.1, for servers that misbehave below HTTP.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

// A listening socket on 127.0.0.1 at an ephemeral port, stored in `port`; -1 on failure.
inline int ListenOnLoopback(int backlog, int& port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0)
    return -1;
  sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(addr);
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || listen(fd, backlog) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
    close(fd);
    return -1;
  }
  port = ntohs(addr.sin_port);
  return fd;
}

// A port on 127.0.0.1 that nothing listens on (it was free a moment ago).
inline int ClosedLoopbackPort() {
  int port = 0;
  int fd = ListenOnLoopback(1, port);
  if (fd >= 0)
    close(fd);
  return port;
}

// Takes connections and never answers: an open waits on the stream's head.
class SilentServer {
 public:
  SilentServer() {
    int port = 0;
    m_fd = ListenOnLoopback(64, port);
    if (m_fd >= 0)
      m_url = "http://127.0.0.1:" + std::to_string(port) + "/live";
  }
  ~SilentServer() {
    if (m_fd >= 0)
      close(m_fd);
  }
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;
  const std::string& Url() const { return m_url; }

 private:
  int m_fd = -1;
  std::string m_url;
};
