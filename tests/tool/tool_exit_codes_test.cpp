// pvr-host's exit codes against the stand-in's faults: each failure has its code and a last
// line that says what happened; no output of any of them holds the password or a session id.
#include <signal.h>

#include <functional>
#include <regex>

#include "tool_fixture.h"

namespace {

struct ExitCase {
  // Becomes the last part of the test's name, so it must be unique in the table and hold only
  // letters, digits and underscores, as GoogleTest requires.
  const char* name;
  std::function<void(ZarvoEmulator&)> fault;
  // An argument that is exactly "OUT" is replaced by a file path in the test's temporary folder,
  // which is not known when the table is built.
  std::vector<std::string> args;
  // Laid over the fixture's working account: an entry with the same name wins, the other defaults
  // stay.
  std::map<std::string, std::string> env;
  // For a run ended by signal N this is 128 + N, for example 130 for SIGINT (2) and 143 for
  // SIGTERM (15).
  int code;
  std::vector<std::string> message;  // all in the last line of standard error
  SignalPlan signal;
};

// GoogleTest finds this by the argument's type when it prints a parameter, so it has to stay in
// the namespace of ExitCase.
void PrintTo(const ExitCase& exitCase, std::ostream* out) {
  *out << exitCase.name;
}

// For 5 and "guide unavailable" this gives {"error": {"code": 5, "message": "guide unavailable"}}.
// The message is pasted in without escaping, so it must not contain quotes or backslashes.
std::string ErrorReply(int code, const std::string& message) {
  return "{\"error\": {\"code\": " + std::to_string(code) + ", \"message\": \"" + message + "\"}}";
}

// Keeps the fault field callable in every case: calling an empty std::function would throw.
void NoFault(ZarvoEmulator&) {}

// A get_url reply whose stream address is the stand-in's API function `function`.
std::string StreamAddress(const ZarvoEmulator& standIn, const std::string& function) {
  std::string host = standIn.BaseUrl().substr(std::string("http://").size());
  return "{\"url\": \"http/ts://" + host + "/v2.0/json/" + function + " :http-caching=1000\"}";
}

std::string LastLine(const std::string& text) {
  // Drops line ends at the end, so "a\nb\n\n" becomes "a\nb" and the result is "b". For a text
  // that is empty or all line ends, find_last_not_of gives npos, and npos + 1 wraps to 0, which
  // leaves an empty string.
  std::string trimmed = text.substr(0, text.find_last_not_of('\n') + 1);
  size_t start = trimmed.rfind('\n');
  // A text of a single line has no line end left after trimming and is returned whole.
  return start == std::string::npos ? trimmed : trimmed.substr(start + 1);
}

// Session ids are long hexadecimal texts; the service's cookie is named ZSID.
const std::regex kSessionLike("[0-9a-fA-F]{24,}|ZSID");

// Each case is a test of its own with its own SetUp, so a fault set for one case cannot reach the
// next.
class ToolExitCodeTest : public ToolTest, public testing::WithParamInterface<ExitCase> {};

TEST_P(ToolExitCodeTest, SaysWhatHappenedWithItsOwnCode) {
  const ExitCase& exitCase = GetParam();
  exitCase.fault(StandIn());
  TempDir dir;
  std::vector<std::string> args;
  for (const std::string& arg : exitCase.args)
    args.push_back(arg == "OUT" ? dir.File("out.ts") : arg);
  // Run has no parameter for a signal, so the environment is built here in the same way and handed
  // to RunTool.
  ToolRun run = RunTool(args, Environment(exitCase.env), 120, exitCase.signal);
  EXPECT_EQ(run.exitCode, exitCase.code) << Printed(run);
  // Only the last line is held to the message; earlier lines, such as progress during playback,
  // may vary.
  std::string last = LastLine(run.err);
  EXPECT_EQ(last.rfind("pvr-host: ", 0), 0u) << Printed(run);
  // The parts may stand in any order. A part may also stop in the middle of a figure, as "after
  // 300" does, where the exact number of bytes is not fixed.
  for (const std::string& part : exitCase.message)
    EXPECT_NE(last.find(part), std::string::npos) << "\"" << part << "\" in\n" << last;
  std::string text = run.out + run.err;
  EXPECT_EQ(text.find(kPassword), std::string::npos) << text;
  EXPECT_FALSE(std::regex_search(text, kSessionLike)) << text;
}

// Being at namespace scope, it can be used by the lambdas below without a capture.
const std::string kCatalogueDown = ErrorReply(5, "catalogue unavailable");

// The codes by kind: 1 for a local file or folder that cannot be used, 2 for a wrong option value,
// 3 for a refused login, 4 for a service that fails or cannot be reached, 5 for an unknown channel
// or group, 6 for a stream that does not play, and 128 + N for signal N. The lambda at the end
// names the tests, so one case can be picked as
// Faults/ToolExitCodeTest.SaysWhatHappenedWithItsOwnCode/RefusedLogin.
INSTANTIATE_TEST_SUITE_P(
    Faults, ToolExitCodeTest,
    testing::Values(
        ExitCase{"RefusedLogin",
                 NoFault,
                 {"channels"},
                 {{"ZARVO_PASSWORD", "wrong"}},
                 3,
                 {"refused the login of \"demo\": error 12 (wrong login or password)"},
                 {}},
        ExitCase{"Busy503AtCreation",
                 [](ZarvoEmulator& s) { s.Fail503(1000); },
                 {"groups"},
                 {},
                 4,
                 {"answers HTTP 503 to login"},
                 {}},
        ExitCase{"Failing500AtCreation",
                 [](ZarvoEmulator& s) { s.FailHttp(1000, 500); },
                 {"channels"},
                 {},
                 4,
                 {"answers HTTP 500 to login"},
                 {}},
        ExitCase{"Unreachable",
                 NoFault,
                 {"channels"},
                 // Port 1 is reserved, and nothing listens there.
                 {{"ZARVO_API_URL", "http://127.0.0.1:1"}},
                 4,
                 {"cannot reach the Zarvo.TV service at http://127.0.0.1:1 ("},
                 {}},
        ExitCase{"ChannelListErrorForChannels",
                 [](ZarvoEmulator& s) { s.ReplaceReply("channel_list", kCatalogueDown); },
                 {"channels"},
                 {},
                 4,
                 {"GetChannels(TV) answered -3 (server error)",
                  "failed channel_list: error 5 (catalogue unavailable)"},
                 {}},
        ExitCase{"ChannelListNestedTooDeep",
                 [](ZarvoEmulator& s) {
                   // The brackets balance, so the depth of the nesting is the only trouble with
                   // this reply. It has to end as an ordinary error with its message, not as a
                   // crash from deep recursion.
                   s.ReplaceReply("channel_list",
                                  std::string(100000, '[') + std::string(100000, ']'));
                 },
                 {"channels"},
                 {},
                 4,
                 {"GetChannels(TV) answered -3 (server error)",
                  "answers channel_list with something that is not JSON"},
                 {}},
        ExitCase{"ChannelListNotJsonForRadio",
                 [](ZarvoEmulator& s) { s.ReplaceReply("channel_list", "<html>busy</html>"); },
                 {"channels", "--radio", "--json"},
                 {},
                 4,
                 {"GetChannels(radio) answered -3 (server error)",
                  "answers channel_list with something that is not JSON"},
                 {}},
        ExitCase{"ChannelListErrorForGroups",
                 [](ZarvoEmulator& s) { s.ReplaceReply("channel_list", kCatalogueDown); },
                 {"groups", "--json"},
                 {},
                 4,
                 {"GetChannelGroups answered -3 (server error)",
                  "failed channel_list: error 5 (catalogue unavailable)"},
                 {}},
        ExitCase{
            "FavoritesErrorForMembers",
            [](ZarvoEmulator& s) {
              // Only this function fails. The channel list still answers, so the message has to
              // name favorites as the call that went wrong.
              s.ReplaceReply("favorites", ErrorReply(5, "favourites unavailable"));
            },
            {"members", "Избранное"},
            {},
            4,
            {"answered -3 (server error)", "failed favorites: error 5 (favourites unavailable)"},
            {}},
        ExitCase{
            "GuideErrorForGuide",
            [](ZarvoEmulator& s) { s.ReplaceReply("epg3", ErrorReply(5, "guide unavailable")); },
            {"guide", "--json"},
            {},
            4,
            {"GetEPGForChannel(1) answered -3 (server error)",
             "failed epg3: error 5 (guide unavailable)"},
            {}},
        ExitCase{"NoSuchChannel",
                 NoFault,
                 {"play", "999", "-o", "OUT", "--seconds", "1"},
                 {},
                 5,
                 {"no channel \"999\""},
                 {}},
        ExitCase{
            "NoSuchGroup", NoFault, {"members", "Nowhere"}, {}, 5, {"no group \"Nowhere\""}, {}},
        ExitCase{"StreamRefused",
                 [](ZarvoEmulator& s) { s.RefuseStreams(true); },
                 {"play", "5", "-o", "OUT", "--seconds", "1"},
                 {},
                 6,
                 {"the stream of channel 5 (Россия 24) would not open"},
                 {}},
        ExitCase{"StreamIsAJsonReply",
                 [](ZarvoEmulator& s) { s.ReplaceReply("get_url", StreamAddress(s, "settings")); },
                 {"play", "5", "-o", "OUT", "--seconds", "2"},
                 {},
                 6,
                 {"the stream of channel 5 (Россия 24) is not an MPEG transport stream"},
                 {}},
        ExitCase{"StreamDeliversNothing",
                 [](ZarvoEmulator& s) {
                   // Both replacements are needed: the first sends the player to the function
                   // "frozen", the second makes that function hold its body back for 60 s, far
                   // beyond the 2 s of playing asked for.
                   s.ReplaceReply("get_url", StreamAddress(s, "frozen"));
                   // Headers, then nothing for a minute.
                   s.ReplaceReply("frozen", "{}", std::chrono::minutes(1));
                 },
                 {"play", "5", "-o", "OUT", "--seconds", "2"},
                 {},
                 6,
                 {"the stream of channel 5 (Россия 24) delivered nothing in 2"},
                 {}},
        ExitCase{"StreamFrozenWithinSeconds",
                 // At 2 Mbit/s about a second of stream, then nothing: the rest is no playing.
                 [](ZarvoEmulator& s) { s.DropStreamsAfter(300000); },
                 {"play", "5", "-o", "OUT", "--seconds", "5"},
                 {},
                 6,
                 {"the stream of channel 5 (Россия 24) stopped delivering data after 300"},
                 {}},
        ExitCase{"StreamerOutOfRange",
                 NoFault,
                 {"channels", "--streamer", "7"},
                 {},
                 2,
                 {"--streamer wants a stream server from 1 to 6"},
                 {}},
        ExitCase{"StreamerNotTaken",
                 [](ZarvoEmulator& s) {
                   // Server 4 is within 1 to 6, so the tool accepts the option and the refusal
                   // comes from the service: code 4. In the case before, 7 is out of range and
                   // ends as a usage error with code 2.
                   s.ReplaceReply("settings_set", ErrorReply(3, "no such stream server"));
                 },
                 {"channels", "--streamer", "4"},
                 {},
                 4,
                 {"the service did not take stream server 4"},
                 {}},
        ExitCase{"UnusableTmpdir",
                 NoFault,
                 {"channels"},
                 {{"TMPDIR", "/proc"}},
                 1,
                 {"cannot make a temporary folder in /proc", "set TMPDIR"},
                 {}},
        ExitCase{"EndlessPasswordFile",
                 NoFault,
                 {"channels", "--password-file", "/dev/zero"},
                 {},
                 1,
                 {"the password file /dev/zero has no line end within its first 4096 bytes"},
                 {}},
        ExitCase{"SigtermWhilePlaying",
                 NoFault,
                 {"play", "5", "-o", "OUT"},
                 {},
                 128 + SIGTERM,
                 {"interrupted by SIGTERM; shut down cleanly"},
                 {SIGTERM, 2}},
        ExitCase{"SigintWhilePlaying",
                 NoFault,
                 {"play", "5", "-o", "OUT", "--timeshift"},
                 {},
                 128 + SIGINT,
                 {"interrupted by SIGINT; shut down cleanly"},
                 {SIGINT, 2}},
        ExitCase{"SighupWhileListing",
                 [](ZarvoEmulator& s) { s.StallReplies(1, std::chrono::milliseconds(1500)); },
                 {"guide"},
                 {},
                 128 + SIGHUP,
                 {"interrupted by SIGHUP"},
                 {SIGHUP, 0.5}},
        ExitCase{"SigtermDuringACallThatNeverAnswers",
                 [](ZarvoEmulator& s) { s.StallReplies(1000, std::chrono::minutes(10)); },
                 {"channels"},
                 {},
                 128 + SIGTERM,
                 {"did not return within 2 s of SIGTERM"},
                 {SIGTERM, 1}}),
    [](const testing::TestParamInfo<ExitCase>& info) { return info.param.name; });

}  // namespace
