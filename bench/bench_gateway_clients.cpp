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
#include "gateway_process.h"
#include "zarvo_emulator.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

const char kPassword[] = "bench-pw";

double Highest(const std::vector<double>& values) {
  return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

struct Gateway {
  std::unique_ptr<ZarvoEmulator> standIn;
  std::unique_ptr<Subprocess> process;
  std::string base;
  int port = 0;

  explicit Gateway(EmulatorOptions options) {
    options.password = kPassword;
    options.quiet = true;
    standIn = std::make_unique<ZarvoEmulator>(options);
    if (!standIn->Start()) {
      fprintf(stderr, "bench_gateway_clients: %s\n", standIn->LastError().c_str());
      exit(1);
    }
    process = std::make_unique<Subprocess>(
        std::vector<std::string>{PVR_HOST_BINARY, "serve", "--listen", "127.0.0.1:0", "--tuners",
                                 "4"},
        std::map<std::string, std::string>{{"ZARVO_API_URL", standIn->BaseUrl()},
                                           {"ZARVO_SITE_URL", standIn->BaseUrl()},
                                           {"ZARVO_LOGIN", "demo"},
                                           {"ZARVO_PASSWORD", kPassword}});
    std::smatch match;
    std::string err;
    if (!process->WaitForErr("SIGTERM stops", 120s) ||
        !std::regex_search(err = process->Err(), match,
                           std::regex("serving on (http://[0-9.]+:([0-9]+))"))) {
      fprintf(stderr, "bench_gateway_clients: the gateway did not start:\n%s\n",
              process->Err().c_str());
      exit(1);
    }
    base = match[1];
    port = std::stoi(match[2]);
    std::this_thread::sleep_for(500ms);  // its spare worker logs in
  }
};

size_t Discard(char*, size_t size, size_t count, void*) {
  return size * count;
}

// GET /status: milliseconds to the whole reply; -1 when it failed.
double StatusMs(const std::string& base) {
  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_URL, (base + "/status").c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Discard);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
  Clock::time_point start = Clock::now();
  CURLcode code = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  double ms = MsSince(start);
  curl_easy_cleanup(curl);
  if (code != CURLE_OK || status != 200)
    fprintf(stderr, "bench_gateway_clients: /status: %s, HTTP %ld after %.0f ms\n",
            curl_easy_strerror(code), status, ms);
  return code == CURLE_OK && status == 200 ? ms : -1;
}

// From 127.0.0.`from` (any 127/8 address is this machine's).
int Connect(int port, int from = 1) {
  int sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in source{};
  source.sin_family = AF_INET;
  source.sin_addr.s_addr = htonl(INADDR_LOOPBACK - 1 + static_cast<uint32_t>(from));
  if (bind(sock, reinterpret_cast<sockaddr*>(&source), sizeof(source)) != 0) {
    close(sock);
    return -1;
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(sock, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    close(sock);
    return -1;
  }
  return sock;
}

void ConnectionsFigure() {
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
  EmulatorOptions options;
  Gateway gateway(options);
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
  Gateway gateway(options);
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

// The floor of a viewer's cost: the kernel's copy alone. One thread sends what 49 viewers of an
// 8 Mbit/s channel get (a 256 KiB chunk each, five times a second) over loopback sockets with
// send(), as plainly as it can be done; its CPU (and the readers') against bench_gateway's extra
// CPU for 49 viewers shows what the gateway adds over the copy.
void CopyFloorFigure() {
  const int kViewers = 49;
  const size_t kChunk = 256 * 1024;
  std::vector<int> senders, readers;
  // Loopback TCP, as the viewers' connections.
  int listening = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  if (bind(listening, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      listen(listening, 64) != 0 ||
      getsockname(listening, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return;
  int buffer = 512 * 1024;
  for (int i = 0; i < kViewers; ++i) {
    int reader = Connect(ntohs(address.sin_port));
    int sender = accept(listening, nullptr, nullptr);
    if (reader < 0 || sender < 0)
      return;
    setsockopt(sender, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof(buffer));
    senders.push_back(sender);
    readers.push_back(reader);
  }
  close(listening);
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    std::vector<char> sink(1 << 20);
    while (!stop) {
      for (int sock : readers) {
        while (recv(sock, sink.data(), sink.size(), MSG_DONTWAIT) > 0) {
        }
      }
      std::this_thread::sleep_for(5ms);
    }
  });
  std::string chunk(kChunk, 'G');
  struct timespec before, after;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &before);
  Clock::time_point start = Clock::now();
  for (int round = 0; round < 50; ++round) {  // 10 s at five chunks a second
    for (int sock : senders) {
      size_t done = 0;
      while (done < chunk.size()) {
        ssize_t wrote = send(sock, chunk.data() + done, chunk.size() - done, MSG_NOSIGNAL);
        if (wrote <= 0) {
          std::this_thread::sleep_for(1ms);
          continue;
        }
        done += static_cast<size_t>(wrote);
      }
    }
    std::this_thread::sleep_until(start + std::chrono::milliseconds(200 * (round + 1)));
  }
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &after);
  stop = true;
  reader.join();
  for (int sock : senders)
    close(sock);
  for (int sock : readers)
    close(sock);
  double seconds = (after.tv_sec - before.tv_sec) + (after.tv_nsec - before.tv_nsec) / 1e9;
  PrintFigure("kernel copy floor: 49 viewers' 8 Mbit/s sent by one plain send() loop, CPU",
              100 * seconds / 10, "% of a core");
}

}  // namespace

// CPU seconds serve itself (not its workers) used so far.
double ServeCpuSeconds(pid_t pid) {
  FILE* file = fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
  if (file == nullptr)
    return 0;
  char text[1024] = "";
  size_t got = fread(text, 1, sizeof(text) - 1, file);
  fclose(file);
  text[got] = '\0';
  const char* after = strrchr(text, ')');
  unsigned long user = 0, system = 0;
  // After the name: state, then 10 fields before utime and stime.
  if (after == nullptr ||
      sscanf(after + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &user, &system) != 2)
    return 0;
  return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Four clients sending request heads of 15 kB as fast as they are answered, while /status is
// asked (interleaved with /status of the same gateway unflooded, the floor).
void FloodFigure() {
  EmulatorOptions options;
  Gateway gateway(options);
  std::string head = "GET /lineup_status.json HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  for (int i = 0; i < 15; ++i)
    head += "X-Pad-" + std::to_string(i) + ": " + std::string(1000, 'a') + "\r\n";
  head += "Connection: close\r\n\r\n";
  std::vector<double> quiet, flooded;
  for (int i = 0; i < 20; ++i)
    quiet.push_back(StatusMs(gateway.base));
  std::atomic<bool> stop{false};
  std::atomic<long> answered{0};
  std::vector<std::thread> flood;
  for (int client = 0; client < 4; ++client) {
    flood.emplace_back([&, client] {
      while (!stop) {
        int sock = Connect(gateway.port, 200 + client);
        if (sock < 0)
          continue;
        ssize_t ignored = send(sock, head.data(), head.size(), MSG_NOSIGNAL);
        (void)ignored;
        char reply[4096];
        while (recv(sock, reply, sizeof(reply), 0) > 0) {
        }
        close(sock);
        ++answered;
      }
    });
  }
  std::this_thread::sleep_for(500ms);
  double cpuBefore = ServeCpuSeconds(gateway.process->Pid());
  long answeredBefore = answered;
  Clock::time_point start = Clock::now();
  int failed = 0;
  for (int i = 0; i < 40; ++i) {
    double ms = StatusMs(gateway.base);
    if (ms < 0)
      ++failed;
    else
      flooded.push_back(ms);
    std::this_thread::sleep_for(100ms);
  }
  double cores = (ServeCpuSeconds(gateway.process->Pid()) - cpuBefore) / (MsSince(start) / 1000.0);
  double seconds = MsSince(start) / 1000.0;
  long requests = answered - answeredBefore;
  stop = true;
  for (std::thread& client : flood)
    client.join();
  printf("gateway flood: 4 clients, 15 kB heads, %.0f answered a second; %s\n",
         static_cast<double>(requests) / seconds, LoadAverage().c_str());
  PrintFigure("gateway /status under 4 clients flooding 15 kB heads, median", Median(flooded), "ms",
              Goal::kAtMost, 10);
  PrintFigure("gateway /status unanswered under the flood", failed, "", Goal::kAtMost, 0, 0);
  PrintFigure("gateway /status unflooded (floor), median", Median(quiet), "ms");
  PrintFigure("gateway serve's CPU under the flood", cores, "cores", Goal::kAtMost, 0.5);
  PrintFigure("gateway serve's CPU per flooded request (a 15 kB head)",
              requests > 0 ? 1000.0 * cores * seconds / static_cast<double>(requests) : 0, "ms");
}

int main() {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  ConnectionsFigure();
  FloodFigure();
  JoinerFigure();
  CopyFloorFigure();
  curl_global_cleanup();
  return 0;
}
