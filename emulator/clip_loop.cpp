/*
 * Fills a stream slot by slot, where a slot is one packet and m_sent, the number of slots so far,
 * is the only clock. The lead-in packets come first, one for each PID; after them each slot takes
 * the next clip packet if it is due, or else a null packet. The end of the clip starts a new pass,
 * which shifts the clip's times.
 */
#include "clip_loop.h"

#include <algorithm>
#include <cstring>

#include "mul_div.h"

namespace {

const uint64_t kBitsPerPacket = ts::kPacketSize * 8;

uint64_t Scale(uint64_t value, uint64_t multiply, uint64_t divide) {
  return MulDiv64(value, multiply, divide);
}

}  // namespace

// The rate reads m_clip, not the moved-from `clip`, and so relies on m_clip being declared first.
ClipLoop::ClipLoop(std::shared_ptr<const AvClip> clip, uint64_t bitsPerSecond)
    : m_clip(std::move(clip)),
      m_bitsPerSecond(bitsPerSecond == 0 ? 0
                                         : std::max(bitsPerSecond, m_clip->leastBitsPerSecond)) {}

bool ClipLoop::Append(std::string& out, size_t packets) {
  // Lead-in and null packets count in m_sent too, or the clock would fall behind the bytes sent.
  for (size_t i = 0; i < packets; ++i, ++m_sent) {
    if (m_leadIn < m_clip->firstCounters.size()) {
      AppendLeadIn(out);
      continue;
    }
    uint64_t now27 = SlotClock27();
    // Times 300 turns 90 kHz into 27 MHz: with a pass of 900000 ticks, the third pass (m_pass 2)
    // adds 540000000.
    uint64_t due27 = m_clip->packets[m_next].due27 + m_pass * m_clip->pass90k * 300;
    if (m_bitsPerSecond != 0 && due27 > now27) {
      AppendNull(out);
    } else {
      AppendClipPacket(out, now27);
    }
  }
  return true;
}

// At 1504000 bit/s a slot lasts 1 ms, so after 5 packets this is 5000; -1 means unpaced.
int64_t ClipLoop::DueMicroseconds() const {
  return m_bitsPerSecond == 0
             ? -1
             : static_cast<int64_t>(Scale(m_sent, kBitsPerPacket * 1000000, m_bitsPerSecond));
}

uint64_t ClipLoop::SlotClock27() const {
  return m_bitsPerSecond == 0 ? 0 : Scale(m_sent, kBitsPerPacket * 27000000, m_bitsPerSecond);
}

// Before a PID's first packet, one without payload that flags a discontinuity: a reader that
// joins streams (a channel switch) sees where counters and clock start anew.
void ClipLoop::AppendLeadIn(std::string& out) {
  auto [pid, firstCounter] = m_clip->firstCounters[m_leadIn++];
  // Adding 15 modulo 16 steps back by one: 0 becomes 15.
  int counter = (firstCounter + 15) & 0x0F;  // the first real packet counts on to its own
  uint8_t packet[ts::kPacketSize];
  std::memset(packet, 0xFF, sizeof packet);
  packet[0] = ts::kSyncByte;
  packet[1] = static_cast<uint8_t>(pid >> 8);
  packet[2] = static_cast<uint8_t>(pid);
  packet[3] = static_cast<uint8_t>(0x20 | counter);  // adaptation field only
  packet[4] = ts::kPacketSize - 5;
  packet[5] = 0x80;  // discontinuity indicator
  m_counters.Seed(pid, counter);
  out.append(reinterpret_cast<const char*>(packet), sizeof packet);
}

void ClipLoop::AppendClipPacket(std::string& out, uint64_t now27) {
  const AvClip::Packet& info = m_clip->packets[m_next];
  uint8_t packet[ts::kPacketSize];
  std::memcpy(packet, m_clip->At(m_next), sizeof packet);
  m_counters.Renumber(packet);
  uint64_t shift90 = m_pass * m_clip->pass90k;
  if (info.pcrAt != 0) {
    // Paced, a packet may leave later than the clip planned, so the PCR is taken from its slot;
    // firstDue27 puts it on the time line of the PTS and DTS.
    uint64_t pcr = m_bitsPerSecond == 0 ? ts::ReadPcr(packet + info.pcrAt) + shift90 * 300
                                        : m_clip->firstDue27 + now27;
    ts::WritePcr(packet + info.pcrAt, pcr % ts::kPcrWrap);
  }
  for (uint8_t at : {info.ptsAt, info.dtsAt}) {
    if (at != 0) {
      ts::WriteTimestamp(packet + at, ts::ReadTimestamp(packet + at) + shift90);
    }
  }
  out.append(reinterpret_cast<const char*>(packet), sizeof packet);
  if (++m_next == m_clip->Count()) {
    m_next = 0;
    ++m_pass;
  }
}

void ClipLoop::AppendNull(std::string& out) {
  static const std::string kNull = [] {
    std::string packet(ts::kPacketSize, '\xFF');
    packet[0] = static_cast<char>(ts::kSyncByte);
    packet[1] = 0x1F;
    packet[2] = static_cast<char>(0xFF);
    packet[3] = 0x10;
    return packet;
  }();
  out += kNull;
}
