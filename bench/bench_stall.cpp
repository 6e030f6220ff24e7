// A source that freezes, seen through the loaded add-on: how long the UI's position and length
// queries wait while the player's read is blocked on it, and how much longer a close or the
// add-on's destruction takes than with a healthy source, direct and with timeshift. Then the
// destruction with a frozen timeshift source itself, also on a host whose stream reads block for
// 30 s (as XBMC's and Kodi's may), beside its floor: the same destruction with a healthy source.
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "addon_library.h"
#include "bench_report.h"
#include "blocking_host.h"
#include "in_process_host.h"
#include "loopback_socket.h"
#include "scripted_server.h"
#include "stream_server.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

const int kSamples = 7;
const double kQueryGoalMs = 5;
const double kCloseGoalMs = 100;
const double kDestroyGoalMs = 100;
const milliseconds kBlockedFor(1000);
const uint64_t kFrozenAfter = 3000;

PVR_CHANNEL Record(uint32_t id) {
  PVR_CHANNEL record;
  memset(&record, 0, sizeof(record));
  record.uniqueId = id;
  return record;
}

// Channel 1 freezes after a few kB; channel 2 streams on; channel 3 never answers.
class Stage {
 public:
  Stage() {
    m_api.Script("login", 200, R"({"sid":"s1","sid_name":"SID"})");
    m_api.Script("settings", 200, R"({"settings":{"streamer":1}})");
    m_api.Script("logout", 200, "{}");
    m_api.Handle("get_url", [this](const RecordedRequest& r) {
      const bool frozen = r.query.find("cid=1") != std::string::npos;
      const bool silent = r.query.find("cid=3") != std::string::npos;
      ScriptedReply reply;
      const std::string url = silent ? m_silent.Url() : m_streams.Url(frozen ? "/frozen" : "/live");
      reply.body = R"({"url":"http/ts)" + url.substr(4) + R"("})";
      return reply;
    });
    StreamPlan frozen;
    frozen.steps = {StreamStep::Send(kFrozenAfter), StreamStep::Stall()};
    m_streams.Serve("/frozen", frozen);
    StreamPlan live;
    live.steps = {StreamStep::Send(1ull << 40)};
    m_streams.Serve("/live", live);
    setenv("ZARVO_API_URL", m_api.BaseUrl().c_str(), 1);
    setenv("ZARVO_SITE_URL", m_api.BaseUrl().c_str(), 1);
    m_host.SetSetting("login", "viewer");
    m_host.SetSetting("password", "secret");
    m_host.SetSetting("add_favorites_group", true);
  }
  ~Stage() {
    if (m_addon.IsLoaded())
      m_addon.Destroy();
    m_streams.ReleaseStalls();
  }

  void BlockHostStreamReads() { m_host.BlockStreamReads(); }
  void StallHostWrites(milliseconds stall) { m_host.StallWrites(stall); }
  void EndHostWriteStalls() { m_host.EndWriteStalls(); }

  // Destroys the add-on while an open of channel 3 waits for its server's answer.
  double DestroyDuringStalledOpenMs() {
    std::thread opener([this] {
      PVR_CHANNEL record = Record(3);
      m_pvr.OpenLiveStream(&record);
    });
    // Nothing shows from outside that the open waits: long enough for it to be connected.
    std::this_thread::sleep_for(milliseconds(200));
    const double ms = DestroyMs();
    opener.join();
    return ms;
  }

  bool Create(bool timeshift) {
    m_host.SetSetting("enable_timeshift", timeshift);
    m_addon.GetAddon(&m_pvr);
    PVR_PROPERTIES properties = {"", ""};
    return m_addon.Create(m_host.Handle(), &properties) == ADDON_STATUS_OK;
  }

  // Tunes channel `id` and reads what it gives up to its freeze (or as much of the live one).
  bool Tune(uint32_t id) {
    PVR_CHANNEL record = Record(id);
    if (!m_pvr.OpenLiveStream(&record))
      return false;
    std::vector<unsigned char> bytes(kFrozenAfter);
    uint64_t got = 0;
    const Clock::time_point end = Clock::now() + std::chrono::seconds(5);
    while (got < kFrozenAfter && Clock::now() < end) {
      const int n = m_pvr.ReadLiveStream(bytes.data(), static_cast<unsigned>(kFrozenAfter - got));
      got += n > 0 ? static_cast<uint64_t>(n) : 0;
    }
    return got == kFrozenAfter;
  }

  // A player read on another thread, left to block on the frozen source.
  void StartBlockedRead() {
    m_player = std::thread([this] {
      unsigned char bytes[32 << 10];
      m_pvr.ReadLiveStream(bytes, sizeof(bytes));
    });
    // A timeshift read at the live end waits without a host call: nothing shows it has begun.
    std::this_thread::sleep_for(milliseconds(50));
  }
  void JoinRead() {
    if (m_player.joinable())
      m_player.join();
  }

  // The slowest position + length query over a stretch.
  double SlowestQueryMs(milliseconds stretch) {
    double slowest = 0;
    const Clock::time_point end = Clock::now() + stretch;
    while (Clock::now() < end) {
      const Clock::time_point start = Clock::now();
      m_pvr.PositionLiveStream();
      m_pvr.LengthLiveStream();
      slowest = std::max(slowest, MsSince(start));
      std::this_thread::sleep_for(milliseconds(2));
    }
    return slowest;
  }

  double CloseMs() {
    const Clock::time_point start = Clock::now();
    m_pvr.CloseLiveStream();
    return MsSince(start);
  }

  double DestroyMs() {
    const Clock::time_point start = Clock::now();
    m_addon.Destroy();
    return MsSince(start);
  }

  // How long until no file of the host is open any more.
  double FilesClosedMs() {
    const Clock::time_point start = Clock::now();
    while (m_host.OpenFileCount() > 0 && MsSince(start) < 10000)
      std::this_thread::sleep_for(milliseconds(1));
    return MsSince(start);
  }

 private:
  ScriptedServer m_api;
  StreamServer m_streams;
  SilentServer m_silent;
  BlockingHost m_host;
  AddonLibrary m_addon;
  PVRClient m_pvr = {};
  std::thread m_player;
};

struct Figures {
  double queryExtra = 0;
  double closeExtra = 0;
  double destroyExtra = 0;
  double readerEnds = 0;
  double destroyFrozen = 0;
  double destroyHealthy = 0;
};

// Destructions with the timeshift source frozen and healthy, taken in turn.
bool MeasureDestroy(bool blockHostReads, Figures& figures) {
  Stage stage;
  if (blockHostReads)
    stage.BlockHostStreamReads();
  std::vector<double> frozen, healthy;
  for (int i = 0; i < kSamples; ++i) {
    for (bool isFrozen : {false, true}) {
      if (!stage.Create(true) || !stage.Tune(isFrozen ? 1 : 2))
        return false;
      std::this_thread::sleep_for(milliseconds(20));
      (isFrozen ? frozen : healthy).push_back(stage.DestroyMs());
    }
  }
  figures.destroyFrozen = Median(frozen);
  figures.destroyHealthy = Median(healthy);
  return true;
}

bool MeasureKind(bool timeshift, Figures& figures) {
  Stage stage;
  std::vector<double> closeHealthy, closeFrozen, destroyHealthy, destroyFrozen, readerEnds;
  if (!stage.Create(timeshift) || !stage.Tune(2))
    return false;
  const double queryFloor = stage.SlowestQueryMs(kBlockedFor);
  if (!stage.Tune(1))
    return false;
  stage.StartBlockedRead();
  const double queryBlocked = stage.SlowestQueryMs(kBlockedFor);
  figures.queryExtra = std::max(0.0, queryBlocked - queryFloor);
  stage.CloseMs();
  stage.JoinRead();
  stage.FilesClosedMs();

  for (int i = 0; i < kSamples; ++i) {
    if (!stage.Tune(2))
      return false;
    closeHealthy.push_back(stage.CloseMs());
    stage.FilesClosedMs();
    if (!stage.Tune(1))
      return false;
    stage.StartBlockedRead();
    closeFrozen.push_back(stage.CloseMs());
    readerEnds.push_back(stage.FilesClosedMs());
    stage.JoinRead();
  }
  stage.DestroyMs();
  // The host ends its player's reads before it destroys the add-on; the timeshift worker is
  // still inside a read of the frozen source.
  for (int i = 0; i < kSamples; ++i) {
    for (bool frozen : {false, true}) {
      if (!stage.Create(timeshift) || !stage.Tune(frozen ? 1 : 2))
        return false;
      std::this_thread::sleep_for(milliseconds(20));
      (frozen ? destroyFrozen : destroyHealthy).push_back(stage.DestroyMs());
    }
  }
  figures.closeExtra = std::max(0.0, Median(closeFrozen) - Median(closeHealthy));
  figures.destroyExtra = std::max(0.0, Median(destroyFrozen) - Median(destroyHealthy));
  figures.readerEnds = Median(readerEnds);
  return true;
}

// Destruction while an open waits on a source that never answers its head, both kinds; then
// close and destruction while the timeshift recorder's file write is stalled in the host.
struct HostStallFigures {
  double destroyStalledOpenDirect = 0;
  double destroyStalledOpenTimeshift = 0;
  double closeStalledWrite = 0;
  double destroyStalledWrite = 0;
};

const milliseconds kWriteStall(2000);

bool MeasureHostStalls(HostStallFigures& figures) {
  Stage stage;
  std::vector<double> direct, timeshift, close, destroy;
  for (int i = 0; i < 3; ++i) {
    for (bool isTimeshift : {false, true}) {
      if (!stage.Create(isTimeshift))
        return false;
      (isTimeshift ? timeshift : direct).push_back(stage.DestroyDuringStalledOpenMs());
    }
    for (bool closeFirst : {true, false}) {
      if (!stage.Create(true) || !stage.Tune(2))
        return false;
      stage.StallHostWrites(kWriteStall);
      // The recorder's next write comes within moments: the live channel streams on.
      std::this_thread::sleep_for(milliseconds(100));
      if (closeFirst)
        close.push_back(stage.CloseMs());
      else
        destroy.push_back(stage.DestroyMs());
      stage.EndHostWriteStalls();
      if (closeFirst)
        stage.DestroyMs();
    }
  }
  figures.destroyStalledOpenDirect = Median(direct);
  figures.destroyStalledOpenTimeshift = Median(timeshift);
  figures.closeStalledWrite = Median(close);
  figures.destroyStalledWrite = Median(destroy);
  return true;
}

}  // namespace

int main() {
  Figures direct, timeshift, plainHost, blockingHost;
  if (!MeasureKind(false, direct) || !MeasureKind(true, timeshift) ||
      !MeasureDestroy(false, plainHost) || !MeasureDestroy(true, blockingHost)) {
    fprintf(stderr, "bench_stall: a stream did not play\n");
    return 1;
  }
  PrintFigure("stall position+length extra wait, direct read blocked", direct.queryExtra, "ms",
              Goal::kAtMost, kQueryGoalMs);
  PrintFigure("stall position+length extra wait, timeshift read blocked", timeshift.queryExtra,
              "ms", Goal::kAtMost, kQueryGoalMs);
  PrintFigure("stall close extra time, direct source frozen", direct.closeExtra, "ms",
              Goal::kAtMost, kCloseGoalMs);
  PrintFigure("stall close extra time, timeshift source frozen", timeshift.closeExtra, "ms",
              Goal::kAtMost, kCloseGoalMs);
  PrintFigure("stall destroy extra time, direct source frozen", direct.destroyExtra, "ms",
              Goal::kAtMost, kCloseGoalMs);
  PrintFigure("stall destroy extra time, timeshift source frozen", timeshift.destroyExtra, "ms",
              Goal::kAtMost, kCloseGoalMs);
  PrintFigure("stall background reader end after a close, direct", direct.readerEnds, "ms");
  PrintFigure("stall background reader end after a close, timeshift", timeshift.readerEnds, "ms");
  HostStallFigures hostStalls;
  if (MeasureHostStalls(hostStalls)) {
    PrintFigure("stall destroy while an open waits on the source's head, direct",
                hostStalls.destroyStalledOpenDirect, "ms", Goal::kAtMost, kDestroyGoalMs);
    PrintFigure("stall destroy while an open waits on the source's head, timeshift",
                hostStalls.destroyStalledOpenTimeshift, "ms", Goal::kAtMost, kDestroyGoalMs);
    PrintFigure("stall close while the host's cache write is stalled 2 s",
                hostStalls.closeStalledWrite, "ms", Goal::kAtMost, kCloseGoalMs);
    // No thread of the add-on may be inside the host once destruction returns: it waits for the
    // host's write, whatever that takes.
    PrintFigure("stall destroy while the host's cache write is stalled 2 s (waits for the host)",
                hostStalls.destroyStalledWrite, "ms");
  } else {
    printf("stall host stalls: could not be measured\n");
  }
  PrintFigure("stall destroy, timeshift source frozen", plainHost.destroyFrozen, "ms",
              Goal::kAtMost, kDestroyGoalMs);
  PrintFigure("stall destroy, timeshift source healthy (floor)", plainHost.destroyHealthy, "ms");
  PrintFigure("stall destroy, timeshift source frozen, host stream reads block 30 s",
              blockingHost.destroyFrozen, "ms", Goal::kAtMost, kDestroyGoalMs);
  PrintFigure("stall destroy, timeshift source healthy, host stream reads block 30 s (floor)",
              blockingHost.destroyHealthy, "ms");
  printf("stall /proc/loadavg: %s\n", LoadAverage().c_str());
  return 0;
}
