// What Kodi is told about a live channel that plays through the add-on's timeshift buffer. Kodi
// takes a stream it is not told is real-time for a file: it probes it as one, reading seconds of
// the channel before the first picture. A live stream with a buffer is real-time while the player
// reads near the buffer's end, and the buffer spans the time since the channel was opened (it
// records the channel as it comes).
#pragma once

#include <stdint.h>

#include <chrono>

namespace bridge {

class LiveBufferTimes {
 public:
  using Clock = std::chrono::steady_clock;
  // A player this far or nearer to the buffer's end plays live.
  static constexpr double kLiveMarginSeconds = 10;

  // A channel opened at `now`, `wallSeconds` on the calendar clock.
  void Open(Clock::time_point now, int64_t wallSeconds);
  void Close() { m_open = false; }
  bool IsOpen() const { return m_open; }
  int64_t OpenedAt() const { return m_openedWall; }

  // Seconds of the channel the buffer holds at `now`.
  double Span(Clock::time_point now) const;
  // Whether a player at byte `position` of the buffer's `length` bytes plays live: less than the
  // margin from the end, at the buffer's own byte rate. Figures the add-on could not give count
  // as live, as does the first second (too little to know the rate).
  bool IsLive(int64_t position, int64_t length, Clock::time_point now) const;

 private:
  Clock::time_point m_opened;
  int64_t m_openedWall = 0;
  bool m_open = false;
};

}  // namespace bridge
