#include "connection_gate.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

namespace {

using Clock = std::chrono::steady_clock;

// A head longer than this is not a player's.
const size_t kHeadLimit = 16 * 1024;
// Threads beyond the cap kept for /status, so that it is answered under any load.
const size_t kStatusThreads = 16;
const int kWriteTimeoutMs = 10000;
// A closing connection is drained of at most this much, for at most this long: what a client
// sends with a refused request fits (a head of megabytes still coming), one that goes on sending
// is cut off.
const size_t kLingerBytes = 16 << 20;
const std::chrono::milliseconds kLingerTime{2000};
// Past this many connections lingering at once, a close is immediate.
const size_t kMaxLingering = 4096;

void CloseSocket(int sock) {
  shutdown(sock, SHUT_RDWR);
  close(sock);
}

// For a family other than IPv4 and IPv6 the text is empty and port keeps the caller's value.
std::string AddressText(const sockaddr_storage& address, int& port) {
  char text[INET6_ADDRSTRLEN] = "";
  if (address.ss_family == AF_INET) {
    auto* v4 = reinterpret_cast<const sockaddr_in*>(&address);
    inet_ntop(AF_INET, &v4->sin_addr, text, sizeof(text));
    port = ntohs(v4->sin_port);
  } else if (address.ss_family == AF_INET6) {
    auto* v6 = reinterpret_cast<const sockaddr_in6*>(&address);
    inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof(text));
    port = ntohs(v6->sin6_port);
  }
  return text;
}

// The client's address as bytes, to count its waiting connections by.
std::string PeerKey(int sock) {
  sockaddr_storage address{};
  socklen_t length = sizeof(address);
  if (getpeername(sock, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return "";
  if (address.ss_family == AF_INET) {
    auto* v4 = reinterpret_cast<const sockaddr_in*>(&address);
    return std::string(reinterpret_cast<const char*>(&v4->sin_addr), sizeof(v4->sin_addr));
  }
  if (address.ss_family == AF_INET6) {
    auto* v6 = reinterpret_cast<const sockaddr_in6*>(&address);
    return std::string(reinterpret_cast<const char*>(&v6->sin6_addr), sizeof(v6->sin6_addr));
  }
  return "";
}

// One accepted connection as httplib reads and writes it; reads end at the request's deadline.
// httplib reads a head a byte at a time: those come from a buffer, filled by one wait and one
// recv for what the client has sent.
class GateStream : public httplib::Stream {
 public:
  GateStream(int sock, Clock::time_point deadline) : m_sock(sock), m_deadline(deadline) {}

  bool is_readable() const override { return m_next < m_end || WaitFor(POLLIN, LeftMs()) > 0; }
  bool is_writable() const override { return WaitFor(POLLOUT, kWriteTimeoutMs) > 0; }
  // Bytes read past the request (a pipelined next one).
  bool ReadAhead() const { return m_next < m_end; }

  ssize_t read(char* ptr, size_t size) override {
    if (m_next == m_end) {
      if (WaitFor(POLLIN, LeftMs()) <= 0)
        return -1;
      ssize_t got;
      do {
        got = recv(m_sock, m_buffer, sizeof(m_buffer), 0);
      } while (got < 0 && errno == EINTR);
      if (got <= 0)
        return got;
      m_next = 0;
      m_end = static_cast<size_t>(got);
    }
    size_t taken = std::min(size, m_end - m_next);
    memcpy(ptr, m_buffer + m_next, taken);
    m_next += taken;
    return static_cast<ssize_t>(taken);
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (WaitFor(POLLOUT, kWriteTimeoutMs) <= 0)
      return -1;
    for (;;) {
      // Without MSG_NOSIGNAL, writing to a peer that has gone would raise SIGPIPE, which ends the
      // process by default; this way send just returns -1.
      ssize_t wrote = send(m_sock, ptr, size, MSG_NOSIGNAL);
      if (wrote < 0 && errno == EINTR)
        continue;
      return wrote;
    }
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage address{};
    socklen_t length = sizeof(address);
    if (getpeername(m_sock, reinterpret_cast<sockaddr*>(&address), &length) == 0)
      ip = AddressText(address, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage address{};
    socklen_t length = sizeof(address);
    if (getsockname(m_sock, reinterpret_cast<sockaddr*>(&address), &length) == 0)
      ip = AddressText(address, port);
  }
  socket_t socket() const override { return m_sock; }

 private:
  int LeftMs() const {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(m_deadline - Clock::now());
    // Held at 0 because poll takes a negative timeout as "wait forever". At 0 it returns at once,
    // so bytes that have already arrived can still be read after the deadline.
    return static_cast<int>(std::max<int64_t>(0, left.count()));
  }
  // >0 ready, 0 timed out, <0 failed or the peer is gone.
  int WaitFor(short events, int milliseconds) const {
    struct pollfd fd = {m_sock, events, 0};
    int ready;
    do {
      ready = poll(&fd, 1, milliseconds);
    } while (ready < 0 && errno == EINTR);
    if (ready > 0 && (fd.revents & (POLLERR | POLLNVAL)) != 0)
      return -1;
    // A hang-up fails a write but not a read: data sent before it may still be in the socket, and
    // recv reports the end itself by returning 0.
    if (ready > 0 && events == POLLOUT && (fd.revents & POLLHUP) != 0)
      return -1;
    return ready;
  }

  const int m_sock;
  const Clock::time_point m_deadline;
  char m_buffer[16384];
  size_t m_next = 0;
  size_t m_end = 0;
};

}  // namespace

void GatewayServer::Refuse(int sock, int status, const std::string& reason,
                           const std::string& text) {
  std::string body = text + "\n";
  std::string reply = "HTTP/1.1 " + std::to_string(status) + " " + reason +
                      "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
                      std::to_string(body.size()) + "\r\nConnection: close\r\n" +
                      (status == 503 ? "Retry-After: 5\r\n" : "") + "\r\n" + body;
  ssize_t ignored = send(sock, reply.data(), reply.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  (void)ignored;
  Linger(sock);
}

void GatewayServer::Linger(int sock) {
  shutdown(sock, SHUT_WR);
  int low = 1;  // a waiter's was raised to wake on more than it had
  setsockopt(sock, SOL_SOCKET, SO_RCVLOWAT, &low, sizeof(low));
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_stopping && m_closing < kMaxLingering) {
      ++m_closing;
      m_closingIncoming.push_back(Waiter{sock, Clock::now() + kLingerTime, 0, {}});
      char byte = 1;
      ssize_t ignored = write(m_wake[1], &byte, 1);
      (void)ignored;
      return;
    }
  }
  CloseSocket(sock);
}

bool GatewayServer::Drain(Waiter& closing) {
  char scratch[16384];
  for (;;) {
    ssize_t got = recv(closing.sock, scratch, sizeof(scratch), MSG_DONTWAIT);
    if (got > 0) {
      closing.seen += static_cast<size_t>(got);
      if (closing.seen > kLingerBytes)
        return false;
      continue;
    }
    if (got < 0 && errno == EINTR)
      continue;
    // The client's end (0), or its reset; else nothing more for now.
    return got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
}

// The status of the reply just written on this thread (0: none was).
thread_local int t_answered = 0;

GatewayServer::GatewayServer(ConnectionLimits limits) : m_limits(limits) {
  set_logger(
      [](const httplib::Request&, const httplib::Response& res) { t_answered = res.status; });
  if (pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0)
    m_wake[0] = m_wake[1] = -1;
  m_poller = std::thread([this] { Poll(); });
}

GatewayServer::~GatewayServer() {
  // Has to come first, as the poller uses the pipe until it is joined.
  StopGate();
  if (m_wake[0] >= 0) {
    close(m_wake[0]);
    close(m_wake[1]);
  }
}

void GatewayServer::WidenListenQueue() {
  // Calling listen again on a listening socket changes its queue length; the kernel may cap the
  // figure at its own limit.
  socket_t listening = svr_sock_;
  if (listening != INVALID_SOCKET)
    ::listen(listening, 4096);
}

size_t GatewayServer::Active() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_active;
}

size_t GatewayServer::Waiting() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_waiting + m_incoming.size();
}

int64_t GatewayServer::RefusedConnections() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_refused;
}

bool GatewayServer::process_and_close_socket(socket_t sock) {
  // Most clients send their request with the connection: theirs skips the poller's hop, which a
  // player tuning a channel would wait for.
  Waiter first{sock, Clock::now() + m_limits.headDeadline, 0, {}};
  if (Peek(first) == Head::kComplete) {
    Dispatch(sock);
    return true;
  }
  first.address = PeerKey(sock);
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The poller lets the oldest go past the limits; this bounds only what it has not taken yet.
    if (!m_stopping && m_incoming.size() < m_limits.maxWaiting) {
      m_incoming.push_back(std::move(first));
      char byte = 1;
      ssize_t ignored = write(m_wake[1], &byte, 1);
      (void)ignored;
      return true;
    }
    ++m_refused;
  }
  Refuse(sock, 503, "Service Unavailable",
         "the gateway has " + std::to_string(m_limits.maxWaiting) +
             " connections waiting for their requests; try again shortly");
  return true;
}

GatewayServer::Head GatewayServer::Peek(Waiter& waiter, bool peerShut) {
  char head[kHeadLimit];
  ssize_t got = recv(waiter.sock, head, sizeof(head), MSG_PEEK | MSG_DONTWAIT);
  if (got == 0)
    return Head::kClosed;
  if (got < 0)
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? Head::kIncomplete
                                                                     : Head::kClosed;
  std::string_view text(head, static_cast<size_t>(got));
  if (text.find("\r\n\r\n") != std::string_view::npos ||
      text.find("\n\n") != std::string_view::npos)
    return Head::kComplete;
  if (static_cast<size_t>(got) >= sizeof(head))
    return Head::kTooLong;
  // Nothing more can come: waiting on would wake at once, again and again, until the deadline.
  if (peerShut)
    return Head::kEnded;
  waiter.seen = static_cast<size_t>(got);
  // Level-triggered poll would wake at once for the bytes already peeked: wake on more.
  int low = static_cast<int>(waiter.seen + 1);
  setsockopt(waiter.sock, SOL_SOCKET, SO_RCVLOWAT, &low, sizeof(low));
  return Head::kIncomplete;
}

void GatewayServer::Evict(Waiter& waiter, bool ownAddress) {
  if (waiter.kept && waiter.seen == 0) {
    CloseSocket(waiter.sock);  // idle between requests: nothing to answer
    return;
  }
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_refused;
  }
  int low = 1;
  setsockopt(waiter.sock, SOL_SOCKET, SO_RCVLOWAT, &low, sizeof(low));
  if (ownAddress)
    Refuse(waiter.sock, 503, "Service Unavailable",
           "this address has " + std::to_string(m_limits.maxWaitingPerAddress) +
               " connections waiting for their requests; the oldest is let go");
  else
    Refuse(waiter.sock, 503, "Service Unavailable",
           "the gateway has " + std::to_string(m_limits.maxWaiting) +
               " connections waiting for their requests; the oldest is let go");
}

void GatewayServer::Poll() {
  std::vector<Waiter> waiters;  // oldest first
  std::vector<Waiter> closing;
  std::vector<Waiter> incoming;
  std::map<std::string, size_t> perAddress;  // waiters from each address
  std::vector<struct pollfd> fds;
  auto forget = [&perAddress](const Waiter& waiter) {
    auto it = perAddress.find(waiter.address);
    if (it != perAddress.end() && --it->second == 0)
      perAddress.erase(it);
  };
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (m_stopping)
        break;
      incoming.swap(m_incoming);
      closing.insert(closing.end(), m_closingIncoming.begin(), m_closingIncoming.end());
      m_closingIncoming.clear();
    }
    // The newest connection is kept, the oldest let go: an address that opens connections
    // without sending requests pushes out its own, and a flood cannot keep a later client out.
    for (Waiter& waiter : incoming) {
      size_t& count = perAddress[waiter.address];
      if (count >= m_limits.maxWaitingPerAddress) {
        auto oldest = std::find_if(waiters.begin(), waiters.end(), [&](const Waiter& other) {
          return other.address == waiter.address;
        });
        if (oldest != waiters.end()) {
          Evict(*oldest, true);
          waiters.erase(oldest);
          --count;
        }
      }
      if (waiters.size() >= m_limits.maxWaiting && !waiters.empty()) {
        forget(waiters.front());
        Evict(waiters.front(), false);
        waiters.erase(waiters.begin());
      }
      ++perAddress[waiter.address];
      waiters.push_back(std::move(waiter));
    }
    incoming.clear();
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_waiting = waiters.size();
    }
    Clock::time_point now = Clock::now();
    Clock::time_point next = now + std::chrono::seconds(1);
    fds.assign(1, pollfd{m_wake[0], POLLIN, 0});
    for (const Waiter& waiter : waiters) {
      fds.push_back(pollfd{waiter.sock, POLLIN | POLLRDHUP, 0});
      next = std::min(next, waiter.deadline);
    }
    for (const Waiter& waiter : closing) {
      fds.push_back(pollfd{waiter.sock, POLLIN, 0});
      next = std::min(next, waiter.deadline);
    }
    int timeout = static_cast<int>(std::max<int64_t>(
        0, std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count() + 1));
    int ready = poll(fds.data(), fds.size(), timeout);
    if (ready < 0 && errno != EINTR)
      break;
    if (fds[0].revents != 0) {
      char drain[256];
      while (read(m_wake[0], drain, sizeof(drain)) > 0) {
      }
    }
    now = Clock::now();
    std::vector<Waiter> kept;
    kept.reserve(waiters.size());
    for (size_t i = 0; i < waiters.size(); ++i) {
      Waiter& waiter = waiters[i];
      short events = ready > 0 ? fds[i + 1].revents : 0;
      Head head = Head::kIncomplete;
      if (events != 0)
        head = Peek(waiter, (events & (POLLRDHUP | POLLHUP)) != 0);
      if (head == Head::kIncomplete && (events & (POLLERR | POLLNVAL)) != 0)
        head = Head::kClosed;
      if (head == Head::kIncomplete && now < waiter.deadline) {
        kept.push_back(std::move(waiter));
        continue;
      }
      forget(waiter);
      if (head == Head::kComplete) {
        Dispatch(waiter.sock);
      } else if (head == Head::kTooLong) {
        Refuse(waiter.sock, 431, "Request Header Fields Too Large",
               "the request's head is too long");
      } else if (head == Head::kEnded) {
        Refuse(waiter.sock, 400, "Bad Request",
               "the connection was shut before the request's head ended");
      } else if (head == Head::kClosed || (waiter.kept && waiter.seen == 0)) {
        // A kept connection that stayed idle is closed without a word, as keep-alive ends.
        CloseSocket(waiter.sock);
      } else {
        Refuse(waiter.sock, 408, "Request Timeout",
               "the request's head did not all come within " +
                   std::to_string(m_limits.headDeadline.count() / 1000.0).substr(0, 4) + " s");
      }
    }
    waiters.swap(kept);
    // The closing connections were polled after the waiters.
    const size_t firstClosing = fds.size() - closing.size();
    size_t closed = 0;
    std::vector<Waiter> stillClosing;
    stillClosing.reserve(closing.size());
    for (size_t i = 0; i < closing.size(); ++i) {
      Waiter& waiter = closing[i];
      short events = ready > 0 ? fds[firstClosing + i].revents : 0;
      bool open = now < waiter.deadline && (events == 0 || Drain(waiter));
      if (open) {
        stillClosing.push_back(std::move(waiter));
      } else {
        close(waiter.sock);
        ++closed;
      }
    }
    closing.swap(stillClosing);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_waiting = waiters.size();
    m_closing -= closed;
  }
  for (const Waiter& waiter : waiters)
    CloseSocket(waiter.sock);
  for (const Waiter& waiter : closing)
    close(waiter.sock);
  std::lock_guard<std::mutex> lock(m_mutex);
  for (const Waiter& waiter : m_incoming)
    CloseSocket(waiter.sock);
  m_incoming.clear();
  for (const Waiter& waiter : m_closingIncoming)
    close(waiter.sock);
  m_closingIncoming.clear();
  m_waiting = 0;
  m_closing = 0;
}

void GatewayServer::Dispatch(int sock) {
  JoinEnded();
  int low = 1;
  setsockopt(sock, SOL_SOCKET, SO_RCVLOWAT, &low, sizeof(low));
  char start[16] = "";
  ssize_t got = recv(sock, start, sizeof(start) - 1, MSG_PEEK | MSG_DONTWAIT);
  std::string_view line(start, got > 0 ? static_cast<size_t>(got) : 0);
  bool status = line.substr(0, 12) == "GET /status " || line.substr(0, 12) == "GET /status?";
  std::string refusal;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    size_t limit = m_limits.maxActive + (status ? kStatusThreads : 0);
    if (m_stopping || m_active >= limit) {
      refusal = "the gateway is answering its limit of " + std::to_string(m_limits.maxActive) +
                " requests and viewers at once; try again shortly";
      ++m_refused;
    } else {
      ++m_active;
      m_ready.push_back(sock);
      // Idle threads that were woken but have not taken their request yet still count as idle:
      // a thread per waiting request, or a viewer's request would wait for another to end.
      if (m_ready.size() > m_idleThreads) {
        try {
          std::thread thread([this] { Serve(); });
          std::thread::id id = thread.get_id();
          m_threads.emplace(id, std::move(thread));
        } catch (const std::exception&) {
          // The machine's limit of threads: this request is refused, the gateway goes on.
          m_ready.pop_back();
          --m_active;
          ++m_refused;
          refusal = "the gateway cannot start a thread for this request now; try again shortly";
        }
      } else {
        m_work.notify_one();
      }
    }
  }
  if (!refusal.empty())
    Refuse(sock, 503, "Service Unavailable", refusal);
}

void GatewayServer::Serve() {
  std::unique_lock<std::mutex> lock(m_mutex);
  for (;;) {
    ++m_idleThreads;
    m_work.wait(lock, [this] { return m_stopping || !m_ready.empty(); });
    --m_idleThreads;
    if (m_ready.empty())
      return;  // stopping
    int sock = m_ready.front();
    m_ready.pop_front();
    lock.unlock();
    Answer(sock);
    lock.lock();
    --m_active;
    // Past the threads kept idle this one ends, so that a crowd that came and went leaves no
    // threads behind; the next request to start one joins it.
    if (!m_stopping && m_idleThreads >= m_limits.keptIdleThreads &&
        m_ready.size() < m_idleThreads) {
      auto self = m_threads.find(std::this_thread::get_id());
      if (self != m_threads.end()) {
        m_ended.push_back(std::move(self->second));
        m_threads.erase(self);
        return;
      }
    }
  }
}

void GatewayServer::JoinEnded() {
  std::vector<std::thread> ended;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    ended.swap(m_ended);
  }
  for (std::thread& thread : ended)
    thread.join();
}

void GatewayServer::Answer(int sock) {
  // Small documents keep the connection for the next request (HDHomeRun clients poll
  // lineup_status.json); a stream's body is all that comes until the close.
  char start[16] = "";
  ssize_t got = recv(sock, start, sizeof(start) - 1, MSG_PEEK | MSG_DONTWAIT);
  std::string_view line(start, got > 0 ? static_cast<size_t>(got) : 0);
  bool close = line.substr(0, 12) == "GET /stream/" || line.substr(0, 13) == "HEAD /stream/" ||
               line.substr(0, 11) == "GET /auto/v" || line.substr(0, 12) == "HEAD /auto/v";
  GateStream stream(sock, Clock::now() + m_limits.headDeadline);
  bool closed = false;  // httplib sets it when the client asks for the close
  t_answered = 0;
#ifdef ZARVO_HTTPLIB_TAKES_ADDRESSES
  std::string remote, local;
  int remotePort = 0, localPort = 0;
  stream.get_remote_ip_and_port(remote, remotePort);
  stream.get_local_ip_and_port(local, localPort);
  process_request(stream, remote, remotePort, local, localPort, close, closed, setupRequest);
#else
  process_request(stream, close, closed, setupRequest);
#endif
  // A pipelined request already read into the stream's buffer would be lost in the poller; after
  // a refusal what the client still sends (a body too long) is no next request.
  bool answered = t_answered > 0 && t_answered < 400;
  if (close || closed || !answered || stream.ReadAhead() || !KeepOpen(sock))
    Linger(sock);
}

bool GatewayServer::KeepOpen(int sock) {
  Waiter waiter{sock, Clock::now() + m_limits.headDeadline, 0, PeerKey(sock), true};
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_stopping || m_incoming.size() >= m_limits.maxWaiting)
    return false;
  m_incoming.push_back(std::move(waiter));
  char byte = 1;
  ssize_t ignored = write(m_wake[1], &byte, 1);
  (void)ignored;
  return true;
}

void GatewayServer::StopGate() {
  // Bound but never listened on (the login failed): the socket is ours to close.
  if (!is_running()) {
    socket_t listening = svr_sock_.exchange(INVALID_SOCKET);
    if (listening != INVALID_SOCKET)
      close(listening);
  }
  std::vector<std::thread> threads;
  std::deque<int> ready;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_stopping && !m_poller.joinable() && m_threads.empty() && m_ended.empty())
      return;
    m_stopping = true;
    for (auto& [id, thread] : m_threads)
      threads.push_back(std::move(thread));
    m_threads.clear();
    for (std::thread& thread : m_ended)
      threads.push_back(std::move(thread));
    m_ended.clear();
    ready.swap(m_ready);
  }
  char byte = 1;
  ssize_t ignored = write(m_wake[1], &byte, 1);
  (void)ignored;
  m_work.notify_all();
  if (m_poller.joinable())
    m_poller.join();
  for (std::thread& thread : threads)
    thread.join();
  for (int sock : ready)
    CloseSocket(sock);
}
