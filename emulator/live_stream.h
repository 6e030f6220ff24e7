// One live stream connection: paces packets by the source's clock (or at the bitrate when it has
// none), honours the drop fault and the stop signal, and remembers why it ended.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "faults.h"
#include "packet_source.h"
#include "stop_signal.h"

class LiveStream {
 public:
  using Writer = std::function<bool(const char* data, size_t size)>;
  enum class Step { kMore, kEnd };

  LiveStream(std::unique_ptr<PacketSource> source, int bitrateKbps, const Faults& faults,
             const StopSignal& stop);

  // Sends the next chunk through `write`, after waiting for its turn at the bitrate.
  Step Pump(const Writer& write);
  uint64_t BytesSent() const { return m_sent; }
  // Without a reason of its own the stream was not asked for more: before any byte, no body was
  // wanted; after some, the connection went (newer cpp-httplib stops asking without a failed
  // write).
  std::string EndReason() const {
    if (!m_endReason.empty())
      return m_endReason;
    return m_sent == 0 ? "no body was asked for" : "the client closed the connection";
  }

 private:
  bool WaitForTurn();
  Step End(const char* reason);

  std::unique_ptr<PacketSource> m_source;
  uint64_t m_bytesPerSecond;  // 0 = unpaced
  size_t m_chunkPackets;
  const Faults& m_faults;
  const StopSignal& m_stop;
  std::chrono::steady_clock::time_point m_started;
  const uint64_t m_silenced;  // the faults' silencing count when it opened
  uint64_t m_sent = 0;
  std::string m_chunk;
  std::string m_endReason;
};
