// play: tunes a channel as XBMC's player does and writes what it reads to a file or a pipe.
#include <string.h>
#include <unistd.h>

#include <iostream>
#include <optional>

#include "addon_session.h"
#include "commands.h"
#include "file_sink.h"
#include "human_format.h"
#include "interrupt.h"
#include "progress_line.h"
#include "session_options.h"
#include "stream_pump.h"
#include "tool_error.h"
#include "tool_log.h"
#include "tuned_channel.h"

namespace {

// What the options ask for, as checked by PlanOf. pauseAt and switchAt count play time from the
// start and are set even when no pause or switch is wanted, so RunPlay tests `pause` and the
// second channel first.
struct PlayPlan {
  std::string channel;
  std::string output;
  double seconds = 0;  // 0: no limit
  int64_t bytes = 0;   // 0: no limit
  std::string switchTo;
  double pause = 0;
  double pauseAt = 0;
  double switchAt = 0;
};

// Without --output, a piped or redirected standard output is used; a terminal is refused, as it
// would get the raw stream.
std::string OutputOf(const ParsedArgs& args) {
  if (args.Has("--output"))
    return args.Text("--output");
  if (isatty(STDOUT_FILENO) != 1)
    return "-";
  throw UsageError("give -o FILE, or -o - to write the stream to standard output");
}

PlayPlan PlanOf(const ParsedArgs& args) {
  PlayPlan plan;
  plan.channel = args.Positionals()[0];
  plan.output = OutputOf(args);
  plan.seconds = args.Number("--seconds", 0, 0.1, 1e7);
  // The output ends on a whole packet, so a byte count is one of whole packets.
  int64_t packet = static_cast<int64_t>(kPacketSize);
  // Rounds up: with 188-byte packets, 1000 becomes 1128. Without --bytes the 0 stays 0, no limit.
  // The upper bound of half the range keeps the addition from overflowing.
  plan.bytes = (args.Integer("--bytes", 0, 1, INT64_MAX / 2) + packet - 1) / packet * packet;
  plan.switchTo = args.Text("--switch");
  plan.pause = args.Number("--pause", 0, 0.1, 3600);
  double after = args.Number("--after", 2, 0, 1e7);
  if (args.Has("--after") && plan.switchTo.empty() && plan.pause == 0) {
    throw UsageError("--after goes with --switch or --pause");
  }
  if (plan.pause > 0 && !args.Has("--timeshift")) {
    throw UsageError("--pause needs --timeshift: a direct stream cannot wait for the player");
  }
  plan.pauseAt = after;
  // With both events the switch comes at twice the time of the pause: by default 2 s and 4 s.
  plan.switchAt = plan.pause > 0 ? 2 * after : after;
  double lastEvent = plan.switchTo.empty() ? plan.pauseAt : plan.switchAt;
  bool hasEvent = plan.pause > 0 || !plan.switchTo.empty();
  // An event at the very end is refused too: --pause and --switch with --seconds 4 and the default
  // --after put the switch at 4.
  if (hasEvent && plan.seconds > 0 && lastEvent >= plan.seconds) {
    throw UsageError("--seconds must leave playback after the switch or pause");
  }
  return plan;
}

void Say(const std::string& text) {
  Note(text);
}

std::string BufferState(TunedChannel& stream) {
  return "player at " + FormatBytes(stream.Position()) + " of " + FormatBytes(stream.Length()) +
         " recorded";
}

// Nothing reads during the wait, and that alone makes the pause. A signal cuts it short without a
// throw here; RunPlay raises it at its end.
void Pause(TunedChannel& stream, ProgressLine& progress, double seconds) {
  progress.Finish();
  long long lengthBefore = stream.Length();
  Say("pausing for " + FormatSeconds(seconds) + "; " + BufferState(stream));
  Interruption().WaitFor(std::chrono::duration<double>(seconds));
  Say("reading on; " + BufferState(stream) + ": the buffer kept the " +
      FormatBytes(stream.Length() - lengthBefore) + " that came during the pause");
}

// Returns false, with no switch made, when the packet in hand could not be completed: switching in
// mid-packet would leave a cut one in the output.
bool SwitchChannel(TunedChannel& stream, StreamPump& pump, ProgressLine& progress,
                   const PVR_CHANNEL& channel) {
  if (!pump.FinishPacket())
    return false;
  progress.Finish();
  std::string from = ChannelLabel(stream.Channel());
  stream.SwitchTo(channel);
  pump.Restarted();
  Say("switched from channel " + from + " to " + ChannelLabel(channel) + " after " +
      FormatBytes(pump.Copied()));
  pump.SetNote("channel " + ChannelLabel(channel));
  return true;
}

void Summarise(TunedChannel& stream, const StreamPump& pump, const FileSink& sink, bool timeshift) {
  double seconds = pump.PlaySeconds();
  // Up to 0.1 s no rate is given, which also keeps the division away from zero.
  std::string rate = seconds > 0.1 ? ", " + FormatBitRate(pump.Copied() / seconds) : "";
  Say("wrote " + FormatBytes(pump.Copied()) + " to " + sink.Name() + " in " +
      FormatSeconds(seconds) + rate + (timeshift ? "; " + BufferState(stream) : ""));
}

}  // namespace

// The options are checked before the session is opened, and both channels are looked up before the
// output is created. The stream is declared after the session and the sink, so it is destroyed
// before them.
int RunPlay(const ParsedArgs& args) {
  PlayPlan plan = PlanOf(args);
  std::unique_ptr<AddonSession> session = OpenSession(args);
  PVR_CHANNEL channel = session->FindChannel(plan.channel);
  std::optional<PVR_CHANNEL> second;
  if (!plan.switchTo.empty())
    second = session->FindChannel(plan.switchTo);
  FileSink sink(plan.output);
  TunedChannel stream(session->Pvr(), channel);
  bool timeshift = args.Has("--timeshift");
  Say("playing channel " + ChannelLabel(channel) + (timeshift ? " through timeshift" : "") +
      " into " + sink.Name() + (plan.seconds > 0 || plan.bytes > 0 ? "" : "; Ctrl-C stops"));

  ProgressLine progress;
  // A stream that delivers nothing in the time asked for has failed, however short the time.
  StreamPump pump(stream, sink, &progress, plan.seconds > 0 ? std::max(plan.seconds, 2.0) : 0);
  pump.SetNote("channel " + ChannelLabel(channel));
  auto more = [&] { return plan.bytes == 0 || pump.Copied() < plan.bytes; };
  // False once a phase stopped early; the later phases are then skipped.
  bool going = true;
  if (plan.pause > 0) {
    // The byte limit may be reached before pauseAt; more() then drops the pause.
    going = pump.CopyUntil(plan.pauseAt, plan.bytes) && pump.FinishPacket();
    if (going && more())
      Pause(stream, progress, plan.pause);
  }
  if (going && more() && second) {
    going =
        pump.CopyUntil(plan.switchAt, plan.bytes) && SwitchChannel(stream, pump, progress, *second);
  }
  // Both limits are totals from the start, not what this last phase may add.
  if (going)
    pump.CopyUntil(plan.seconds, plan.bytes);
  progress.Finish();
  // A failed write to a file is an error; a pipe whose reader went away is a normal end.
  if (!sink.IsOpen() && !sink.IsStandardOutput()) {
    throw ToolError(kExitFailure, "writing " + sink.Name() + " failed: " + strerror(sink.Error()));
  }
  if (!sink.IsOpen())
    Say("standard output took no more data (its reader went away); stopping");
  Summarise(stream, pump, sink, timeshift);
  // Comes after the summary, so an interrupted run still says what it wrote.
  ThrowIfInterrupted();
  return kExitOk;
}
