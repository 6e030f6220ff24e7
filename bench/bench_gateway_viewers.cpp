// pvr-host serve's cost per viewer: the CPU of serve and its tuner workers for 100 viewers of one
// 8 Mbit/s channel, and for one, each against the one-loop batch floor (the same 200 ms batches
// sent to as many loopback sockets from one plain loop, interleaved); its memory per viewer; and
// its threads with 200 viewers and once they left.
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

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
// serve gathers a tuner's stream into chunks of 200 ms for its viewers; the floor sends the same.
const std::chrono::milliseconds kBatchPeriod(200);
const size_t kBatchBytes = static_cast<size_t>(kKbps) * 1000 / 8 / 5;
const auto kSettle = 2s;
const auto kWindow = 6s;

// The plainest sender of a live stream: one thread accepts `count` HTTP clients, answers each
// head with a bare 200, then sends every client the same batch every 200 ms with blocking send().
class BatchFloor {
 public:
  explicit BatchFloor(int count) : m_count(count), m_batch(kBatchBytes, 'G') {
    m_listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (bind(m_listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        listen(m_listener, 256) != 0 ||
        getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      fprintf(stderr, "bench_gateway_viewers: no listening socket on 127.0.0.1\n");
      exit(1);
    }
    m_url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/stream/1";
    m_thread = std::thread([this] { Serve(); });
  }
  ~BatchFloor() {
    m_stop = true;
    shutdown(m_listener, SHUT_RDWR);
    m_thread.join();
    close(m_listener);
  }
  const std::string& Url() const { return m_url; }
  double CpuSeconds() const { return ThreadCpuSeconds(m_tid); }

 private:
  void Serve() {
    m_tid = static_cast<pid_t>(syscall(SYS_gettid));
    std::vector<int> clients;
    const std::string head = "HTTP/1.0 200 OK\r\nContent-Type: video/mp2t\r\n\r\n";
    int buffer = 512 * 1024;  // as serve's viewer sockets
    while (!m_stop && static_cast<int>(clients.size()) < m_count) {
      int client = accept(m_listener, nullptr, nullptr);
      if (client < 0)
        break;
      std::string request;
      char piece[4096];
      ssize_t n;
      while (request.find("\r\n\r\n") == std::string::npos &&
             (n = recv(client, piece, sizeof(piece), 0)) > 0)
        request.append(piece, static_cast<size_t>(n));
      setsockopt(client, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof(buffer));
      SendAll(client, head);
      clients.push_back(client);
    }
    Clock::time_point next = Clock::now();
    while (!m_stop) {
      for (int client : clients)
        SendAll(client, m_batch);
      next += kBatchPeriod;
      std::this_thread::sleep_until(next);
    }
    for (int client : clients)
      close(client);
  }

  static void SendAll(int sock, const std::string& data) {
    for (size_t sent = 0; sent < data.size();) {
      ssize_t n = send(sock, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
      if (n <= 0)
        return;
      sent += static_cast<size_t>(n);
    }
  }

  const int m_count;
  const std::string m_batch;
  int m_listener = -1;
  std::string m_url;
  std::atomic<bool> m_stop{false};
  std::atomic<pid_t> m_tid{0};
  std::thread m_thread;
};

struct Costs {
  std::vector<double> gateway, floor;  // % of a core, one per round
  std::vector<double> serve;           // serve's own part of `gateway`
  double rss = 0;                      // serve's, with the viewers on
  long long slowestBytes = 0;          // of a gateway viewer in a window
};

// Rounds of the gateway's viewers and the floor's, alternating which goes first.
Costs Measure(GatewayUnderTest& gateway, int viewers, int rounds) {
  Costs costs;
  costs.slowestBytes = -1;
  const double seconds = std::chrono::duration<double>(kWindow).count();
  for (int round = 0; round < rounds; ++round) {
    for (int side = 0; side < 2; ++side) {
      if ((side == 0) == (round % 2 == 0)) {
        CurlViewers crowd(gateway.base + "/stream/1", viewers);
        if (!crowd.WaitAllStreaming(60))
          fprintf(stderr, "bench_gateway_viewers: not every viewer of the gateway streams\n");
        std::this_thread::sleep_for(kSettle);
        std::vector<long long> before = crowd.Bytes();
        double cpu = ProcessTreeCpuSeconds(gateway.Pid());
        double own = ProcessCpuSeconds(gateway.Pid());
        std::this_thread::sleep_for(kWindow);
        costs.gateway.push_back(100 * (ProcessTreeCpuSeconds(gateway.Pid()) - cpu) / seconds);
        costs.serve.push_back(100 * (ProcessCpuSeconds(gateway.Pid()) - own) / seconds);
        std::vector<long long> after = crowd.Bytes();
        for (size_t i = 0; i < after.size(); ++i) {
          long long got = after[i] - before[i];
          if (costs.slowestBytes < 0 || got < costs.slowestBytes)
            costs.slowestBytes = got;
        }
        costs.rss = RssMiB(gateway.Pid());
        crowd.Stop();
        WaitForFreeTuners(gateway.base);
      } else {
        BatchFloor floor(viewers);
        CurlViewers crowd(floor.Url(), viewers);
        if (!crowd.WaitAllStreaming(60))
          fprintf(stderr, "bench_gateway_viewers: not every viewer of the floor streams\n");
        std::this_thread::sleep_for(kSettle);
        double cpu = floor.CpuSeconds();
        std::this_thread::sleep_for(kWindow);
        costs.floor.push_back(100 * (floor.CpuSeconds() - cpu) / seconds);
        crowd.Stop();
      }
    }
  }
  return costs;
}

void CpuFigure() {
  EmulatorOptions options;
  options.bitrateKbps = kKbps;
  GatewayUnderTest gateway(options);
  const int kRounds = 2;
  // One viewer first: its memory is the base the 100's is measured against.
  Costs one = Measure(gateway, 1, kRounds);
  Costs many = Measure(gateway, 100, kRounds);
  printf("gateway viewers: %d rounds of %.0f s each side, alternated, medians; load %s\n", kRounds,
         std::chrono::duration<double>(kWindow).count(), LoadAverage().c_str());
  PrintFigure(
      "gateway CPU (serve and workers), 100 viewers of one 8 Mbit/s channel / one-loop batch "
      "floor for 100 sockets, ratio",
      Median(many.gateway) / Median(many.floor), "", Goal::kAtMost, 1.5);
  PrintFigure("gateway CPU, 100 viewers (serve and workers)", Median(many.gateway), "% of a core");
  PrintFigure("gateway CPU, 100 viewers, serve alone", Median(many.serve), "% of a core");
  PrintFigure("one-loop batch floor CPU, 100 sockets", Median(many.floor), "% of a core");
  PrintFigure(
      "gateway CPU (serve and workers), 1 viewer / one-loop batch floor for 1 socket, ratio",
      Median(one.gateway) / Median(one.floor), "", Goal::kAtMost, 2);
  PrintFigure("gateway CPU, 1 viewer (serve and workers)", Median(one.gateway), "% of a core");
  PrintFigure("gateway CPU, 1 viewer, serve alone", Median(one.serve), "% of a core");
  PrintFigure("one-loop batch floor CPU, 1 socket", Median(one.floor), "% of a core");
  const double rate = kKbps * 1000.0 / 8 * std::chrono::duration<double>(kWindow).count();
  PrintFigure("gateway slowest of the 100 viewers / the channel's rate", many.slowestBytes / rate,
              "");
  PrintFigure("gateway memory per extra viewer (100 viewers against 1)",
              (many.rss - one.rss) * 1024 / 99, "kB", Goal::kAtMost, 4096, 0);
  PrintFigure("gateway resident memory with 100 viewers", many.rss, "MiB");
}

// Serve's own threads (not its workers') with 200 viewers of one channel, and once they left.
void ThreadsFigure() {
  EmulatorOptions options;
  options.bitrateKbps = 1000;
  GatewayUnderTest gateway(options);
  Fetch(gateway.base + "/status");
  const size_t idle = ThreadCount(gateway.Pid());
  size_t watching = 0;
  {
    CurlViewers crowd(gateway.base + "/stream/1", 200);
    if (!crowd.WaitAllStreaming(60))
      fprintf(stderr, "bench_gateway_viewers: not all 200 viewers stream\n");
    std::this_thread::sleep_for(1s);
    watching = ThreadCount(gateway.Pid());
  }
  // The tuner's own thread ends once its last viewer left and it stopped.
  WaitForFreeTuners(gateway.base);
  size_t left = ThreadCount(gateway.Pid());
  for (int wait = 0; wait < 200 && left > idle; ++wait) {
    std::this_thread::sleep_for(50ms);
    left = ThreadCount(gateway.Pid());
  }
  const int cores = static_cast<int>(std::thread::hardware_concurrency());
  const std::string formula = "2 x " + std::to_string(cores) + " cores + 32";
  PrintFigure(("gateway threads with 200 viewers of one channel (goal " + formula + ")").c_str(),
              static_cast<double>(watching), "", Goal::kAtMost, 2.0 * cores + 32, 0);
  PrintFigure("gateway threads once the 200 left (goal: the idle count)", static_cast<double>(left),
              "", Goal::kAtMost, static_cast<double>(idle), 0);
  PrintFigure("gateway threads idle", static_cast<double>(idle), "", Goal::kNone, 0, 0);
}

}  // namespace

int main() {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  CpuFigure();
  ThreadsFigure();
  curl_global_cleanup();
  return 0;
}
