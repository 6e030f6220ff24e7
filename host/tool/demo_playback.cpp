/*
 * Plays two channels through the add-on's timeshift as a player would and narrates what each step
 * showed. DemoPlayback makes a TunedChannel, a Recorder and a StreamPump that copies from the one
 * into the other, then passes them through Tune, Pause, SeekBack and Switch. Each step starts from
 * the position and byte count the one before left, so their order matters. A signal surfaces as an
 * exception from ThrowIfInterrupted and ends the demo at that step.
 */
#include "demo_playback.h"

#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "addon_session.h"
#include "demo_narrator.h"
#include "human_format.h"
#include "interrupt.h"
#include "stream_pump.h"
#include "tool_error.h"
#include "tuned_channel.h"

namespace {

using Clock = std::chrono::steady_clock;

// The add-on names its cache timeshift-<tag>-<n>.ts in its data folder.
const char kCacheFolder[] = "special://userdata/addon_data/pvr.zarvo.tv/";
const double kPlaySeconds = 2;
const double kPauseSeconds = 2;
// A multiple of the packet size, so a seek from a packet boundary lands on another one.
const int64_t kSeekBackBytes = 1000 * kPacketSize;

// Keeps what the player read, by the stream position it read it at: bytes read again after a
// seek back are compared, not kept twice; a jump forward (a switch) starts a new stretch.
class Recorder : public ByteSink {
 public:
  explicit Recorder(TunedChannel& stream) : m_stream(stream) {}

  // Relies on the stream's position already being past `data`, so the chunk began `size` bytes
  // earlier. The result is always true: a mismatch does not stop the pump, it only shows in
  // DifferentBytes().
  bool Write(const unsigned char* data, size_t size) override {
    int64_t position = m_stream.Position() - static_cast<int64_t>(size);
    int64_t index = position - m_offset;
    if (index > static_cast<int64_t>(m_bytes.size())) {
      // The gap is closed by moving the offset: with 1000 bytes kept at offset 0, a chunk from
      // position 1500 makes the offset 500 and the index 1000, so it is appended directly.
      m_offset = position - static_cast<int64_t>(m_bytes.size());
      index = static_cast<int64_t>(m_bytes.size());
    }
    for (size_t i = 0; i < size; ++i, ++index) {
      if (index < static_cast<int64_t>(m_bytes.size())) {
        (m_bytes[index] == static_cast<char>(data[i]) ? m_same : m_different)++;
      } else {
        m_bytes += static_cast<char>(data[i]);
      }
    }
    return true;
  }

  const std::string& Bytes() const { return m_bytes; }
  int64_t SameBytes() const { return m_same; }
  int64_t DifferentBytes() const { return m_different; }

 private:
  TunedChannel& m_stream;
  std::string m_bytes;
  int64_t m_offset = 0;  // stream position of m_bytes[0] in the current stretch
  int64_t m_same = 0;
  int64_t m_different = 0;
};

// The timeshift cache file in `folder`, or empty when there is none.
std::string CacheFile(const std::string& folder) {
  // With an error code, a folder that cannot be opened gives an empty loop instead of an
  // exception.
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    std::string name = entry.path().filename().string();
    if (name.compare(0, 9, "timeshift") == 0 && name.size() > 3 &&
        name.compare(name.size() - 3, 3, ".ts") == 0)
      return entry.path().string();
  }
  return std::string();
}

// CopyUntil takes a total of play time, hence the time so far plus `seconds`; the 0 sets no byte
// limit.
void Play(StreamPump& pump, double seconds) {
  if (!pump.CopyUntil(pump.PlaySeconds() + seconds, 0))
    ThrowIfInterrupted();
}

// The stream is already tuned when this runs, so the cache file can be looked up and ServiceCalls
// reports the calls that tuning made.
void Tune(TunedChannel& stream, StreamPump& pump, DemoNarrator& narrator,
          const std::string& cacheFolder) {
  std::string cacheFile = CacheFile(cacheFolder);
  narrator.Say(
      "OpenLiveStream asked the service for the stream's address and started a worker "
      "that records the stream into the timeshift cache file " +
      (cacheFile.empty() ? "in " + cacheFolder + " (not there!)" : cacheFile) + ".");
  narrator.Say(std::string("CanPauseStream answers ") + (stream.CanPause() ? "yes" : "no") +
               ", so XBMC would offer pause and seek.");
  narrator.ServiceCalls();
  Play(pump, kPlaySeconds);
  narrator.Say("The player read " + FormatBytes(pump.Copied()) + " in " +
               FormatSeconds(pump.PlaySeconds()) + " (" +
               FormatBitRate(pump.Copied() / pump.PlaySeconds()) + ").");
}

// Nothing runs the pump during the wait, so the position stands still while the length grows; the
// growth is what was recorded meanwhile.
void Pause(TunedChannel& stream, StreamPump& pump, DemoNarrator& narrator) {
  long long position = stream.Position();
  long long lengthBefore = stream.Length();
  Interruption().WaitFor(std::chrono::duration<double>(kPauseSeconds));
  ThrowIfInterrupted();
  long long kept = stream.Length() - lengthBefore;
  narrator.Say("Nobody read for " + FormatSeconds(kPauseSeconds) + ": the player stayed at " +
               FormatBytes(position) + ", while the worker recorded " + FormatBytes(kept) +
               " more.");
  Clock::time_point start = Clock::now();
  int64_t before = pump.Copied();
  // The goal is fixed once, from the backlog at this moment, so copying can end although the
  // stream keeps growing. It is rounded down to whole packets: 10 packets and 50 bytes give 10
  // packets.
  if (!pump.CopyUntil(0, before + (stream.Length() - position) / kPacketSize * kPacketSize)) {
    ThrowIfInterrupted();
  }
  double took = std::chrono::duration<double>(Clock::now() - start).count();
  narrator.Say("Reading on, the player caught up with the live stream: " +
               FormatBytes(pump.Copied() - before) + " from the cache in " + FormatSeconds(took) +
               ", where the network took " + FormatSeconds(kPauseSeconds) + ".");
}

void SeekBack(TunedChannel& stream, StreamPump& pump, Recorder& recorder, DemoNarrator& narrator) {
  long long from = stream.Position();
  long long to = stream.Seek(-kSeekBackBytes, SEEK_CUR);
  if (to < 0)
    throw ToolError(kExitStreamFailed, "the seek back in the timeshift buffer failed");
  narrator.Say("SeekLiveStream went back from " + FormatBytes(from) + " to " + FormatBytes(to) +
               ".");
  // Copied() also counts bytes read a second time, so adding the distance brings the player back
  // to `from`: with 5000 copied, a seek from 5000 to 3000 gives 7000.
  int64_t target = pump.Copied() + (from - to);
  if (!pump.CopyUntil(0, target))
    ThrowIfInterrupted();
  narrator.Say("The " + FormatBytes(from - to) + " read again are " +
               (recorder.DifferentBytes() == 0 ? "the very bytes played before"
                                               : "NOT the bytes played before") +
               ": the buffer kept the stream.");
  Play(pump, 1);
}

void Switch(TunedChannel& stream, StreamPump& pump, DemoNarrator& narrator,
            const PVR_CHANNEL& second) {
  // Must come before the switch, or the second channel's packets would follow a cut one in the
  // recording.
  if (!pump.FinishPacket())
    ThrowIfInterrupted();
  long long length = stream.Length();
  stream.SwitchTo(second);
  pump.Restarted();
  narrator.Say("SwitchChannel asked for channel " + ChannelLabel(second) +
               "'s address; the same buffer now records it after the " + FormatBytes(length) +
               " of the first channel, and the player went on from there.");
  narrator.ServiceCalls();
  int64_t before = pump.Copied();
  Play(pump, kPlaySeconds);
  narrator.Say("The player read " + FormatBytes(pump.Copied() - before) + " of channel " +
               ChannelLabel(second) + ".");
}

}  // namespace

std::string DemoPlayback(AddonSession& session, DemoNarrator& narrator, const PVR_CHANNEL& first,
                         const PVR_CHANNEL& second) {
  std::string cacheFolder = session.Host().TranslatePath(kCacheFolder);
  std::string recording;
  {
    narrator.Step("Tuning channel " + ChannelLabel(first) + " with timeshift");
    TunedChannel stream(session.Pvr(), first);
    Recorder recorder(stream);
    StreamPump pump(stream, recorder, nullptr);
    Tune(stream, pump, narrator, cacheFolder);

    narrator.Step("Pausing");
    Pause(stream, pump, narrator);

    narrator.Step("Seeking back");
    SeekBack(stream, pump, recorder, narrator);

    narrator.Step("Switching to channel " + ChannelLabel(second));
    Switch(stream, pump, narrator, second);
    // Copied out now, as the recorder ends with this block. The stream ends with it too, and only
    // then can the search below tell whether the cache file was deleted.
    recording = recorder.Bytes();
    narrator.Step("Closing the stream");
  }
  narrator.Say(std::string("CloseLiveStream stopped the worker; the cache file is ") +
               (CacheFile(cacheFolder).empty() ? "deleted" : "still there (it should be gone!)") +
               ".");
  narrator.ServiceCalls();
  return recording;
}
