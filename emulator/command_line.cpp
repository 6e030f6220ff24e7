/*
 * Turns the argument list into a CommandLine by looking each name up in one table of options. An
 * entry says whether it needs a value and holds the function that checks and stores it; small
 * factories build the entries for numbers, plain text and per-channel text. ParseCommandLine
 * splits names from values, calls the entry and puts the option's name in front of its error.
 * Arguments are applied in order, so a later setting replaces an earlier one of the same field or
 * channel, and the first error ends parsing with the output partly filled.
 */
#include "command_line.h"

#include <fstream>
#include <functional>
#include <map>

#include "api_service.h"
#include "catalogue.h"

// The extern declaration in the header gives this constant external linkage; a namespace-scope
// const would otherwise be local to this file. Defaults and limits in the text are typed by hand,
// so a change to them elsewhere has to be repeated here.
const char* const kUsage =
    "usage: zarvo-emulator [options]\n"
    "A local stand-in for the Zarvo.TV service: its API, live streams and faults on demand.\n"
    "Point the add-on at it with ZARVO_API_URL and ZARVO_SITE_URL set to the address it prints.\n"
    "\n"
    "  --bind ADDR          address to listen on (default 127.0.0.1)\n"
    "  --port N             port (default 0: pick a free one)\n"
    "  --login L            account login (default demo)\n"
    "  --password-file F    account password: the first line of F (else the environment\n"
    "                       variable ZARVO_EMULATOR_PASSWORD, else demo)\n"
    "  --channels N         TV channels, ids 1..N up to 1000 (default 12)\n"
    "  --radio N            radio channels, ids from 1001 (default 3)\n"
    "  --programmes N       guide programmes per channel and day (default 30)\n"
    "  --channel-name ID=NAME      channel ID is called NAME (repeatable)\n"
    "  --programme-title ID=TITLE  every programme of channel ID is titled TITLE (repeatable)\n"
    "  --bitrate KBPS       live stream rate in kbit/s; 0 = as fast as read (default 2000;\n"
    "                       watchable streams take at least the 450 or so their clips need)\n"
    "  --synthetic          bare data streams instead of watchable ones (no ffmpeg needed)\n"
    "  --clip-folder DIR    where the channels' clips are kept (default $ZARVO_EMULATOR_CACHE,\n"
    "                       else $XDG_CACHE_HOME/zarvo-emulator, else ~/.cache/zarvo-emulator)\n"
    "  --ffmpeg CMD         the ffmpeg that makes the clips (default ffmpeg)\n"
    "  --ts-file F          loop this transport stream file instead of generated streams\n"
    "  --fail-503 N         the first N API requests answer 503\n"
    "  --stall-ms MS        stall the body of API replies for MS milliseconds ...\n"
    "  --stall-count N      ... for the next N replies (default 1 with --stall-ms)\n"
    "  --drop-after BYTES   live streams close their connection after BYTES bytes\n"
    "  --expire-after S     sessions expire S seconds after login (error 11)\n"
    "  --quiet              no line per request on standard error\n"
    "  --help               this text\n"
    "\n"
    "Each channel streams H.264 video and AAC audio in MPEG-TS at real speed: a test picture\n"
    "with its number and name, a tone of its own. The clip is made with ffmpeg the first time\n"
    "the channel is streamed (under a second) and kept; without ffmpeg the streams are synthetic.\n"
    "Watch one with a stream address from the API (get_url), or through the add-on:\n"
    "  pvr-host play 5 -o - | mpv -\n"
    "\n"
    "Faults can also be set while it runs, from this machine only:\n"
    "  GET /control/fail503?n=N  /control/failhttp?n=N&status=S  /control/stall?n=N&ms=MS\n"
    "  GET /control/drop?bytes=N\n"
    "  GET /control/refuse?on=1|0  /control/expire  /control/requests\n";

namespace {

// The range is tested only after ParseDecimal succeeds. A number out of range is already in value
// by then, so callers use it only on true.
bool Bounded(const std::string& text, int64_t low, int64_t high, int64_t* value) {
  return ParseDecimal(text, value) && *value >= low && *value <= high;
}

bool ReadPasswordFile(const std::string& path, std::string* password, std::string* error) {
  std::ifstream file(path);
  if (!file) {
    *error = "cannot read the password file " + path;
    return false;
  }
  std::getline(file, *password);
  // getline removes only the line feed, so a file with CRLF line ends would otherwise leave a
  // carriage return in the password.
  if (!password->empty() && password->back() == '\r') {
    password->pop_back();
  }
  return true;
}

// takesValue makes ParseCommandLine fetch the next argument when no value is attached with an
// equals sign. On failure apply sets an error without the option's name, which the caller adds.
struct Option {
  bool takesValue;
  std::function<bool(CommandLine&, const std::string&, std::string*)> apply;
};

// An option whose value is a whole number within [low, high], stored by `store`.
template <typename Store>
Option NumberOption(int64_t low, int64_t high, Store store) {
  // Captures by copy, because the function lives on in the static table after low, high and store
  // have gone out of scope.
  return Option{true, [=](CommandLine& line, const std::string& text, std::string* error) {
                  int64_t value = 0;
                  if (!Bounded(text, low, high, &value)) {
                    *error = "'" + text + "' is not a number from " + std::to_string(low) + " to " +
                             std::to_string(high);
                    return false;
                  }
                  store(line, value);
                  return true;
                }};
}

Option TextOption(std::string EmulatorOptions::*member) {
  return Option{true, [member](CommandLine& line, const std::string& text, std::string*) {
                  line.options.*member = text;
                  return true;
                }};
}

// "ID=TEXT": a text for one channel.
Option ChannelTextOption(std::map<int, std::string> EmulatorOptions::*member) {
  return Option{true, [member](CommandLine& line, const std::string& value, std::string* error) {
                  // Splits at the first equals sign, so 5=A=B gives channel 5 the text A=B, and 5=
                  // gives it an empty one.
                  size_t equals = value.find('=');
                  int64_t id = 0;
                  // The test for a missing sign comes first, as substr(0, npos) would take the
                  // whole text for the id. The upper bound, 101000, is the last id that --radio at
                  // its limit of 100000 reaches when no TV channels spill over.
                  if (equals == std::string::npos ||
                      !Bounded(value.substr(0, equals), 1, 100000 + Catalogue::kLastTvId, &id)) {
                    *error = "'" + value + "' is not ID=TEXT";
                    return false;
                  }
                  (line.options.*member)[int(id)] = value.substr(equals + 1);
                  return true;
                }};
}

const std::map<std::string, Option>& Options() {
  using L = CommandLine;
  // Built once, on the first call. The limits of the options stored as int fit in one, the largest
  // being 31536000 for --expire-after; --drop-after allows more and is stored as int64_t.
  static const std::map<std::string, Option> options = {
      {"--bind", TextOption(&EmulatorOptions::bindAddress)},
      {"--port", NumberOption(0, 65535, [](L& l, int64_t v) { l.options.port = int(v); })},
      {"--login", TextOption(&EmulatorOptions::login)},
      {"--password-file",
       {true,
        [](L& l, const std::string& path, std::string* error) {
          return ReadPasswordFile(path, &l.options.password, error);
        }}},
      {"--channels",
       NumberOption(0, 100000, [](L& l, int64_t v) { l.options.tvChannels = int(v); })},
      {"--radio",
       NumberOption(0, 100000, [](L& l, int64_t v) { l.options.radioChannels = int(v); })},
      {"--programmes",
       NumberOption(1, 1440, [](L& l, int64_t v) { l.options.programmesPerDay = int(v); })},
      {"--bitrate",
       NumberOption(0, 1000000, [](L& l, int64_t v) { l.options.bitrateKbps = int(v); })},
      {"--synthetic",
       {false,
        [](L& l, const std::string&, std::string*) {
          l.options.synthetic = true;
          return true;
        }}},
      {"--channel-name", ChannelTextOption(&EmulatorOptions::channelNames)},
      {"--programme-title", ChannelTextOption(&EmulatorOptions::programmeTitles)},
      {"--clip-folder", TextOption(&EmulatorOptions::clipFolder)},
      {"--ffmpeg", TextOption(&EmulatorOptions::ffmpeg)},
      {"--ts-file", TextOption(&EmulatorOptions::tsFile)},
      {"--fail-503", NumberOption(0, 1000000, [](L& l, int64_t v) { l.fail503 = int(v); })},
      {"--stall-ms", NumberOption(0, 3600000, [](L& l, int64_t v) { l.stallMs = int(v); })},
      {"--stall-count", NumberOption(0, 1000000, [](L& l, int64_t v) { l.stallCount = int(v); })},
      {"--drop-after", NumberOption(0, INT64_MAX / 2, [](L& l, int64_t v) { l.dropAfter = v; })},
      {"--expire-after",
       NumberOption(0, 86400 * 365,
                    [](L& l, int64_t v) { l.options.sessionLifetimeSeconds = int(v); })},
      {"--quiet",
       {false,
        [](L& l, const std::string&, std::string*) {
          l.options.quiet = true;
          return true;
        }}},
      {"--help",
       {false,
        [](L& l, const std::string&, std::string*) {
          // Only sets a flag: parsing goes on, so a bad option after --help still fails the
          // command line.
          l.help = true;
          return true;
        }}},
  };
  return options;
}

}  // namespace

bool ParseCommandLine(int argc, const char* const* argv, const char* environmentPassword,
                      CommandLine* out, std::string* error) {
  *out = CommandLine{};
  // Set before the loop so that --password-file takes precedence. A variable that is set but empty
  // still replaces the default password.
  if (environmentPassword) {
    out->options.password = environmentPassword;
  }
  for (int i = 1; i < argc; ++i) {
    std::string name = argv[i];
    std::string value;
    // Only the first equals sign counts: --channel-name=5=News gives the value 5=News, which
    // ChannelTextOption splits again. inlineValue is kept apart from the text so that --login=
    // passes an empty value instead of taking the next argument.
    size_t equals = name.find('=');
    bool inlineValue = equals != std::string::npos;
    if (inlineValue) {
      value = name.substr(equals + 1);
      name.resize(equals);
    }
    auto option = Options().find(name);
    if (option == Options().end()) {
      *error = "unknown option " + name + " (see --help)";
      return false;
    }
    if (option->second.takesValue && !inlineValue) {
      if (i + 1 >= argc) {
        *error = name + " needs a value";
        return false;
      }
      // Moving i on keeps the loop from reading the value as an option; it is taken as it stands,
      // even if it begins with dashes.
      value = argv[++i];
    }
    if (!option->second.apply(*out, value, error)) {
      *error = name + ": " + *error;
      return false;
    }
  }
  // Done after the loop so that the order of the two options does not matter. --stall-ms 500 alone
  // means one stalled reply, and an explicit --stall-count 0 beside it also becomes 1.
  if (out->stallMs > 0 && out->stallCount == 0) {
    out->stallCount = 1;
  }
  return true;
}
