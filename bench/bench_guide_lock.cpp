// A tune (get_url, open, first bytes) and a stream-server change (settings_set) while the guide
// fetch of another host thread is stalled 10 s at the service, against the same calls with no
// fetch in flight: what a stalled guide adds to a zap or a setting change.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "addon_library.h"
#include "bench_report.h"
#include "in_process_host.h"
#include "zarvo_emulator.h"

namespace {

using Clock = std::chrono::steady_clock;

// An odd count gives Median() a true middle: of 11 sorted samples it takes index 5, with five on
// either side.
const int kSamples = 11;
const double kGoalMs = 50;
const auto kStall = std::chrono::seconds(10);

struct Samples {
  std::vector<double> tune;
  std::vector<double> setting;
};

class Bench {
 public:
  // The emulator has to run first, since both URLs come from it, and they are set before Create()
  // brings up the add-on. The channel list is loaded here too, so its cost falls outside every
  // sample.
  bool Start() {
    EmulatorOptions options;
    options.quiet = true;
    options.logSink = [](const std::string&) {};
    m_emulator = std::make_unique<ZarvoEmulator>(options);
    if (!m_emulator->Start())
      return false;
    setenv("ZARVO_API_URL", m_emulator->BaseUrl().c_str(), 1);
    setenv("ZARVO_SITE_URL", m_emulator->BaseUrl().c_str(), 1);
    m_host.SetSetting("login", "demo");
    m_host.SetSetting("password", "demo");
    m_host.SetSetting("enable_timeshift", false);
    PVR_PROPERTIES properties = {"", ""};
    if (!m_library.IsLoaded() || m_library.Create(m_host.Handle(), &properties) != ADDON_STATUS_OK)
      return false;
    m_library.GetAddon(&m_pvr);
    ADDON_HANDLE_STRUCT handle = {};
    return m_pvr.GetChannels(&handle, false) == PVR_ERROR_NO_ERROR;
  }

  // Runs before the members are destroyed, so the emulator and the host still exist while the
  // add-on shuts down.
  ~Bench() {
    if (m_library.IsLoaded())
      m_library.Destroy();
  }

  Samples Measure() {
    Samples samples;
    for (int i = 0; i < kSamples; ++i) {
      PVR_CHANNEL channel;
      memset(&channel, 0, sizeof(channel));
      channel.uniqueId = static_cast<uint32_t>(1 + i % 2);
      unsigned char packet[188];
      Clock::time_point start = Clock::now();
      if (m_pvr.OpenLiveStream(&channel)) {
        // Spins until the first bytes arrive, so the sample covers the whole tune; there is no
        // time limit.
        while (m_pvr.ReadLiveStream(packet, sizeof(packet)) <= 0) {
        }
      }
      samples.tune.push_back(MsSince(start));
      m_pvr.CloseLiveStream();

      // Every change differs from the last, so each sends its request.
      const int index = m_streamerIndex++ % 2;
      // The clock restarts after the close, which therefore counts in neither sample.
      start = Clock::now();
      m_library.SetSetting("streamer", &index);
      samples.setting.push_back(MsSince(start));
    }
    return samples;
  }

  // Runs `measure` while another host thread's guide fetch is held at the service.
  bool MeasureStalled(Samples& samples) {
    // Set before the thread starts, and Measure() waits for the epg3 request, so no tune can go
    // out ahead of the guide fetch and take the held reply.
    m_emulator->StallReplies(1, kStall);
    // Skips requests logged earlier: with 7 already there, the search below starts at index 7.
    const size_t before = m_emulator->Requests().size();
    std::atomic<bool> done{false};
    std::thread guide([&] {
      PVR_CHANNEL channel;
      memset(&channel, 0, sizeof(channel));
      channel.uniqueId = 1;
      ADDON_HANDLE_STRUCT handle = {};
      const time_t now = time(nullptr);
      m_pvr.GetEPGForChannel(&handle, &channel, now, now + 86400);
      done = true;
    });
    bool arrived = false;
    // Gives up after 5000 sleeps of 1 ms, so after at least 5 s.
    for (int wait = 0; wait < 5000 && !arrived; ++wait) {
      const std::vector<std::string> requests = m_emulator->Requests();
      arrived = std::find(requests.begin() + before, requests.end(), "epg3") != requests.end();
      if (!arrived)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (arrived)
      samples = Measure();
    // Must be read before the join, after which `done` is always true. A fetch that ended during
    // Measure() left some samples without a stall, so the run is rejected.
    const bool stalledThroughout = arrived && !done;
    // Needed on every path: the thread uses this function's locals, and destroying a joinable
    // std::thread ends the process.
    guide.join();
    return stalledThroughout;
  }

 private:
  std::unique_ptr<ZarvoEmulator> m_emulator;
  InProcessHost m_host;
  AddonLibrary m_library;
  PVRClient m_pvr = {};
  // Kept across Measure() calls: the first run ends on index 0 (10 % 2), so the second starts on 1
  // instead of repeating 0.
  int m_streamerIndex = 0;
};

void PrintExtra(const char* what, const std::vector<double>& floor,
                const std::vector<double>& stalled) {
  // Noise can make the stalled median the smaller one: 11.5 against 12 gives 0, not -0.5. The
  // verdict uses the unrounded value, so 50.004 prints as 50.00 and MISSED.
  const double extra = std::max(0.0, Median(stalled) - Median(floor));
  printf("lock: %s while a guide fetch is stalled 10 s: extra wait: %.2f ms  (goal: <= %g)  %s\n",
         what, extra, kGoalMs, extra <= kGoalMs ? "ok" : "MISSED");
}

}  // namespace

int main() {
  Bench bench;
  if (!bench.Start()) {
    fprintf(stderr, "bench_guide_lock: the add-on did not start against the stand-in\n");
    return 1;
  }
  const Samples floor = bench.Measure();
  Samples stalled;
  if (!bench.MeasureStalled(stalled)) {
    fprintf(stderr,
            "bench_guide_lock: the guide fetch was not stalled for the whole measurement\n");
    return 1;
  }
  PrintExtra("tune", floor.tune, stalled.tune);
  PrintExtra("setting change", floor.setting, stalled.setting);
  printf("lock: tune with no guide fetch in flight: %.2f ms\n", Median(floor.tune));
  printf("lock: setting change with no guide fetch in flight: %.2f ms\n", Median(floor.setting));
  return 0;
}
