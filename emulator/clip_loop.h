// An endless stream from an audio/video clip played over and over. Each pass moves every PCR,
// PTS and DTS on by the clip's length and counts the continuity counters on, so a player sees
// one seamless stream. Paced, it goes out at a constant bitrate with null packets between, each
// packet when its clock says and the PCR telling when it left; unpaced, back to back.
#pragma once

#include <cstdint>
#include <memory>

#include "av_clip.h"
#include "continuity_counters.h"
#include "packet_source.h"

class ClipLoop : public PacketSource {
 public:
  // `bitsPerSecond` 0: as fast as read. A rate too low for the clip is raised to what it needs.
  ClipLoop(std::shared_ptr<const AvClip> clip, uint64_t bitsPerSecond);

  bool Append(std::string& out, size_t packets) override;
  int64_t DueMicroseconds() const override;

 private:
  uint64_t SlotClock27() const;  // when the next packet leaves, after the stream's start
  void AppendLeadIn(std::string& out);
  void AppendClipPacket(std::string& out, uint64_t now27);
  void AppendNull(std::string& out);

  std::shared_ptr<const AvClip> m_clip;
  uint64_t m_bitsPerSecond;
  uint64_t m_sent = 0;  // packets
  size_t m_leadIn = 0;  // of the clip's PIDs, how many have had their discontinuity packet
  size_t m_next = 0;    // clip packet
  uint64_t m_pass = 0;  // passes completed
  ContinuityCounters m_counters;
};
