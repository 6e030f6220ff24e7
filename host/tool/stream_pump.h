// Reads a tuned channel the way a player does and hands the bytes on, until a time or a byte
// count is reached; notices a stream that delivers nothing, stops delivering, or delivers
// something that is not a transport stream.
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
  // `progress` may be null. `patience`: how long a stream may deliver nothing at all before it
  // counts as failed (the time asked for with --seconds, when that is shorter than the usual).
  StreamPump(TunedChannel& stream, ByteSink& sink, ProgressLine* progress, double patience = 0);

  // Copies until `playSeconds` of playback in all (0: no limit) or `maxBytes` in all (0: no
  // limit). Playback is time while bytes come; waiting for a stream that stalls is not playing.
  // False when it stopped early: a signal, or a sink that took no more. Throws
  // ToolError(kExitStreamFailed) for a stream that delivers nothing, stops delivering, or
  // does not start with transport packets.
  bool CopyUntil(double playSeconds, int64_t maxBytes);
  // Reads on until the bytes copied end on a packet boundary.
  bool FinishPacket();
  // The stream starts anew (a switch): its first packets are checked again.
  void Restarted();

  int64_t Copied() const { return m_copied; }
  // Time spent playing, without pauses between calls and without waits for a stalled stream.
  double PlaySeconds() const { return m_playSeconds; }
  void SetNote(const std::string& note) { m_note = note; }

 private:
  bool CopyOnce(size_t size);
  void CheckPackets(const unsigned char* data, size_t size);
  [[noreturn]] void Fail(const std::string& what) const;

  TunedChannel& m_stream;
  ByteSink& m_sink;
  ProgressLine* m_progress;
  std::vector<unsigned char> m_buffer;
  std::string m_note;
  int64_t m_copied = 0;
  double m_playSeconds = 0;
  std::chrono::steady_clock::duration m_stallLimit;
  std::chrono::steady_clock::duration m_firstByteLimit;
  std::chrono::steady_clock::time_point m_started;
  std::chrono::steady_clock::time_point m_lastData;
  bool m_flowing = false;     // the last read delivered: the time since it counts as playing
  int64_t m_checkedFrom = 0;  // where the stream (re)started, in bytes copied
  int64_t m_checkUntil = 0;   // its first packets are checked for sync bytes up to here
};
