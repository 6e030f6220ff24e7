// pvr-host play: the bytes it writes are the asked channel's valid transport stream, with and
// without timeshift, through a switch and a pause.
#include <algorithm>

#include "tool_fixture.h"
#include "transport_stream_check.h"

namespace {

struct PlayCase {
  const char* name;
  std::vector<std::string> args;  // after "play 5 -o FILE"
  // Compared in order: {5, 7} asks for channel 5 first and 7 after the switch.
  std::vector<int> channels;      // as they appear in the stream
};

// CTest shows the case's name instead of its bytes.
void PrintTo(const PlayCase& playCase, std::ostream* out) {
  *out << playCase.name;
}

class ToolPlayTest : public ToolTest, public testing::WithParamInterface<PlayCase> {};

TEST_P(ToolPlayTest, WritesAValidStreamOfTheAskedChannels) {
  TempDir dir;
  std::vector<std::string> args = {"play", "5", "-o", dir.File("out.ts")};
  args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
  ToolRun run = Run(args);
  // Stops here on failure, since the file is worth examining only after a successful run.
  ASSERT_EQ(run.exitCode, 0) << Printed(run);
  EXPECT_EQ(run.out, "");
  std::string bytes = ReadFile(dir.File("out.ts"));
  TransportStreamReport report = CheckTransportStream(bytes);
  EXPECT_TRUE(report.valid) << report.error;
  EXPECT_EQ(report.trailingBytes, 0u);
  // 2 Mbit/s are 250000 bytes a second, or about 1329 packets of 188 bytes, so 1000 leaves room
  // for a slow start.
  EXPECT_GT(report.packets, 1000u) << "2 Mbit/s for a second at least";
  EXPECT_EQ(report.channels, GetParam().channels);
  EXPECT_NE(run.err.find("wrote "), std::string::npos) << run.err;
}

// In the cases with --after, its 1 s is shorter than --seconds, so the switch or pause falls
// within the recording and something is still played after it.
INSTANTIATE_TEST_SUITE_P(
    Modes, ToolPlayTest,
    testing::Values(
        PlayCase{"Direct", {"--seconds", "2"}, {5}},
        PlayCase{"Timeshift", {"--seconds", "2", "--timeshift"}, {5}},
        PlayCase{"DirectSwitch", {"--seconds", "3", "--switch", "7", "--after", "1"}, {5, 7}},
        PlayCase{"TimeshiftSwitch",
                 {"--seconds", "3", "--switch", "7", "--after", "1", "--timeshift"},
                 {5, 7}},
        PlayCase{"TimeshiftPause",
                 {"--seconds", "2", "--pause", "1", "--after", "1", "--timeshift"},
                 {5}}),
    [](const testing::TestParamInfo<PlayCase>& info) { return info.param.name; });

class ToolPlayOutputTest : public ToolTest {};

TEST_F(ToolPlayOutputTest, StandardOutputCarriesTheStreamAndNothingElse) {
  // 94000 is 500 × 188, already a whole number of packets, so the size has to match exactly. A
  // single message mixed into standard output would break it.
  ToolRun run = Run({"play", "3", "-o", "-", "--bytes", "94000"});
  ASSERT_EQ(run.exitCode, 0) << Printed(run);
  ASSERT_EQ(run.out.size(), 94000u);
  TransportStreamReport report = CheckTransportStream(run.out);
  EXPECT_TRUE(report.valid) << report.error;
  EXPECT_EQ(report.channels, std::vector<int>{3});
}

TEST_F(ToolPlayOutputTest, AByteCountEndsOnAWholePacket) {
  ToolRun run = Run({"play", "3", "-o", "-", "--bytes", "1000"});
  ASSERT_EQ(run.exitCode, 0) << Printed(run);
  // 1000 bytes are a little over 5 packets, and the tool completes the one it has begun: 6 × 188 =
  // 1128 bytes.
  EXPECT_EQ(run.out.size(), 6u * 188);
  EXPECT_TRUE(CheckTransportStream(run.out).valid);
}

TEST_F(ToolPlayOutputTest, APauseShowsThatTheBufferKeptTheStream) {
  TempDir dir;
  ToolRun run = Run({"play", "2", "-o", dir.File("out.ts"), "--timeshift", "--seconds", "2",
                     "--pause", "1", "--after", "1"});
  ASSERT_EQ(run.exitCode, 0) << Printed(run);
  // The player's position differs between runs, so only the fixed beginning of the message is
  // looked for.
  EXPECT_NE(run.err.find("pausing for 1.0 s; player at "), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("the buffer kept the "), std::string::npos) << run.err;
}

TEST_F(ToolPlayOutputTest, AStreamThatWillNotOpenIsExitCodeSix) {
  StandIn().RefuseStreams(true);
  // Each round adds one option: --no-favorites makes the run without timeshift, the other the run
  // with it. Both must end in the same single line.
  for (const char* mode : {"--no-favorites", "--timeshift"}) {
    SCOPED_TRACE(mode);
    TempDir dir;
    ToolRun run = Run({"play", "5", "-o", dir.File("out.ts"), "--seconds", "1", mode});
    EXPECT_EQ(run.exitCode, 6) << Printed(run);
    EXPECT_EQ(run.err, "pvr-host: the stream of channel 5 (Россия 24) would not open\n");
  }
}

TEST_F(ToolPlayOutputTest, AStreamThatStopsDeliveringEndsWithExitCodeSix) {
  // At 2 Mbit/s, 50000 bytes last about 0.2 s. With 60 s asked for, the run can end with code 6
  // only by noticing that the data has stopped.
  StandIn().DropStreamsAfter(50000);
  TempDir dir;
  ToolRun run = Run({"play", "5", "-o", dir.File("out.ts"), "--seconds", "60", "--timeshift"});
  EXPECT_EQ(run.exitCode, 6) << Printed(run);
  EXPECT_NE(run.err.find("stopped delivering data"), std::string::npos) << run.err;
}

TEST_F(ToolPlayOutputTest, WrongPlayOptionsAreUsageErrors) {
  const std::vector<std::vector<std::string>> cases = {
      {"play", "5", "-o", "-", "--pause", "1"},                     // no timeshift
      {"play", "5", "-o", "-", "--after", "1"},                     // nothing comes after
      {"play", "5", "-o", "-", "--seconds", "1", "--switch", "7"},  // the switch after the end
      {"play", "5", "-o", "-", "--seconds", "soon"},
      {"play"}};
  for (const auto& args : cases) {
    ToolRun run = Run(args);
    EXPECT_EQ(run.exitCode, 2) << Printed(run);
    // Exactly one line end means that the error is a single line, without the whole help after it.
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  }
}

}  // namespace
