// Checks bytes a player received: used by tests and the demo.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

struct TransportStreamReport {
  bool valid = false;  // sync byte every 188 bytes from offset 0, counters continuous per PID,
                       // and PAT/PMT/SDT sections that fit in one packet carry a correct CRC
  std::string error;   // first problem found
  size_t packets = 0;  // whole packets checked
  size_t trailingBytes = 0;  // a cut-off last packet (its sync byte checked), not counted
  // Stand-in channel ids in order of appearance (a switch shows two), from the SDT of a
  // watchable stream or the data packets of a synthetic one.
  std::vector<int> channels;
};

TransportStreamReport CheckTransportStream(const std::string& bytes);
