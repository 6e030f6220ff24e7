#include "stream_pump.h"

#include <unistd.h>

#include <algorithm>

#include "addon_session.h"
#include "interrupt.h"
#include "progress_line.h"
#include "tool_error.h"
#include "tuned_channel.h"

namespace {

using Clock = std::chrono::steady_clock;

// Small enough that a time limit is met closely at a few Mbit/s; whole packets.
const size_t kChunk = 64 * kPacketSize;
// As long as the add-on waits for a timeshift cache that stopped growing.
const std::chrono::seconds kStallLimit(10);

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

StreamPump::StreamPump(TunedChannel& stream, ByteSink& sink, ProgressLine* progress)
    : m_stream(stream),
      m_sink(sink),
      m_progress(progress),
      m_buffer(kChunk),
      m_lastData(Clock::now()) {}

bool StreamPump::CopyOnce(size_t size) {
  Clock::time_point start = Clock::now();
  int got = m_stream.Read(m_buffer.data(), static_cast<unsigned int>(size));
  m_playSeconds += SecondsSince(start);
  if (got > 0) {
    // A short read that took long is the add-on giving up on a stream that stopped.
    m_lastData = static_cast<size_t>(got) == size ? Clock::now() : start;
    m_copied += got;
    if (m_progress != nullptr)
      m_progress->Update(m_copied, m_playSeconds, m_note);
    return m_sink.Write(m_buffer.data(), static_cast<size_t>(got));
  }
  if (Clock::now() - m_lastData > kStallLimit) {
    throw ToolError(kExitStreamFailed, "the stream of channel " + ChannelLabel(m_stream.Channel()) +
                                           " stopped delivering data");
  }
  usleep(20 * 1000);
  m_playSeconds += 0.02;
  return true;
}

bool StreamPump::CopyUntil(double playSeconds, int64_t maxBytes) {
  m_lastData = Clock::now();
  while (!Interrupted()) {
    if (playSeconds > 0 && m_playSeconds >= playSeconds)
      return true;
    size_t size = kChunk;
    if (maxBytes > 0) {
      if (m_copied >= maxBytes)
        return true;
      size =
          static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(kChunk), maxBytes - m_copied));
    }
    if (!CopyOnce(size))
      return false;
  }
  return false;
}

bool StreamPump::FinishPacket() {
  m_lastData = Clock::now();
  while (m_copied % kPacketSize != 0) {
    if (Interrupted() || !CopyOnce(kPacketSize - m_copied % kPacketSize))
      return false;
  }
  return true;
}
