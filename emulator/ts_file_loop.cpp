/*
 * Finds where the packet grid starts in a file, then reads its packets round and round.
 * InspectTsFile supplies the offset and packet count that FileLoop relies on. Append pulls packets
 * through ReadPacket, which handles the wrap, and renumbers each one before adding it to the
 * output.
 */
#include "ts_file_loop.h"

#include <sys/stat.h>

namespace {

// A packet start is trusted when three sync bytes line up 188 bytes apart.
bool PacketsAt(std::ifstream& file, uint64_t offset, uint64_t size) {
  int seen = 0;
  // Near the end of the file fewer than three probes fit, and those must match: a file of 376
  // bytes is probed at 0 and 188.
  for (uint64_t at = offset; at < size && seen < 3; at += ts::kPacketSize, ++seen) {
    file.seekg(static_cast<std::streamoff>(at));
    if (file.get() != ts::kSyncByte) {
      return false;
    }
  }
  return seen > 0;
}

}  // namespace

bool InspectTsFile(const std::string& path, TsFileInfo* info, std::string* error) {
  struct stat status;
  std::ifstream file(path, std::ios::binary);
  if (!file || stat(path.c_str(), &status) != 0) {
    *error = "cannot open " + path;
    return false;
  }
  uint64_t size = static_cast<uint64_t>(status.st_size);
  for (uint64_t offset = 0; offset < ts::kPacketSize && offset < size; ++offset) {
    if (PacketsAt(file, offset, size) && size - offset >= ts::kPacketSize) {
      *info = TsFileInfo{path, offset, (size - offset) / ts::kPacketSize};
      return true;
    }
    // A read that fails leaves the stream in a failed state, in which the seek for the next offset
    // would fail too.
    file.clear();
  }
  *error = path + " is not an MPEG transport stream (no 188-byte packets found)";
  return false;
}

FileLoop::FileLoop(TsFileInfo info)
    : m_info(std::move(info)), m_file(m_info.path, std::ios::binary) {}

bool FileLoop::Append(std::string& out, size_t packets) {
  uint8_t packet[ts::kPacketSize];
  for (size_t i = 0; i < packets; ++i) {
    if (!ReadPacket(packet)) {
      return false;
    }
    m_counters.Renumber(packet);
    out.append(reinterpret_cast<const char*>(packet), sizeof packet);
  }
  return true;
}

bool FileLoop::ReadPacket(uint8_t* packet) {
  // The first read seeks as well, to skip junk before the packets.
  if (m_next == 0 || m_next >= m_info.packets) {
    m_next = 0;
    m_file.clear();
    m_file.seekg(static_cast<std::streamoff>(m_info.offset));
  }
  m_file.read(reinterpret_cast<char*>(packet), ts::kPacketSize);
  ++m_next;
  return m_file.gcount() == static_cast<std::streamsize>(ts::kPacketSize);
}
