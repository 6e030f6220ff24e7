// A user's .ts file played in a loop. Continuity counters are renumbered across the seam, so the
// looped stream stays as continuous as the file itself.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>

#include "continuity_counters.h"
#include "packet_source.h"

struct TsFileInfo {
  std::string path;
  uint64_t offset = 0;   // of the first packet (files may start with junk)
  uint64_t packets = 0;  // whole packets from there
};

// Finds where the packets start; false (and why) for a file that is not a transport stream.
bool InspectTsFile(const std::string& path, TsFileInfo* info, std::string* error);

class FileLoop : public PacketSource {
 public:
  explicit FileLoop(TsFileInfo info);
  bool Append(std::string& out, size_t packets) override;

 private:
  bool ReadPacket(uint8_t* packet);

  TsFileInfo m_info;
  std::ifstream m_file;
  uint64_t m_next = 0;  // packet index within the file
  ContinuityCounters m_counters;
};
