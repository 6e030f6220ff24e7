// An endless synthetic transport stream for one channel: PAT and PMT every so often, one private
// data stream whose every packet says "ZARVO CH=<id> SEQ=<n>", PCR and PTS at a nominal bitrate.
#pragma once

#include <array>
#include <cstdint>

#include "packet_source.h"

class GeneratedStream : public PacketSource {
 public:
  static constexpr int kPmtPid = 0x1000;
  static constexpr int kDataPid = 0x100;

  GeneratedStream(int channelId, int nominalKbps);
  bool Append(std::string& out, size_t packets) override;

 private:
  using Packet = std::array<uint8_t, ts::kPacketSize>;
  void WritePat(Packet& packet);
  void WritePmt(Packet& packet);
  void WriteData(Packet& packet);
  size_t WriteHeader(Packet& packet, int pid, int* counter, bool pcr);
  uint64_t Clock27MHz() const;  // stream time of the next packet

  int m_channelId;
  uint64_t m_bitsPerSecond;
  uint64_t m_packetsOut = 0;
  uint64_t m_dataSeq = 0;
  uint64_t m_lastPcr = 0;
  bool m_pcrSent = false;
  int m_patCounter = -1;  // -1: nothing sent on that PID yet
  int m_pmtCounter = -1;
  int m_dataCounter = -1;
};
