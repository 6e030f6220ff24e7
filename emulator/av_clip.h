// A short audio/video transport stream made to be looped: its packets, when each is due, and
// where each carries a PCR, PTS or DTS that the loop moves on by one pass every time round.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "packet_source.h"

struct AvClip {
  struct Packet {
    uint64_t due27 = 0;  // 27 MHz ticks after the first packet is due
    uint8_t pcrAt = 0;   // byte offset of the PCR field; 0 for none
    uint8_t ptsAt = 0;   // of the PES header's PTS; 0 for none
    uint8_t dtsAt = 0;   // of its DTS; 0 for none
  };

  std::string bytes;            // whole packets, no null packets
  std::vector<Packet> packets;  // one per packet in `bytes`
  // Each PID with the counter of its first packet, in order of first appearance.
  std::vector<std::pair<int, int>> firstCounters;
  uint64_t pass90k = 0;             // one pass, in 90 kHz ticks
  uint64_t firstDue27 = 0;          // the clock of the first packet, on the clip's PCR time line
  uint64_t leastBitsPerSecond = 0;  // what it needs to keep up with real time, with some headroom

  size_t Count() const { return packets.size(); }
  const uint8_t* At(size_t index) const {
    return reinterpret_cast<const uint8_t*>(bytes.data()) + index * ts::kPacketSize;
  }
};

// Reads a transport stream (as ffmpeg writes it) into a clip of `pass90k` ticks; false, with
// why, when it cannot loop without time going back (no PCR, a clock that goes back, or more
// than one pass of content).
bool ParseAvClip(std::string bytes, uint64_t pass90k, AvClip* clip, std::string* error);
