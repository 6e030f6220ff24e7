// The built add-on run as a host runs it: loaded with dlopen, created through the in-process host
// (real helper libraries) against a scripted service on loopback, with its PVR table fetched.
// Live streams come from a loopback stream server.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "addon_library.h"
#include "cache_files.h"
#include "faulty_host.h"
#include "pvr_channel_calls.h"
#include "scripted_server.h"
#include "stream_server.h"

// `Host`: the in-process host with faults on demand, or one derived from it that misbehaves on
// purpose.
template <class Host>
class AddonFixtureOf : public ::testing::Test {
 protected:
  static constexpr const char* kCachePath =
      "special://userdata/addon_data/pvr.zarvo.tv/timeshift.ts";

  AddonFixtureOf() {
    m_server.Script("login", 200, R"({"sid":"s1","sid_name":"SID"})");
    m_server.Script("settings", 200, R"({"settings":{"streamer":2}})");
    m_server.Script("logout", 200, "{}");
    m_server.Script("settings_set", 200, "{}");
    m_server.Handle("get_url", [this](const RecordedRequest& r) { return UrlReply(r); });
    m_host.SetSetting("login", "viewer");
    m_host.SetSetting("password", "secret");
    m_host.SetSetting("enable_timeshift", false);
    m_host.SetSetting("add_favorites_group", true);
  }

  // The add-on's instances live in the loaded library: release them before it is unloaded.
  ~AddonFixtureOf() override {
    if (m_addon.IsLoaded())
      m_addon.Destroy();
  }

  void SetUp() override {
    ASSERT_TRUE(m_addon.IsLoaded()) << m_addon.Error();
    ASSERT_EQ(m_addon.GetAddon(&m_pvr), &m_pvr);
  }

  ADDON_STATUS Create() {
    PVR_PROPERTIES properties = {"", ""};
    return m_addon.Create(m_host.Handle(), &properties);
  }

  ADDON_STATUS SetBool(const char* name, bool value) { return m_addon.SetSetting(name, &value); }
  ADDON_STATUS SetInt(const char* name, int value) { return m_addon.SetSetting(name, &value); }

  static PVR_CHANNEL Channel(uint32_t id) { return ChannelRecord(id); }
  bool Open(uint32_t id) { return OpenChannel(m_pvr, id); }
  bool Switch(uint32_t id) { return SwitchToChannel(m_pvr, id); }

  // Channel `id` streams 2 MB of pattern `seed` and then holds the connection open.
  void ServeChannel(int id, uint32_t seed) {
    StreamPlan plan;
    plan.steps = {StreamStep::Send(2 << 20), StreamStep::Stall()};
    ServeChannel(id, seed, plan);
  }

  // Channel `id` streams pattern `seed` at about 1.6 MB/s for a minute.
  void ServePacedChannel(int id, uint32_t seed) {
    StreamPlan plan;
    for (int i = 0; i < 6000; ++i) {
      plan.steps.push_back(StreamStep::Send(16 << 10));
      plan.steps.push_back(StreamStep::Pause(std::chrono::milliseconds(10)));
    }
    ServeChannel(id, seed, plan);
  }

  void ServeChannel(int id, uint32_t seed, StreamPlan plan) {
    plan.seed = seed;
    const std::string path = "/ch" + std::to_string(id);
    m_streams.Serve(path, plan);
    SetChannelUrl(id, m_streams.Url(path));
  }

  void SetChannelUrl(int id, const std::string& url) {
    std::lock_guard<std::mutex> lock(m_urlMutex);
    m_urls[id] = url;
  }

  // Reads until `count` bytes arrived, a read answers nothing for `timeout`, or it is over.
  std::string ReadLive(size_t count, std::chrono::milliseconds timeout = kStuck) {
    std::string bytes;
    unsigned char piece[32 * 1024];
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (bytes.size() < count && std::chrono::steady_clock::now() < end) {
      size_t want = std::min(sizeof(piece), count - bytes.size());
      int n = m_pvr.ReadLiveStream(piece, static_cast<unsigned int>(want));
      if (n > 0)
        bytes.append(reinterpret_cast<char*>(piece), static_cast<size_t>(n));
    }
    return bytes;
  }

  bool CacheFileExists() const { return !TimeshiftCacheFiles(m_host).empty(); }

  bool OpenFilesAtMost(size_t count, std::chrono::milliseconds timeout = kStuck) {
    return ::OpenFilesAtMost(m_host, count, timeout);
  }

  // Declared first: the service's handler reads them until the server has stopped.
  std::mutex m_urlMutex;
  std::map<int, std::string> m_urls;
  ScriptedServer m_server;
  ScopedEnv m_api{"ZARVO_API_URL", m_server.BaseUrl()};
  ScopedEnv m_site{"ZARVO_SITE_URL", m_server.BaseUrl()};
  StreamServer m_streams;
  Host m_host;
  AddonLibrary m_addon;
  PVRClient m_pvr = {};

 private:
  // The service names a stream "http/ts://host/path"; the add-on turns it into http://.
  ScriptedReply UrlReply(const RecordedRequest& request) {
    ScriptedReply reply;
    const size_t cid = request.query.find("cid=");
    const int id = cid == std::string::npos ? -1 : atoi(request.query.c_str() + cid + 4);
    std::lock_guard<std::mutex> lock(m_urlMutex);
    auto it = m_urls.find(id);
    reply.body = it == m_urls.end() ? R"({"error":{"code":4}})"
                                    : R"({"url":"http/ts)" + it->second.substr(4) + R"("})";
    return reply;
  }
};

using AddonFixture = AddonFixtureOf<FaultyHost>;
