#include "tuner_worker.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <sys/eventfd.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "addon_instance.h"
#include "stop_source.h"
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
// then on. So: a quick 0, a short read that waited long, or kSourceSilence end the source.
const std::chrono::milliseconds kQuickEnd(300);
const std::chrono::seconds kLongWait(3);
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

// Standard input's lines, read by a thread of its own as they come: the pump learns of an
// "untune" from a flag, with no system call per read of the stream.
class Input {
 public:
  // Throws std::system_error when no thread or descriptor can be had.
  Input() {
    m_ready = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_ready < 0)
      throw std::system_error(errno, std::generic_category(), "eventfd");
    try {
      m_thread = std::thread([this] { Read(); });
    } catch (...) {
      close(m_ready);
      throw;
    }
  }
  ~Input() {
    m_stop.Raise();
    m_thread.join();
    close(m_ready);
  }
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;

  // The next line; false at the input's end or on the worker's stop.
  bool ReadLine(std::string& line) {
    while (!Stopped()) {
      {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (TakeLocked(line))
          return true;
        if (m_closed)
          return false;
      }
      struct pollfd ready = {m_ready, POLLIN, 0};
      if (WorkerStop().Poll(&ready, 1) != StopSource::Woken::kReady)
        return false;
      uint64_t count;
      ssize_t ignored = read(m_ready, &count, sizeof(count));
      (void)ignored;
    }
    return false;
  }
  // While streaming: whether a line or the input's end has come (one atomic load when not).
  bool Pending() const { return m_pending.load(std::memory_order_acquire); }
  // The line that came while streaming, or empty; `closed` at the input's end.
  std::string TakeOne(bool& closed) {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::string line;
    TakeLocked(line);
    closed = m_closed && m_lines.empty();
    return line;
  }

 private:
  bool TakeLocked(std::string& line) {
    if (m_lines.empty())
      return false;
    line = std::move(m_lines.front());
    m_lines.pop_front();
    m_pending = !m_lines.empty() || m_closed;
    return true;
  }
  void Read() {
    std::string partial;
    for (;;) {
      struct pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {m_stop.Fd(), POLLIN, 0}};
      if (WorkerStop().Poll(fds, 2) != StopSource::Woken::kReady || fds[1].revents != 0)
        break;
      char chunk[4096];
      ssize_t got = read(STDIN_FILENO, chunk, sizeof(chunk));
      if (got < 0 && errno == EINTR)
        continue;
      if (got <= 0)
        break;
      partial.append(chunk, static_cast<size_t>(got));
      size_t end;
      bool any = false;
      std::lock_guard<std::mutex> lock(m_mutex);
      while ((end = partial.find('\n')) != std::string::npos) {
        m_lines.push_back(partial.substr(0, end));
        partial.erase(0, end + 1);
        any = true;
      }
      if (any) {
        m_pending = true;
        Wake();
      }
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_closed = true;
    m_pending = true;
    Wake();
  }
  void Wake() {
    uint64_t one = 1;
    ssize_t ignored = write(m_ready, &one, sizeof(one));
    (void)ignored;
  }

  StopSource m_stop;   // ends the reader when the worker is done with its input
  int m_ready = -1;    // counts lines (and the end) that came; the main loop waits on it
  std::mutex m_mutex;  // guards the two below
  std::deque<std::string> m_lines;
  bool m_closed = false;
  std::atomic<bool> m_pending{false};
  std::thread m_thread;
};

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
  if (!input.Pending())
    return PumpEnd::kStopped;
  bool closed = false;
  if (input.TakeOne(closed) == "untune")
    return PumpEnd::kUntuned;
  return closed ? PumpEnd::kOutputClosed : PumpEnd::kStopped;
}

// Where the output stands across the opens of one tune.
struct Output {
  bool any = false;           // packets were written since the tune
  bool markPending = false;   // a source was opened again: mark it before its first packets
  Clock::time_point lastOut;  // when the last packets were written
};

// Copies the open stream to standard output until it ends, the output closes or a stop.
PumpEnd Pump(AddonInstance& addon, bool timeshift, PacketAligner& aligner, bool& gotData,
             Input& input, Output& output) {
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
      if (!packets.empty()) {
        gotData = true;
        // The tuner carries the times on by the time the source was away.
        if (output.markPending &&
            !WriteAll(SourceReopenedPacket(
                std::chrono::duration_cast<std::chrono::microseconds>(now - output.lastOut))))
          return PumpEnd::kOutputClosed;
        output.markPending = false;
        if (!WriteAll(packets))
          return PumpEnd::kOutputClosed;
        output.any = true;
        output.lastOut = now;
      }
      if (static_cast<size_t>(got) < buffer.size() && now - readStart >= kLongWait)
        return PumpEnd::kSourceEnded;
      continue;
    }
    if (now - readStart < kQuickEnd || now - lastData > kSourceSilence)
      return PumpEnd::kSourceEnded;
    WorkerStop().WaitFor(kReadAgain);
  }
  return PumpEnd::kStopped;
}

// Streams the channel until the gateway untunes it (kWorkerUntuned), or it stops or fails.
const int kWorkerUntuned = -1;

int Stream(AddonInstance& addon, const PVR_CHANNEL& channel, bool timeshift, Input& input) {
  PacketAligner aligner;
  Output output;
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
    // A reopened source restarts its counters and times; the tuner goes on from the last ones.
    output.markPending = output.any;
    bool gotData = false;
    PumpEnd end = Pump(addon, timeshift, aligner, gotData, input, output);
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
  Note(kWorkerStartedLine);
  // Started by serve, the worker inherits its stop signals blocked and ends on its closed pipes
  // (under qemu-user a stop signal delivered to a worker was seen to leave it stuck); run on
  // its own, a signal stops it.
  StopSource stop;
  StopHandlers handlers(stop);
  signal(SIGPIPE, SIG_IGN);
  // No PR_SET_PDEATHSIG: it fires when the spawning thread ends, not the gateway. A gateway
  // that went away closes the pipes instead, which ends the reads and writes here.

  std::unique_ptr<Input> reader;
  try {
    reader = std::make_unique<Input>();
  } catch (const std::exception& error) {
    Note(std::string("error: cannot read the gateway's lines: ") + error.what());
    return kWorkerFailed;
  }
  Input& input = *reader;
  std::string line, block;
  while (input.ReadLine(line) && !line.empty())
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
  while (input.ReadLine(line)) {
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
