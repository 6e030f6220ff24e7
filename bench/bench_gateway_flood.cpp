// pvr-host serve under the combined flood: 10,000 idle connections, 4 clients flooding 15 kB
// request heads as fast as they are answered, and 100 viewers of one 8 Mbit/s channel, all at
// once. /status's time, every viewer's rate against the channel's, and serve's CPU for the
// floods against the same flood on a plain one-thread epoll server in this process (interleaved).
#include <curl/curl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "bench_report.h"
#include "gateway_bench_support.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

const int kKbps = 8000;
const int kIdle = 10000;
// serve keeps 64 waiting connections per address: 50 from each of 200 addresses (127.1.0.1 to
// 127.1.0.200) are all kept.
const int kIdlePerAddress = 50;
const uint32_t kIdleFrom = 0x7F010001;   // 127.1.0.1
const uint32_t kFloodFrom = 0x7F020001;  // 127.2.0.1: one address per flooding client
const int kFlooders = 4;
const auto kWindow = 6s;
// An idle connection is let go 10 s after it came: the window ends well before.
const auto kIdleLife = 10s;

std::string FloodHead() {
  std::string head = "GET /lineup_status.json HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  for (int i = 0; i < 15; ++i)
    head += "X-Pad-" + std::to_string(i) + ": " + std::string(1000, 'a') + "\r\n";
  return head + "Connection: close\r\n\r\n";
}

// Clients that each send the head on a new connection, read the reply to its end, and go again.
class Flood {
 public:
  explicit Flood(int port) : m_head(FloodHead()) {
    for (int client = 0; client < kFlooders; ++client) {
      m_threads.emplace_back([this, port, client] {
        while (!m_stop) {
          int sock = ConnectFrom(port, kFloodFrom + static_cast<uint32_t>(client));
          if (sock < 0) {
            ++m_failed;
            continue;
          }
          ssize_t ignored = send(sock, m_head.data(), m_head.size(), MSG_NOSIGNAL);
          (void)ignored;
          char reply[4096];
          std::string status;  // the reply's status line, as far as it came in the first piece
          for (ssize_t n; (n = recv(sock, reply, sizeof(reply), 0)) > 0;) {
            if (status.empty())
              status.assign(reply, static_cast<size_t>(std::min<ssize_t>(n, 12)));
          }
          close(sock);
          // Only a 200 counts: a refusal (431, 503) is cheaper than an answer.
          ++(status.size() == 12 && status.compare(9, 3, "200") == 0 ? m_answered : m_failed);
        }
      });
    }
  }
  ~Flood() {
    m_stop = true;
    for (std::thread& thread : m_threads)
      thread.join();
  }
  long Answered() const { return m_answered; }
  long Failed() const { return m_failed; }

 private:
  const std::string m_head;
  std::atomic<bool> m_stop{false};
  std::atomic<long> m_answered{0}, m_failed{0};
  std::vector<std::thread> m_threads;
};

// The plainest server of the flood: one thread on epoll reads each head to its blank line,
// answers a fixed small reply and closes.
class EpollFloor {
 public:
  EpollFloor() {
    m_listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (bind(m_listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        listen(m_listener, 4096) != 0 ||
        getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      fprintf(stderr, "bench_gateway_flood: no listening socket on 127.0.0.1\n");
      exit(1);
    }
    m_port = ntohs(address.sin_port);
    m_stopFd = eventfd(0, EFD_CLOEXEC);
    m_thread = std::thread([this] { Serve(); });
    while (m_tid == 0)
      std::this_thread::yield();
  }
  ~EpollFloor() {
    uint64_t one = 1;
    ssize_t ignored = write(m_stopFd, &one, sizeof(one));
    (void)ignored;
    m_thread.join();
    close(m_stopFd);
    close(m_listener);
  }
  int Port() const { return m_port; }
  double CpuSeconds() const { return ThreadCpuSeconds(m_tid); }

 private:
  void Serve() {
    m_tid = static_cast<pid_t>(syscall(SYS_gettid));
    const std::string reply =
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 3\r\n"
        "Connection: close\r\n\r\n{}\n";
    int poller = epoll_create1(EPOLL_CLOEXEC);
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = m_listener;
    epoll_ctl(poller, EPOLL_CTL_ADD, m_listener, &event);
    event.data.fd = m_stopFd;
    epoll_ctl(poller, EPOLL_CTL_ADD, m_stopFd, &event);
    std::vector<std::string> heads;  // by descriptor
    std::vector<bool> open;
    std::vector<epoll_event> ready(64);
    char piece[16384];
    for (bool stopping = false; !stopping;) {
      int count = epoll_wait(poller, ready.data(), static_cast<int>(ready.size()), -1);
      for (int i = 0; i < count; ++i) {
        int fd = ready[i].data.fd;
        if (fd == m_stopFd) {
          stopping = true;
        } else if (fd == m_listener) {
          for (int client; (client = accept4(m_listener, nullptr, nullptr,
                                             SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0;) {
            if (static_cast<size_t>(client) >= heads.size()) {
              heads.resize(static_cast<size_t>(client) + 1);
              open.resize(heads.size());
            }
            heads[static_cast<size_t>(client)].clear();
            open[static_cast<size_t>(client)] = true;
            event.data.fd = client;
            epoll_ctl(poller, EPOLL_CTL_ADD, client, &event);
          }
        } else {
          std::string& head = heads[static_cast<size_t>(fd)];
          ssize_t n;
          while ((n = recv(fd, piece, sizeof(piece), 0)) > 0)
            head.append(piece, static_cast<size_t>(n));
          bool whole = head.find("\r\n\r\n") != std::string::npos;
          if (whole) {
            ssize_t ignored = send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
            (void)ignored;
          }
          if (whole || n == 0) {
            head.clear();
            open[static_cast<size_t>(fd)] = false;
            close(fd);
          }
        }
      }
    }
    for (size_t fd = 0; fd < open.size(); ++fd)
      if (open[fd])
        close(static_cast<int>(fd));
    close(poller);
  }

  int m_listener = -1;
  int m_port = 0;
  int m_stopFd = -1;
  std::atomic<pid_t> m_tid{0};
  std::thread m_thread;
};

struct Round {
  std::vector<double> status;  // ms
  int unanswered = 0;
  double serveBaseCores = 0;   // viewers alone
  double serveFloodCores = 0;  // everything on
  double floodRate = 0;        // answered a second
  long floodFailed = 0;
  double floorCores = 0;
  double floorRate = 0;
  size_t idleOpened = 0, idleKept = 0;
  long long waitingBefore = 0, waitingAfter = 0;
  std::vector<double> viewerRates;  // of the channel's
  double rssIdle = 0, rssBase = 0;
  double openSeconds = 0;
};

double Seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

void ServeRound(GatewayUnderTest& gateway, CurlViewers& viewers, Round& round) {
  // Serve's CPU for the viewers alone, as a base.
  double cpu = ProcessCpuSeconds(gateway.Pid());
  Clock::time_point start = Clock::now();
  std::this_thread::sleep_for(3s);
  round.serveBaseCores = (ProcessCpuSeconds(gateway.Pid()) - cpu) / Seconds(Clock::now() - start);
  round.rssBase = RssMiB(gateway.Pid());

  Clock::time_point opening = Clock::now();
  std::vector<int> idle;
  for (int i = 0; i < kIdle; ++i) {
    int sock = ConnectFrom(gateway.port, kIdleFrom + static_cast<uint32_t>(i / kIdlePerAddress));
    if (sock >= 0)
      idle.push_back(sock);
  }
  round.idleOpened = idle.size();
  // Every one of them accepted and kept by serve before the floods start.
  for (int wait = 0; wait < 100; ++wait) {
    round.waitingBefore = JsonNumber(Fetch(gateway.base + "/status"), "connectionsWaiting");
    if (round.waitingBefore >= static_cast<long long>(idle.size()))
      break;
    std::this_thread::sleep_for(20ms);
  }
  round.openSeconds = Seconds(Clock::now() - opening);
  round.rssIdle = RssMiB(gateway.Pid());
  if (Clock::now() - opening + kWindow > kIdleLife - 1s)
    fprintf(stderr, "bench_gateway_flood: opening took %.1f s: the oldest idle ones may go\n",
            round.openSeconds);

  {
    Flood flood(gateway.port);
    std::this_thread::sleep_for(200ms);
    std::vector<long long> before = viewers.Bytes();
    long answered = flood.Answered();
    cpu = ProcessCpuSeconds(gateway.Pid());
    start = Clock::now();
    while (Clock::now() - start < kWindow) {
      double ms = StatusMs(gateway.base);
      if (ms < 0)
        ++round.unanswered;
      else
        round.status.push_back(ms);
      std::this_thread::sleep_for(100ms);
    }
    double seconds = Seconds(Clock::now() - start);
    round.serveFloodCores = (ProcessCpuSeconds(gateway.Pid()) - cpu) / seconds;
    round.floodRate = static_cast<double>(flood.Answered() - answered) / seconds;
    std::vector<long long> after = viewers.Bytes();
    for (size_t i = 0; i < after.size(); ++i)
      round.viewerRates.push_back(static_cast<double>(after[i] - before[i]) / seconds /
                                  (kKbps * 1000.0 / 8));
    round.floodFailed = flood.Failed();
  }
  // Still open: nothing to read and no end seen.
  std::vector<pollfd> fds;
  for (int sock : idle)
    fds.push_back(pollfd{sock, POLLIN | POLLRDHUP, 0});
  poll(fds.data(), fds.size(), 0);
  for (const pollfd& fd : fds)
    round.idleKept += fd.revents == 0 ? 1 : 0;
  round.waitingAfter = JsonNumber(Fetch(gateway.base + "/status"), "connectionsWaiting");
  for (int sock : idle)
    close(sock);
  for (int wait = 0; wait < 250; ++wait) {
    if (JsonNumber(Fetch(gateway.base + "/status"), "connectionsWaiting") < 16)
      break;
    std::this_thread::sleep_for(20ms);
  }
}

void FloorRound(Round& round) {
  EpollFloor floor;
  Flood flood(floor.Port());
  std::this_thread::sleep_for(200ms);
  long answered = flood.Answered();
  double cpu = floor.CpuSeconds();
  Clock::time_point start = Clock::now();
  std::this_thread::sleep_for(kWindow);
  double seconds = Seconds(Clock::now() - start);
  round.floorCores = (floor.CpuSeconds() - cpu) / seconds;
  round.floorRate = static_cast<double>(flood.Answered() - answered) / seconds;
}

}  // namespace

int main() {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  if (!RaiseDescriptorLimit(kIdle + 1024)) {
    fprintf(stderr, "bench_gateway_flood: needs %d descriptors (ulimit -Hn)\n", kIdle + 1024);
    return 1;
  }
  EmulatorOptions options;
  options.bitrateKbps = kKbps;
  GatewayUnderTest gateway(options);
  std::vector<double> quiet;
  for (int i = 0; i < 20; ++i)
    quiet.push_back(StatusMs(gateway.base));
  CurlViewers viewers(gateway.base + "/stream/1", 100);
  if (!viewers.WaitAllStreaming(60))
    fprintf(stderr, "bench_gateway_flood: not every viewer streams\n");
  std::this_thread::sleep_for(2s);

  const int kRounds = 2;
  std::vector<Round> rounds(kRounds);
  for (int r = 0; r < kRounds; ++r) {
    if (r % 2 == 0) {
      ServeRound(gateway, viewers, rounds[r]);
      FloorRound(rounds[r]);
    } else {
      FloorRound(rounds[r]);
      ServeRound(gateway, viewers, rounds[r]);
    }
  }
  int viewersEnded = viewers.Ended();
  viewers.Stop();

  std::vector<double> status, base, flooded, floodRate, floorCores, floorRate, rates;
  int unanswered = 0;
  long floodFailed = 0;
  size_t keptLeast = kIdle;
  long long waitingLeast = -1;
  double openSlowest = 0, rssIdle = 0, rssPerIdle = 0;
  for (const Round& round : rounds) {
    status.insert(status.end(), round.status.begin(), round.status.end());
    rates.insert(rates.end(), round.viewerRates.begin(), round.viewerRates.end());
    unanswered += round.unanswered;
    floodFailed += round.floodFailed;
    base.push_back(round.serveBaseCores);
    flooded.push_back(round.serveFloodCores);
    floodRate.push_back(round.floodRate);
    floorCores.push_back(round.floorCores);
    floorRate.push_back(round.floorRate);
    keptLeast = std::min({keptLeast, round.idleKept, round.idleOpened});
    for (long long waiting : {round.waitingBefore, round.waitingAfter})
      waitingLeast = waitingLeast < 0 ? waiting : std::min(waitingLeast, waiting);
    openSlowest = std::max(openSlowest, round.openSeconds);
    rssIdle = std::max(rssIdle, round.rssIdle);
    rssPerIdle = std::max(rssPerIdle, (round.rssIdle - round.rssBase) * 1024 / kIdle);
  }
  std::sort(rates.begin(), rates.end());
  int slowViewers = static_cast<int>(
      std::count_if(rates.begin(), rates.end(), [](double rate) { return rate < 0.95; }));
  const double floodCores = Median(flooded) - Median(base);
  const double servePerRequest = 1e6 * floodCores / Median(floodRate);
  const double floorPerRequest = 1e6 * Median(floorCores) / Median(floorRate);

  printf(
      "gateway combined flood: %d idle connections (%d from each of %d addresses 127.1.0.x, "
      "opened in %.1f s at most), %d clients flooding 15 kB heads, 100 viewers of one %d kbit/s "
      "channel; %d rounds of %.0f s, the floor's interleaved; load %s\n",
      kIdle, kIdlePerAddress, kIdle / kIdlePerAddress, openSlowest, kFlooders, kKbps, kRounds,
      Seconds(kWindow), LoadAverage().c_str());
  PrintFigure("gateway flood: idle connections kept by serve to the window's end (fewest)",
              static_cast<double>(keptLeast), "", Goal::kAtLeast, kIdle, 0);
  PrintFigure("gateway flood: connections waiting in serve's /status (fewest seen)",
              static_cast<double>(waitingLeast), "", Goal::kNone, 0, 0);
  PrintFigure("gateway flood: /status, median", Median(status), "ms", Goal::kAtMost, 10);
  PrintFigure("gateway flood: /status, slowest",
              status.empty() ? 0 : *std::max_element(status.begin(), status.end()), "ms");
  PrintFigure("gateway flood: /status unanswered", unanswered, "", Goal::kAtMost, 0, 0);
  PrintFigure("gateway /status unflooded, median (floor)", Median(quiet), "ms");
  PrintFigure("gateway flood: slowest viewer's rate / the channel's (8 Mbit/s)",
              rates.empty() ? 0 : rates.front(), "", Goal::kAtLeast, 0.95);
  PrintFigure("gateway flood: median viewer's rate / the channel's", Median(rates), "");
  PrintFigure("gateway flood: viewers under 0.95 of the rate, or ended", slowViewers + viewersEnded,
              "", Goal::kAtMost, 0, 0);
  char label[256];
  snprintf(label, sizeof(label),
           "gateway flood: serve's CPU for the floods (with them less the viewers alone), at %.0f "
           "requests a second",
           Median(floodRate));
  PrintFigure(label, floodCores, "cores", Goal::kAtMost, 0.5);
  snprintf(label, sizeof(label),
           "plain one-thread epoll server, the same flood alone (floor), at %.0f requests a second",
           Median(floorRate));
  PrintFigure(label, Median(floorCores), "cores");
  PrintFigure("gateway flood: serve's CPU per flooded request", servePerRequest, "us", Goal::kNone,
              0, 1);
  PrintFigure("plain one-thread epoll server: CPU per request (floor)", floorPerRequest, "us",
              Goal::kNone, 0, 1);
  PrintFigure("gateway flood: serve's CPU per request / the floor's, ratio",
              servePerRequest / floorPerRequest, "");
  PrintFigure("gateway flood: serve's CPU with everything on", Median(flooded), "cores");
  PrintFigure("gateway flood: serve's CPU, the 100 viewers alone", Median(base), "cores");
  PrintFigure("gateway flood: flood requests refused or cut", static_cast<double>(floodFailed), "",
              Goal::kNone, 0, 0);
  PrintFigure("gateway flood: serve's resident memory with the idle connections", rssIdle, "MiB");
  PrintFigure("gateway flood: serve's resident memory per idle connection", rssPerIdle, "kB");
  curl_global_cleanup();
  return 0;
}
