/*
 * Keeps the moment a channel was opened and judges from the time passed since whether the player
 * is live.
 */
#include "live_buffer_times.h"

namespace bridge {

void LiveBufferTimes::Open(Clock::time_point now, int64_t wallSeconds) {
  m_opened = now;
  m_openedWall = wallSeconds;
  m_open = true;
}

double LiveBufferTimes::Span(Clock::time_point now) const {
  if (!m_open || now <= m_opened)
    return 0;
  return std::chrono::duration<double>(now - m_opened).count();
}

bool LiveBufferTimes::IsLive(int64_t position, int64_t length, Clock::time_point now) const {
  double span = Span(now);
  if (position < 0 || length <= 0 || span < 1)
    return true;
  if (position >= length)
    return true;
  // 30,000,000 bytes over 300 seconds make 100,000 a second, so fewer than 1,000,000 bytes left is
  // live.
  double bytesPerSecond = static_cast<double>(length) / span;
  return static_cast<double>(length - position) / bytesPerSecond < kLiveMarginSeconds;
}

}  // namespace bridge
