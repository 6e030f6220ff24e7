// Continuity counters renumbered per PID, so that a looped stream counts on across its seam
// instead of jumping back to where the source's counters started.
#pragma once

#include <cstdint>
#include <vector>

#include "packet_source.h"

class ContinuityCounters {
 public:
  ContinuityCounters() : m_last(8192, -1) {}

  // The next packet of `pid` that carries a payload gets counter + 1.
  void Seed(int pid, int counter) { m_last[pid] = static_cast<int8_t>(counter & 0x0F); }

  // The first packet of a PID keeps its own counter; the others count on from it.
  void Renumber(uint8_t* packet) {
    int pid = ts::Pid(packet);
    if (pid == ts::kNullPid) {
      return;
    }
    int8_t& last = m_last[pid];
    if (last < 0) {
      last = static_cast<int8_t>(ts::Continuity(packet));
      return;
    }
    if (ts::HasPayload(packet)) {
      last = static_cast<int8_t>((last + 1) & 0x0F);
    }
    packet[3] = static_cast<uint8_t>((packet[3] & 0xF0) | last);
  }

 private:
  std::vector<int8_t> m_last;  // per PID: the last counter sent, -1 before the first
};
