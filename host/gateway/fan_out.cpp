/*
 * Carries each pushed chunk to the joined viewers without copying its bytes, since the queues hold
 * shared pointers to one string. Push() offers it to each viewer under the feed's lock; the
 * viewer's reader takes it with Pop(), which blocks, or TryPop(), which asks for a wake instead.
 * End() lets a queue play out, while a drop or Cut() discards it. Where both mutexes are held, the
 * feed's is taken first.
 */
#include "fan_out.h"

#include <algorithm>

Viewer::Viewer(size_t limit, const std::vector<Chunk>& start) : m_limit(limit) {
  for (const Chunk& chunk : start) {
    m_queue.push_back(chunk);
    m_queued += chunk->size();
  }
}

Viewer::Next Viewer::Pop(Chunk& chunk, std::chrono::milliseconds wait) {
  std::unique_lock<std::mutex> lock(m_mutex);
  m_ready.wait_for(lock, wait,
                   [this] { return !m_queue.empty() || m_ended || m_dropped || m_cut; });
  if (m_dropped || m_cut)
    return Next::kEnded;
  if (m_queue.empty())
    return m_ended ? Next::kEnded : Next::kWaiting;
  chunk = std::move(m_queue.front());
  m_queue.pop_front();
  m_queued -= chunk->size();
  return Next::kChunk;
}

std::function<void()> Viewer::DueWake() {
  if (!m_wakeWanted)
    return nullptr;
  // Clearing the flag makes the wake one-shot: three chunks offered after one kWaiting call it
  // once, not three times.
  m_wakeWanted = false;
  return m_wake;
}

Viewer::Next Viewer::TryPop(Chunk& chunk) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_dropped || m_cut)
    return Next::kEnded;
  if (m_queue.empty()) {
    if (m_ended)
      return Next::kEnded;
    // Set under the same lock as the empty check, so a chunk offered just afterwards cannot miss
    // the request.
    m_wakeWanted = true;
    return Next::kWaiting;
  }
  chunk = std::move(m_queue.front());
  m_queue.pop_front();
  m_queued -= chunk->size();
  return Next::kChunk;
}

void Viewer::SetWake(std::function<void()> wake) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_wake = std::move(wake);
}

bool Viewer::Offer(const Chunk& chunk) {
  // Copied out under the lock but called after its release, so the wake may call TryPop() on this
  // viewer. Push() still holds the feed's mutex then, so the wake must not call the feed.
  std::function<void()> wake;
  bool dropped = false;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_cut)
      return true;  // its feed lets go of it when its response ends
    // Landing exactly on the limit still fits: with a limit of 100 and 90 queued, 10 more bytes
    // are taken and 11 drop the viewer.
    if (m_queued + chunk->size() > m_limit) {
      m_dropped = true;
      m_queue.clear();
      m_queued = 0;
    } else {
      m_queue.push_back(chunk);
      m_queued += chunk->size();
    }
    dropped = m_dropped;
    wake = DueWake();
  }
  m_ready.notify_one();
  if (wake)
    wake();
  return !dropped;
}

void Viewer::End() {
  std::function<void()> wake;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_ended = true;
    wake = DueWake();
  }
  m_ready.notify_all();
  if (wake)
    wake();
}

void Viewer::Cut() {
  std::function<void()> wake;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_cut = true;
    m_queue.clear();
    m_queued = 0;
    wake = DueWake();
  }
  m_ready.notify_all();
  if (wake)
    wake();
}

bool Viewer::WasCut() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_cut;
}

bool Viewer::Dropped() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_dropped;
}

std::shared_ptr<Viewer> ChannelFeed::Join() {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_ended)
    return nullptr;
  // Its start is on top of the slack every viewer has.
  m_viewers.push_back(std::make_shared<Viewer>(m_viewerLimit + m_startBytes, m_start));
  return m_viewers.back();
}

void ChannelFeed::Leave(const std::shared_ptr<Viewer>& viewer) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_viewers.erase(std::remove(m_viewers.begin(), m_viewers.end(), viewer), m_viewers.end());
}

void ChannelFeed::Push(const Chunk& chunk, const std::vector<Chunk>* start) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // The start and the offers change under one lock, so with a start given, a viewer joining around
  // this push gets the chunk once: offered if it joined before, in its start if after.
  if (start) {
    m_start = *start;
    m_startBytes = 0;
    for (const Chunk& piece : m_start)
      m_startBytes += piece->size();
  }
  m_bytes += static_cast<int64_t>(chunk->size());
  for (auto it = m_viewers.begin(); it != m_viewers.end();) {
    if ((*it)->Offer(chunk)) {
      ++it;
    } else {
      ++m_dropped;
      it = m_viewers.erase(it);
    }
  }
}

void ChannelFeed::End() {
  // Swapped out so that the viewers are ended, and their wakes run, without the feed's mutex held.
  std::vector<std::shared_ptr<Viewer>> viewers;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_ended = true;
    viewers.swap(m_viewers);
  }
  for (const std::shared_ptr<Viewer>& viewer : viewers)
    viewer->End();
}

size_t ChannelFeed::Viewers() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_viewers.size();
}

int64_t ChannelFeed::Bytes() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_bytes;
}

int ChannelFeed::Dropped() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_dropped;
}

bool ChannelFeed::Ended() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_ended;
}
