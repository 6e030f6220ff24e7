// A zap through pvr-host serve while the client still plays its old channel: the new channel's
// first byte when that old channel holds the only tuner (serve --tuners 1: the client's request
// takes its own tuner over), against the same zap on a gateway with a tuner free (--tuners 2),
// both on one stand-in, rounds interleaved and their order alternated.
#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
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

const int kChannels = 8;
const int kRounds = 21;

std::string StreamUrl(const GatewayUnderTest& gateway, int uid) {
  return gateway.base + "/stream/" + std::to_string(uid);
}

// The old channel, played on a thread of its own until Stop() (or until the gateway ends it).
class Player {
 public:
  explicit Player(const std::string& url) {
    m_thread = std::thread([this, url] {
      CURL* curl = curl_easy_init();
      curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
      curl_easy_setopt(curl, CURLOPT_WRITEDATA, this);
      curl_easy_setopt(
          curl, CURLOPT_WRITEFUNCTION, +[](char*, size_t size, size_t count, void* self) -> size_t {
            auto* player = static_cast<Player*>(self);
            player->Playing();
            return player->m_stop ? 0 : size * count;
          });
      curl_easy_perform(curl);
      curl_easy_cleanup(curl);
      Playing();  // ended: no one waits for its first byte any more
    });
  }
  ~Player() {
    m_stop = true;
    m_thread.join();
  }
  bool WaitPlaying() {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, 60s, [this] { return m_playing; });
  }

 private:
  void Playing() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_playing = true;
    }
    m_changed.notify_all();
  }

  std::atomic<bool> m_stop{false};
  std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_playing = false;
  std::thread m_thread;
};

// Milliseconds from the request of `url` to its first byte of stream.
double FirstByteMs(const std::string& url) {
  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(
      curl, CURLOPT_WRITEFUNCTION, +[](char*, size_t, size_t, void*) -> size_t { return 0; });
  Clock::time_point start = Clock::now();
  curl_easy_perform(curl);
  double ms = MsSince(start);
  curl_easy_cleanup(curl);
  return ms;
}

// The client plays `from`, then asks for `to`: the first byte of `to`.
double ZapMs(const GatewayUnderTest& gateway, int from, int to) {
  WaitForFreeTuners(gateway.base);
  Player old(StreamUrl(gateway, from));
  if (!old.WaitPlaying()) {
    fprintf(stderr, "bench_gateway_zap: channel %d never played\n", from);
    exit(1);
  }
  return FirstByteMs(StreamUrl(gateway, to));
}

}  // namespace

int main() {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  EmulatorOptions options;
  options.bitrateKbps = 8000;
  options.tvChannels = kChannels;
  options.radioChannels = 0;
  ZarvoEmulator standIn(BenchStandInOptions(options));
  if (!standIn.Start()) {
    fprintf(stderr, "bench_gateway_zap: %s\n", standIn.LastError().c_str());
    return 1;
  }
  GatewayUnderTest taken(standIn, {"--tuners", "1"}), free(standIn, {"--tuners", "2"});
  // The stand-in makes a channel's clip on its first stream, and a worker's first tune warms
  // its caches: once every way before the figures.
  for (int uid = 1; uid <= kChannels; ++uid) {
    ZapMs(taken, uid, uid % kChannels + 1);
    ZapMs(free, uid, uid % kChannels + 1);
  }
  std::vector<double> takenMs, freeMs;
  for (int i = 0; i < kRounds; ++i) {
    int from = 1 + i % kChannels, to = from % kChannels + 1;
    if (i % 2 == 0) {
      takenMs.push_back(ZapMs(taken, from, to));
      freeMs.push_back(ZapMs(free, from, to));
    } else {
      freeMs.push_back(ZapMs(free, from, to));
      takenMs.push_back(ZapMs(taken, from, to));
    }
  }
  printf("gateway zap while the old channel plays, medians of %d interleaved rounds; load %s\n",
         kRounds, LoadAverage().c_str());
  PrintFigure(
      "gateway zap with every tuner taken (--tuners 1, taken over) / with a tuner free, the new "
      "channel's first byte, ratio",
      Median(takenMs) / Median(freeMs), "", Goal::kAtMost, 1.2);
  PrintFigure("gateway zap with every tuner taken, first byte", Median(takenMs), "ms");
  // Each zap of the --tuners 1 gateway must have been a takeover, or the figure measures another
  // path.
  std::string log = taken.process->Err();
  int takeovers = 0;
  for (size_t at = 0;
       (at = log.find("taken over by its viewer's next channel", at)) != std::string::npos; ++at)
    ++takeovers;
  PrintFigure("gateway zaps with every tuner taken that took the client's tuner over, of all",
              takeovers / double(kRounds + kChannels), "", Goal::kAtLeast, 1.0);
  PrintFigure("gateway zap with a tuner free (floor), first byte", Median(freeMs), "ms");
  curl_global_cleanup();
  return 0;
}
