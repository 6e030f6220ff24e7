// How the gateway and a tuner worker talk. The worker's standard input brings its settings
// ("name=value" lines, an empty line), then "tune UID RADIO" for a channel and "untune" to let
// go of it, answered with "idle" once the channel's last byte is out. Its first line is
// "started" (kWorkerStartedLine), at once: a child that never says it is not running the
// worker's program (under qemu-user a child was seen stuck between fork and exec), holds no
// session, and is killed without a wait. Its standard output is the
// channel's transport stream, in whole packets; its standard error carries one line per event
// ("reopened ...", "error ..."); a source it opened again is marked in the stream itself
// (SourceReopenedPacket). The password goes only through the pipe, never through the command
// line or the environment.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "gateway_options.h"

struct WorkerSettings {
  std::string addonLibrary;
  std::string helperDir;
  AccountSettings account;
};

// How a worker ended.
enum WorkerExit {
  kWorkerStopped = 0,       // told to stop, or the gateway went away
  kWorkerFailed = 1,        // anything else
  kWorkerLoginFailed = 3,   // the add-on's login was refused
  kWorkerNoAddon = 4,       // the add-on would not load or start
  kWorkerStreamFailed = 6,  // the stream would not open or reopen within its retries
};

const size_t kTsPacketSize = 188;

constexpr const char* kWorkerStartedLine = "started";

// A tuned worker whose source has sent nothing for this long opens it again, and says so on its
// notes ("reopened ...").
constexpr std::chrono::seconds kSourceSilence{3};
// A tuned worker that has said nothing, neither packets nor a line, for this long is taken for
// hung (stopped, or stuck before its program ran) and is replaced. A worker that is well is
// never this quiet: it tells a silent source by kSourceSilence and says so; the add-on calls it
// waits in (a read of a silent source, the open after it) end on bounds of their own, within a
// few times kSourceSilence.
constexpr std::chrono::seconds kWorkerSilenceLimit = 5 * kSourceSilence;

// Written by the worker on its output before the first packets of a source it opened again,
// with the time since the last packets of the one before: the tuner carries counters and times
// over from there, so that they are rewritten in one place. A null packet (PID 0x1FFF, which
// players skip anyway) that the tuner takes out.
std::string SourceReopenedPacket(std::chrono::microseconds away);
// Whether `packet` (188 bytes) is one; `away` is then its time.
bool IsSourceReopenedPacket(const char* packet, std::chrono::microseconds& away);

std::string EncodeWorkerSettings(const WorkerSettings& settings);
// False for text that is not a complete settings block.
bool DecodeWorkerSettings(const std::string& text, WorkerSettings& settings);
std::string TuneLine(uint32_t uid, bool radio);
bool ParseTuneLine(const std::string& line, uint32_t& uid, bool& radio);

// Cuts a byte stream into whole transport packets: checks each packet's sync byte, finds it
// again after junk or a resync, and holds back the tail of an unfinished packet.
class PacketAligner {
 public:
  // Appends the whole packets of `data` (following what came before) to `out`.
  void Feed(const unsigned char* data, size_t size, std::string& out);
  // A new source: the unfinished packet of the old one is dropped.
  void Resync() {
    m_pending.clear();
    m_synced = false;
  }

 private:
  std::string m_pending;
  bool m_synced = false;
};

// A worker's notes (its error stream) cut into lines, each at most kLineLimit bytes: the rest of
// a longer one is dropped, with a marker, so that text without a newline cannot grow without
// bound.
class NoteLines {
 public:
  static constexpr size_t kLineLimit = 4096;
  static constexpr const char* kCutMarker = " [the rest of this line was dropped]";
  // Appends `data`; the lines it completes (without their newline) go to `lines`.
  void Feed(const char* data, size_t size, std::vector<std::string>& lines);

 private:
  std::string m_pending;
  bool m_dropping = false;  // the line in progress was cut: its rest goes
};
