// pvr-host serve under a home network's clients: /status while 2000 slow connections and 100
// viewers hold the gateway, against /status of the idle gateway (interleaved); and a viewer
// joining a running channel: its request to its first decoded picture (ffmpeg), against the
// first viewer's, with ffmpeg's decode errors at its start.
#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <signal.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "bench_report.h"
#include "gateway_bench_support.h"
#include "gateway_process.h"
#include "zarvo_emulator.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double Highest(const std::vector<double>& values) {
  return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

// From 127.0.0.`from` (any 127/8 address is this machine's).
int Connect(int port, int from) {
  return ConnectFrom(port, INADDR_LOOPBACK - 1 + static_cast<uint32_t>(from));
}

void ConnectionsFigure() {
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
  EmulatorOptions options;
  GatewayUnderTest gateway(options, {"--tuners", "4"});
  std::vector<double> idle, loaded;
  for (int i = 0; i < 20; ++i)
    idle.push_back(StatusMs(gateway.base));

  // 2000 connections dribbling a request head a byte at a time, never finishing it, from 40
  // addresses (50 each: the gateway lets one address keep 64 waiting).
  std::vector<int> slow;
  for (int i = 0; i < 2000; ++i) {
    int sock = Connect(gateway.port, 10 + i / 50);
    if (sock < 0)
      break;
    const char head[] = "GET /playlist.m3u HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    ssize_t ignored = send(sock, head, sizeof(head) - 1, MSG_NOSIGNAL);
    (void)ignored;
    slow.push_back(sock);
  }
  // 100 viewers over four channels, read at their rate.
  std::atomic<bool> stop{false};
  std::atomic<int> viewing{0};
  std::vector<std::thread> viewers;
  for (int i = 0; i < 100; ++i) {
    viewers.emplace_back([&, i] {
      CURL* curl = curl_easy_init();
      std::string url = gateway.base + "/stream/" + std::to_string(1 + i % 4);
      curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
      struct Context {
        std::atomic<bool>* stop;
        std::atomic<int>* viewing;
        bool counted = false;
      } context{&stop, &viewing};
      curl_easy_setopt(curl, CURLOPT_WRITEDATA, &context);
      curl_easy_setopt(
          curl, CURLOPT_WRITEFUNCTION, +[](char*, size_t size, size_t count, void* data) -> size_t {
            auto* c = static_cast<Context*>(data);
            if (!c->counted) {
              c->counted = true;
              ++*c->viewing;
            }
            return *c->stop ? 0 : size * count;
          });
      curl_easy_perform(curl);
      curl_easy_cleanup(curl);
    });
  }
  for (int wait = 0; wait < 300 && viewing < 100; ++wait)
    std::this_thread::sleep_for(50ms);
  int failed = 0;
  for (int i = 0; i < 20; ++i) {
    // Interleaved: the slow connections go on dribbling between the samples.
    for (size_t s = static_cast<size_t>(i); s < slow.size(); s += 20) {
      ssize_t ignored = send(slow[s], "X", 1, MSG_NOSIGNAL);
      (void)ignored;
    }
    double ms = StatusMs(gateway.base);
    if (ms < 0)
      ++failed;
    else
      loaded.push_back(ms);
    std::this_thread::sleep_for(100ms);
  }
  int viewersSeen = viewing.load();
  stop = true;
  for (std::thread& viewer : viewers)
    viewer.join();
  for (int sock : slow)
    close(sock);

  printf("gateway load: %zu slow connections, %d of 100 viewers streaming; %s\n", slow.size(),
         viewersSeen, LoadAverage().c_str());
  PrintFigure("gateway /status under 2000 slow connections and 100 viewers, median", Median(loaded),
              "ms", Goal::kAtMost, 50);
  PrintFigure("gateway /status under 2000 slow connections and 100 viewers, slowest",
              Highest(loaded), "ms", Goal::kAtMost, 50);
  PrintFigure("gateway /status unanswered under that load", failed, "", Goal::kAtMost, 0, 0);
  PrintFigure("gateway /status of the idle gateway (floor), median", Median(idle), "ms");
}

struct Decoded {
  double firstFrameMs = -1;
  int errors = 0;
};

// ffmpeg reading `url` until its first decoded picture.
Decoded FirstPicture(const std::string& url) {
  Decoded result;
  Clock::time_point start = Clock::now();
  // A live player's short probe (ffmpeg's default waits 5 s for the sound's parameters).
  Subprocess ffmpeg(
      {"ffmpeg", "-nostdin", "-v", "error", "-probesize", "200000", "-analyzeduration", "200000",
       "-i", url, "-map", "0:v:0", "-frames:v", "1", "-f", "null", "-"},
      {});
  int code = ffmpeg.Wait(30s);
  if (code == 0)
    result.firstFrameMs = MsSince(start);
  std::string err = ffmpeg.Err();
  for (size_t at = err.find('\n'); at != std::string::npos; at = err.find('\n', at + 1))
    ++result.errors;
  return result;
}

void JoinerFigure() {
  if (system("command -v ffmpeg > /dev/null") != 0) {
    printf("gateway joiner's first picture: skipped (no ffmpeg)\n");
    return;
  }
  EmulatorOptions options;
  GatewayUnderTest gateway(options, {"--tuners", "4"});
  std::vector<double> first, joiner;
  int firstErrors = 0, joinerErrors = 0;
  for (int round = 0; round < 5; ++round) {
    std::string url = gateway.base + "/stream/" + std::to_string(1 + round % 4);
    Decoded opener = FirstPicture(url);  // the channel's first viewer: a tune
    // The channel stays tuned by a viewer; a joiner comes 1.3 s in, between two key frames.
    Subprocess holder({"curl", "-s", "-o", "/dev/null", url}, {});
    std::this_thread::sleep_for(1300ms);
    Decoded joined = FirstPicture(url);
    holder.Signal(SIGTERM, 10s);
    if (opener.firstFrameMs >= 0)
      first.push_back(opener.firstFrameMs);
    if (joined.firstFrameMs >= 0)
      joiner.push_back(joined.firstFrameMs);
    firstErrors += opener.errors;
    joinerErrors += joined.errors;
    std::this_thread::sleep_for(1500ms);  // the tuner is freed
  }
  PrintFigure("gateway joiner's request to its first decoded picture (ffmpeg), median",
              Median(joiner) / 1000, "s", Goal::kAtMost, 0.3);
  PrintFigure("gateway joiner's decode errors at its start (5 joins)", joinerErrors, "",
              Goal::kAtMost, 0, 0);
  PrintFigure("gateway first viewer's request to its first decoded picture, median",
              Median(first) / 1000, "s");
  PrintFigure("gateway first viewers' decode errors at their start (5 tunes)", firstErrors, "",
              Goal::kNone, 0, 0);
}

}  // namespace

int main() {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  ConnectionsFigure();
  JoinerFigure();
  curl_global_cleanup();
  return 0;
}
