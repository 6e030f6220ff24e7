// One tuner's MPEG-TS as its viewers see it: one timeline and unbroken continuity counters
// across a source that reopened or a worker that was replaced (players reset or stall on a
// jump), and where the latest clean start is (the last key frame, with the PAT and PMT that
// describe it) so that a viewer joining a running channel starts on a whole picture.
#pragma once

#include <stdint.h>

#include <chrono>
#include <string>

class TsTimeline {
 public:
  TsTimeline();

  // The next packets come from a new source (a new worker): counters and times go on, by the
  // time since the last packets (as they are processed, or `away` when the source says so).
  void Splice() { m_splicePending = true; }
  void Splice(std::chrono::microseconds away) {
    m_splicePending = true;
    m_away = away;
    m_awayKnown = true;
  }

  // The viewers sat through the source's silence (its worker hung and is replaced): the time
  // away is counted from now, so that their players go on where they stopped instead of
  // jumping over the silence.
  void Stalled() { m_lastOutAt = Clock::now(); }

  // Rewrites the whole 188-byte packets of `packets` from `from` on in place (counters and
  // timestamps of a new source moved on from the last ones sent); `keyFrame` is set to the
  // offset of the last packet that starts a key frame (for a stream without video, a unit of
  // its sound), or left as it is.
  void Process(std::string& packets, size_t from, size_t& keyFrame);

  // The PAT and PMT packets sent last before the latest key frame: a clean start is these,
  // then the stream from that key frame on (empty before they came).
  const std::string& KeyFrameTables() const { return m_keyTables; }
  int Splices() const { return m_splices; }

 private:
  using Clock = std::chrono::steady_clock;
  static const uint64_t kWrap = 1ull << 33;  // timestamps count 90 kHz modulo 2^33

  void ProcessPacket(unsigned char* packet, bool& isKeyFrame);
  void ReadPat(const unsigned char* packet);
  void ReadPmt(const unsigned char* packet);
  void StartSplice();
  // The shift for a new source's first timestamp `value` of kind `isPcr`.
  void SetOffsetFrom(uint64_t value, bool isPcr);
  uint64_t Shift(uint64_t value) const { return (value + m_offset) % kWrap; }
  void RewritePes(unsigned char* payload, size_t size);

  bool m_splicePending = false;
  std::chrono::microseconds m_away{0};
  bool m_awayKnown = false;
  int m_splices = 0;
  // Per PID (13 bits): the last counter sent, and the shift for the current source.
  int8_t m_lastOut[8192];
  int8_t m_lastIn[8192];
  int8_t m_ccShift[8192];
  bool m_rebase[8192];
  bool m_seen[8192] = {};
  bool m_needOffset = false;
  uint64_t m_offset = 0;
  bool m_haveOut = false;
  uint64_t m_lastPcrIn = 0;
  bool m_havePcrIn = false;
  uint64_t m_lastPcrOut = 0;  // 90 kHz base
  uint64_t m_lastPtsOut = 0;
  bool m_havePtsOut = false;
  Clock::time_point m_lastOutAt;
  int m_pmtPid = -1;
  int m_pcrPid = -1;
  int m_videoPid = -1;
  bool m_h264 = false;
  std::string m_pat;
  std::string m_pmt;
  std::string m_keyTables;
};
