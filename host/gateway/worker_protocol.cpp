/*
 * Holds both directions of the gateway's talk with a worker. Settings and tune commands are
 * encoded and parsed as text lines, with escaping so that a value cannot break its line. The
 * stream is cut into whole packets, among which a marker packet can carry the length of a source's
 * absence. Notes are cut into bounded lines. PacketAligner and NoteLines keep unfinished input
 * between calls, so data may arrive in pieces of any size.
 */
#include "worker_protocol.h"

#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <sstream>

namespace {

// The backslash is escaped too; otherwise a value holding a backslash followed by n would come
// back as a newline.
std::string Escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '\n')
      out += "\\n";
    else if (c == '\r')
      out += "\\r";
    else
      out += c;
  }
  return out;
}

std::string Unescaped(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // A lone backslash at the very end has nothing to escape and is kept as it is.
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    char next = text[++i];
    out += next == 'n' ? '\n' : next == 'r' ? '\r' : next;
  }
  return out;
}

}  // namespace

std::string EncodeWorkerSettings(const WorkerSettings& settings) {
  const AccountSettings& account = settings.account;
  return "library=" + Escaped(settings.addonLibrary) + "\nhelpers=" + Escaped(settings.helperDir) +
         "\nlogin=" + Escaped(account.login) + "\npassword=" + Escaped(account.password) +
         "\ntimeshift=" + (account.timeshift ? "1" : "0") +
         "\nfavorites=" + (account.favorites ? "1" : "0") +
         "\nstreamer=" + std::to_string(account.streamer) + "\n\n";
}

bool DecodeWorkerSettings(const std::string& text, WorkerSettings& settings) {
  std::map<std::string, std::string> values;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    size_t equals = line.find('=');
    // The first equals sign splits the line, so a value may contain more of them. Lines without
    // one, such as the closing empty line, are passed over.
    if (equals == std::string::npos)
      continue;
    values[line.substr(0, equals)] = Unescaped(line.substr(equals + 1));
  }
  // Checked before anything is assigned, so a refused block leaves `settings` untouched. The other
  // names may be missing: timeshift is then off, favorites on and streamer 0.
  for (const char* name : {"library", "helpers", "login", "password"}) {
    if (values.count(name) == 0)
      return false;
  }
  settings.addonLibrary = values["library"];
  settings.helperDir = values["helpers"];
  settings.account.login = values["login"];
  settings.account.password = values["password"];
  settings.account.timeshift = values["timeshift"] == "1";
  settings.account.favorites = values["favorites"] != "0";
  settings.account.streamer = atoi(values["streamer"].c_str());
  return true;
}

std::string TuneLine(uint32_t uid, bool radio) {
  return "tune " + std::to_string(uid) + " " + (radio ? "1" : "0") + "\n";
}

// "tune UID RADIO": the uid read as 64 bits and range-checked, so a number past 32 bits is
// refused rather than saturated into another channel's uid.
bool ParseTuneLine(const std::string& line, uint32_t& uid, bool& radio) {
  const std::string prefix = "tune ";
  if (line.compare(0, prefix.size(), prefix) != 0)
    return false;
  const char* end = line.data() + line.size();
  uint64_t id = 0;
  auto [afterId, idError] = std::from_chars(line.data() + prefix.size(), end, id);
  // A sign, an empty number or one past 64 bits fails in from_chars; 4294967296 parses but is
  // refused by the range check.
  if (idError != std::errc() || id == 0 || id > UINT32_MAX || afterId == end || *afterId != ' ')
    return false;
  int isRadio = 0;
  auto [rest, radioError] = std::from_chars(afterId + 1, end, isRadio);
  if (radioError != std::errc())
    return false;
  // Only white space may follow the flag, so a trailing carriage return passes and "tune 5 1x"
  // does not.
  for (; rest != end; ++rest) {
    if (!isspace(static_cast<unsigned char>(*rest)))
      return false;
  }
  uid = static_cast<uint32_t>(id);
  radio = isRadio != 0;
  return true;
}

void PacketAligner::Feed(const unsigned char* data, size_t size, std::string& out) {
  m_pending.append(reinterpret_cast<const char*>(data), size);
  const size_t length = m_pending.size();
  size_t at = 0;
  while (at < length) {
    if (m_synced) {
      // Every packet is checked: a stray piece in the source moves the boundaries of all that
      // follow, and is skipped instead (one that starts with a sync byte costs the packet it
      // runs into).
      size_t run = at;
      // With 400 good bytes pending, two packets (376 bytes) go out and the last 24 wait for the
      // next call.
      while (run + kTsPacketSize <= length && m_pending[run] == 0x47)
        run += kTsPacketSize;
      out.append(m_pending, at, run - at);
      at = run;
      if (at + kTsPacketSize > length && (at == length || m_pending[at] == 0x47))
        break;  // the start of the next packet, held back
      m_synced = false;
    }
    // A sync byte with another one packet later, or at the end of what there is.
    while (at < length && !(m_pending[at] == 0x47 && (at + kTsPacketSize >= length ||
                                                      m_pending[at + kTsPacketSize] == 0x47)))
      ++at;
    // The candidate is too short to be a packet yet. It stays pending with m_synced false, so the
    // next call checks it again with more bytes at hand.
    if (at + kTsPacketSize > length)
      break;
    m_synced = true;
  }
  m_pending.erase(0, at);
}

namespace {
const char kReopenedMark[] = "\x47\x1f\xff\x10zarvo: source reopened";
// Leaves out the literal's closing NUL.
const size_t kReopenedMarkSize = sizeof(kReopenedMark) - 1;
const size_t kReopenedAwayAt = 32;  // 8 bytes, microseconds, most significant first
}  // namespace

std::string SourceReopenedPacket(std::chrono::microseconds away) {
  std::string packet(kReopenedMark, kReopenedMarkSize);
  packet.resize(kTsPacketSize, '\xff');
  uint64_t value = static_cast<uint64_t>(std::max<int64_t>(0, away.count()));
  // One second is 1000000, or 0x0F4240: five zero bytes, then 0F 42 40 at offsets 37 to 39.
  for (int i = 0; i < 8; ++i)
    packet[kReopenedAwayAt + static_cast<size_t>(i)] = static_cast<char>(value >> (56 - 8 * i));
  return packet;
}

bool IsSourceReopenedPacket(const char* packet, std::chrono::microseconds& away) {
  // Most packets differ in their PID already.
  if (packet[1] != kReopenedMark[1] || packet[2] != kReopenedMark[2] ||
      memcmp(packet, kReopenedMark, kReopenedMarkSize) != 0)
    return false;
  uint64_t value = 0;
  for (size_t i = 0; i < 8; ++i)
    value = value << 8 | static_cast<unsigned char>(packet[kReopenedAwayAt + i]);
  // Capped because a value above INT64_MAX would turn negative in the signed count.
  away = std::chrono::microseconds(static_cast<int64_t>(std::min<uint64_t>(value, INT64_MAX)));
  return true;
}

void NoteLines::Feed(const char* data, size_t size, std::vector<std::string>& lines) {
  size_t at = 0;
  while (at < size) {
    const void* found = memchr(data + at, '\n', size - at);
    size_t end = found ? static_cast<size_t>(static_cast<const char*>(found) - data) : size;
    if (!m_dropping) {
      // A line of exactly kLineLimit bytes is taken whole. One of 5000 gives its first 4096 with
      // the marker, at once, without waiting for its newline.
      size_t take = std::min(kLineLimit - m_pending.size(), end - at);
      m_pending.append(data + at, take);
      if (take < end - at) {
        lines.push_back(m_pending + kCutMarker);
        m_pending.clear();
        m_dropping = true;
      }
    }
    if (!found)
      break;
    // A cut line was handed over already; its newline only ends the dropping.
    if (!m_dropping)
      lines.push_back(m_pending);
    m_pending.clear();
    m_dropping = false;
    at = end + 1;
  }
}
