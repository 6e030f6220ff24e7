// Zap time: from tuning (closing the stream in play, then OpenLiveStream) or changing channel
// (SwitchChannel) to the first byte of the channel read through the add-on, direct and with
// timeshift, against the floor measured interleaved with it: one "get_url" request, then closing
// the previous stream, opening the new one, the clock stopped at its first byte, with plain
// libcurl. Measured idle and again with 8 other processes spinning on the cores, each set with
// the machine's load beside it.
#include <curl/curl.h>
#include <json/json.h>
#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "addon_library.h"
#include "bench_report.h"
#include "in_process_host.h"
#include "zarvo_emulator.h"

namespace {

using Clock = std::chrono::steady_clock;

const int kSamples = 51;
const int kSpinners = 8;
// The first read asks for one transport-stream packet, as a demuxer would at least.
const unsigned int kFirstRead = 188;
const double kDirectGoal = 1.1;
const double kTimeshiftSwitchGoal = 2.0;

size_t AppendText(char* data, size_t size, size_t count, void* text) {
  static_cast<std::string*>(text)->append(data, size * count);
  return size * count;
}

// Stops the clock and the transfer at its first body byte.
size_t FirstByte(char*, size_t size, size_t count, void* firstByte) {
  if (size * count > 0)
    *static_cast<Clock::time_point*>(firstByte) = Clock::now();
  return 0;
}

// Processes that do nothing but spin, as other work on a busy machine would.
class Spinners {
 public:
  explicit Spinners(int count) {
    for (int i = 0; i < count; ++i) {
      const pid_t pid = fork();
      if (pid == 0) {
        for (volatile unsigned long n = 0;; n = n + 1) {
        }
      }
      if (pid > 0)
        m_pids.push_back(pid);
    }
  }
  ~Spinners() {
    for (pid_t pid : m_pids)
      kill(pid, SIGKILL);
    for (pid_t pid : m_pids)
      waitpid(pid, nullptr, 0);
  }
  Spinners(const Spinners&) = delete;
  Spinners& operator=(const Spinners&) = delete;

 private:
  std::vector<pid_t> m_pids;
};

// One GET on a fresh connection, as the add-on's transport makes it.
std::string Get(const std::string& url, const std::string& cookie) {
  std::string body;
  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, AppendText);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  if (!cookie.empty())
    curl_easy_setopt(curl, CURLOPT_COOKIE, cookie.c_str());
  curl_easy_perform(curl);
  curl_easy_cleanup(curl);
  return body;
}

Json::Value Parse(const std::string& text) {
  Json::Value root;
  Json::Reader().parse(text, root);
  return root;
}

// The floor for one zap: get_url, the close of the previous stream (its connection is still
// open, as a player's would be), then the new stream up to its first byte.
double FloorZap(const std::string& api, const std::string& cookie, int channel) {
  static CURL* previous = nullptr;
  const Clock::time_point start = Clock::now();
  std::string url =
      Parse(Get(api + "get_url?cid=" + std::to_string(channel), cookie))["url"].asString();
  url = "http" + url.substr(std::min<size_t>(7, url.size()));
  url = url.substr(0, url.find(' '));
  if (previous != nullptr)
    curl_easy_cleanup(previous);
  Clock::time_point firstByte;
  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, FirstByte);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &firstByte);
  curl_easy_perform(curl);
  previous = curl;
  if (firstByte == Clock::time_point()) {
    fprintf(stderr, "bench_zap: floor stream of channel %d gave no byte\n", channel);
    return 0;
  }
  return std::chrono::duration<double, std::milli>(firstByte - start).count();
}

class Zapper {
 public:
  Zapper() {
    m_host.SetSetting("login", "demo");
    m_host.SetSetting("password", "demo");
    m_host.SetSetting("enable_timeshift", false);
    m_host.SetSetting("add_favorites_group", true);
  }
  ~Zapper() {
    if (m_addon.IsLoaded())
      m_addon.Destroy();
  }

  bool Start() {
    if (!m_addon.IsLoaded())
      return false;
    m_addon.GetAddon(&m_pvr);
    PVR_PROPERTIES properties = {"", ""};
    return m_addon.Create(m_host.Handle(), &properties) == ADDON_STATUS_OK;
  }

  void SetTimeshift(bool on) { m_addon.SetSetting("enable_timeshift", &on); }

  // The close of the stream in play counts: a tune from the guide closes it first.
  double Open(int channel) {
    PVR_CHANNEL record = Record(channel);
    const Clock::time_point start = Clock::now();
    m_pvr.CloseLiveStream();
    if (!m_pvr.OpenLiveStream(&record))
      return Failed("open", channel);
    return FirstByteAfter(start, channel);
  }

  double Switch(int channel) {
    PVR_CHANNEL record = Record(channel);
    const Clock::time_point start = Clock::now();
    if (!m_pvr.SwitchChannel(&record))
      return Failed("switch", channel);
    return FirstByteAfter(start, channel);
  }

  void Close() { m_pvr.CloseLiveStream(); }

 private:
  static PVR_CHANNEL Record(int channel) {
    PVR_CHANNEL record;
    memset(&record, 0, sizeof(record));
    record.uniqueId = static_cast<uint32_t>(channel);
    return record;
  }

  double FirstByteAfter(Clock::time_point start, int channel) {
    unsigned char packet[kFirstRead];
    for (int attempt = 0; attempt < 100; ++attempt) {
      if (m_pvr.ReadLiveStream(packet, sizeof(packet)) > 0)
        return MsSince(start);
    }
    return Failed("read", channel);
  }

  static double Failed(const char* what, int channel) {
    fprintf(stderr, "bench_zap: %s of channel %d failed\n", what, channel);
    return 0;
  }

  InProcessHost m_host;
  AddonLibrary m_addon;
  PVRClient m_pvr = {};
};

struct Figures {
  double floor = 0;
  double directOpen = 0;
  double directSwitch = 0;
  double timeshiftOpen = 0;
  double timeshiftSwitch = 0;
  std::string load;  // the machine's load average as the figures were taken
};

// Each sample: the floor, the add-on direct, the floor again, the add-on with timeshift.
Figures Measure(Zapper& zapper, const std::string& api, const std::string& cookie) {
  std::vector<double> floors, directOpens, directSwitches, timeshiftOpens, timeshiftSwitches;
  for (int i = 0; i < kSamples; ++i) {
    const int channel = 1 + i % 2;
    const int other = 3 - channel;
    // A timed open closes a stream of its own kind, opened untimed just before.
    zapper.SetTimeshift(false);
    zapper.Open(other);
    floors.push_back(FloorZap(api, cookie, channel));
    directOpens.push_back(zapper.Open(channel));
    directSwitches.push_back(zapper.Switch(other));
    zapper.SetTimeshift(true);
    zapper.Open(channel);
    floors.push_back(FloorZap(api, cookie, other));
    timeshiftOpens.push_back(zapper.Open(other));
    timeshiftSwitches.push_back(zapper.Switch(channel));
  }
  zapper.Close();
  return Figures{Median(floors),         Median(directOpens),       Median(directSwitches),
                 Median(timeshiftOpens), Median(timeshiftSwitches), LoadAverage()};
}

void Print(const char* condition, const Figures& f, bool directGoals) {
  char label[160];
  const auto line = [&](const char* what, double value, const char* unit, Goal goal, double bound) {
    snprintf(label, sizeof(label), "zap %s, %s", what, condition);
    PrintFigure(label, value, unit, goal, bound);
  };
  printf("zap /proc/loadavg, %s: %s\n", condition, f.load.c_str());
  line("ratio direct open (close + open)/floor", f.directOpen / f.floor, "",
       directGoals ? Goal::kAtMost : Goal::kNone, kDirectGoal);
  line("ratio direct switch/floor", f.directSwitch / f.floor, "",
       directGoals ? Goal::kAtMost : Goal::kNone, kDirectGoal);
  line("ratio timeshift open (close + open)/floor", f.timeshiftOpen / f.floor, "", Goal::kNone, 0);
  line("ratio timeshift switch/floor", f.timeshiftSwitch / f.floor, "", Goal::kAtMost,
       kTimeshiftSwitchGoal);
  line("floor (get_url + close + first stream byte, plain libcurl)", f.floor, "ms", Goal::kNone, 0);
  line("direct open (close + open)", f.directOpen, "ms", Goal::kNone, 0);
  line("direct switch", f.directSwitch, "ms", Goal::kNone, 0);
  line("timeshift open (close + open)", f.timeshiftOpen, "ms", Goal::kNone, 0);
  line("timeshift switch", f.timeshiftSwitch, "ms", Goal::kNone, 0);
}

}  // namespace

int main() {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  EmulatorOptions options;
  options.quiet = true;
  options.logSink = [](const std::string&) {};
  ZarvoEmulator emulator(options);
  if (!emulator.Start()) {
    fprintf(stderr, "bench_zap: emulator: %s\n", emulator.LastError().c_str());
    return 1;
  }
  setenv("ZARVO_API_URL", emulator.BaseUrl().c_str(), 1);
  setenv("ZARVO_SITE_URL", emulator.BaseUrl().c_str(), 1);

  const std::string api = emulator.BaseUrl() + "/v2.0/json/";
  const Json::Value login = Parse(Get(api + "login?login=demo&pass=demo", ""));
  const std::string cookie = login["sid_name"].asString() + "=" + login["sid"].asString();
  Zapper zapper;
  if (!zapper.Start()) {
    fprintf(stderr, "bench_zap: the add-on did not start\n");
    return 1;
  }
  // One round unmeasured: connections, caches and code warm on both sides.
  Measure(zapper, api, cookie);
  const Figures idle = Measure(zapper, api, cookie);
  Figures loaded;
  {
    Spinners spinners(kSpinners);
    loaded = Measure(zapper, api, cookie);
  }
  Print("idle", idle, true);
  Print("8 processes spinning", loaded, false);
  return 0;
}
