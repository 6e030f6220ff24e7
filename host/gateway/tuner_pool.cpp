/*
 * Shares a limited number of tuners among viewers and hands their workers on from channel to
 * channel. A viewer's Join() finds or makes the tuner in m_tuners, and the matching Leave() drops
 * the hold and stops a tuner nobody holds. Workers circle through m_spare: TakeWorker() empties
 * it, while TakeBack() and the keeper thread fill it. One mutex guards this state and is released
 * around starting, tuning and stopping workers, so whoever takes it again checks anew what may
 * have changed.
 */
#include "tuner_pool.h"

#include <algorithm>
#include <utility>

TunerPool::TunerPool(int capacity, std::string workerPath, WorkerSettings settings, Log log)
    : m_capacity(capacity),
      m_workerPath(std::move(workerPath)),
      m_settings(std::move(settings)),
      m_log(std::move(log)) {}

// The keeper thread and the tuners' callbacks use this object, so they have to be finished before
// its members go.
TunerPool::~TunerPool() {
  StopAll();
}

std::unique_ptr<WorkerProcess> TunerPool::TakeWorker(uint32_t uid, bool radio) {
  std::unique_ptr<WorkerProcess> worker;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_stopped)
      return nullptr;
    worker = std::move(m_spare);
  }
  // A spare that died while waiting is replaced within this call; one that is alive but fails to
  // tune is not, and the caller gets null.
  if (worker && !worker->Alive())
    worker.reset();
  if (!worker)
    worker = WorkerProcess::Start(m_workerPath, m_settings);
  if (worker && !worker->Tune(uid, radio))
    worker.reset();
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_spareWanted = true;
  }
  m_spareChanged.notify_all();
  return worker;
}

void TunerPool::KeepSpare() {
  std::unique_lock<std::mutex> lock(m_mutex);
  for (;;) {
    // The wish is a flag and not just a notification, so one made while the keeper is busy
    // starting a worker is still seen here.
    m_spareChanged.wait(lock, [this] { return m_stopped || m_spareWanted; });
    if (m_stopped)
      return;
    m_spareWanted = false;
    if (m_spare)
      continue;
    // Starting a worker and waiting for its first word can take long; with the mutex held, every
    // Join() and Leave() would wait too.
    lock.unlock();
    std::unique_ptr<WorkerProcess> spare = WorkerProcess::Start(m_workerPath, m_settings);
    // One that never says its first word is stuck before its program ran: it goes (killed at
    // once), and another is started.
    if (spare && spare->SilentUntil(m_stopping, StopClock::now() + kWorkerSilenceLimit)) {
      m_log("a spare tuner worker said nothing for " + std::to_string(kWorkerSilenceLimit.count()) +
            " s; replaced");
      spare.reset();
      lock.lock();
      // The wish was cleared above; set again, it makes the next wait return at once.
      m_spareWanted = true;
      continue;
    }
    lock.lock();
    // StopAll() may have emptied m_spare in the meantime, so a worker stored now would miss its
    // stop.
    if (m_stopped) {
      lock.unlock();
      spare.reset();  // stops it
      return;
    }
    // Null when the start failed: the keeper then sleeps until the next wish instead of retrying
    // in a loop.
    m_spare = std::move(spare);
  }
}

void TunerPool::TakeBack(std::unique_ptr<WorkerProcess> worker) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_stopped)
      return;  // `worker` stops as it goes
  }
  if (!worker->Untune(2000))
    return;
  // The worker that just streamed replaces a spare that never did: its caches are warm.
  std::unique_ptr<WorkerProcess> older;
  {
    // Untuning ran without the lock, so the stop is checked again. `older` outlives this block, so
    // the worker it holds is destroyed after the mutex is released.
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_stopped)
      older = std::move(worker);
    else
      older = std::exchange(m_spare, std::move(worker));
  }
}

void TunerPool::Prepare() {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (!m_spareKeeper.joinable())
    m_spareKeeper = std::thread([this] { KeepSpare(); });
  m_spareWanted = true;
  m_spareChanged.notify_all();
}

uint32_t TunerPool::TakeOver(const std::string& client) {
  for (auto it = m_tuners.begin(); it != m_tuners.end(); ++it) {
    const auto& holders = it->second.holders;
    // Without this, an entry with no holders would pass the test below as wholly the client's.
    if (holders.empty())
      continue;
    bool own = true;
    for (const auto& holder : holders)
      own = own && holder.second.client == client;
    if (!own)
      continue;
    for (const auto& holder : holders)
      holder.second.viewer->Cut();
    // Erasing the entry drops its reference; this copy and m_takenOver keep the tuner alive until
    // a Leave() or StopAll() stops it. Its place is free at once, as only m_tuners counts against
    // the capacity.
    std::shared_ptr<Tuner> tuner = it->second.tuner;
    tuner->RequestStop();
    Retire(*tuner);
    m_takenOver.push_back(tuner);
    m_tuners.erase(it);
    return tuner->Uid();
  }
  return 0;
}

TunerPool::Seat TunerPool::Join(uint32_t uid, bool radio, const std::string& client,
                                std::vector<uint32_t>& busy) {
  std::shared_ptr<Tuner> started;
  Seat seat;
  uint32_t takenFrom = 0;
  {
    std::unique_lock<std::mutex> lock(m_mutex);
    // Set once, outside the loop, so wake-ups that bring no seat don't lengthen the wait.
    auto deadline = std::chrono::steady_clock::now() + kSeatWait;
    for (;;) {
      if (m_stopped)
        return seat;
      auto it = m_tuners.find(uid);
      if (it != m_tuners.end() && !it->second.tuner->Feed().Ended()) {
        seat.viewer = it->second.tuner->Feed().Join();
        if (seat.viewer) {
          seat.tuner = it->second.tuner;
          seat.id = ++m_nextSeat;
          it->second.holders[seat.id] = Holder{client, seat.viewer};
          return seat;
        }
      }
      if (it != m_tuners.end() && it->second.holders.empty()) {
        Retire(*it->second.tuner);
        m_tuners.erase(it);
        it = m_tuners.end();
      }
      // A tuner of this channel that gave up but still has viewers on their way out stays
      // counted until they are gone.
      if (it == m_tuners.end() && m_tuners.size() < static_cast<size_t>(m_capacity))
        break;
      if (it == m_tuners.end() && (takenFrom = TakeOver(client)) != 0)
        break;
      // Checked after the attempts above, so a seat freed at the last moment is still taken. With
      // capacity 2 and channels 5 and 7 each watched by someone else, a request for 9 ends here
      // with `busy` 5, 7.
      if (std::chrono::steady_clock::now() >= deadline) {
        for (const auto& entry : m_tuners)
          busy.push_back(entry.first);
        return seat;
      }
      m_seatFreed.wait_until(lock, deadline);
    }
    started = std::make_shared<Tuner>(
        uid, radio, [this](uint32_t channel, bool isRadio) { return TakeWorker(channel, isRadio); },
        [this](std::unique_ptr<WorkerProcess> worker) { TakeBack(std::move(worker)); }, m_log);
    seat.tuner = started;
    seat.viewer = started->Feed().Join();
    seat.id = ++m_nextSeat;
    // Entered before its worker is tuned, so a second request for the channel joins this feed
    // instead of starting another tuner.
    m_tuners[uid] = Entry{started, {{seat.id, Holder{client, seat.viewer}}}};
  }
  if (takenFrom != 0)
    m_log("channel " + std::to_string(takenFrom) +
          ": its tuner is taken over by its viewer's next channel");
  // Outside the lock, because TakeWorker() locks m_mutex itself.
  if (!started->Start(TakeWorker(uid, radio))) {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      auto it = m_tuners.find(uid);
      // While the lock was released the channel may have been given a newer tuner, which must
      // stay.
      if (it != m_tuners.end() && it->second.tuner == started) {
        Retire(*started);
        m_tuners.erase(it);
      }
    }
    m_seatFreed.notify_all();
    seat = Seat{};
    seat.noThread = true;
  }
  return seat;
}

void TunerPool::Leave(const Seat& seat) {
  if (!seat.tuner)
    return;
  seat.tuner->Feed().Leave(seat.viewer);
  std::shared_ptr<Tuner> idle;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_tuners.find(seat.tuner->Uid());
    // The channel may by now belong to another tuner, so the tuner itself is compared, not just
    // its uid.
    if (it != m_tuners.end() && it->second.tuner == seat.tuner) {
      it->second.holders.erase(seat.id);
      if (!it->second.holders.empty())
        return;
      idle = it->second.tuner;
      Retire(*idle);
      m_tuners.erase(it);
    } else {
      auto taken = std::find(m_takenOver.begin(), m_takenOver.end(), seat.tuner);
      // Another of the old viewers left first and has taken on the stop.
      if (taken == m_takenOver.end())
        return;
      idle = *taken;
      m_takenOver.erase(taken);
    }
  }
  // Sent before the stop, so a waiting Join() need not sit through the old worker's logout. Stop()
  // itself must run unlocked: a stopping tuner hands its worker to TakeBack(), which locks
  // m_mutex.
  m_seatFreed.notify_all();
  // Stopped outside the lock: the worker gets a few seconds to log out.
  idle->Stop();
}

void TunerPool::StopAll() {
  std::vector<std::shared_ptr<Tuner>> tuners;
  std::unique_ptr<WorkerProcess> spare;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Set before any tuner stops, so TakeBack() keeps none of their workers. The tuners stay in
    // m_tuners, where later Leave() calls still find them.
    m_stopped = true;
    m_stopping.Raise();
    for (auto& entry : m_tuners)
      tuners.push_back(entry.second.tuner);
    tuners.insert(tuners.end(), m_takenOver.begin(), m_takenOver.end());
    m_takenOver.clear();
    spare = std::move(m_spare);
  }
  m_spareChanged.notify_all();
  m_seatFreed.notify_all();
  // Every worker logs out at once: one after another, each up to a few seconds on a slow box,
  // they outlasted the grace serve has after SIGTERM.
  for (const std::shared_ptr<Tuner>& tuner : tuners)
    tuner->RequestStop();
  if (spare)
    spare->RequestStop();
  // A thread cannot join itself.
  if (m_spareKeeper.joinable() && m_spareKeeper.get_id() != std::this_thread::get_id())
    m_spareKeeper.join();
  for (const std::shared_ptr<Tuner>& tuner : tuners)
    tuner->Stop();
  if (spare)
    spare->Stop();
}

std::vector<TunerState> TunerPool::States() const {
  std::vector<TunerState> states;
  std::lock_guard<std::mutex> lock(m_mutex);
  for (const auto& [uid, entry] : m_tuners) {
    Tuner& tuner = *entry.tuner;
    states.push_back(TunerState{uid, entry.holders.size(), tuner.Feed().Bytes(), tuner.Reconnects(),
                                tuner.Feed().Dropped(), tuner.WorkerPid(), tuner.Since()});
  }
  return states;
}

// Goes with the tuner's removal from m_tuners under one lock, once per tuner. With 500 bytes
// retired and 200 on a live tuner, Totals() gives 700 before and after; a second call would make
// it 900.
void TunerPool::Retire(const Tuner& tuner) {
  m_retired.bytes += tuner.Feed().Bytes();
  m_retired.reconnects += tuner.Reconnects();
  m_retired.droppedViewers += tuner.Feed().Dropped();
}

pid_t TunerPool::SparePid() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_spare ? m_spare->Pid() : 0;
}

TunerTotals TunerPool::Totals() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  TunerTotals totals = m_retired;
  for (const auto& entry : m_tuners) {
    const Tuner& tuner = *entry.second.tuner;
    totals.bytes += tuner.Feed().Bytes();
    totals.reconnects += tuner.Reconnects();
    totals.droppedViewers += tuner.Feed().Dropped();
  }
  return totals;
}
