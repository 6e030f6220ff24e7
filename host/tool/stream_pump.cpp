#include "stream_pump.h"

#include <unistd.h>

#include <algorithm>

#include "addon_session.h"
#include "human_format.h"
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
// A read that gave nothing is tried again after this, as a player polls.
const std::chrono::milliseconds kReadAgain(20);
// Packets whose sync byte is checked after the stream starts: enough to tell a transport
// stream from an error page or a JSON reply.
const int64_t kCheckedPackets = 16;
const unsigned char kSyncByte = 0x47;

}  // namespace

StreamPump::StreamPump(TunedChannel& stream, ByteSink& sink, ProgressLine* progress,
                       double patience)
    : m_stream(stream),
      m_sink(sink),
      m_progress(progress),
      m_buffer(kChunk),
      m_stallLimit(kStallLimit),
      m_firstByteLimit(kStallLimit),
      m_started(Clock::now()),
      m_lastData(m_started),
      m_checkUntil(kCheckedPackets * static_cast<int64_t>(kPacketSize)) {
  if (patience > 0 && patience < std::chrono::duration<double>(kStallLimit).count()) {
    m_firstByteLimit =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(patience));
  }
}

void StreamPump::Fail(const std::string& what) const {
  throw ToolError(kExitStreamFailed,
                  "the stream of channel " + ChannelLabel(m_stream.Channel()) + " " + what);
}

void StreamPump::CheckPackets(const unsigned char* data, size_t size) {
  int64_t at = m_copied;  // stream offset of data[0]
  for (int64_t offset = m_checkedFrom; offset < m_checkUntil; offset += kPacketSize) {
    if (offset >= at && offset < at + static_cast<int64_t>(size) &&
        data[offset - at] != kSyncByte) {
      Fail("is not an MPEG transport stream (byte " + std::to_string(offset - m_checkedFrom) +
           " is not a packet's sync byte; a web page or an error reply?)");
    }
  }
}

void StreamPump::Restarted() {
  m_checkedFrom = m_copied;
  m_checkUntil = m_copied + kCheckedPackets * static_cast<int64_t>(kPacketSize);
  m_lastData = Clock::now();
}

bool StreamPump::CopyOnce(size_t size) {
  Clock::time_point start = Clock::now();
  int got = m_stream.Read(m_buffer.data(), static_cast<unsigned int>(size));
  Clock::time_point end = Clock::now();
  if (got < 0)
    Fail("ended after " + FormatBytes(m_copied));
  if (got > 0) {
    // A short read that took long is the add-on giving up on a stream that stopped: its bytes
    // are the last it had, not a sign of life, and the wait was no playing.
    bool gaveUp = static_cast<size_t>(got) < size && end - start > std::chrono::seconds(1);
    if (!gaveUp)
      m_playSeconds +=
          std::chrono::duration<double>(end - (m_flowing ? m_lastData : start)).count();
    m_flowing = !gaveUp;
    m_lastData = gaveUp ? start : end;
    if (m_copied < m_checkUntil)
      CheckPackets(m_buffer.data(), static_cast<size_t>(got));
    m_copied += got;
    if (m_progress != nullptr)
      m_progress->Update(m_copied, m_playSeconds, m_note);
    return m_sink.Write(m_buffer.data(), static_cast<size_t>(got));
  }
  m_flowing = false;
  if (m_copied == 0 && end - m_started > m_firstByteLimit)
    Fail("delivered nothing in " +
         FormatSeconds(std::chrono::duration<double>(end - m_started).count()));
  if (end - m_lastData > m_stallLimit)
    Fail("stopped delivering data after " + FormatBytes(m_copied));
  Interruption().WaitFor(kReadAgain);
  return true;
}

bool StreamPump::CopyUntil(double playSeconds, int64_t maxBytes) {
  m_lastData = Clock::now();
  m_flowing = false;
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
  m_flowing = false;
  while (m_copied % kPacketSize != 0) {
    if (Interrupted() || !CopyOnce(kPacketSize - m_copied % kPacketSize))
      return false;
  }
  return true;
}
