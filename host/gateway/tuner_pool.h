// The tuners: at most `capacity` channels at once, viewers of a channel sharing its tuner, and
// one spare worker kept logged in so that tuning a channel costs only its stream's opening.
#pragma once

#include <stdint.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tuner.h"
#include "worker_process.h"

struct TunerState {
  uint32_t uid;
  size_t viewers;
  int64_t bytes;
  int reconnects;
  int dropped;
  pid_t workerPid;
  time_t since;
};

// Since the gateway started, closed tuners included.
struct TunerTotals {
  int64_t bytes = 0;
  int64_t reconnects = 0;
  int64_t droppedViewers = 0;
};

class TunerPool {
 public:
  using Log = std::function<void(const std::string&)>;

  TunerPool(int capacity, std::string workerPath, WorkerSettings settings, Log log);
  ~TunerPool();  // StopAll()

  // How long a request waits for a tuner to come free before it is refused: a zapping
  // client's old stream is seen closed within a fraction of it.
  static constexpr std::chrono::milliseconds kSeatWait{2000};

  struct Seat {
    std::shared_ptr<Tuner> tuner;
    std::shared_ptr<Viewer> viewer;
    uint64_t id = 0;
    bool noThread = false;  // a tuner was free but its thread could not be started
  };
  // A seat on the channel's tuner, starting one when a tuner is free. When none is, a tuner
  // whose viewers are all `client`'s is taken over (their streams end: the client changed
  // channel); else it waits up to kSeatWait for one to come free, and then gives no tuner
  // (`busy` lists the channels holding them).
  Seat Join(uint32_t uid, bool radio, const std::string& client, std::vector<uint32_t>& busy);
  // The viewer's stream ended; the last viewer of a channel frees its tuner.
  void Leave(const Seat& seat);
  void StopAll();
  // Starts the spare worker now instead of at the first tune.
  void Prepare();

  int Capacity() const { return m_capacity; }
  std::vector<TunerState> States() const;
  // The worker waiting logged in for the next tune; 0 while there is none.
  pid_t SparePid() const;
  TunerTotals Totals() const;

 private:
  // The spare (or a new worker) tuned to the channel; a new spare is started after the tune.
  std::unique_ptr<WorkerProcess> TakeWorker(uint32_t uid, bool radio);
  // A worker whose tuner stopped: untuned, it becomes the spare if there is none.
  void TakeBack(std::unique_ptr<WorkerProcess> worker);
  // Adds a tuner that leaves the pool to the totals; with m_mutex held.
  void Retire(const Tuner& tuner);
  // Starts a spare when there is none, on a thread of its own so that no tune waits for it.
  void KeepSpare();

  const int m_capacity;
  const std::string m_workerPath;
  const WorkerSettings m_settings;
  Log m_log;
  mutable std::mutex m_mutex;  // guards everything below
  struct Holder {
    std::string client;
    std::shared_ptr<Viewer> viewer;
  };
  struct Entry {
    std::shared_ptr<Tuner> tuner;
    std::map<uint64_t, Holder> holders;  // by seat id
  };
  // Takes over a tuner that only `client` watches, when there is one: its channel, else 0;
  // with m_mutex held.
  uint32_t TakeOver(const std::string& client);

  std::map<uint32_t, Entry> m_tuners;
  // Tuners taken over, stopping: the first of their old viewers to leave joins them.
  std::vector<std::shared_ptr<Tuner>> m_takenOver;
  uint64_t m_nextSeat = 0;
  std::condition_variable m_seatFreed;
  std::unique_ptr<WorkerProcess> m_spare;
  TunerTotals m_retired;
  bool m_stopped = false;
  StopSource m_stopping;  // raised with m_stopped: ends the keeper's wait for a spare's word
  bool m_spareWanted = false;
  std::condition_variable m_spareChanged;
  std::thread m_spareKeeper;
};
