// Where a live stream's transport stream packets come from: generated, a looped clip or a looped
// file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace ts {
const size_t kPacketSize = 188;
const uint8_t kSyncByte = 0x47;
const int kNullPid = 0x1FFF;
const int kSdtPid = 0x11;
const uint64_t kTimestampWrap = uint64_t{1} << 33;  // PTS, DTS and the PCR base count mod 2^33
const uint64_t kPcrWrap = kTimestampWrap * 300;

inline int Pid(const uint8_t* packet) {
  return ((packet[1] & 0x1F) << 8) | packet[2];
}
inline bool HasPayload(const uint8_t* packet) {
  return (packet[3] & 0x10) != 0;
}
inline bool HasAdaptation(const uint8_t* packet) {
  return (packet[3] & 0x20) != 0;
}
inline int Continuity(const uint8_t* packet) {
  return packet[3] & 0x0F;
}

// A PCR (27 MHz) as the adaptation field holds it: a 33-bit 90 kHz base and a 9-bit extension.
inline uint64_t ReadPcr(const uint8_t* field) {
  uint64_t base = (uint64_t{field[0]} << 25) | (uint64_t{field[1]} << 17) |
                  (uint64_t{field[2]} << 9) | (uint64_t{field[3]} << 1) | (field[4] >> 7);
  return base * 300 + (((field[4] & 1) << 8) | field[5]);
}
inline void WritePcr(uint8_t* field, uint64_t clock27) {
  uint64_t base = (clock27 / 300) % kTimestampWrap;
  uint64_t ext = clock27 % 300;
  field[0] = static_cast<uint8_t>(base >> 25);
  field[1] = static_cast<uint8_t>(base >> 17);
  field[2] = static_cast<uint8_t>(base >> 9);
  field[3] = static_cast<uint8_t>(base >> 1);
  field[4] = static_cast<uint8_t>(((base & 1) << 7) | 0x7E | (ext >> 8));
  field[5] = static_cast<uint8_t>(ext);
}

// A PES header's PTS or DTS (90 kHz, 33 bits in five bytes with marker bits).
inline uint64_t ReadTimestamp(const uint8_t* field) {
  return (static_cast<uint64_t>((field[0] >> 1) & 0x07) << 30) | (uint64_t{field[1]} << 22) |
         (static_cast<uint64_t>(field[2] >> 1) << 15) | (uint64_t{field[3]} << 7) | (field[4] >> 1);
}
// Keeps the field's 4-bit prefix (which says PTS or DTS).
inline void WriteTimestamp(uint8_t* field, uint64_t ticks90) {
  uint64_t value = ticks90 % kTimestampWrap;
  field[0] = static_cast<uint8_t>((field[0] & 0xF0) | ((value >> 29) & 0x0E) | 1);
  field[1] = static_cast<uint8_t>(value >> 22);
  field[2] = static_cast<uint8_t>(((value >> 14) & 0xFE) | 1);
  field[3] = static_cast<uint8_t>(value >> 7);
  field[4] = static_cast<uint8_t>(((value << 1) & 0xFE) | 1);
}
}  // namespace ts

class PacketSource {
 public:
  virtual ~PacketSource() = default;
  // Appends `packets` whole packets; false when no more can come (a read error).
  virtual bool Append(std::string& out, size_t packets) = 0;
  // When the next packet is due, in microseconds since the first one; -1 for a source without a
  // clock of its own, which goes out at the configured bitrate.
  virtual int64_t DueMicroseconds() const { return -1; }
};
