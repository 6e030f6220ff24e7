// pvr-host ended by a signal: the work stops within moments, the stream output ends on a whole
// packet, the add-on logs out, the temporary folder goes, and the exit code is 128 + N, also
// when the add-on is stuck in a call that never returns.
#include <signal.h>

#include <filesystem>

#include "tool_fixture.h"
#include "transport_stream_check.h"

namespace {

namespace fs = std::filesystem;

struct SignalCase {
  const char* name;
  int signal;
  std::vector<std::string> extra;  // after "play 5 -o FILE"
};

void PrintTo(const SignalCase& signalCase, std::ostream* out) {
  *out << signalCase.name;
}

class ToolSignalTest : public ToolTest, public testing::WithParamInterface<SignalCase> {};

TEST_P(ToolSignalTest, PlaybackEndsCleanlyOnAWholePacket) {
  TempDir dir;
  std::string tmp = dir.File("tmp");
  fs::create_directory(tmp);
  std::vector<std::string> args = {"play", "5", "-o", dir.File("out.ts")};
  args.insert(args.end(), GetParam().extra.begin(), GetParam().extra.end());
  ToolRun run = RunTool(args, Environment({{"TMPDIR", tmp}}), 60, {GetParam().signal, 2});
  EXPECT_EQ(run.exitCode, 128 + GetParam().signal) << Printed(run);
  EXPECT_LT(run.secondsAfterSignal, 3) << "the shutdown is prompt";
  EXPECT_NE(run.err.find("shut down cleanly"), std::string::npos) << run.err;
  EXPECT_FALSE(ProcessGroupAlive(run.pid));
  EXPECT_TRUE(fs::is_empty(tmp)) << "the temporary folder is gone";
  std::vector<std::string> requests = StandIn().Requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back(), "logout");

  bool toStandardOutput = GetParam().extra.size() == 2 && GetParam().extra[1] == "-";
  std::string bytes = toStandardOutput ? run.out : ReadFile(dir.File("out.ts"));
  EXPECT_GT(bytes.size(), 0u);
  EXPECT_EQ(bytes.size() % 188, 0u);
  TransportStreamReport report = CheckTransportStream(bytes);
  EXPECT_TRUE(report.valid) << report.error;
}

INSTANTIATE_TEST_SUITE_P(
    Signals, ToolSignalTest,
    testing::Values(SignalCase{"SigintDirect", SIGINT, {}},
                    SignalCase{"SigtermTimeshift", SIGTERM, {"--timeshift"}},
                    SignalCase{"SighupDirect", SIGHUP, {}},
                    SignalCase{"SigtermOnStandardOutput", SIGTERM, {"-o", "-"}}),
    [](const testing::TestParamInfo<SignalCase>& info) { return info.param.name; });

TEST_F(ToolSignalTest, ACallThatNeverReturnsDoesNotHoldTheExitBack) {
  TempDir dir;
  std::string tmp = dir.File("tmp");
  fs::create_directory(tmp);
  // Every API reply sends its headers, then nothing for ten minutes.
  StandIn().StallReplies(1000, std::chrono::minutes(10));
  ToolRun run = RunTool({"channels"}, Environment({{"TMPDIR", tmp}}), 60, {SIGTERM, 1});
  EXPECT_EQ(run.exitCode, 128 + SIGTERM) << Printed(run);
  EXPECT_LT(run.secondsAfterSignal, 4) << "a short grace, then out";
  EXPECT_NE(run.err.find("did not return within 2 s of SIGTERM"), std::string::npos) << run.err;
  EXPECT_TRUE(fs::is_empty(tmp)) << "the temporary folder is gone";
}

}  // namespace
