// demo: the add-on's whole life against a stand-in of the service, told step by step.
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "addon_session.h"
#include "commands.h"
#include "demo_narrator.h"
#include "demo_playback.h"
#include "guide_view.h"
#include "human_format.h"
#include "listing_output.h"
#include "session_options.h"
#include "stand_in.h"
#include "text_table.h"
#include "tool_error.h"
#include "transport_stream_check.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// Limits the TV rows in the channel step; one radio channel may be added to them.
const size_t kChannelsShown = 5;

AddonSettings DemoSettings(const StandIn& standIn) {
  AddonSettings settings;
  settings.login = standIn.Login();
  settings.password = standIn.Password();
  settings.timeshift = true;
  settings.favorites = true;
  return settings;
}

void PointAddonAt(const StandIn& standIn) {
  // The add-on reads both on every request.
  setenv("ZARVO_API_URL", standIn.BaseUrl().c_str(), 1);
  setenv("ZARVO_SITE_URL", standIn.BaseUrl().c_str(), 1);
}

// `settings` is taken by value, so the wrong password stays in here and the caller's copy still
// works for the real login. The session is local too and is gone before the next one is made.
void RefusedLogin(const AddonLocation& location, AddonSettings settings, DemoNarrator& narrator) {
  narrator.Step("Creating the add-on with a wrong password");
  settings.password = "not-the-password";
  AddonSession session(location);
  // Create rather than CreateOrThrow, because a refusal is the expected outcome and its status is
  // to be shown.
  ADDON_STATUS status = session.Create(settings);
  // Other statuses are printed as a bare number and the demo goes on; nothing here insists on the
  // refusal.
  narrator.Say("ADDON_Create answered " + std::to_string(status) +
               (status == ADDON_STATUS_PERMANENT_FAILURE ? " (permanent failure)." : "."));
  for (const HostNotification& notification : session.Host().Notifications()) {
    narrator.Say("The add-on told the user: \"" + notification.text + "\"");
  }
  narrator.ServiceCalls();
}

// Here a failure does end the demo, through CreateOrThrow, as all later steps need a working
// session. Like the other steps, it ends with ServiceCalls, after the add-on has done its work.
void Create(AddonSession& session, const AddonSettings& settings, DemoNarrator& narrator) {
  narrator.Step("Creating the add-on (timeshift on, favourites group on)");
  Clock::time_point start = Clock::now();
  session.CreateOrThrow(settings);
  double took = std::chrono::duration<double>(Clock::now() - start).count();
  narrator.Say("ADDON_Create answered 0 (ok) in " + FormatSeconds(took) +
               ": the add-on logged in and read the account's settings.");
  narrator.Say("get_addon filled the table of PVR functions that XBMC calls from now on.");
  narrator.ServiceCalls();
}

void ShowChannels(AddonSession& session, DemoNarrator& narrator) {
  narrator.Step("Channels");
  std::vector<ChannelInfo> tv = session.Channels(false);
  std::vector<ChannelInfo> radio = session.Channels(true);
  narrator.Say("GetChannelsAmount: " + std::to_string(session.Pvr().GetChannelsAmount()) +
               "; GetChannels gave " + std::to_string(tv.size()) + " TV and " +
               std::to_string(radio.size()) + " radio channels, for example:");
  // min keeps the end of the range inside the list: 12 TV channels give 5 rows, 3 give all 3. One
  // radio channel, if there is one, follows them.
  std::vector<ChannelInfo> shown(tv.begin(), tv.begin() + std::min(tv.size(), kChannelsShown));
  if (!radio.empty())
    shown.push_back(radio.front());
  TextTable table = ChannelTable(shown);
  narrator.Show(table);
  narrator.Say("One catalogue call served both; the add-on keeps the catalogue.");
  narrator.ServiceCalls();
}

void ShowGroups(AddonSession& session, DemoNarrator& narrator) {
  narrator.Step("Channel groups");
  std::vector<PVR_CHANNEL_GROUP> groups = session.Groups();
  TextTable table({{"GROUP"}, {"CHANNELS", TextTable::kRight}});
  for (const PVR_CHANNEL_GROUP& group : groups) {
    table.AddRow({group.groupName, std::to_string(session.MemberCount(group))});
  }
  narrator.Say("GetChannelGroups gave " + std::to_string(groups.size()) +
               " groups; GetChannelGroupMembers their channels:");
  narrator.Show(table);
  // front() on an empty vector is undefined, so with no groups the sentence is left out.
  if (!groups.empty()) {
    narrator.Say("The first, \"" + std::string(groups.front().groupName) +
                 "\", is the add-on's favourites group: the account's favourite channels.");
  }
  narrator.ServiceCalls();
}

void ShowGuide(AddonSession& session, DemoNarrator& narrator,
               const std::vector<ChannelInfo>& channels) {
  narrator.Step("Programme guide");
  // The moment is fixed once, and "now" and "next" for all channels are worked out from
  // window.now, so they cannot disagree if the clock moves on during the step.
  GuideWindow window = MakeGuideWindow(time(nullptr), 3);
  // At most the first three channels, to keep the step short; a shorter list simply ends the loop
  // sooner.
  for (size_t i = 0; i < channels.size() && i < 3; ++i) {
    std::vector<GuideItem> programmes = Programmes(session, ChannelRecord(channels[i]), window);
    narrator.Say(ChannelLabel(channels[i]) + ": " + std::to_string(programmes.size()) +
                 " programmes");
    narrator.Say("  now   " + Describe(OnAt(programmes, window.now)));
    narrator.Say("  next  " + Describe(NextAfter(programmes, window.now)));
  }
  narrator.Say(
      "GetEPGForChannel for the first channel fetched the guide of every channel at "
      "once; the others came from the add-on's cache:");
  narrator.ServiceCalls();
}

// Destroyed by an explicit call, not left to the end of the session's scope, so that the logout
// can be told as a step and its service calls shown.
void Destroy(AddonSession& session, DemoNarrator& narrator) {
  narrator.Step("Destroying the add-on");
  session.Destroy();
  narrator.Say("ADDON_Destroy logged out and released the helper libraries.");
  narrator.ServiceCalls();
}

// Into the folder the user named (or the current one), never a folder of its own making.
// The recording goes to the current folder under a name known only at the end; whether the
// folder takes a file is found out now, with a file made and removed.
void CheckFolderWritable(const fs::path& folder) {
  // mkstemp writes the real name over the X characters, so this must be a modifiable string;
  // unlink below then uses that name. The folder is the same one the probe is meant to test, since
  // permissions and space can differ elsewhere.
  std::string probe = (folder / ".pvr-host-XXXXXX").string();
  int fd = mkstemp(probe.data());
  if (fd < 0)
    throw ToolError(kExitFailure, "cannot write the recording to " + folder.string() + ": " +
                                      strerror(errno) + " (give -o FILE elsewhere)");
  close(fd);
  unlink(probe.c_str());
}

// An existing file is emptied as soon as it is opened. Missing parent folders are not created; the
// open fails and the error is thrown.
std::unique_ptr<std::ofstream> OpenOutput(const fs::path& file) {
  auto out = std::make_unique<std::ofstream>(file, std::ios::binary | std::ios::trunc);
  if (!*out) {
    throw ToolError(kExitFailure,
                    "cannot write the recording to " + file.string() + ": " + strerror(errno));
  }
  return out;
}

// `opened` is the stream for a path given with -o, or null for the default name, in which case the
// file is opened here. `own` keeps that stream alive until the function returns.
void WriteFile(const fs::path& file, std::ofstream* opened, const std::string& bytes) {
  std::unique_ptr<std::ofstream> own;
  if (opened == nullptr) {
    own = OpenOutput(file);
    opened = own.get();
  }
  opened->write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  opened->close();
  // Checked after close, because the stream buffers its output: a full disk may show only when
  // close flushes the rest.
  if (!*opened)
    throw ToolError(kExitFailure, "cannot write the recording to " + file.string());
}

// demo-1-20261222-083012.ts: the first channel played and the time, in the current folder.
std::string DefaultOutput(const ChannelInfo& channel) {
  return "demo-" + std::to_string(channel.id) + "-" +
         FormatLocalTime(time(nullptr), "%Y%m%d-%H%M%S") + ".ts";
}

// Looks through PATH as a shell would, folder by folder, without starting anything. For
// "/usr/bin:/bin", `at` goes from 0 to 9 and then to 14, past the length of 13, which ends the
// loop. An unset PATH finds nothing, and empty entries are skipped.
bool OnPath(const std::string& program) {
  const char* path = getenv("PATH");
  std::string folders = path != nullptr ? path : "";
  size_t at = 0;
  while (at <= folders.size()) {
    size_t end = folders.find(':', at);
    if (end == std::string::npos)
      end = folders.size();
    std::string folder = folders.substr(at, end - at);
    if (!folder.empty() && access((folder + "/" + program).c_str(), X_OK) == 0)
      return true;
    at = end + 1;
  }
  return false;
}

// `text` as one shell word.
std::string ShellWord(const std::string& text) {
  // Only text made up entirely of these characters goes unquoted. Anything else, such as a space
  // or "$", leads to single quotes, inside which a shell leaves every character as it is.
  if (text.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
                             "-_./+:=") == std::string::npos) {
    return text;
  }
  std::string quoted = "'";
  // A single quote cannot stand inside single quotes, so it closes them, adds an escaped quote and
  // opens them again: it's becomes 'it'\''s'.
  for (char c : text)
    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// How to watch `file`, with a player that is installed if there is one.
std::string WatchCommand(const std::string& file) {
  std::string word = ShellWord(file);
  // The order is the order of preference: the first player found on the PATH is suggested.
  for (const char* player : {"mpv", "ffplay", "vlc"}) {
    if (OnPath(player))
      return std::string(player) + " " + word;
  }
  return "mpv " + word + "   (or ffplay, vlc; none is installed here)";
}

// The bytes are written before they are checked, so a recording that fails the check is still on
// disk to be looked at. That failure has its own exit code, kExitStreamFailed, while a file that
// cannot be written gives kExitFailure.
void CheckRecording(const std::string& bytes, const std::string& path, std::ofstream* opened,
                    DemoNarrator& narrator) {
  narrator.Step("The recorded stream");
  fs::path file = fs::absolute(path);
  WriteFile(file, opened, bytes);
  TransportStreamReport report = CheckTransportStream(bytes);
  std::string channels;
  // Joins the ids in the order of the report: channels 1 and 2 read "1 then 2".
  for (int id : report.channels)
    channels += (channels.empty() ? "" : " then ") + std::to_string(id);
  narrator.Say("What the player read is in " + file.string() + ": " +
               FormatBytes(static_cast<int64_t>(bytes.size())) + ", " +
               std::to_string(report.packets) + " packets, " +
               (report.channels.size() == 1 ? "channel " : "channels ") + channels + ".");
  if (!report.valid) {
    throw ToolError(kExitStreamFailed, "the recorded stream is not valid: " + report.error);
  }
  narrator.Say(
      "It is a valid MPEG transport stream (sync bytes, continuity counters and tables "
      "checked).");
}

// How the user would run this pvr-host, from where they are.
std::string ToolCommand() {
  std::error_code ignored;
  fs::path self = fs::read_symlink("/proc/self/exe", ignored);
  std::string relative = fs::proximate(self, ignored).string();
  // A path that starts with ".." lies outside the current folder and is shown in full instead.
  // From /home/u, a tool in /home/u/build is shown as build/pvr-host.
  return relative.empty() || relative.rfind("..", 0) == 0 ? self.string() : relative;
}

}  // namespace

int RunDemo(const ParsedArgs& args) {
  Clock::time_point start = Clock::now();
  AddonLocation location = LocationFromArgs(args);
  std::string output = args.Text("--output");
  // A path the user gave that cannot be written is told at once, not after the demo.
  std::unique_ptr<std::ofstream> opened;
  if (!output.empty())
    opened = OpenOutput(output);
  else
    CheckFolderWritable(fs::current_path());
  StandIn standIn;
  PointAddonAt(standIn);
  std::cout << "The Zarvo.TV add-on, driven as XBMC drives it, against a local stand-in of the "
               "service.\n"
            << "  stand-in service  " << standIn.BaseUrl() << " (account \"" << standIn.Login()
            << "\")\n"
            << "  add-on            " << location.library << "\n"
            << "ZARVO_API_URL and ZARVO_SITE_URL point the add-on at the stand-in.\n";
  DemoNarrator narrator(standIn);
  AddonSettings settings = DemoSettings(standIn);
  RefusedLogin(location, settings, narrator);

  std::string recording;
  {
    AddonSession session(location);
    Create(session, settings, narrator);
    ShowChannels(session, narrator);
    ShowGroups(session, narrator);
    std::vector<ChannelInfo> tv = session.Channels(false);
    if (tv.size() < 2)
      throw ToolError(kExitFailure, "the stand-in offers too few channels");
    ShowGuide(session, narrator, tv);
    if (output.empty())
      output = DefaultOutput(tv[0]);
    recording = DemoPlayback(session, narrator, ChannelRecord(tv[0]), ChannelRecord(tv[1]));
    Destroy(session, narrator);
  }
  standIn.Stop();
  CheckRecording(recording, output, opened.get(), narrator);
  double took = std::chrono::duration<double>(Clock::now() - start).count();
  std::cout << "\nDemo done in " << FormatSeconds(took)
            << "; the stand-in has stopped and nothing is left running.\n"
            << "The recording: " << fs::absolute(output).string() << "\n"
            << "Watch it:      " << WatchCommand(output) << "\n"
            << "Next: " << ToolCommand() << " --help, for the commands to use with your account.\n";
  return kExitOk;
}
