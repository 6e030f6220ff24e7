/*
 * Checks a transport stream packet by packet and collects the channels it shows.
 * CheckTransportStream cuts the bytes into packets and hands them to one Checker in order, which
 * matters because continuity counters and the PMT PIDs learned from the PAT carry over. Packet
 * verifies the header, then sends table PIDs to CheckSection and other payloads to FindChannel.
 * Channels from the SDT and from payload markers meet in SeeChannel. The first problem ends the
 * check, with its text in the report.
 */
#include "transport_stream_check.h"

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string_view>

#include "channel_marks.h"
#include "mpeg_crc.h"
#include "packet_source.h"

namespace {

class Checker {
 public:
  // A PID has 13 bits, so 8192 counters cover every index Pid can return.
  explicit Checker(TransportStreamReport& report) : m_report(report), m_counters(8192, -1) {}

  // False (with the report's error set) at the first problem.
  bool Packet(const uint8_t* packet, size_t index);

 private:
  bool Fail(size_t index, const std::string& what);
  bool CheckCounter(const uint8_t* packet, size_t index);
  bool CheckSection(const uint8_t* packet, size_t payload, size_t index);
  void ReadPat(const uint8_t* section, size_t length);
  void ReadSdt(const uint8_t* section, size_t length);
  void FindChannel(const uint8_t* payload, size_t size);
  void SeeChannel(int channel);

  TransportStreamReport& m_report;
  std::vector<int> m_counters;  // per PID, -1 before its first packet
  std::set<int> m_pmtPids;
};

// Returns false so that a check can report and leave in one statement. Packet 2 is shown with
// offset 376.
bool Checker::Fail(size_t index, const std::string& what) {
  m_report.error = "packet " + std::to_string(index) + " (offset " +
                   std::to_string(index * ts::kPacketSize) + "): " + what;
  return false;
}

bool Checker::Packet(const uint8_t* packet, size_t index) {
  if (packet[0] != ts::kSyncByte) {
    return Fail(index, "sync byte " + std::to_string(packet[0]) + " instead of 71 (0x47)");
  }
  if ((packet[3] & 0x30) == 0) {
    return Fail(index, "reserved adaptation field control 00");
  }
  if (!CheckCounter(packet, index)) {
    return false;
  }
  size_t payload = 4;
  if (ts::HasAdaptation(packet)) {
    // The length byte doesn't count itself, hence the 1: a length of 183 gives 4 + 1 + 183 = 188,
    // which leaves no payload to read.
    payload += 1 + packet[4];
    if (payload > ts::kPacketSize) {
      return Fail(index, "adaptation field longer than the packet");
    }
  }
  if (!ts::HasPayload(packet) || payload == ts::kPacketSize) {
    return true;
  }
  int pid = ts::Pid(packet);
  // A PMT PID is treated as a table only after a PAT has named it; until then its packets go to
  // FindChannel.
  if (pid == 0 || pid == ts::kSdtPid || m_pmtPids.count(pid)) {
    return CheckSection(packet, payload, index);
  }
  FindChannel(packet + payload, ts::kPacketSize - payload);
  return true;
}

bool Checker::CheckCounter(const uint8_t* packet, size_t index) {
  int pid = ts::Pid(packet);
  int counter = ts::Continuity(packet);
  int& last = m_counters[pid];
  // The flags byte exists only when the adaptation field's length is above 0, so the length is
  // tested first.
  bool discontinuity = ts::HasAdaptation(packet) && packet[4] > 0 && (packet[5] & 0x80);
  // Only packets with payload advance the counter, and 15 is followed by 0; a packet without
  // payload repeats the last value.
  int expected = ts::HasPayload(packet) ? (last + 1) & 0x0F : last;
  bool fine = last < 0 || discontinuity || pid == ts::kNullPid || counter == expected;
  if (!fine) {
    return Fail(index, "PID " + std::to_string(pid) + " continuity counter " +
                           std::to_string(counter) + " after " + std::to_string(last));
  }
  // Also stored after a discontinuity, so the next packet is measured against the new count.
  last = counter;
  return true;
}

// Only sections that start and end inside this packet are checked; longer ones are let through.
bool Checker::CheckSection(const uint8_t* packet, size_t payload, size_t index) {
  bool unitStart = (packet[1] & 0x40) != 0;
  if (!unitStart) {
    return true;
  }
  size_t at = payload + 1 + packet[payload];  // behind the pointer field
  // The table id and length take three bytes, which must lie inside the packet before they are
  // read. A table id of 0xFF is stuffing.
  if (at + 3 > ts::kPacketSize || packet[at] == 0xFF) {
    return true;
  }
  // The 12-bit length counts the bytes after itself, so the three before them are added.
  size_t length = 3 + (((packet[at + 1] & 0x0F) << 8) | packet[at + 2]);
  // Seven is the three leading bytes plus the CRC; ReadSdt relies on it when it subtracts 4 from
  // the length.
  if (at + length > ts::kPacketSize || length < 7) {
    return true;
  }
  if (MpegCrc32(packet + at, length) != 0) {  // a section with its CRC sums to zero
    return Fail(index, "table " + std::to_string(packet[at]) + " on PID " +
                           std::to_string(ts::Pid(packet)) + " has a bad CRC");
  }
  if (packet[at] == 0x00) {
    ReadPat(packet + at, length);
  } else if (packet[at] == 0x42) {
    ReadSdt(packet + at, length);
  }
  return true;
}

void Checker::ReadPat(const uint8_t* section, size_t length) {
  // Programs start behind the 8-byte header and end before the 4-byte CRC, so a 16-byte section
  // holds exactly one.
  for (size_t at = 8; at + 4 + 4 <= length; at += 4) {
    int program = (section[at] << 8) | section[at + 1];
    // Program 0 points to the network information table, not to a PMT.
    if (program != 0) {
      m_pmtPids.insert(((section[at + 2] & 0x1F) << 8) | section[at + 3]);
    }
  }
}

// A DVB text: a first byte below 0x20 names its character set (0x10 with two more bytes).
std::string_view DvbText(const uint8_t* text, size_t length) {
  size_t skip = length > 0 && text[0] < 0x20 ? (text[0] == 0x10 ? 3 : 1) : 0;
  // A text shorter than the prefix it announces becomes empty; otherwise length - skip would wrap.
  skip = skip > length ? length : skip;
  return std::string_view(reinterpret_cast<const char*>(text) + skip, length - skip);
}

// The watchable streams name the channel in their service: the stand-in as provider, the
// service "<id> <name>".
void Checker::ReadSdt(const uint8_t* section, size_t length) {
  size_t end = length - 4;  // before the CRC
  for (size_t at = 11; at + 5 <= end;) {
    size_t descriptorsEnd = at + 5 + (((section[at + 3] & 0x0F) << 8) | section[at + 4]);
    // When the descriptor loop claims to run past the section, none of its descriptors are read,
    // and the outer loop ends as well.
    for (size_t d = at + 5; d + 2 <= descriptorsEnd && descriptorsEnd <= end;
         d += 2 + section[d + 1]) {
      const uint8_t* descriptor = section + d;
      size_t size = descriptor[1];
      // 0x48 is the service descriptor; its service type and two length bytes need a size of at
      // least 3.
      if (descriptor[0] != 0x48 || size < 3 || d + 2 + size > descriptorsEnd) {
        continue;
      }
      size_t providerLength = descriptor[3];
      // The name's length byte must still fit behind the provider. With size 10 and a provider of
      // 5, 4 + 5 + 1 = 10 is within 12, and the name may then take 2 bytes.
      if (4 + providerLength + 1 > 2 + size) {
        continue;
      }
      size_t nameLength = descriptor[4 + providerLength];
      if (5 + providerLength + nameLength > 2 + size) {
        continue;
      }
      std::string_view provider = DvbText(descriptor + 4, providerLength);
      std::string_view name = DvbText(descriptor + 5 + providerLength, nameLength);
      if (provider == channel_marks::kProvider && !name.empty() &&
          std::isdigit(static_cast<unsigned char>(name[0]))) {
        // atoi stops at the first character that isn't a digit, so "5 News" gives 5. The copy
        // supplies the terminating null that a string_view lacks.
        SeeChannel(std::atoi(std::string(name.substr(0, 12)).c_str()));
      }
    }
    at = descriptorsEnd;
  }
}

void Checker::FindChannel(const uint8_t* payload, size_t size) {
  const std::string_view marker = channel_marks::kDataMarker;
  std::string_view text(reinterpret_cast<const char*>(payload), size);
  // Each payload is searched alone, so a marker counts only when it lies whole within one packet.
  size_t at = text.find(marker);
  if (at != std::string_view::npos) {
    SeeChannel(std::atoi(std::string(text.substr(at + marker.size(), 12)).c_str()));
  }
}

void Checker::SeeChannel(int channel) {
  // Only repeats in a row are merged: 5, 5, 7, 5 becomes 5, 7, 5, so a switch back stays visible.
  if (m_report.channels.empty() || m_report.channels.back() != channel) {
    m_report.channels.push_back(channel);
  }
}

}  // namespace

TransportStreamReport CheckTransportStream(const std::string& bytes) {
  TransportStreamReport report;
  if (bytes.empty()) {
    report.error = "no data";
    return report;
  }
  const uint8_t* data = reinterpret_cast<const uint8_t*>(bytes.data());
  size_t whole = bytes.size() / ts::kPacketSize;
  Checker checker(report);
  for (size_t i = 0; i < whole; ++i) {
    if (!checker.Packet(data + i * ts::kPacketSize, i)) {
      return report;
    }
    report.packets = i + 1;
  }
  report.trailingBytes = bytes.size() % ts::kPacketSize;
  // A cut-off tail is allowed: 400 bytes are two packets and 24 trailing bytes, of which only the
  // first is checked.
  if (report.trailingBytes > 0 && data[whole * ts::kPacketSize] != ts::kSyncByte) {
    report.error = "the cut-off last packet does not start with a sync byte";
    return report;
  }
  report.valid = true;
  return report;
}
