// The built add-on as a host runs it, against the stand-in service and its faults: loaded with
// dlopen, created through the in-process host and the real helper libraries, its PVR table
// fetched. Also the figures of this process that must not grow: descriptors and threads.
#pragma once

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "addon_library.h"
#include "cache_files.h"
#include "faulty_host.h"
#include "pvr_channel_calls.h"
#include "scripted_server.h"
#include "zarvo_emulator.h"

using SteadyTime = std::chrono::steady_clock::time_point;

inline double SecondsSince(SteadyTime start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Open descriptors and threads of this process.
struct ProcessFigures {
  size_t descriptors = 0;
  size_t threads = 0;
  bool AtMost(const ProcessFigures& o) const {
    return descriptors <= o.descriptors && threads <= o.threads;
  }
};

inline size_t EntriesOf(const char* folder) {
  std::error_code ignored;
  size_t count = 0;
  for (auto it = std::filesystem::directory_iterator(folder, ignored);
       it != std::filesystem::directory_iterator(); it.increment(ignored))
    ++count;
  return count;
}

inline ProcessFigures CurrentFigures() {
  return ProcessFigures{EntriesOf("/proc/self/fd"), EntriesOf("/proc/self/task")};
}

// The figures once they have not changed for a moment (at most a few seconds): connections that
// were just closed are gone from both ends.
inline ProcessFigures SteadyFigures() {
  ProcessFigures last = CurrentFigures();
  for (int calm = 0, round = 0; calm < 10 && round < 250; ++round) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const ProcessFigures now = CurrentFigures();
    calm = now.AtMost(last) && last.AtMost(now) ? calm + 1 : 0;
    last = now;
  }
  return last;
}

// Whether the figures come back to `baseline` within `within`: the stand-in's side of a
// connection closes a moment after the add-on's side.
inline ::testing::AssertionResult FiguresBackTo(const ProcessFigures& baseline,
                                                std::chrono::milliseconds within = kStuck) {
  const SteadyTime end = std::chrono::steady_clock::now() + within;
  ProcessFigures now = CurrentFigures();
  while (!now.AtMost(baseline) && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    now = CurrentFigures();
  }
  if (now.AtMost(baseline))
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << now.descriptors << " descriptors and " << now.threads << " threads, was "
         << baseline.descriptors << " and " << baseline.threads;
}

// How a stretch of playback went.
struct Playback {
  std::string bytes;
  double longestRead = 0;  // seconds, the slowest single ReadLiveStream
  double toEnd = -1;       // seconds until a read answered 0; -1 when none did
};

// Whether `url` answers 200.
inline bool Answers(const std::string& url) {
  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 10L);
  long status = 0;
  if (curl_easy_perform(curl) == CURLE_OK)
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(curl);
  return status == 200;
}

class StandInAddonTest : public ::testing::Test {
 protected:
  static constexpr const char* kLogin = "demo";
  static constexpr const char* kPassword = "pw-Rel-7Qx-zarvo";
  static constexpr const char* kCachePath =
      "special://userdata/addon_data/pvr.zarvo.tv/timeshift.ts";
  static constexpr int32_t kGuideStart = 1700000000;

  // A small catalogue (channels 1-3 and 1001) streaming at 2 MB/s: quick to list, and a
  // timeshift cache stays small.
  static EmulatorOptions SmallService() {
    EmulatorOptions options;
    options.login = kLogin;
    options.password = kPassword;
    options.quiet = true;
    options.tvChannels = 3;
    options.radioChannels = 1;
    options.programmesPerDay = 24;
    options.bitrateKbps = 16000;
    return options;
  }

  explicit StandInAddonTest(EmulatorOptions options = SmallService())
      : m_standIn(std::move(options)) {
    m_host.SetSetting("login", kLogin);
    m_host.SetSetting("password", kPassword);
    m_host.SetSetting("add_favorites_group", true);
  }

  // The add-on's instances live in the loaded library: release them before it is unloaded.
  ~StandInAddonTest() override {
    if (m_addon.IsLoaded())
      m_addon.Destroy();
  }

  void SetUp() override {
    ASSERT_TRUE(m_started) << m_standIn.LastError();
    // Its workers start after Start returns; once it has answered they are all there, so that
    // threads counted from now on are the add-on's.
    ASSERT_TRUE(Answers(m_standIn.BaseUrl() + "/img/ico/1.png"));
    ASSERT_TRUE(m_addon.IsLoaded()) << m_addon.Error();
    ASSERT_EQ(m_addon.GetAddon(&m_pvr), &m_pvr);
  }

  ADDON_STATUS Create(bool timeshift = false) {
    m_host.SetSetting("enable_timeshift", timeshift);
    PVR_PROPERTIES properties = {"", ""};
    return m_addon.Create(m_host.Handle(), &properties);
  }

  static PVR_CHANNEL Channel(uint32_t id) { return ChannelRecord(id); }
  bool Open(uint32_t id) { return OpenChannel(m_pvr, id); }
  bool Switch(uint32_t id) { return SwitchToChannel(m_pvr, id); }

  // The TV channels the add-on hands over now.
  std::vector<PVR_CHANNEL> ListChannels() {
    m_host.ClearRecords();
    ADDON_HANDLE_STRUCT handle = {};
    m_pvr.GetChannels(&handle, false);
    return m_host.Channels();
  }

  // The guide tags the add-on hands over for one channel and window.
  std::vector<HostEpgTag> Guide(uint32_t id, int32_t start, int32_t end) {
    m_host.ClearRecords();
    ADDON_HANDLE_STRUCT handle = {};
    PVR_CHANNEL channel = Channel(id);
    m_pvr.GetEPGForChannel(&handle, &channel, start, end);
    return m_host.EpgTags();
  }

  // Reads until `limit` bytes arrived, a read answers 0 (with `stopAtZero`), or `within` passed.
  Playback Play(size_t limit, std::chrono::seconds within, bool stopAtZero = true) {
    Playback playback;
    unsigned char piece[32 * 1024];
    const SteadyTime start = std::chrono::steady_clock::now();
    while (playback.bytes.size() < limit && SecondsSince(start) < within.count()) {
      const size_t want = std::min(sizeof(piece), limit - playback.bytes.size());
      const SteadyTime before = std::chrono::steady_clock::now();
      const int n = m_pvr.ReadLiveStream(piece, static_cast<unsigned int>(want));
      playback.longestRead = std::max(playback.longestRead, SecondsSince(before));
      if (n > 0) {
        playback.bytes.append(reinterpret_cast<char*>(piece), static_cast<size_t>(n));
      } else if (stopAtZero) {
        playback.toEnd = SecondsSince(start);
        break;
      }
    }
    return playback;
  }

  std::string ReadLive(size_t count, std::chrono::seconds within = kStuck) {
    return Play(count, within, false).bytes;
  }

  // The API functions the stand-in was asked for from `from` on.
  std::vector<std::string> RequestsFrom(size_t from) const {
    std::vector<std::string> all = m_standIn.Requests();
    return std::vector<std::string>(all.begin() + std::min(from, all.size()), all.end());
  }

  std::string AddonDataDir() const { return m_host.UserdataDir() + "/addon_data/pvr.zarvo.tv"; }

  bool CacheFileExists() const { return !TimeshiftCacheFiles(m_host).empty(); }

  bool OpenFilesAtMost(size_t count, std::chrono::milliseconds timeout = kStuck) {
    return ::OpenFilesAtMost(m_host, count, timeout);
  }

  // Declared first so that it stops last: the add-on logs out while it still answers.
  ZarvoEmulator m_standIn;
  bool m_started = m_standIn.Start();
  ScopedEnv m_api{"ZARVO_API_URL", m_standIn.BaseUrl()};
  ScopedEnv m_site{"ZARVO_SITE_URL", m_standIn.BaseUrl()};
  FaultyHost m_host;
  AddonLibrary m_addon;
  PVRClient m_pvr = {};
};
