#include "tuner_worker.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>

#include "addon_instance.h"
#include "stop_source.h"
#include "ts_timeline.h"
#include "worker_protocol.h"

namespace {

using Clock = std::chrono::steady_clock;

// The worker's stop while it runs, for the signal handler; null before and after.
std::atomic<StopSource*> g_stop{nullptr};

void OnStop(int) {
  if (StopSource* stop = g_stop.load())
    stop->Raise();
}

// Only while RunTunerWorker runs.
const StopSource& WorkerStop() {
  return *g_stop.load();
}

bool Stopped() {
  return WorkerStop().Raised();
}

// Sets the handlers' stop for the worker's run.
class StopHandlers {
 public:
  explicit StopHandlers(StopSource& stop) {
    g_stop = &stop;
    struct sigaction action;
    memset(&action, 0, sizeof(action));
    action.sa_handler = OnStop;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
  }
  ~StopHandlers() { g_stop = nullptr; }
  StopHandlers(const StopHandlers&) = delete;
  StopHandlers& operator=(const StopHandlers&) = delete;
};

// Consecutive opens that gave no data before the worker gives up; the gateway decides
// whether to start another worker.
const int kMaxReopens = 6;
// How a source that went away shows: a direct read answers what has come, 0 at once at the
// stream's end or 0 after the host waited a second for data; a timeshift read waits until its
// buffer is full, or gives up after ten seconds with what it has and answers 0 at once from
// then on. So: a quick 0, a short read that waited long, or silence this long end the source.
const std::chrono::milliseconds kQuickEnd(300);
const std::chrono::seconds kLongWait(3);
const std::chrono::seconds kSilence(3);
// Direct reads take what there is; timeshift reads wait for the whole size, so a small one
// keeps the delay low (40 packets: 30 ms at 8 Mbit/s).
const size_t kDirectRead = 64 * 1024;
const size_t kTimeshiftRead = 40 * kTsPacketSize;
// A read that waited and gave nothing, with the source still in its silence allowance: the
// next read after this pause, as a player polls.
const std::chrono::milliseconds kReadAgain(20);

void Note(const std::string& text) {
  std::string line = text + "\n";
  ssize_t ignored = write(STDERR_FILENO, line.data(), line.size());
  (void)ignored;
}

// Standard input as read so far; the gateway's lines arrive there at any time.
struct Input {
  std::string buffered;
  bool closed = false;
};

// Takes what standard input has now; with `wait`, waits for it or the stop.
void PollInput(Input& input, bool wait) {
  struct pollfd in = {STDIN_FILENO, POLLIN, 0};
  if (input.closed)
    return;
  if (wait ? WorkerStop().Poll(&in, 1) != StopSource::Woken::kReady : poll(&in, 1, 0) <= 0)
    return;
  char chunk[4096];
  ssize_t got = read(STDIN_FILENO, chunk, sizeof(chunk));
  if (got > 0)
    input.buffered.append(chunk, static_cast<size_t>(got));
  else if (got == 0 || errno != EINTR)
    input.closed = true;
}

bool TakeLine(Input& input, std::string& line) {
  size_t end = input.buffered.find('\n');
  if (end == std::string::npos)
    return false;
  line = input.buffered.substr(0, end);
  input.buffered.erase(0, end + 1);
  return true;
}

// The next line of standard input; false at its end or on a stop.
bool ReadLine(Input& input, std::string& line) {
  while (!Stopped()) {
    if (TakeLine(input, line))
      return true;
    if (input.closed)
      return false;
    PollInput(input, true);
  }
  return false;
}

bool WriteAll(const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t wrote = write(STDOUT_FILENO, data.data() + done, data.size() - done);
    if (wrote < 0 && errno == EINTR)
      continue;
    if (wrote <= 0)
      return false;
    done += static_cast<size_t>(wrote);
  }
  return true;
}

enum class PumpEnd { kStopped, kSourceEnded, kOutputClosed, kUntuned };

// Whether the gateway has told the worker to let go of its channel (or went away).
PumpEnd Told(Input& input) {
  PollInput(input, false);
  std::string line;
  if (TakeLine(input, line) && line == "untune")
    return PumpEnd::kUntuned;
  return input.closed ? PumpEnd::kOutputClosed : PumpEnd::kStopped;
}

// Copies the open stream to standard output until it ends, the output closes or a stop.
PumpEnd Pump(AddonInstance& addon, bool timeshift, PacketAligner& aligner, TsTimeline& timeline,
             bool& gotData, Input& input) {
  std::vector<unsigned char> buffer(timeshift ? kTimeshiftRead : kDirectRead);
  std::string packets;
  Clock::time_point lastData = Clock::now();
  while (!Stopped()) {
    PumpEnd told = Told(input);
    if (told != PumpEnd::kStopped)
      return told;
    Clock::time_point readStart = Clock::now();
    int got = addon.ReadLiveStream(buffer.data(), static_cast<unsigned int>(buffer.size()));
    Clock::time_point now = Clock::now();
    if (got > 0) {
      lastData = now;
      packets.clear();
      aligner.Feed(buffer.data(), static_cast<size_t>(got), packets);
      size_t keyFrame = std::string::npos;
      timeline.Process(packets, 0, keyFrame);
      if (!packets.empty()) {
        gotData = true;
        if (!WriteAll(packets))
          return PumpEnd::kOutputClosed;
      }
      if (static_cast<size_t>(got) < buffer.size() && now - readStart >= kLongWait)
        return PumpEnd::kSourceEnded;
      continue;
    }
    if (now - readStart < kQuickEnd || now - lastData > kSilence)
      return PumpEnd::kSourceEnded;
    WorkerStop().WaitFor(kReadAgain);
  }
  return PumpEnd::kStopped;
}

// Streams the channel until the gateway untunes it (kWorkerUntuned), or it stops or fails.
const int kWorkerUntuned = -1;

int Stream(AddonInstance& addon, const PVR_CHANNEL& channel, bool timeshift, Input& input) {
  PacketAligner aligner;
  // A reopened source restarts its counters and times: the output goes on from the last ones.
  TsTimeline timeline;
  int failures = 0;
  bool opened = false;
  while (!Stopped()) {
    // 0.25 s, 0.5 s, 1 s, ... between attempts that gave nothing.
    if (failures > 0 &&
        WorkerStop().WaitFor(std::chrono::milliseconds(125 << std::min(failures, 5))))
      break;
    if (opened) {
      addon.CloseLiveStream();
      opened = false;
    }
    if (!addon.OpenLiveStream(channel)) {
      if (Stopped())
        break;
      if (++failures > kMaxReopens) {
        Note("error: the stream would not open after " + std::to_string(kMaxReopens) + " attempts");
        return kWorkerStreamFailed;
      }
      Note("reopen: the stream would not open; attempt " + std::to_string(failures + 1) + " of " +
           std::to_string(kMaxReopens + 1));
      continue;
    }
    opened = true;
    aligner.Resync();
    timeline.Splice();
    bool gotData = false;
    PumpEnd end = Pump(addon, timeshift, aligner, timeline, gotData, input);
    if (end == PumpEnd::kUntuned) {
      addon.CloseLiveStream();
      return kWorkerUntuned;
    }
    if (end != PumpEnd::kSourceEnded)
      break;
    failures = gotData ? 0 : failures + 1;
    if (failures > kMaxReopens) {
      Note("error: the stream gave no data after " + std::to_string(kMaxReopens) + " reopens");
      addon.CloseLiveStream();
      return kWorkerStreamFailed;
    }
    Note("reopened: the source ended; opening it again");
  }
  if (opened)
    addon.CloseLiveStream();
  return kWorkerStopped;
}

}  // namespace

int RunTunerWorker() {
  // Started by serve, the worker inherits its stop signals blocked and ends on its closed pipes
  // (under qemu-user a stop signal delivered to a worker was seen to leave it stuck); run on
  // its own, a signal stops it.
  StopSource stop;
  StopHandlers handlers(stop);
  signal(SIGPIPE, SIG_IGN);
  // No PR_SET_PDEATHSIG: it fires when the spawning thread ends, not the gateway. A gateway
  // that went away closes the pipes instead, which ends the reads and writes here.

  Input input;
  std::string line, block;
  while (ReadLine(input, line) && !line.empty())
    block += line + "\n";
  WorkerSettings settings;
  if (!DecodeWorkerSettings(block, settings)) {
    Note("error: incomplete settings");
    return stop.Raised() ? kWorkerStopped : kWorkerFailed;
  }
  AddonInstance addon(settings.addonLibrary, settings.helperDir);
  if (!addon.IsLoaded()) {
    Note("error: cannot load the add-on: " + addon.Error());
    return kWorkerNoAddon;
  }
  if (!addon.Create(settings.account)) {
    Note(addon.LoginFailed() ? "error: login refused" : "error: the add-on would not start");
    return addon.LoginFailed() ? kWorkerLoginFailed : kWorkerNoAddon;
  }
  // Waits logged in until it is given a channel: a tune then costs only the stream's opening.
  // Untuned, it waits for the next one, so a worker serves one channel after another.
  while (ReadLine(input, line)) {
    if (line == "untune") {
      Note("idle");
      continue;
    }
    uint32_t uid = 0;
    bool radio = false;
    if (!ParseTuneLine(line, uid, radio)) {
      Note("error: not a tune line");
      return kWorkerFailed;
    }
    PVR_CHANNEL channel = {};
    channel.uniqueId = uid;
    channel.isRadio = radio;
    int result = Stream(addon, channel, settings.account.timeshift, input);
    if (result != kWorkerUntuned)
      return result;
    Note("idle");
  }
  return kWorkerStopped;
}
