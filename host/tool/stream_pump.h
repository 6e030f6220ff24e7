// Reads a tuned channel the way a player does and hands the bytes on, until a time or a byte
// count is reached; notices a stream that stopped delivering.
#pragma once

#include <stdint.h>

#include <chrono>
#include <string>
#include <vector>

class TunedChannel;
class ProgressLine;

class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // False when the bytes can go nowhere any more (a reader that went away).
  virtual bool Write(const unsigned char* data, size_t size) = 0;
};

// A pump reads in whole transport packets (188 bytes) so that a switch or a pause never cuts
// one, as long as the add-on hands out whole packets.
const size_t kPacketSize = 188;

class StreamPump {
 public:
  // `progress` may be null.
  StreamPump(TunedChannel& stream, ByteSink& sink, ProgressLine* progress);

  // Copies until `playSeconds` of reading in all (0: no limit) or `maxBytes` in all (0: no
  // limit). False when it stopped early: Ctrl-C or a sink that took no more. Throws
  // ToolError(kExitStreamFailed) when no byte came for a long while.
  bool CopyUntil(double playSeconds, int64_t maxBytes);
  // Reads on until the bytes copied end on a packet boundary.
  bool FinishPacket();

  int64_t Copied() const { return m_copied; }
  // Time spent reading, without the pauses between calls.
  double PlaySeconds() const { return m_playSeconds; }
  void SetNote(const std::string& note) { m_note = note; }

 private:
  bool CopyOnce(size_t size);

  TunedChannel& m_stream;
  ByteSink& m_sink;
  ProgressLine* m_progress;
  std::vector<unsigned char> m_buffer;
  std::string m_note;
  int64_t m_copied = 0;
  double m_playSeconds = 0;
  std::chrono::steady_clock::time_point m_lastData;
};
