// pvr-host demo: the newcomer's first command finishes, writes a valid recording of two
// channels, and leaves no process behind.
#include <filesystem>

#include "tool_fixture.h"
#include "transport_stream_check.h"

namespace {

TEST(ToolDemoTest, FinishesWithAValidRecordingAndLeavesNoProcessBehind) {
  TempDir dir;
  // Its temporary files (the host's userdata, the timeshift cache) go here, to be looked for.
  std::string tmp = dir.File("tmp");
  std::filesystem::create_directory(tmp);
  ToolRun run = RunTool({"demo", "-o", dir.File("demo.ts")}, {{"TMPDIR", tmp}});
  ASSERT_EQ(run.exitCode, 0) << Printed(run);
  EXPECT_EQ(run.err, "");
  EXPECT_FALSE(ProcessGroupAlive(run.pid));
  EXPECT_TRUE(std::filesystem::is_empty(tmp));

  for (const char* step :
       {"wrong password", "Login to Zarvo.TV failed.", "Channels", "Избранное", "Programme guide",
        "with timeshift", "Pausing", "Seeking back", "the very bytes played before",
        "Switching to channel", "Closing the stream", "Destroying the add-on", "logout"}) {
    EXPECT_NE(run.out.find(step), std::string::npos) << step << "\n" << run.out;
  }
  EXPECT_NE(run.out.find(dir.File("demo.ts")), std::string::npos) << "says where the file is";

  TransportStreamReport report = CheckTransportStream(ReadFile(dir.File("demo.ts")));
  EXPECT_TRUE(report.valid) << report.error;
  EXPECT_EQ(report.channels.size(), 2u);
}

}  // namespace
