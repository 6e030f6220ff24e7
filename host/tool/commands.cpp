#include "commands.h"

#include "tool_error.h"

namespace {

// OptionSpec is filled by position: long name, short name, value name, help. An empty value name
// makes ParseArgs treat the option as a plain switch.
const OptionSpec kHelp = {"--help", "-h", "", "show this help"};
// Copied into the table entries when Table() is first called, so that call must come after this
// file's constants have been initialised.
const OptionSpec kJson = {"--json", "", "", "print JSON instead of a table"};

// Built once, at the first call, and kept until the program ends; the reference stays good for
// callers. The same goes for the other functions here that return a static vector.
const std::vector<OptionSpec>& LocationOptions() {
  static const std::vector<OptionSpec> options = {
      {"--addon", "", "PATH", "the add-on library (default: the one built beside pvr-host)"},
      {"--helpers", "", "DIR", "the host's helper libraries (default: ../helpers beside it)"},
  };
  return options;
}

// Only PrintSharedOptions uses this group in this file. A change here alters the help, not the
// list that OptionsOf hands to a parser.
const std::vector<OptionSpec>& GeneralOptions() {
  static const std::vector<OptionSpec> options = {
      {"--verbose", "-v", "",
       "tell each call into the add-on and each request pvr-host makes itself, with its "
       "time (passwords, session ids and stream tokens left out)"},
      {"--quiet", "-q", "", "print nothing but the listing, the stream and failures"},
      {"--version", "", "", "print the version"},
  };
  return options;
}

// Added only for commands with usesAccount set. The demo has it false because it brings its own
// account, so parsing its arguments with OptionsOf's list refuses --login as an unknown option.
const std::vector<OptionSpec>& AccountOptions() {
  static const std::vector<OptionSpec> options = {
      {"--login", "", "NAME", "the Zarvo.TV account (default: $ZARVO_LOGIN)"},
      {"--password-file", "", "FILE",
       "the password is FILE's first line (else $ZARVO_PASSWORD, or a prompt)"},
      {"--timeshift", "", "", "switch timeshift on: streams go through a cache file"},
      {"--no-favorites", "", "", "switch the favourites group off"},
      {"--streamer", "", "N",
       "change the account's stream server on the service to N (1 = the first); the service "
       "keeps it after pvr-host ends"},
  };
  return options;
}

const std::vector<Command>& Table() {
  static const std::vector<Command> commands = {
      {"demo",
       "[-o FILE]",
       "walk through the add-on against a local stand-in of the service",
       "Starts a stand-in of the Zarvo.TV service on a free loopback port, points the add-on at\n"
       "it and goes through what XBMC does: creation (also with a wrong password), channels,\n"
       "groups with the favourites group, the guide, tuning with timeshift, a pause and a seek\n"
       "back, a channel switch, closing and destruction. What the player read is written to\n"
       "FILE, by default a new file in the current folder named after the channel and the\n"
       "time, and checked; the demo ends with the command to watch it. Takes about ten\n"
       "seconds; needs no account.",
       {{"--output", "-o", "FILE",
         "where to write the recording (default: ./demo-CHANNEL-YYYYMMDD-HHMMSS.ts)"}},
       false,
       0,
       0,
       RunDemo},
      {"channels",
       "[--radio] [--json]",
       "list the TV (or radio) channels",
       "Lists the channels the add-on publishes: id, name, radio flag and icon address.",
       {{"--radio", "", "", "list the radio channels instead of TV"}, kJson},
       true,
       0,
       0,
       RunChannels},
      {"groups",
       "[--json]",
       "list the channel groups",
       "Lists the channel groups in the order the add-on offers them, with the number of\n"
       "channels in each; the favourites group comes first unless --no-favorites.",
       {kJson},
       true,
       0,
       0,
       RunGroups},
      {"members",
       "GROUP [--json]",
       "list the channels of a group",
       "Lists the ids and names of the channels in GROUP (a name as `pvr-host groups` shows).",
       {kJson},
       true,
       1,
       1,
       RunMembers},
      {"guide",
       "[CHANNEL] [--hours H] [--json]",
       "show what is on now, next and ahead",
       "Without CHANNEL: now and next on every channel. With CHANNEL (an id or a name): now,\n"
       "next and every programme of the next H hours. Times are local.",
       {{"--hours", "", "H", "how far ahead to look (default 6, at most 168)"}, kJson},
       true,
       0,
       1,
       RunGuide},
      {"play",
       "CHANNEL [-o FILE|-] [--seconds S|--bytes N]",
       "tune a channel and write its stream to a file or standard output",
       "Tunes CHANNEL (an id or a name) and writes its MPEG transport stream to FILE, or to\n"
       "standard output with -o - (e.g. `pvr-host play 5 -o - | mpv -`). Runs until S seconds\n"
       "or N bytes, or until Ctrl-C. On a terminal, a progress line shows on standard error.\n"
       "--switch changes to CHANNEL2 after --after seconds. With --timeshift, --pause S stops\n"
       "reading for S seconds after --after seconds; reading on shows the buffer kept the\n"
       "stream. With both, the pause comes first and the switch --after seconds later.",
       {{"--output", "-o", "FILE", "where the stream goes; - for standard output"},
        {"--seconds", "", "S", "stop after S seconds of playback (a pause does not count)"},
        {"--bytes", "", "N", "stop after N bytes (rounded up to whole 188-byte packets)"},
        {"--switch", "", "CHANNEL2", "change to CHANNEL2 during playback"},
        {"--after", "", "S", "seconds of playback before the switch or pause (default 2)"},
        {"--pause", "", "S", "with --timeshift: stop reading for S seconds"}},
       true,
       1,
       1,
       RunPlay},
      {"serve",
       "[--listen ADDR:PORT] [--tuners N] [--guide-days D] [--token T] [--allow NET]... "
       "[--public-url URL] [--no-discovery]",
       "serve the channels, guide and streams to other players (M3U, XMLTV, HDHomeRun)",
       "Runs a local IPTV gateway on the add-on: /playlist.m3u (M3U), /epg.xml and "
       "/epg.xml.gz\n(XMLTV), /stream/ID (live MPEG-TS), /discover.json, /lineup.json, "
       "/lineup_status.json and\n/device.xml (HDHomeRun) and /status. Viewers of one channel share "
       "a tuner; each tuner is\nan add-on instance in a process of its own. Listens on "
       "127.0.0.1:8089 unless --listen\nsays otherwise. With --token every request must carry it "
       "(?token=T or an X-Token\nheader) and the playlist's URLs do, except from the --allow "
       "networks; without --token only\nloopback and the --allow networks are served, and "
       "listening beyond loopback needs one of\nthe two. Requests must name the gateway "
       "(its addresses, this machine's name, --public-url).\nRuns until Ctrl-C or SIGTERM.",
       {{"--listen", "", "ADDR:PORT", "where to listen (default 127.0.0.1:8089; port 0 picks one)"},
        {"--tuners", "", "N",
         "channels streamed at once (default 2). A client's next channel takes over the "
         "tuner only it watches; another client waits up to 2 s for a tuner, then 503 "
         "(X-HDHomeRun-Error: 805)"},
        {"--guide-days", "", "D", "days of guide in /epg.xml (default 7)"},
        {"--token", "", "T", "require T on every request (except from --allow networks)"},
        {"--allow", "", "NET", "serve NET without a token, e.g. 192.168.1.0/24 (repeatable)"},
        {"--public-url", "", "URL", "base of the URLs handed out, e.g. http://tv.home:8089"},
        {"--no-discovery", "", "",
         "do not answer HDHomeRun discovery (UDP port 65001), which media servers find "
         "tuners by; it is on when listening beyond loopback with --allow, for those networks"},
        {"--max-connections", "", "N",
         "requests and viewers answered at once (default 512; past it 503, /status "
         "has 16 more). A viewer, a connection sending its head or kept for its next "
         "request costs no thread; 16384 connections at most wait for a request, 64 from "
         "one address (past either the oldest is let go), 10 s each; heads up to 16 kB "
         "(then 431), addresses up to 8 kB (then 414); 256 tunes at most wait for a tuner. "
         "A thread that cannot be started is one 503, not the gateway's end"}},
       true,
       0,
       0,
       RunServe},
  };
  return commands;
}

// Help texts wrap at this width, continuation lines under the text's start.
const size_t kHelpWidth = 92;
// The column where help text starts. PrintOptions also uses it to tell whether a continuation line
// has received a word yet.
const size_t kHelpColumn = 24;

// Prints one option at a time and wraps its help greedily: words are added to `line` until the
// next one would pass the width, then the line is written and a new one starts, indented to the
// help column.
void PrintOptions(const std::vector<OptionSpec>& options, std::ostream& out) {
  for (const OptionSpec& option : options) {
    std::string names =
        option.shortName.empty() ? option.name : option.shortName + ", " + option.name;
    if (!option.valueName.empty())
      names += " " + option.valueName;
    std::string line = "  " + names;
    // "  -o, --output FILE" is 19 characters and gets 5 spaces to reach column 24. Names that
    // already reach the column get a single space, so they never run into the help text; the
    // length test also keeps the unsigned subtraction from wrapping round.
    line += std::string(line.size() < kHelpColumn ? kHelpColumn - line.size() : 1, ' ');
    size_t at = 0;
    const std::string& help = option.help;
    while (at < help.size()) {
      size_t end = help.find(' ', at);
      if (end == std::string::npos)
        end = help.size();
      std::string word = help.substr(at, end - at);
      // The second test matters for a word too long for any line: on a fresh continuation line,
      // exactly kHelpColumn long, it is written anyway rather than leaving a blank line before it.
      if (line.size() + word.size() > kHelpWidth && line.size() > kHelpColumn) {
        out << line << '\n';
        line = std::string(kHelpColumn, ' ');
      } else if (line.back() != ' ') {
        // Only between words. The first word of a line follows the padding, which already ends in
        // a space.
        line += ' ';
      }
      line += word;
      // Steps over the space. After the last word, `end` is the length of the text, so `at` passes
      // it and the loop ends.
      at = end + 1;
    }
    // Writes the last, still unwritten line. For an option with empty help it is the only one,
    // holding just the names.
    out << line << '\n';
  }
}

// `account` should match the command's usesAccount, so that the help shows the account options
// exactly where OptionsOf accepts them.
void PrintSharedOptions(bool account, std::ostream& out) {
  if (account) {
    out << "\nAccount and add-on settings:\n";
    PrintOptions(AccountOptions(), out);
  }
  out << "\nWhere the add-on is:\n";
  PrintOptions(LocationOptions(), out);
  out << "\nWith any command:\n";
  PrintOptions(GeneralOptions(), out);
}

}  // namespace

const std::vector<Command>& Commands() {
  return Table();
}

// Matches the whole name, with no abbreviations. The pointer leads into the static table, so it
// stays valid and must not be freed; null means there is no such command.
const Command* FindCommand(const std::string& name) {
  for (const Command& command : Table()) {
    if (command.name == name)
      return &command;
  }
  return nullptr;
}

// Returns a fresh list, so the table itself is not changed. The command's own options go first:
// FindSpec takes the first match, so they would win over a shared option of the same name.
std::vector<OptionSpec> OptionsOf(const Command& command) {
  std::vector<OptionSpec> options = command.options;
  if (command.usesAccount) {
    options.insert(options.end(), AccountOptions().begin(), AccountOptions().end());
  }
  options.insert(options.end(), LocationOptions().begin(), LocationOptions().end());
  options.push_back(kHelp);
  return options;
}

void PrintGeneralHelp(std::ostream& out) {
  out << "pvr-host runs the Zarvo.TV PVR add-on outside XBMC, driving it as XBMC does.\n\n"
         "Usage: pvr-host COMMAND [ARGUMENTS] [OPTIONS]\n"
         "       pvr-host COMMAND --help\n\n"
         "Commands:\n";
  for (const Command& command : Table()) {
    // Pads the name to ten characters: "demo" gets 6 spaces and "channels" 2. The count is
    // unsigned, so a name longer than ten would wrap round to a huge length.
    out << "  " << command.name << std::string(10 - command.name.size(), ' ') << command.summary
        << '\n';
  }
  // The general help covers all commands together, so it shows the account options even though the
  // demo does not take them; the text below says so.
  PrintSharedOptions(true, out);
  out << "\nThe account options apply to every command but demo. The password is never taken\n"
         "from the command line. ZARVO_API_URL and ZARVO_SITE_URL (scheme, host, port) point\n"
         "the add-on at another service, such as a running zarvo-emulator; the add-on reads\n"
         "them on every request.\n\n";
  PrintExitCodeTable(out);
}

void PrintVersion(std::ostream& out) {
  out << "pvr-host " << PVR_HOST_VERSION << " (the pvr.zarvo.tv add-on's host; XBMC 13 PVR API "
      << "1.9.0)\n";
}

// Follows one layout: usage, details, the command's own options if it has any, then the shared
// ones. The details in the table end without a newline, so one is added here, and each section
// starts with its own blank line.
void PrintCommandHelp(const Command& command, std::ostream& out) {
  out << "Usage: pvr-host " << command.name << ' ' << command.arguments << " [OPTIONS]\n\n"
      << command.details << "\n";
  if (!command.options.empty()) {
    out << "\nOptions:\n";
    PrintOptions(command.options, out);
  }
  PrintSharedOptions(command.usesAccount, out);
}
