/*
 * Builds a transport stream packet by packet, with the count of packets already written as its
 * only time source. That count picks the packet type and, through Clock27MHz, sets PCR and PTS, so
 * the output doesn't depend on how Append calls are sized. Each writer asks WriteHeader for the
 * header and the payload offset, then fills the rest of the 188 bytes. Continuity counters are
 * kept per PID and must advance once per packet.
 */
#include "ts_generator.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "mpeg_crc.h"
#include "mul_div.h"

namespace {

const uint64_t kPsiEvery = 100;            // packets between PAT/PMT repeats
const uint64_t kPcrEvery = 27000000 / 25;  // 40 ms in 27 MHz ticks
const uint64_t kPtsDelay = 90000 / 5;      // 200 ms ahead of the clock, in 90 kHz ticks

// Writes section bytes (without CRC) behind a zero pointer field, appends the CRC, stuffs 0xFF.
void FinishSection(uint8_t* packet, size_t at, const uint8_t* section, size_t size) {
  // The section starts on the next byte. Its size excludes the CRC, but the length byte inside it
  // counts the CRC: the PAT has 12 bytes here and 4 of CRC, and 16 less the first 3 gives its 13.
  packet[at++] = 0;  // pointer field
  std::memcpy(packet + at, section, size);
  uint32_t crc = MpegCrc32(section, size);
  // High byte first. Size grows with each byte, so afterwards it marks where the stuffing begins.
  for (int shift = 24; shift >= 0; shift -= 8) {
    packet[at + size++] = static_cast<uint8_t>(crc >> shift);
  }
  std::fill(packet + at + size, packet + ts::kPacketSize, 0xFF);
}

}  // namespace

// A rate of zero or less becomes 2000 kbps, because the clock divides by the rate.
GeneratedStream::GeneratedStream(int channelId, int nominalKbps)
    : m_channelId(channelId),
      m_bitsPerSecond(static_cast<uint64_t>(nominalKbps > 0 ? nominalKbps : 2000) * 1000) {}

bool GeneratedStream::Append(std::string& out, size_t packets) {
  Packet packet;
  for (size_t i = 0; i < packets; ++i) {
    // Packets 0, 100 and 200 carry the PAT and the packet after each carries the PMT; the other 98
    // of each hundred are data.
    uint64_t slot = m_packetsOut % kPsiEvery;
    if (slot == 0) {
      WritePat(packet);
    } else if (slot == 1) {
      WritePmt(packet);
    } else {
      WriteData(packet);
    }
    out.append(reinterpret_cast<const char*>(packet.data()), packet.size());
    ++m_packetsOut;
  }
  return true;
}

uint64_t GeneratedStream::Clock27MHz() const {
  // Computed from the total each time, so rounding doesn't add up. At 2000 kbps one packet is 1504
  // bits, or 20304 ticks.
  return MulDiv64(m_packetsOut * ts::kPacketSize * 8, 27000000, m_bitsPerSecond);
}

// The first packet of each PID carries the discontinuity indicator, so a reader that joins
// streams (a channel switch) sees where the counters restart.
size_t GeneratedStream::WriteHeader(Packet& packet, int pid, int* counter, bool pcr) {
  // Must be read before the increment, which turns the initial -1 into 0; later 15 wraps to 0.
  bool first = *counter < 0;
  *counter = (*counter + 1) & 0x0F;
  bool adaptation = first || pcr;
  packet[0] = ts::kSyncByte;
  packet[1] = static_cast<uint8_t>(0x40 | (pid >> 8));  // payload unit start
  packet[2] = static_cast<uint8_t>(pid);
  packet[3] = static_cast<uint8_t>((adaptation ? 0x30 : 0x10) | *counter);
  if (!adaptation) {
    return 4;
  }
  // The length excludes its own byte: one flags byte, plus six for a PCR. The payload then starts
  // at 6 or 12.
  packet[4] = pcr ? 7 : 1;
  packet[5] = static_cast<uint8_t>((first ? 0x80 : 0) | (pcr ? 0x50 : 0));
  if (pcr) {
    ts::WritePcr(&packet[6], Clock27MHz());
  }
  return 5 + packet[4];
}

void GeneratedStream::WritePat(Packet& packet) {
  size_t at = WriteHeader(packet, 0, &m_patCounter, false);
  // The channel id goes out as the 16-bit transport stream id, while the program number stays 1 to
  // match the PMT.
  const uint8_t section[] = {0x00,
                             0xB0,
                             13,
                             static_cast<uint8_t>(m_channelId >> 8),
                             static_cast<uint8_t>(m_channelId),
                             0xC1,
                             0x00,
                             0x00,
                             0x00,
                             0x01,
                             static_cast<uint8_t>(0xE0 | (kPmtPid >> 8)),
                             static_cast<uint8_t>(kPmtPid & 0xFF)};
  FinishSection(packet.data(), at, section, sizeof section);
}

void GeneratedStream::WritePmt(Packet& packet) {
  size_t at = WriteHeader(packet, kPmtPid, &m_pmtCounter, false);
  const uint8_t pidHigh = static_cast<uint8_t>(0xE0 | (kDataPid >> 8));
  const uint8_t pidLow = static_cast<uint8_t>(kDataPid & 0xFF);
  const uint8_t section[] = {0x02,   0xB0, 18,   0x00, 0x01,    0xC1,   0x00, 0x00, pidHigh,
                             pidLow, 0xF0, 0x00, 0x06, pidHigh, pidLow, 0xF0, 0x00};
  FinishSection(packet.data(), at, section, sizeof section);
}

// One short PES packet (private stream 1, with a PTS) per transport packet.
void GeneratedStream::WriteData(Packet& packet) {
  uint64_t clock = Clock27MHz();
  // The first data packet carries a PCR whatever the clock says. At 2000 kbps the next is due 54
  // packets later, and one that falls due on a table packet waits for the next data packet.
  bool pcr = !m_pcrSent || clock - m_lastPcr >= kPcrEvery;
  if (pcr) {
    m_pcrSent = true;
    m_lastPcr = clock;
  }
  size_t at = WriteHeader(packet, kDataPid, &m_dataCounter, pcr);
  uint8_t* pes = &packet[at];
  // The 14 bytes are the 9 of head and 5 of PTS. The PES length counts what follows its own field:
  // without an adaptation field, 170 data bytes give 178.
  size_t dataSize = ts::kPacketSize - at - 14;
  size_t pesLength = 8 + dataSize;
  const uint8_t head[] = {
      0x00, 0x00, 0x01, 0xBD, static_cast<uint8_t>(pesLength >> 8), static_cast<uint8_t>(pesLength),
      0x80, 0x80, 0x05};
  std::memcpy(pes, head, sizeof head);
  pes[9] = 0x20;  // a PTS alone
  ts::WriteTimestamp(pes + 9, clock / 300 + kPtsDelay);
  char marker[48];
  // The longest marker takes 46 characters (an 11-character id and a 20-digit number), so it is
  // not truncated and length stays within the buffer.
  int length = std::snprintf(marker, sizeof marker, "ZARVO CH=%d SEQ=%llu\n", m_channelId,
                             static_cast<unsigned long long>(m_dataSeq++));
  uint8_t* data = pes + 14;
  for (size_t i = 0; i < dataSize; ++i) {
    data[i] = static_cast<uint8_t>(marker[i % static_cast<size_t>(length)]);
  }
}
