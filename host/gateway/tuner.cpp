#include "tuner.h"

#include <errno.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

namespace {
// Workers in a row that gave no data before the tuner gives up on its channel.
const int kMaxRestarts = 4;
const size_t kReadSize = 64 * 1024;
// Pieces from the worker are gathered into chunks of this size, or of what came in this time,
// so that each viewer costs at most twenty writes a second instead of one per piece; the pieces
// of a stream's first second go out at once (a player probing a new channel waits for them).
// Not longer: Kodi lets go of a stream it is leaving only once its read of it returns, so with
// 200 ms its channel up waited about 0.15 s more than on a plain HTTP source.
const size_t kChunkSize = 256 * 1024;
const std::chrono::milliseconds kGatherTime(50);
// A joiner's clean start is kept up to this size (a picture group of 2 s at 8 Mbit/s); past it
// a joiner starts with the live packets, as it would without one.
const size_t kStartLimit = 2 * 1024 * 1024;
const std::chrono::seconds kEagerTime(1);
// Reads of a worker's notes per wake-up (4 kB each).
const int kNoteReads = 16;
}  // namespace

Tuner::Tuner(uint32_t uid, bool radio, WorkerSource workers, WorkerReturn giveBack, Log log)
    : m_uid(uid),
      m_radio(radio),
      m_workers(std::move(workers)),
      m_giveBack(std::move(giveBack)),
      m_log(std::move(log)),
      m_since(time(nullptr)) {}

Tuner::~Tuner() {
  Stop();
}

bool Tuner::Start(std::unique_ptr<WorkerProcess> first) {
  try {
    m_thread = std::thread([this, worker = std::move(first)]() mutable { Run(std::move(worker)); });
  } catch (const std::exception&) {
    // No thread to be had (the worker went with the lambda): its viewers end at once.
    m_feed.End();
    return false;
  }
  return true;
}

void Tuner::Stop() {
  std::lock_guard<std::mutex> lock(m_stopMutex);
  m_stop.Raise();
  if (m_thread.joinable())
    m_thread.join();
  m_feed.End();
}

bool Tuner::PauseUnlessStopped(int milliseconds) {
  return !m_stop.WaitFor(std::chrono::milliseconds(milliseconds));
}

void Tuner::Run(std::unique_ptr<WorkerProcess> first) {
  std::string label = "channel " + std::to_string(m_uid) + ": ";
  int failures = 0;
  while (!m_stop.Raised()) {
    std::unique_ptr<WorkerProcess> worker = first ? std::move(first) : m_workers(m_uid, m_radio);
    bool gotData = false;
    if (!worker) {
      m_log(label + "the tuner worker would not start");
    } else {
      m_workerPid = worker->Pid();
      bool silent = false;
      gotData = Follow(*worker, silent);
      m_workerPid = 0;
      if (m_stop.Raised()) {
        m_giveBack(std::move(worker));
        break;
      }
      if (silent) {
        // Whatever it holds back is stale by now: killed before it can say more, its pipe
        // unread.
        worker->Kill();
        m_timeline.Stalled();
        m_log(label + "the tuner worker said nothing for " +
              std::to_string(kWorkerSilenceLimit.count()) + " s; killed and replaced");
      } else {
        int code = worker->Reap();
        if (code == kWorkerLoginFailed) {
          m_log(label + "the tuner's login was refused; ending its viewers");
          break;
        }
        m_log(label + "the tuner worker ended (" +
              (code < 0 ? "signal " + std::to_string(-code) : "exit " + std::to_string(code)) +
              ")");
      }
    }
    worker.reset();
    failures = gotData ? 0 : failures + 1;
    if (failures > kMaxRestarts) {
      m_log(label + "no data from " + std::to_string(failures) +
            " tuner workers in a row; ending its viewers");
      break;
    }
    ++m_reconnects;
    if (!PauseUnlessStopped(250 << std::min(failures, 4)))
      break;
  }
  m_feed.End();
}

bool Tuner::Follow(WorkerProcess& worker, bool& silent) {
  using Clock = std::chrono::steady_clock;
  PacketAligner aligner;
  std::vector<unsigned char> buffer(kReadSize);
  NoteLines notes;
  std::shared_ptr<std::string> pending;
  Clock::time_point pendingSince;
  const Clock::time_point started = Clock::now();
  bool gotData = false;
  bool notesOpen = true;
  // When the worker last said something (packets or notes), or was tuned (just before this).
  Clock::time_point heard = started;
  size_t keyFrame = std::string::npos;  // in `pending`
  auto flush = [&] {
    if (pending && !pending->empty()) {
      gotData = true;
      Publish(std::move(pending), keyFrame);
    }
    pending.reset();
    keyFrame = std::string::npos;
  };
  // A new worker's stream goes on from the last one's counters and times.
  m_timeline.Splice();
  for (;;) {
    // The wait ends on the worker's word, the stop, a gathered chunk's time being up, or the
    // worker's silence growing past its bound.
    const Clock::time_point silentAt = heard + kWorkerSilenceLimit;
    Clock::time_point deadline =
        pending ? std::min(pendingSince + kGatherTime, silentAt) : silentAt;
    struct pollfd fds[2] = {{worker.Output(), POLLIN, 0}, {worker.Errors(), POLLIN, 0}};
    StopSource::Woken woken = m_stop.Poll(fds, notesOpen ? 2 : 1, deadline);
    if (woken == StopSource::Woken::kStopped || woken == StopSource::Woken::kFailed)
      break;
    if (pending && Clock::now() - pendingSince >= kGatherTime)
      flush();
    if (woken == StopSource::Woken::kDeadline && Clock::now() >= silentAt) {
      silent = true;
      break;
    }
    if (woken != StopSource::Woken::kReady)
      continue;
    heard = Clock::now();
    worker.Heard();
    if (notesOpen && fds[1].revents != 0)
      notesOpen = TakeNotes(worker, notes);
    if (fds[0].revents == 0)
      continue;
    ssize_t got = read(worker.Output(), buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR)
      continue;
    if (got <= 0)
      break;
    if (!pending) {
      pending = std::make_shared<std::string>();
      pending->reserve(kChunkSize + kReadSize);
      pendingSince = Clock::now();
    }
    size_t from = pending->size();
    aligner.Feed(buffer.data(), static_cast<size_t>(got), *pending);
    Rewrite(*pending, from, keyFrame);
    if (!gotData || pending->size() >= kChunkSize || Clock::now() - started < kEagerTime)
      flush();
  }
  flush();
  if (notesOpen)
    TakeNotes(worker, notes);
  return gotData;
}

void Tuner::Rewrite(std::string& packets, size_t from, size_t& keyFrame) {
  // The worker marks where its source was opened again: the packets before go on the old
  // source's shift, the mark goes, those after start a splice.
  for (size_t at = from; at + kTsPacketSize <= packets.size();) {
    std::chrono::microseconds away{0};
    if (!IsSourceReopenedPacket(packets.data() + at, away)) {
      at += kTsPacketSize;
      continue;
    }
    std::string after = packets.substr(at + kTsPacketSize);
    packets.resize(at);
    m_timeline.Process(packets, from, keyFrame);
    m_timeline.Splice(away);
    packets += after;
    from = at;
  }
  m_timeline.Process(packets, from, keyFrame);
}

void Tuner::Publish(Chunk chunk, size_t keyFrame) {
  if (keyFrame != std::string::npos) {
    auto head = std::make_shared<std::string>(m_timeline.KeyFrameTables());
    head->append(*chunk, keyFrame, std::string::npos);
    m_start.assign(1, std::move(head));
    m_startBytes = m_start.front()->size();
  } else if (!m_start.empty()) {
    m_start.push_back(chunk);
    m_startBytes += chunk->size();
  }
  if (m_startBytes > kStartLimit) {
    m_start.clear();
    m_startBytes = 0;
  }
  m_feed.Push(chunk, &m_start);
}

bool Tuner::TakeNotes(WorkerProcess& worker, NoteLines& notes) {
  bool open = true;
  std::vector<std::string> lines;
  struct pollfd fd = {worker.Errors(), POLLIN, 0};
  // A few reads at a time: a worker that floods its notes does not hold up its stream.
  for (int reads = 0; reads < kNoteReads && poll(&fd, 1, 0) > 0; ++reads) {
    char text[4096];
    ssize_t got = read(worker.Errors(), text, sizeof(text));
    if (got <= 0) {
      open = got < 0 && errno == EINTR;
      break;
    }
    notes.Feed(text, static_cast<size_t>(got), lines);
  }
  for (const std::string& line : lines) {
    if (line == kWorkerStartedLine)
      continue;
    if (line.compare(0, 8, "reopened") == 0)
      ++m_reconnects;
    m_log("channel " + std::to_string(m_uid) + ": " + line);
  }
  return open;
}
