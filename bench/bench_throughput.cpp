// Stream throughput and CPU: a stream served as fast as the loopback allows, read by a player
// through a DirectBuffer, and through a TimeshiftBuffer (copied into the cache by the worker and
// read back), each against a plain libcurl download of the same stream doing the same work: the
// direct player discards what it reads, so its floor discards too; timeshift writes a file, so
// its floor writes one. Rounds are interleaved, and nothing is deleted inside the timed part (the
// cache file and the floor's file go after the clock stops). The server runs in a child process,
// so this process's CPU time is the client side alone. Then the CPU that a timeshift worker
// burns while its source is dead.
#include <curl/curl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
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

// One round: `timed` runs under the clock, `after` (clean-up: a deletion) outside it.
struct Round {
  std::function<bool()> timed;
  std::function<void()> after;
};

// One round of `round` into `best` (time and CPU each); false when it did not get every byte.
bool MeasureOnce(Run& best, const Round& round) {
  const double cpu = CpuSeconds();
  const Clock::time_point start = Clock::now();
  const bool ok = round.timed();
  const double seconds = SecondsSince(start);
  const double used = CpuSeconds() - cpu;
  if (round.after)
    round.after();
  if (!ok)
    return false;
  best.seconds = std::min(best.seconds, seconds);
  best.cpu = std::min(best.cpu, used);
  return true;
}

size_t WriteToFile(char* data, size_t size, size_t count, void* file) {
  return fwrite(data, size, count, static_cast<FILE*>(file)) * size;
}

size_t Discard(char*, size_t size, size_t count, void*) {
  return size * count;
}

// With the piece size of the host's streams, so that the ratio measures the buffer itself. To
// the file at `path`, or discarded when `path` is empty.
bool PlainDownload(const std::string& url, const std::string& path) {
  FILE* file = path.empty() ? nullptr : fopen(path.c_str(), "wb");
  if (!path.empty() && file == nullptr)
    return false;
  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, file != nullptr ? WriteToFile : Discard);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, file);
  curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, kPieceSize);
  const bool ok = curl_easy_perform(curl) == CURLE_OK;
  curl_easy_cleanup(curl);
  if (file != nullptr)
    fclose(file);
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

  Run plainDiscard, plainFile, direct, timeshift;
  const std::string plainPath = host.UserdataDir() + "/plain.ts";
  std::unique_ptr<DirectBuffer> directBuffer;
  std::unique_ptr<TimeshiftBuffer> timeshiftBuffer;
  const Round rounds[] = {
      {[&] { return PlainDownload(fast, std::string()); }, nullptr},
      {[&] {
         directBuffer.reset(new DirectBuffer(&helper, fast));
         return PlayAll(*directBuffer);
       },
       [&] { directBuffer.reset(); }},
      {[&] { return PlainDownload(fast, plainPath); }, [&] { remove(plainPath.c_str()); }},
      // Closing deletes the cache file: after the clock.
      {[&] {
         timeshiftBuffer.reset(new TimeshiftBuffer(&helper, fast, kCachePath));
         return PlayAll(*timeshiftBuffer);
       },
       [&] { timeshiftBuffer.reset(); }},
  };
  Run* runs[] = {&plainDiscard, &direct, &plainFile, &timeshift};
  const std::string loadBefore = LoadAverage();
  for (int i = 0; i < kRounds; ++i) {
    for (size_t r = 0; r < 4; ++r) {
      if (!MeasureOnce(*runs[r], rounds[r])) {
        fprintf(stderr, "bench_throughput: a stream did not deliver every byte\n");
        return 1;
      }
    }
  }
  const std::string loadAfter = LoadAverage();
  const double mb = kStreamBytes / 1e6;
  const double gb = kStreamBytes / 1e9;
  printf("throughput rounds interleaved, best of %d; load before %s, after %s\n", kRounds,
         loadBefore.c_str(), loadAfter.c_str());
  PrintFigure("direct throughput ratio (direct / plain libcurl discarding)",
              plainDiscard.seconds / direct.seconds, "", Goal::kAtLeast, 0.95);
  PrintFigure("timeshift throughput ratio (timeshift / plain libcurl to file)",
              plainFile.seconds / timeshift.seconds, "", Goal::kAtLeast, 0.85);
  PrintFigure("direct cpu per GB ratio (direct / plain libcurl discarding)",
              direct.cpu / plainDiscard.cpu, "", Goal::kAtMost, 1.10);
  PrintFigure("timeshift cpu per GB ratio (timeshift / plain libcurl to file)",
              timeshift.cpu / plainFile.cpu, "", Goal::kAtMost, 1.8);
  PrintFigure("plain libcurl discarding throughput", mb / plainDiscard.seconds, "MB/s", Goal::kNone,
              0, 0);
  PrintFigure("direct throughput", mb / direct.seconds, "MB/s", Goal::kNone, 0, 0);
  PrintFigure("plain libcurl to file throughput", mb / plainFile.seconds, "MB/s", Goal::kNone, 0,
              0);
  PrintFigure("timeshift throughput", mb / timeshift.seconds, "MB/s", Goal::kNone, 0, 0);
  PrintFigure("plain libcurl discarding cpu", plainDiscard.cpu / gb, "s/GB");
  PrintFigure("direct cpu", direct.cpu / gb, "s/GB");
  PrintFigure("plain libcurl to file cpu", plainFile.cpu / gb, "s/GB");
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
