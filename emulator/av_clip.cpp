#include "av_clip.h"

#include <algorithm>
#include <map>

#include "packet_source.h"

namespace {

const uint64_t kNoClock = UINT64_MAX;
// Every packet of an access unit is in at least this long before it is decoded.
const uint64_t kDecodeMargin27 = 27000000 / 10;

struct Span {
  uint64_t low = kNoClock;
  uint64_t high = 0;
  void Add(uint64_t value) {
    low = std::min(low, value);
    high = std::max(high, value);
  }
};

bool IsPesStart(const uint8_t* packet, size_t payload) {
  const uint8_t* pes = packet + payload;
  bool unitStart = (packet[1] & 0x40) != 0;
  // Stream ids from private stream 1 up, but for padding and private stream 2 (no PTS there).
  return unitStart && ts::HasPayload(packet) && ts::Pid(packet) >= 0x20 &&
         payload + 14 <= ts::kPacketSize && pes[0] == 0 && pes[1] == 0 && pes[2] == 1 &&
         pes[3] >= 0xBD && pes[3] != 0xBE && pes[3] != 0xBF;
}

// Finds the clock fields of one packet; false for an adaptation field longer than the packet.
bool ReadFields(const uint8_t* packet, AvClip::Packet* info, uint64_t* pcr, uint64_t* decode) {
  size_t payload = 4;
  *pcr = kNoClock;
  *decode = kNoClock;
  if (ts::HasAdaptation(packet)) {
    size_t length = packet[4];
    if (5 + length > ts::kPacketSize) {
      return false;
    }
    if (length >= 7 && (packet[5] & 0x10)) {
      info->pcrAt = 6;
      *pcr = ts::ReadPcr(packet + 6);
    }
    payload = 5 + length;
  }
  if (!IsPesStart(packet, payload)) {
    return true;
  }
  int flags = packet[payload + 7] >> 6;
  if (flags & 2) {
    info->ptsAt = static_cast<uint8_t>(payload + 9);
    *decode = ts::ReadTimestamp(packet + info->ptsAt);
  }
  if (flags == 3 && payload + 19 <= ts::kPacketSize) {
    info->dtsAt = static_cast<uint8_t>(payload + 14);
    *decode = ts::ReadTimestamp(packet + info->dtsAt);
  }
  return true;
}

}  // namespace

bool ParseAvClip(std::string bytes, uint64_t pass90k, AvClip* clip, std::string* error) {
  if (bytes.empty() || bytes.size() % ts::kPacketSize != 0 || pass90k == 0) {
    *error = "not whole 188-byte packets";
    return false;
  }
  AvClip out;
  out.pass90k = pass90k;
  std::vector<uint64_t> due;
  std::vector<uint64_t> decodeLimit;
  std::vector<bool> seen(8192, false);
  std::map<int, Span> timestamps;
  Span pcrs;
  uint64_t clock = kNoClock;
  for (size_t at = 0; at < bytes.size(); at += ts::kPacketSize) {
    const uint8_t* packet = reinterpret_cast<const uint8_t*>(bytes.data()) + at;
    int pid = ts::Pid(packet);
    AvClip::Packet info;
    uint64_t pcr = kNoClock;
    uint64_t decode = kNoClock;
    if (packet[0] != ts::kSyncByte || !ReadFields(packet, &info, &pcr, &decode)) {
      *error = "packet " + std::to_string(at / ts::kPacketSize) + " is broken";
      return false;
    }
    if (pid == ts::kNullPid) {
      continue;  // the loop fills its own
    }
    if (pcr != kNoClock) {
      if (clock != kNoClock && pcr < clock) {
        *error = "its PCR goes back at packet " + std::to_string(at / ts::kPacketSize);
        return false;
      }
      clock = pcr;
      pcrs.Add(pcr);
    }
    if (decode != kNoClock) {
      timestamps[pid].Add(decode);
    }
    if (!seen[pid]) {
      seen[pid] = true;
      out.firstCounters.emplace_back(pid, ts::Continuity(packet));
    }
    out.bytes.append(reinterpret_cast<const char*>(packet), ts::kPacketSize);
    out.packets.push_back(info);
    due.push_back(clock);  // kNoClock before the first PCR: filled in below
    decodeLimit.push_back(decode == kNoClock || decode * 300 < kDecodeMargin27
                              ? kNoClock
                              : decode * 300 - kDecodeMargin27);
  }
  if (pcrs.low == kNoClock) {
    *error = "it has no PCR";
    return false;
  }
  if (pcrs.high - pcrs.low >= pass90k * 300) {
    *error = "its PCR spans more than one pass";
    return false;
  }
  for (const auto& [pid, span] : timestamps) {
    if (span.high - span.low >= pass90k) {
      *error = "the timestamps of PID " + std::to_string(pid) + " span more than one pass";
      return false;
    }
  }
  // A packet is due when the last PCR before it says, or earlier when its access unit must be
  // decoded soon; packets go out in order, so the ones before it are due no later.
  for (size_t i = 0; i < due.size(); ++i) {
    due[i] = std::min(due[i] == kNoClock ? pcrs.low : due[i], decodeLimit[i]);
  }
  for (size_t i = due.size() - 1; i-- > 0;) {
    due[i] = std::min(due[i], due[i + 1]);
  }
  out.firstDue27 = due.front();
  for (size_t i = 0; i < due.size(); ++i) {
    out.packets[i].due27 = due[i] - out.firstDue27;
  }
  uint64_t bitsPerSecond = uint64_t{out.bytes.size()} * 8 * 90000 / pass90k;
  out.leastBitsPerSecond = bitsPerSecond + bitsPerSecond / 4;
  out.bytes.shrink_to_fit();
  *clip = std::move(out);
  return true;
}
