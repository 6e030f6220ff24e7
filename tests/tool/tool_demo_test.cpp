// pvr-host demo: the newcomer's first command finishes, writes a valid recording of two
// channels into the folder it runs in, says how to watch it, and leaves no process behind.
#include <filesystem>
#include <regex>

#include "tool_fixture.h"
#include "transport_stream_check.h"

namespace {

namespace fs = std::filesystem;

TEST(ToolDemoTest, FinishesWithAValidRecordingHereAndLeavesNothingBehind) {
  TempDir dir;
  // Its temporary files (the host's userdata, the timeshift cache) go here, to be looked for.
  std::string tmp = dir.File("tmp");
  std::string here = dir.File("here");
  fs::create_directory(tmp);
  fs::create_directory(here);
  ToolRun run = RunTool({"demo"}, {{"TMPDIR", tmp}}, 120, {}, here);
  ASSERT_EQ(run.exitCode, 0) << Printed(run);
  EXPECT_EQ(run.err, "");
  EXPECT_FALSE(ProcessGroupAlive(run.pid));
  EXPECT_TRUE(fs::is_empty(tmp));

  for (const char* step :
       {"wrong password", "Login to Zarvo.TV failed.", "Channels", "Избранное", "Programme guide",
        "with timeshift", "Pausing", "Seeking back", "the very bytes played before",
        "Switching to channel", "Closing the stream", "Destroying the add-on", "logout"}) {
    EXPECT_NE(run.out.find(step), std::string::npos) << step << "\n" << run.out;
  }
  // The cache file is named as the add-on names it, and was there while it played.
  EXPECT_TRUE(std::regex_search(
      run.out, std::regex("timeshift cache file\\s+[^ ]*/timeshift-[^ ]*\\.ts\\.")))
      << run.out;
  EXPECT_EQ(run.out.find("not there"), std::string::npos) << run.out;
  // One new file, named after the channel and the time; no folder of its own.
  std::vector<fs::path> made{fs::directory_iterator(here), fs::directory_iterator()};
  ASSERT_EQ(made.size(), 1u);
  std::string name = made[0].filename().string();
  EXPECT_TRUE(fs::is_regular_file(made[0]));
  EXPECT_TRUE(std::regex_match(name, std::regex("demo-1-[0-9]{8}-[0-9]{6}\\.ts"))) << name;
  EXPECT_NE(run.out.find("The recording: " + made[0].string() + "\n"), std::string::npos)
      << run.out;
  EXPECT_TRUE(std::regex_search(run.out, std::regex("Watch it: +(mpv|ffplay|vlc) " + name)))
      << run.out;

  TransportStreamReport report = CheckTransportStream(ReadFile(made[0].string()));
  EXPECT_TRUE(report.valid) << report.error;
  EXPECT_EQ(report.channels.size(), 2u);
}

TEST(ToolDemoTest, AnOutputThatCannotBeWrittenIsToldAtOnce) {
  TempDir dir;
  std::string path = dir.File("no/such/folder/demo.ts");
  ToolRun run = RunTool({"demo", "-o", path});
  EXPECT_EQ(run.exitCode, 1) << Printed(run);
  EXPECT_EQ(run.err,
            "pvr-host: cannot write the recording to " + path + ": No such file or directory\n");
  EXPECT_EQ(run.out, "");
  EXPECT_FALSE(fs::exists(dir.File("no")));

  // Without -o the recording goes to the working folder: one that takes no file (even for
  // root: /proc) is told at once too.
  ToolRun inReadOnly = RunTool({"demo"}, {}, 120, {}, "/proc");
  EXPECT_EQ(inReadOnly.exitCode, 1) << Printed(inReadOnly);
  EXPECT_EQ(inReadOnly.err.rfind("pvr-host: cannot write the recording to /proc: ", 0), 0u)
      << inReadOnly.err;
  EXPECT_EQ(inReadOnly.out, "") << "it ran the demo first";
}

}  // namespace
