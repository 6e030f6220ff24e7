// One tuner's stream handed to every viewer of its channel: each viewer has a bounded queue
// of shared chunks, so a fast viewer never waits for a slow one, and one that falls too far
// behind is dropped instead of holding the others back.
#pragma once

#include <stdint.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

using Chunk = std::shared_ptr<const std::string>;

class Viewer {
 public:
  explicit Viewer(size_t limit) : m_limit(limit) {}
  // Before it is shared: the stream's clean start, which it plays first.
  Viewer(size_t limit, const std::vector<Chunk>& start);

  enum class Next { kChunk, kWaiting, kEnded };
  // The next chunk, waiting at most `wait`; kEnded once the feed ended (or dropped this
  // viewer) and the queue is empty.
  Next Pop(Chunk& chunk, std::chrono::milliseconds wait);
  // False when it is over its queue limit: it is then dropped.
  bool Offer(const Chunk& chunk);
  // Pop without waiting: on kWaiting, the wake is called (once, from the feeding thread) when
  // there is more.
  Next TryPop(Chunk& chunk);
  void SetWake(std::function<void()> wake);
  void End();
  // Ends this viewer's stream now, its queue unplayed: its client asked for another channel.
  void Cut();
  bool Dropped() const;
  bool WasCut() const;

 private:
  const size_t m_limit;
  mutable std::mutex m_mutex;  // guards everything below
  std::condition_variable m_ready;
  std::deque<Chunk> m_queue;
  size_t m_queued = 0;
  bool m_ended = false;
  bool m_dropped = false;
  bool m_cut = false;
  std::function<void()> m_wake;
  bool m_wakeWanted = false;
  // Takes the wake that is due; with m_mutex held.
  std::function<void()> DueWake();
};

class ChannelFeed {
 public:
  // 2 MiB: two seconds at 8 Mbit/s of slack for a viewer's network.
  explicit ChannelFeed(size_t viewerLimit = 2 * 1024 * 1024) : m_viewerLimit(viewerLimit) {}

  // Null once the feed has ended. A viewer joining a running feed first gets its clean start.
  std::shared_ptr<Viewer> Join();
  void Leave(const std::shared_ptr<Viewer>& viewer);
  // `start`: when given, the stream from its latest clean start up to and including `chunk`
  // (empty when there is none), for the viewers that join from now on.
  void Push(const Chunk& chunk, const std::vector<Chunk>* start = nullptr);
  // Ends every viewer's stream once its queue is played out; later joins are refused.
  void End();

  size_t Viewers() const;
  int64_t Bytes() const;
  int Dropped() const;
  bool Ended() const;

 private:
  const size_t m_viewerLimit;
  mutable std::mutex m_mutex;  // guards everything below
  std::vector<std::shared_ptr<Viewer>> m_viewers;
  std::vector<Chunk> m_start;
  size_t m_startBytes = 0;
  int64_t m_bytes = 0;
  int m_dropped = 0;
  bool m_ended = false;
};
