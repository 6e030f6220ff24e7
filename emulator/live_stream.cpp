/*
 * Sends one transport stream to one client, a chunk per Pump call. Pump waits for its turn, checks
 * the faults, takes packets from the source and hands them to the writer; whatever stops it is
 * kept as the end reason. m_sent counts the bytes the writer accepted and serves both the bitrate
 * clock and the drop limit.
 */
#include "live_stream.h"

#include <algorithm>

namespace {
const size_t kUnpacedChunkPackets = 348;  // about 64 KiB
const int kChunksPerSecond = 50;
}  // namespace

LiveStream::LiveStream(std::unique_ptr<PacketSource> source, int bitrateKbps, const Faults& faults,
                       const StopSignal& stop)
    : m_source(std::move(source)),
      m_bytesPerSecond(bitrateKbps > 0 ? static_cast<uint64_t>(bitrateKbps) * 1000 / 8 : 0),
      m_faults(faults),
      m_stop(stop),
      m_started(std::chrono::steady_clock::now()),
      m_silenced(faults.Silenced()) {
  // 8000 kbit/s give 1000000 / 50 / 188 = 106 packets. A low bitrate gives 0, which the clamp
  // raises to 1.
  size_t paced = static_cast<size_t>(m_bytesPerSecond / kChunksPerSecond / ts::kPacketSize);
  m_chunkPackets = m_bytesPerSecond == 0 ? kUnpacedChunkPackets
                                         : std::clamp<size_t>(paced, 1, kUnpacedChunkPackets);
}

LiveStream::Step LiveStream::Pump(const Writer& write) {
  if (!WaitForTurn()) {
    return End("the stand-in is stopping");
  }
  if (m_faults.Silenced() != m_silenced) {
    // A source that hangs: the connection stays, nothing comes.
    m_stop.Wait();
    return End("the stand-in is stopping");
  }
  int64_t dropAfter = m_faults.DropAfter();
  if (dropAfter > 0 && m_sent >= static_cast<uint64_t>(dropAfter)) {
    return End("dropped by the drop-after fault");
  }
  m_chunk.clear();
  if (!m_source->Append(m_chunk, m_chunkPackets)) {
    return End("the .ts file could not be read");
  }
  size_t size = m_chunk.size();
  if (dropAfter > 0) {
    // Cuts the last chunk at the limit, even inside a packet; the next Pump then ends the stream.
    size = static_cast<size_t>(std::min<uint64_t>(size, static_cast<uint64_t>(dropAfter) - m_sent));
  }
  if (!write(m_chunk.data(), size)) {
    return End("the client closed the connection");
  }
  m_sent += size;
  return Step::kMore;
}

bool LiveStream::WaitForTurn() {
  if (m_bytesPerSecond == 0) {
    return !m_stop.Raised();
  }
  int64_t clock = m_source->DueMicroseconds();
  // Due times count from m_started, not from the previous chunk, so delays do not add up.
  uint64_t micros = clock >= 0 ? static_cast<uint64_t>(clock) : m_sent * 1000000 / m_bytesPerSecond;
  return m_stop.SleepUntil(m_started + std::chrono::microseconds(micros));
}

LiveStream::Step LiveStream::End(const char* reason) {
  m_endReason = reason;
  return Step::kEnd;
}
