/*
 * Serves planned bodies over plain TCP sockets. One acceptor thread starts a thread for each
 * connection, which reads the request, copies the plan for its path and runs the steps in turn
 * until one fails or none is left. Connection threads wait in short slices, so that they soon see
 * the stop flag, a release or the client's close. Body bytes depend on seed and offset alone, so a
 * test can compute what it should receive without keeping what was sent.
 */
#include "stream_server.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

#include "loopback_socket.h"

namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// How soon a held connection notices a release, the server's end or the client's close.
const int kTickMs = 5;
const size_t kSendPiece = 256 << 10;
const size_t kMaxRequest = 16 << 10;

// Spreads each input bit over the whole word, so that neighbouring positions give unrelated bytes.
// The arithmetic wraps at 64 bits on purpose.
uint64_t Mix(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

const char* Reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 404:
      return "Not Found";
    case 500:
      return "Internal Server Error";
    default:
      return "Status";
  }
}

bool SendAll(int fd, const char* data, size_t size, const std::atomic<bool>& stopping,
             std::atomic<uint64_t>* counter) {
  while (size > 0) {
    // Without MSG_NOSIGNAL a client that has closed would raise SIGPIPE, which by default ends the
    // whole test process.
    ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
    // The socket's send timeout shows up here as EAGAIN while the client reads nothing; the same
    // bytes are tried again unless the server is stopping.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
      if (stopping.load())
        return false;
      continue;
    }
    if (n <= 0)
      return false;
    if (counter != nullptr)
      *counter += static_cast<uint64_t>(n);
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// The request's path without its query; empty when no complete request arrived.
std::string ReadRequestPath(int fd, const std::atomic<bool>& stopping) {
  std::string request;
  while (request.find("\r\n\r\n") == std::string::npos && request.size() < kMaxRequest) {
    if (stopping.load())
      return std::string();
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, kTickMs) <= 0)
      continue;
    char piece[2048];
    ssize_t n = recv(fd, piece, sizeof(piece), 0);
    if (n <= 0)
      return std::string();
    request.append(piece, static_cast<size_t>(n));
  }
  // "GET /live/1?t=2 HTTP/1.1" has its first blank at 3 and the "?" at 11, which gives "/live/1".
  size_t start = request.find(' ');
  size_t end = start == std::string::npos ? start : request.find_first_of(" ?", start + 1);
  if (end == std::string::npos)
    return std::string();
  return request.substr(start + 1, end - start - 1);
}

}  // namespace

void FillStreamBytes(uint32_t seed, uint64_t offset, unsigned char* out, size_t count) {
  // Each aligned 8 bytes of the stream come from one mixed word, low byte first, so the result is
  // the same however the range is cut. Offset 5 with count 14 takes 3 bytes up to the boundary,
  // one whole word, then 3 bytes of the next.
  const uint64_t key = Mix(seed);
  auto word = [key](uint64_t position) { return Mix(key ^ (position / 8)); };
  size_t i = 0;
  for (; i < count && (offset + i) % 8 != 0; ++i) {
    out[i] = static_cast<unsigned char>(word(offset + i) >> (8 * ((offset + i) % 8)));
  }
  // Whole words: the hot path of a fast server.
  for (; i + 8 <= count; i += 8) {
    uint64_t bits = word(offset + i);
    for (unsigned k = 0; k < 8; ++k)
      out[i + k] = static_cast<unsigned char>(bits >> (8 * k));
  }
  for (unsigned k = 0; i < count; ++i, ++k) {
    out[i] = static_cast<unsigned char>(word(offset + i) >> (8 * k));
  }
}

std::string StreamBytes(uint32_t seed, uint64_t offset, size_t count) {
  std::string bytes(count, '\0');
  FillStreamBytes(seed, offset, reinterpret_cast<unsigned char*>(bytes.data()), count);
  return bytes;
}

std::string RefusedUrl() {
  return "http://127.0.0.1:" + std::to_string(ClosedLoopbackPort()) + "/refused";
}

StreamServer::StreamServer() {
  m_listen = ListenOnLoopback(64, m_port);
  if (m_listen < 0 || pipe2(m_wake, O_CLOEXEC) != 0) {
    throw std::runtime_error("stream server: cannot listen on 127.0.0.1");
  }
  m_acceptor = std::thread([this] { AcceptLoop(); });
}

StreamServer::~StreamServer() {
  // The order matters: the flag is set before the wake byte, since the acceptor polls without a
  // timeout. It is joined before the workers are walked, because it is what adds to them, and the
  // descriptors close once no thread uses them.
  m_stopping = true;
  char wake = 0;
  if (write(m_wake[1], &wake, 1) < 0) {
  }
  m_acceptor.join();
  for (std::thread& worker : m_workers)
    worker.join();
  close(m_listen);
  close(m_wake[0]);
  close(m_wake[1]);
}

std::string StreamServer::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(m_port) + path;
}

void StreamServer::Serve(const std::string& path, StreamPlan plan) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_plans[path] = std::move(plan);
}

void StreamServer::ReleaseStalls() {
  std::lock_guard<std::mutex> lock(m_mutex);
  // A count rather than a flag frees just the stalls already waiting: one begun at 2 ends when
  // this makes 3, and a later one starts from 3 and waits for 4.
  ++m_releases;
}

bool StreamServer::WaitForOpenConnectionsAtMost(int count, milliseconds timeout) const {
  Clock::time_point end = Clock::now() + timeout;
  while (m_open.load() > count) {
    if (Clock::now() >= end)
      return false;
    std::this_thread::sleep_for(milliseconds(5));
  }
  return true;
}

void StreamServer::AcceptLoop() {
  pthread_setname_np(pthread_self(), kThreadName);
  for (;;) {
    pollfd p[2] = {{m_listen, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
    if (poll(p, 2, -1) < 0 && errno != EINTR)
      return;
    if (m_stopping.load() || (p[1].revents & POLLIN) != 0)
      return;
    if ((p[0].revents & POLLIN) == 0)
      continue;
    int fd = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
      continue;
    // Both counts rise before the worker starts, as the worker lowers `m_open` when it ends.
    ++m_connections;
    ++m_open;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_workers.emplace_back([this, fd] { ServeConnection(fd); });
  }
}

void StreamServer::ServeConnection(int fd) {
  pthread_setname_np(pthread_self(), kThreadName);
  // Bounded sends let a connection notice the server's end while the client reads nothing.
  timeval tick{0, 100 * 1000};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tick, sizeof(tick));
  std::string path = ReadRequestPath(fd, m_stopping);
  if (!path.empty()) {
    StreamPlan plan = PlanFor(path);
    // No Content-Length is sent, so the body ends where the connection does. An unplanned path has
    // no steps and gets this head alone.
    std::string head = "HTTP/1.1 " + std::to_string(plan.status) + " " + Reason(plan.status) +
                       "\r\nContent-Type: video/mp2t\r\nConnection: close\r\n\r\n";
    uint64_t offset = 0;
    bool alive = SendAll(fd, head.data(), head.size(), m_stopping, nullptr);
    // `offset` runs on across steps: Send 100, Pause, Send 50 gives bytes 0 to 99, then 100 to
    // 149.
    for (size_t i = 0; alive && i < plan.steps.size(); ++i) {
      alive = RunStep(fd, plan, plan.steps[i], offset);
    }
  }
  close(fd);
  --m_open;
}

bool StreamServer::RunStep(int fd, const StreamPlan& plan, const StreamStep& step,
                           uint64_t& offset) {
  switch (step.kind) {
    case StreamStep::kSend:
      return SendBody(fd, plan.seed, step.bytes, offset);
    case StreamStep::kPause:
      return Hold(fd, step.time, false);
    case StreamStep::kStall:
      return Hold(fd, milliseconds::max(), true);
  }
  return false;
}

bool StreamServer::SendBody(int fd, uint32_t seed, uint64_t bytes, uint64_t& offset) {
  std::vector<unsigned char> piece(kSendPiece);
  while (bytes > 0) {
    size_t count = static_cast<size_t>(std::min<uint64_t>(bytes, piece.size()));
    FillStreamBytes(seed, offset, piece.data(), count);
    const char* data = reinterpret_cast<const char*>(piece.data());
    if (!SendAll(fd, data, count, m_stopping, &m_bytesSent))
      return false;
    offset += count;
    bytes -= count;
  }
  return true;
}

bool StreamServer::Hold(int fd, milliseconds time, bool untilReleased) {
  uint64_t releases;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    releases = m_releases;
  }
  // A stall takes the clock's maximum directly, since adding milliseconds::max() to now would
  // overflow.
  Clock::time_point end = untilReleased ? Clock::time_point::max() : Clock::now() + time;
  while (Clock::now() < end) {
    if (m_stopping.load())
      return false;
    if (untilReleased) {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (m_releases != releases)
        return true;
    }
    // The cast rounds down, so 1 is added: with 0.4 ms left poll waits 1 ms instead of spinning on
    // 0.
    auto left = std::chrono::duration_cast<milliseconds>(end - Clock::now()).count() + 1;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(std::min<int64_t>(kTickMs, left))) <= 0)
      continue;
    // Input from the client is read and dropped; left unread, it would make every later poll
    // return at once.
    char ignored[512];
    if (recv(fd, ignored, sizeof(ignored), 0) <= 0)
      return false;  // the client went away
  }
  return true;
}

StreamPlan StreamServer::PlanFor(const std::string& path) const {
  // Returns a copy, so the lock is not held while the plan runs and a later Serve does not change
  // a connection under way.
  std::lock_guard<std::mutex> lock(m_mutex);
  auto it = m_plans.find(path);
  if (it != m_plans.end())
    return it->second;
  StreamPlan missing;
  missing.status = 404;
  return missing;
}
