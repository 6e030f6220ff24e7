// Zap time: from tuning (closing the stream in play, then OpenLiveStream) or changing channel
// (SwitchChannel) to the first byte of the channel read through the add-on, direct and with
// timeshift, against the floor measured in the same run: one "get_url" request, then closing the
// previous stream, opening the new one and reading its first byte, with plain libcurl.
#include <curl/curl.h>
#include <json/json.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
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

const int kSamples = 21;
// The first read asks for one transport-stream packet, as a demuxer would at least.
const unsigned int kFirstRead = 188;
const double kDirectGoal = 1.1;
const double kTimeshiftSwitchGoal = 2.0;

double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

size_t AppendText(char* data, size_t size, size_t count, void* text) {
  static_cast<std::string*>(text)->append(data, size * count);
  return size * count;
}

// Stops the transfer at its first body byte.
size_t FirstByte(char*, size_t size, size_t count, void* seen) {
  *static_cast<bool*>(seen) = size * count > 0;
  return 0;
}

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
  bool seen = false;
  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, FirstByte);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &seen);
  curl_easy_perform(curl);
  previous = curl;
  const double ms = MsSince(start);
  if (!seen)
    fprintf(stderr, "bench_zap: floor stream of channel %d gave no byte\n", channel);
  return ms;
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
  double open = 0;
  double change = 0;
};

Figures Measure(Zapper& zapper, bool timeshift) {
  zapper.SetTimeshift(timeshift);
  std::vector<double> opens;
  std::vector<double> switches;
  for (int i = 0; i < kSamples; ++i) {
    opens.push_back(zapper.Open(1 + i % 2));
    switches.push_back(zapper.Switch(2 - i % 2));
  }
  zapper.Close();
  return Figures{Median(opens), Median(switches)};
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
  std::vector<double> floors;
  for (int i = 0; i < kSamples; ++i)
    floors.push_back(FloorZap(api, cookie, 1 + i % 2));

  Zapper zapper;
  if (!zapper.Start()) {
    fprintf(stderr, "bench_zap: the add-on did not start\n");
    return 1;
  }
  const Figures direct = Measure(zapper, false);
  const Figures timeshift = Measure(zapper, true);
  // The floor again after the add-on's runs, so a machine that sped up or slowed down meanwhile
  // does not skew the ratios.
  for (int i = 0; i < kSamples; ++i)
    floors.push_back(FloorZap(api, cookie, 1 + i % 2));
  const double floor = Median(floors);

  PrintFigure("zap ratio direct open (close + open)/floor", direct.open / floor, "", Goal::kAtMost,
              kDirectGoal);
  PrintFigure("zap ratio direct switch/floor", direct.change / floor, "", Goal::kAtMost,
              kDirectGoal);
  PrintFigure("zap ratio timeshift open (close + open)/floor", timeshift.open / floor, "");
  PrintFigure("zap ratio timeshift switch/floor", timeshift.change / floor, "", Goal::kAtMost,
              kTimeshiftSwitchGoal);
  PrintFigure("zap floor (get_url + close + first stream byte, plain libcurl)", floor, "ms");
  PrintFigure("zap direct open (close + open)", direct.open, "ms");
  PrintFigure("zap direct switch", direct.change, "ms");
  PrintFigure("zap timeshift open (close + open)", timeshift.open, "ms");
  PrintFigure("zap timeshift switch", timeshift.change, "ms");
  return 0;
}
