/*
 * Rewrites transport stream packets in place so that counters, PCR, PTS and DTS run on when the
 * source changes. Each packet is checked for a splice, then renumbered, then read as a table or a
 * PES header. The PAT leads to the PMT, which names the clock and video PIDs; until both have
 * come, PCRs pass unchanged and no key frame is reported. StartSplice only asks for new shifts,
 * which the next payload of a PID and the next timestamp fill in. Packets must come in stream
 * order, and nothing here locks.
 */
#include "ts_timeline.h"

#include <string.h>

#include <algorithm>

namespace {

const size_t kPacket = 188;
// A PCR step beyond this (or backwards) is a new source, not the same clock.
const uint64_t kPcrJump = 2 * 90000;

// The 33 bits lie in five bytes as 3, 8, 7, 8 and 7 bits, with marker bits between. With the
// markers zero, 00 00 04 BF 20 gives 65536 + 24448 + 16 = 90000, one second.
uint64_t ReadTimestamp(const unsigned char* p) {
  return (static_cast<uint64_t>(p[0] & 0x0E) << 29) | (static_cast<uint64_t>(p[1]) << 22) |
         (static_cast<uint64_t>(p[2] & 0xFE) << 14) | (static_cast<uint64_t>(p[3]) << 7) |
         (static_cast<uint64_t>(p[4]) >> 1);
}

void WriteTimestamp(unsigned char* p, uint64_t value) {
  // The masks keep the prefix and marker bits that share these bytes with the value.
  p[0] = static_cast<unsigned char>((p[0] & 0xF1) | ((value >> 29) & 0x0E));
  p[1] = static_cast<unsigned char>(value >> 22);
  p[2] = static_cast<unsigned char>((p[2] & 0x01) | ((value >> 14) & 0xFE));
  p[3] = static_cast<unsigned char>(value >> 7);
  p[4] = static_cast<unsigned char>((p[4] & 0x01) | ((value << 1) & 0xFE));
}

// Signed distance from `from` to `to` modulo 2^33.
int64_t Distance(uint64_t from, uint64_t to) {
  // Takes the shorter way round, for inputs below 2^33: from 2^33 - 100 to 50 is 150, not a huge
  // step back.
  const int64_t wrap = int64_t(1) << 33;
  int64_t d = static_cast<int64_t>(to) - static_cast<int64_t>(from);
  if (d > wrap / 2)
    d -= wrap;
  if (d < -wrap / 2)
    d += wrap;
  return d;
}

bool HasPesHeaderExtension(unsigned char streamId) {
  // PES packets with these stream ids have no flags or timestamps after the length, so rewriting
  // there would damage their payload.
  return streamId != 0xBC && streamId != 0xBE && streamId != 0xBF && streamId != 0xF0 &&
         streamId != 0xF1 && streamId != 0xFF && streamId != 0xF2 && streamId != 0xF8;
}

// Whether an H.264 elementary stream's bytes hold a sequence parameter set or an IDR slice.
bool HasH264KeyUnit(const unsigned char* data, size_t size) {
  for (size_t i = 0; i + 3 < size; ++i) {
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
      int type = data[i + 3] & 0x1F;
      if (type == 5 || type == 7)
        return true;
      // With the loop's own step this moves past the three-byte start code.
      i += 2;
    }
  }
  return false;
}

}  // namespace

TsTimeline::TsTimeline() {
  // Filling with -1 bytes makes each int8_t entry -1, meaning no counter yet; real counters are 0
  // to 15.
  memset(m_lastOut, -1, sizeof(m_lastOut));
  memset(m_lastIn, -1, sizeof(m_lastIn));
  memset(m_ccShift, 0, sizeof(m_ccShift));
  memset(m_rebase, 0, sizeof(m_rebase));
}

void TsTimeline::Process(std::string& packets, size_t from, size_t& keyFrame) {
  for (size_t at = from; at + kPacket <= packets.size(); at += kPacket) {
    auto* packet = reinterpret_cast<unsigned char*>(&packets[at]);
    if (packet[0] != 0x47)
      continue;
    bool isKeyFrame = false;
    ProcessPacket(packet, isKeyFrame);
    if (isKeyFrame) {
      keyFrame = at;
      // These copies already carry rewritten counters, and are taken now so that they match this
      // key frame even if the tables change later.
      m_keyTables = m_pat + m_pmt;
    }
  }
  // Taken after the batch: the next splice measures its gap from here unless it was told the time
  // away.
  if (m_haveOut)
    m_lastOutAt = Clock::now();
}

void TsTimeline::StartSplice() {
  m_splicePending = false;
  if (!m_haveOut)
    return;  // nothing was sent yet: the first source sets the timeline
  ++m_splices;
  // Only PIDs that have sent payload have a last counter to go on from; the others keep a shift of
  // 0.
  for (int pid = 0; pid < 8192; ++pid)
    m_rebase[pid] = m_seen[pid];
  m_needOffset = true;
  // The new source's first PCR must not be compared with the old source's clock.
  m_havePcrIn = false;
}

void TsTimeline::ProcessPacket(unsigned char* packet, bool& isKeyFrame) {
  int pid = ((packet[1] & 0x1F) << 8) | packet[2];
  bool unitStart = (packet[1] & 0x40) != 0;
  int control = (packet[3] >> 4) & 3;
  bool hasPayload = (control & 1) != 0;
  bool hasField = (control & 2) != 0;
  int cc = packet[3] & 0x0F;

  // Tables (PAT, SDT, PMT) whose counter jumps came from a reopened source: they are sent
  // whole and often, so a jump there is no lost packet.
  bool table = pid == 0 || pid == 0x11 || pid == m_pmtPid;
  // A repeated counter is a permitted duplicate. After 5, both 5 and 6 pass, while 9 marks a
  // splice.
  if (table && hasPayload && m_lastIn[pid] >= 0 && !m_splicePending &&
      cc != ((m_lastIn[pid] + 1) & 0x0F) && cc != m_lastIn[pid])
    m_splicePending = true;

  size_t payload = 4;
  bool randomAccess = false;
  if (hasField) {
    size_t length = packet[4];
    // Four header bytes, the length byte, then the field itself. A length of 0 is valid and has no
    // flags byte to read.
    payload = 5 + length;
    if (length > 0 && payload <= kPacket) {
      unsigned char flags = packet[5];
      randomAccess = (flags & 0x40) != 0;
      // Seven bytes hold the flags and the six-byte PCR. Only its 33-bit base at 90 kHz is
      // shifted; the 9-bit extension stays as it came.
      if ((flags & 0x10) != 0 && length >= 7 && pid == m_pcrPid) {
        uint64_t base = (static_cast<uint64_t>(packet[6]) << 25) | (packet[7] << 17) |
                        (packet[8] << 9) | (packet[9] << 1) | (packet[10] >> 7);
        bool discontinuity = (flags & 0x80) != 0;
        if (m_havePcrIn && !m_splicePending) {
          int64_t step = Distance(m_lastPcrIn, base);
          if (discontinuity || step < 0 || step > static_cast<int64_t>(kPcrJump))
            m_splicePending = true;
        }
        // This must run before the PCR is stored: it clears m_havePcrIn and asks for an offset,
        // which this same PCR then sets.
        if (m_splicePending)
          StartSplice();
        m_lastPcrIn = base;
        m_havePcrIn = true;
        if (m_needOffset)
          SetOffsetFrom(base, true);
        uint64_t out = Shift(base);
        packet[6] = static_cast<unsigned char>(out >> 25);
        packet[7] = static_cast<unsigned char>(out >> 17);
        packet[8] = static_cast<unsigned char>(out >> 9);
        packet[9] = static_cast<unsigned char>(out >> 1);
        packet[10] = static_cast<unsigned char>((packet[10] & 0x7F) | ((out & 1) << 7));
        // A timeline carried on is no discontinuity.
        if (m_splices > 0)
          packet[5] &= 0x7F;
        m_lastPcrOut = out;
        m_haveOut = true;
      }
    }
  }
  // A splice noticed on a packet without a PCR starts here, before the counter and PES times below
  // are rewritten, so that they already count as the new source's.
  if (m_splicePending)
    StartSplice();

  if (hasPayload) {
    if (m_rebase[pid]) {
      // If 7 was sent last and the new source starts at 2, the shift is 6 and 2 goes out as 8.
      // Later packets of the PID keep that shift.
      m_ccShift[pid] = static_cast<int8_t>((m_lastOut[pid] + 1 - cc) & 0x0F);
      m_rebase[pid] = false;
    }
    m_lastIn[pid] = static_cast<int8_t>(cc);
    int out = (cc + m_ccShift[pid]) & 0x0F;
    packet[3] = static_cast<unsigned char>((packet[3] & 0xF0) | out);
    m_lastOut[pid] = static_cast<int8_t>(out);
    m_seen[pid] = true;
  }
  if (!hasPayload || payload >= kPacket)
    return;

  unsigned char* data = packet + payload;
  size_t size = kPacket - payload;
  if (pid == 0 && unitStart) {
    ReadPat(packet);
    m_pat.assign(reinterpret_cast<char*>(packet), kPacket);
    return;
  }
  if (pid == m_pmtPid && unitStart) {
    ReadPmt(packet);
    m_pmt.assign(reinterpret_cast<char*>(packet), kPacket);
    return;
  }
  if (!unitStart || pid == m_pmtPid || pid == 0)
    return;
  RewritePes(data, size);
  if (m_videoPid >= 0) {
    // H.264 is also searched for a key unit, for streams that do not set the random access flag;
    // other video relies on the flag alone.
    if (pid == m_videoPid && (randomAccess || (m_h264 && HasH264KeyUnit(data, size))))
      isKeyFrame = true;
  } else if (m_pmtPid >= 0 && pid == m_pcrPid) {
    isKeyFrame = true;  // sound only: every unit starts cleanly
  }
}

void TsTimeline::SetOffsetFrom(uint64_t value, bool isPcr) {
  m_needOffset = false;
  double elapsed = m_awayKnown ? std::chrono::duration<double>(m_away).count()
                               : std::chrono::duration<double>(Clock::now() - m_lastOutAt).count();
  m_awayKnown = false;
  // The gap is held to 0 to 10 s, so a long absence moves players on by 10 s at most.
  uint64_t gap = static_cast<uint64_t>(std::max(0.0, std::min(elapsed, 10.0)) * 90000);
  // A PTS usually runs ahead of the PCR, so each kind goes on from its own last value; a PTS falls
  // back to the PCR when none was sent.
  uint64_t reference = isPcr || !m_havePtsOut ? m_lastPcrOut : m_lastPtsOut;
  // With 900000 sent last, 0.5 s away and a first value of 100000, the offset is 900000 + 45000 -
  // 100000 = 845000, and Shift gives 945000.
  m_offset = (reference + gap + kWrap - value) % kWrap;
}

void TsTimeline::RewritePes(unsigned char* data, size_t size) {
  if (size < 9 || data[0] != 0 || data[1] != 0 || data[2] != 1 || !HasPesHeaderExtension(data[3]))
    return;
  int flags = data[7] >> 6;
  // 2 means a PTS alone, 3 a PTS followed by a DTS. Each takes five bytes, from 9 and from 14,
  // hence the sizes 14 and 19.
  if (flags == 2 || flags == 3) {
    if (size < 14)
      return;
    uint64_t pts = ReadTimestamp(data + 9);
    if (m_needOffset)
      SetOffsetFrom(pts, false);
    uint64_t out = Shift(pts);
    WriteTimestamp(data + 9, out);
    // Frames are sent in decoding order, so a PTS can step back. After 3600, 14400 and 7200 the
    // latest stays 14400, and a new source starts after it.
    if (!m_havePtsOut || Distance(m_lastPtsOut, out) > 0)
      m_lastPtsOut = out;
    m_havePtsOut = true;
    m_haveOut = true;
  }
  // The same offset as for the PTS keeps the distance between the two.
  if (flags == 3 && size >= 19)
    WriteTimestamp(data + 14, Shift(ReadTimestamp(data + 14)));
}

void TsTimeline::ReadPat(const unsigned char* packet) {
  size_t at = 4;
  if ((packet[3] & 0x20) != 0)
    at += 1 + packet[4];
  if (at >= kPacket)
    return;
  at += 1 + packet[at];  // pointer field
  if (at + 8 > kPacket || packet[at] != 0x00)
    return;
  size_t length = ((packet[at + 1] & 0x0F) << 8) | packet[at + 2];
  // The length counts from after its own field and includes the four CRC bytes. A length of 13
  // ends the entries at `at` + 12, room for one. The section is read only as far as this packet
  // holds it.
  size_t end = std::min(kPacket, at + 3 + length) - 4;  // before the CRC
  for (size_t entry = at + 8; entry + 4 <= end; entry += 4) {
    int program = (packet[entry] << 8) | packet[entry + 1];
    // Program 0 points to the network table, not a PMT; the first real program is taken.
    if (program != 0) {
      m_pmtPid = ((packet[entry + 2] & 0x1F) << 8) | packet[entry + 3];
      return;
    }
  }
}

void TsTimeline::ReadPmt(const unsigned char* packet) {
  size_t at = 4;
  if ((packet[3] & 0x20) != 0)
    at += 1 + packet[4];
  if (at >= kPacket)
    return;
  at += 1 + packet[at];
  if (at + 12 > kPacket || packet[at] != 0x02)
    return;
  size_t length = ((packet[at + 1] & 0x0F) << 8) | packet[at + 2];
  size_t end = std::min(kPacket, at + 3 + length) - 4;
  m_pcrPid = ((packet[at + 8] & 0x1F) << 8) | packet[at + 9];
  size_t info = ((packet[at + 10] & 0x0F) << 8) | packet[at + 11];
  // Reset first, so that a channel whose new PMT lists no video is treated as sound only.
  m_videoPid = -1;
  for (size_t entry = at + 12 + info; entry + 5 <= end;) {
    int type = packet[entry];
    int pid = ((packet[entry + 1] & 0x1F) << 8) | packet[entry + 2];
    size_t esInfo = ((packet[entry + 3] & 0x0F) << 8) | packet[entry + 4];
    // The first video stream listed wins; these types are MPEG-1, MPEG-2, H.264 and HEVC.
    if (m_videoPid < 0 && (type == 0x1B || type == 0x24 || type == 0x02 || type == 0x01)) {
      m_videoPid = pid;
      m_h264 = type == 0x1B;
    }
    // Five fixed bytes plus the stream's descriptors: with 6 bytes of them the next entry is 11
    // further on.
    entry += 5 + esInfo;
  }
}
