// A tuner: one channel streamed by a worker process and fanned out to its viewers. A worker
// that ends (its source gave up, it crashed or was killed) or hangs (silent past its own
// reopening of a silent source) is replaced, a bounded number of times with growing pauses,
// without ending the viewers' streams.
#pragma once

#include <stdint.h>
#include <sys/types.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "fan_out.h"
#include "stop_source.h"
#include "ts_timeline.h"
#include "worker_process.h"
#include "worker_protocol.h"

class Tuner {
 public:
  // A worker already told to tune the channel; null when none could be started.
  using WorkerSource = std::function<std::unique_ptr<WorkerProcess>(uint32_t uid, bool radio)>;
  // Takes a healthy worker back when the tuner stops, to tune it to another channel later.
  using WorkerReturn = std::function<void(std::unique_ptr<WorkerProcess>)>;
  using Log = std::function<void(const std::string&)>;

  Tuner(uint32_t uid, bool radio, WorkerSource workers, WorkerReturn giveBack, Log log);
  ~Tuner();  // Stop()
  Tuner(const Tuner&) = delete;
  Tuner& operator=(const Tuner&) = delete;

  // `first`: a worker already tuned to the channel (the caller's thread tuned it, which saves
  // the new thread's start from the zap); null to have the tuner get one.
  // False when its thread cannot be started; the feed has then ended.
  bool Start(std::unique_ptr<WorkerProcess> first);
  // Ends the viewers' streams and stops the worker.
  void Stop();
  // Tells its thread to stop without waiting for it: several tuners stop side by side, each
  // worker's logout at the same time as the others', then Stop() joins.
  void RequestStop() { m_stop.Raise(); }

  uint32_t Uid() const { return m_uid; }
  ChannelFeed& Feed() { return m_feed; }
  const ChannelFeed& Feed() const { return m_feed; }
  pid_t WorkerPid() const { return m_workerPid; }
  int Reconnects() const { return m_reconnects; }
  time_t Since() const { return m_since; }

 private:
  void Run(std::unique_ptr<WorkerProcess> first);
  // Streams from one worker until it ends, or until it has said nothing for
  // kWorkerSilenceLimit (`silent`); true when data came.
  bool Follow(WorkerProcess& worker, bool& silent);
  // Logs the worker's complete lines; false once its error stream closed.
  bool TakeNotes(WorkerProcess& worker, NoteLines& notes);
  bool PauseUnlessStopped(int milliseconds);
  // Hands a gathered chunk to the viewers with the clean start it extends or begins
  // (`keyFrame`: where in it a key frame starts, or npos).
  // Carries counters and times on over the packets of `packets` from `from` (in place), taking
  // out the worker's marks of a reopened source.
  void Rewrite(std::string& packets, size_t from, size_t& keyFrame);
  void Publish(Chunk chunk, size_t keyFrame);

  const uint32_t m_uid;
  const bool m_radio;
  WorkerSource m_workers;
  WorkerReturn m_giveBack;
  Log m_log;
  ChannelFeed m_feed;
  TsTimeline m_timeline;       // the tuner thread's alone
  std::vector<Chunk> m_start;  // from the latest key frame; empty when there is none
  size_t m_startBytes = 0;
  std::mutex m_stopMutex;  // one Stop() at a time joins the thread
  StopSource m_stop;       // ends the thread's waits: on the worker's pipes, between workers
  std::atomic<pid_t> m_workerPid{0};
  std::atomic<int> m_reconnects{0};
  time_t m_since;
  std::thread m_thread;
};
