// Stream throughput and CPU: a stream served as fast as the loopback allows, read by a player
// through a DirectBuffer, and through a TimeshiftBuffer (copied into the cache by the worker and
// read back), against a plain libcurl download of the same stream to a file, in the same run.
// The server runs in a child process, so this process's CPU time is the client side alone.
// Then the CPU that a timeshift worker burns while its source is dead.
#include <curl/curl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bench_report.h"
#include "direct_buffer.h"
#include "in_process_host.h"
#include "libXBMC_addon.h"
#include "stream_server.h"
#include "timeshift_buffer.h"

namespace {

using Clock = std::chrono::steady_clock;

const uint64_t kStreamBytes = 1ull << 30;
const int kRounds = 3;
// What XBMC's demuxer asks for per read.
const uint32_t kPlayerRead = 32 << 10;
const long kPieceSize = 256 << 10;
const char kCachePath[] = "special://userdata/addon_data/pvr.zarvo.tv/timeshift.ts";

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double CpuSeconds() {
  rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
         usage.ru_stime.tv_usec / 1e6;
}

struct Run {
  double seconds = 1e9;
  double cpu = 1e9;
};

// The best of a few rounds, for time and CPU each; false when a round did not get every byte.
bool Measure(Run& best, const std::function<bool()>& round) {
  for (int i = 0; i < kRounds; ++i) {
    const double cpu = CpuSeconds();
    const Clock::time_point start = Clock::now();
    if (!round())
      return false;
    best.seconds = std::min(best.seconds, SecondsSince(start));
    best.cpu = std::min(best.cpu, CpuSeconds() - cpu);
  }
  return true;
}

size_t WriteToFile(char* data, size_t size, size_t count, void* file) {
  return fwrite(data, size, count, static_cast<FILE*>(file)) * size;
}

// With the piece size of the host's streams, so that the ratio measures the buffer itself.
bool PlainDownload(const std::string& url, const std::string& path) {
  FILE* file = fopen(path.c_str(), "wb");
  if (file == nullptr)
    return false;
  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, WriteToFile);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, file);
  curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, kPieceSize);
  const bool ok = curl_easy_perform(curl) == CURLE_OK;
  fflush(file);
  curl_easy_cleanup(curl);
  fclose(file);
  remove(path.c_str());
  return ok;
}

// From opening to the player's last byte.
bool PlayAll(InputBuffer& buffer) {
  std::vector<unsigned char> piece(kPlayerRead);
  uint64_t total = 0;
  while (total < kStreamBytes) {
    uint32_t want = static_cast<uint32_t>(std::min<uint64_t>(kPlayerRead, kStreamBytes - total));
    int32_t n = buffer.Read(piece.data(), want);
    if (n <= 0)
      return false;
    total += static_cast<uint64_t>(n);
  }
  return true;
}

// Share of one core that a timeshift buffer's threads use while its source is dead.
double DeadSourceCpuPercent(CHelper_libXBMC_addon& helper, const std::string& url) {
  TimeshiftBuffer buffer(&helper, url, kCachePath);
  std::vector<unsigned char> piece(4096);
  if (buffer.Read(piece.data(), static_cast<uint32_t>(piece.size())) <= 0)
    return -1;
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const double cpu = CpuSeconds();
  const Clock::time_point start = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(3));
  return 100.0 * (CpuSeconds() - cpu) / SecondsSince(start);
}

StreamPlan Plan(std::vector<StreamStep> steps) {
  StreamPlan plan;
  plan.steps = std::move(steps);
  return plan;
}

// Serves the streams from a child process until this one closes the pipe; "" on failure.
std::string ServeInChild(pid_t* child) {
  int toParent[2];
  int toChild[2];
  if (pipe(toParent) != 0 || pipe(toChild) != 0)
    return std::string();
  *child = fork();
  if (*child == 0) {
    close(toParent[0]);
    close(toChild[1]);
    {
      StreamServer server;
      server.Serve("/fast", Plan({StreamStep::Send(kStreamBytes)}));
      server.Serve("/ended", Plan({StreamStep::Send(4096)}));
      server.Serve("/silent", Plan({StreamStep::Send(4096), StreamStep::Stall()}));
      const std::string base = server.Url("");
      if (write(toParent[1], base.data(), base.size()) < 0)
        _exit(1);
      close(toParent[1]);
      char byte;
      while (read(toChild[0], &byte, 1) > 0) {
      }
      server.ReleaseStalls();
    }
    _exit(0);
  }
  close(toParent[1]);
  close(toChild[0]);
  std::string base;
  char text[256];
  ssize_t n;
  while ((n = read(toParent[0], text, sizeof(text))) > 0)
    base.append(text, static_cast<size_t>(n));
  close(toParent[0]);
  // Left open: the child ends once this process does.
  (void)toChild[1];
  return base;
}

}  // namespace

int main() {
  pid_t child = -1;
  const std::string base = ServeInChild(&child);
  if (base.empty()) {
    fprintf(stderr, "bench_throughput: the stream server did not start\n");
    return 1;
  }
  curl_global_init(CURL_GLOBAL_DEFAULT);
  const std::string fast = base + "/fast";
  InProcessHost host;
  CHelper_libXBMC_addon helper;
  if (!helper.RegisterMe(host.Handle()))
    return 1;

  Run plain, direct, timeshift;
  const std::string plainFile = host.UserdataDir() + "/plain.ts";
  bool ok = Measure(plain, [&] { return PlainDownload(fast, plainFile); }) &&
            Measure(direct,
                    [&] {
                      DirectBuffer buffer(&helper, fast);
                      return PlayAll(buffer);
                    }) &&
            Measure(timeshift, [&] {
              TimeshiftBuffer buffer(&helper, fast, kCachePath);
              return PlayAll(buffer);
            });
  if (!ok) {
    fprintf(stderr, "bench_throughput: a stream did not deliver every byte\n");
    return 1;
  }
  const double mb = kStreamBytes / 1e6;
  const double gb = kStreamBytes / 1e9;
  PrintFigure("direct throughput ratio (direct / plain libcurl to file)",
              plain.seconds / direct.seconds, "", Goal::kAtLeast, 0.95);
  PrintFigure("timeshift throughput ratio (timeshift / plain libcurl to file)",
              plain.seconds / timeshift.seconds, "", Goal::kAtLeast, 0.85);
  PrintFigure("direct cpu per GB ratio (direct / plain libcurl to file)", direct.cpu / plain.cpu,
              "", Goal::kAtMost, 1.25);
  PrintFigure("timeshift cpu per GB ratio (timeshift / plain libcurl to file)",
              timeshift.cpu / plain.cpu, "", Goal::kAtMost, 1.8);
  PrintFigure("plain libcurl to file throughput", mb / plain.seconds, "MB/s", Goal::kNone, 0, 0);
  PrintFigure("direct throughput", mb / direct.seconds, "MB/s", Goal::kNone, 0, 0);
  PrintFigure("timeshift throughput", mb / timeshift.seconds, "MB/s", Goal::kNone, 0, 0);
  PrintFigure("plain libcurl to file cpu", plain.cpu / gb, "s/GB");
  PrintFigure("direct cpu", direct.cpu / gb, "s/GB");
  PrintFigure("timeshift cpu", timeshift.cpu / gb, "s/GB");
  PrintFigure("timeshift dead-source worker cpu, source ended",
              DeadSourceCpuPercent(helper, base + "/ended"), "% of a core", Goal::kNone, 0, 1);
  PrintFigure("timeshift dead-source worker cpu, source silent",
              DeadSourceCpuPercent(helper, base + "/silent"), "% of a core", Goal::kNone, 0, 1);
  curl_global_cleanup();
  kill(child, SIGTERM);
  waitpid(child, nullptr, 0);
  return 0;
}
