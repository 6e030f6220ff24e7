// Timeshift throughput: a stream served as fast as the loopback allows, copied by the worker
// into the cache and read back by a player, against a plain libcurl download of the same stream
// to a file, in the same run. Then the CPU that the worker burns while its source is dead.
#include <curl/curl.h>
#include <sys/types.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "in_process_host.h"
#include "libXBMC_addon.h"
#include "stream_server.h"
#include "timeshift_buffer.h"

namespace {

using Clock = std::chrono::steady_clock;

const uint64_t kStreamBytes = 1ull << 30;
const int kRounds = 3;
const uint32_t kPlayerRead = 64 << 10;
const long kPieceSize = 256 << 10;
const double kRatioGoal = 0.8;
const char kCachePath[] = "special://userdata/addon_data/pvr.zarvo.tv/timeshift.ts";

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// This process's threads, less those of the loopback server.
std::set<pid_t> Threads() {
  std::set<pid_t> threads;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(entry.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (name != StreamServer::kThreadName) {
      threads.insert(static_cast<pid_t>(std::stol(entry.path().filename().string())));
    }
  }
  return threads;
}

// CPU time of these threads of this process; a thread that has ended counts no more.
double CpuSeconds(const std::vector<pid_t>& threads) {
  double total = 0;
  for (pid_t thread : threads) {
    // The kernel's per-thread CPU clock, as pthread_getcpuclockid builds it from a thread id.
    clockid_t clock = static_cast<clockid_t>((~static_cast<unsigned>(thread) << 3) | 6);
    timespec t;
    if (clock_gettime(clock, &t) == 0)
      total += t.tv_sec + t.tv_nsec / 1e9;
  }
  return total;
}

// With the piece size of the host's streams, so that the ratio measures the buffer itself.
double PlainDownload(const std::string& url, const std::string& path) {
  FILE* file = fopen(path.c_str(), "wb");
  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, file);
  curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, kPieceSize);
  Clock::time_point start = Clock::now();
  curl_easy_perform(curl);
  fflush(file);
  double seconds = SecondsSince(start);
  curl_easy_cleanup(curl);
  fclose(file);
  remove(path.c_str());
  return seconds;
}

// From tuning to the player's last byte; 0 when the bytes did not all come.
double ThroughTimeshift(CHelper_libXBMC_addon& helper, const std::string& url) {
  std::vector<unsigned char> piece(kPlayerRead);
  Clock::time_point start = Clock::now();
  TimeshiftBuffer buffer(&helper, url, kCachePath);
  uint64_t total = 0;
  while (total < kStreamBytes) {
    uint32_t want = static_cast<uint32_t>(std::min<uint64_t>(kPlayerRead, kStreamBytes - total));
    int32_t n = buffer.Read(piece.data(), want);
    if (n <= 0)
      return 0;
    total += static_cast<uint64_t>(n);
  }
  return SecondsSince(start);
}

// Share of one core that the buffer's threads (the worker and its source's transfer) use while
// the source is dead.
double DeadSourceCpuPercent(CHelper_libXBMC_addon& helper, const std::string& url) {
  std::set<pid_t> before = Threads();
  TimeshiftBuffer buffer(&helper, url, kCachePath);
  std::vector<pid_t> started;
  for (pid_t thread : Threads()) {
    if (before.count(thread) == 0)
      started.push_back(thread);
  }
  std::vector<unsigned char> piece(4096);
  if (buffer.Read(piece.data(), static_cast<uint32_t>(piece.size())) <= 0)
    return -1;
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  double cpu = CpuSeconds(started);
  Clock::time_point start = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(3));
  return 100.0 * (CpuSeconds(started) - cpu) / SecondsSince(start);
}

StreamPlan Plan(std::vector<StreamStep> steps) {
  StreamPlan plan;
  plan.steps = std::move(steps);
  return plan;
}

}  // namespace

int main() {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  StreamServer server;
  server.Serve("/fast", Plan({StreamStep::Send(kStreamBytes)}));
  server.Serve("/ended", Plan({StreamStep::Send(4096)}));
  server.Serve("/silent", Plan({StreamStep::Send(4096), StreamStep::Stall()}));
  InProcessHost host;
  CHelper_libXBMC_addon helper;
  if (!helper.RegisterMe(host.Handle()))
    return 1;

  double plain = 1e9;
  double timeshift = 1e9;
  for (int round = 0; round < kRounds; ++round) {
    plain = std::min(plain, PlainDownload(server.Url("/fast"), host.UserdataDir() + "/plain.ts"));
    double seconds = ThroughTimeshift(helper, server.Url("/fast"));
    if (seconds <= 0)
      return 1;
    timeshift = std::min(timeshift, seconds);
  }
  const double mb = kStreamBytes / 1e6;
  printf("timeshift throughput ratio: %.2f (goal >= %.1f)\n", plain / timeshift, kRatioGoal);
  printf("timeshift throughput: %.0f MB/s\n", mb / timeshift);
  printf("plain download throughput: %.0f MB/s\n", mb / plain);
  printf("dead-source worker cpu, source ended: %.1f %%\n",
         DeadSourceCpuPercent(helper, server.Url("/ended")));
  printf("dead-source worker cpu, source silent: %.1f %%\n",
         DeadSourceCpuPercent(helper, server.Url("/silent")));
  server.ReleaseStalls();
  curl_global_cleanup();
  return 0;
}
