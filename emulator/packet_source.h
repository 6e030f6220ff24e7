// Where a live stream's transport stream packets come from: generated or a looped file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace ts {
const size_t kPacketSize = 188;
const uint8_t kSyncByte = 0x47;
const int kNullPid = 0x1FFF;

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
}  // namespace ts

class PacketSource {
 public:
  virtual ~PacketSource() = default;
  // Appends `packets` whole packets; false when no more can come (a read error).
  virtual bool Append(std::string& out, size_t packets) = 0;
};
