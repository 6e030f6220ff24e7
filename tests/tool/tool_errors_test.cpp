// pvr-host's failures: one clear line and an exit code of their own; secrets never printed.
#include <fstream>
#include <regex>

#include "tool_fixture.h"

namespace {

class ToolErrorsTest : public ToolTest {};

TEST_F(ToolErrorsTest, ARefusedLoginIsExitCodeThree) {
  // Environment lays this one entry over the defaults, so only the password is wrong; the login
  // stays "demo", which is why the message below names it.
  ToolRun run = Run({"channels"}, {{"ZARVO_PASSWORD", "wrong"}});
  EXPECT_EQ(run.exitCode, 3) << Printed(run);
  // Comparing the whole text also proves that nothing else, such as a log line, reaches standard
  // error.
  EXPECT_EQ(run.err, "pvr-host: the Zarvo.TV service at " + StandIn().BaseUrl() +
                         " refused the login of \"demo\": error 12 (wrong login or password); "
                         "check --login and the password\n");
  EXPECT_EQ(run.out, "");
}

TEST_F(ToolErrorsTest, AnUnreachableServiceIsExitCodeFour) {
  // Port 1 is reserved, and nothing listens there.
  const std::string address = "http://127.0.0.1:1";
  ToolRun run = Run({"groups"}, {{"ZARVO_API_URL", address}});
  EXPECT_EQ(run.exitCode, 4) << Printed(run);
  // rfind with position 0 can match only at the very start, so this is a prefix test. What follows
  // the open bracket is not compared.
  EXPECT_EQ(run.err.rfind("pvr-host: cannot reach the Zarvo.TV service at " + address + " (", 0),
            0u)
      << run.err;
}

TEST_F(ToolErrorsTest, ThePasswordComesFromAFileOrTheEnvironmentNeverFromArgv) {
  TempDir dir;
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // tool starts. The line end after the password must not become part of it, or the login would be
  // refused.
  std::ofstream(dir.File("password")) << kPassword << "\n";
  // RunTool and not Run: Run would add ZARVO_PASSWORD, and the test could not tell that the
  // password came from the file.
  ToolRun fromFile =
      RunTool({"channels", "--login", "demo", "--password-file", dir.File("password")},
              {{"ZARVO_API_URL", StandIn().BaseUrl()}});
  EXPECT_EQ(fromFile.exitCode, 0) << Printed(fromFile);

  ToolRun noTerminal =
      RunTool({"channels", "--login", "demo"}, {{"ZARVO_API_URL", StandIn().BaseUrl()}});
  EXPECT_EQ(noTerminal.exitCode, 1) << Printed(noTerminal);
  EXPECT_NE(noTerminal.err.find("no password: give --password-file FILE or set ZARVO_PASSWORD"),
            std::string::npos)
      << noTerminal.err;

  // A folder named as the file is no empty password.
  ToolRun folder = RunTool({"channels", "--login", "demo", "--password-file", dir.Path()},
                           {{"ZARVO_API_URL", StandIn().BaseUrl()}});
  EXPECT_EQ(folder.exitCode, 1) << Printed(folder);
  EXPECT_EQ(folder.err, "pvr-host: the password file " + dir.Path() + " is a folder\n");

  // Run already provides a working password through the environment, so exit code 2 comes from the
  // option itself and not from a missing password.
  ToolRun onArgv = Run({"channels", "--password", kPassword});
  EXPECT_EQ(onArgv.exitCode, 2) << Printed(onArgv);
  EXPECT_NE(onArgv.err.find("never taken from the command line"), std::string::npos);
}

TEST_F(ToolErrorsTest, NeitherThePasswordNorASessionIdIsEverPrinted) {
  TempDir dir;
  const std::vector<std::vector<std::string>> runs = {
      {"channels"},
      {"groups"},
      {"members", "Избранное", "--json"},
      {"guide", "--json"},
      {"play", "1", "-o", dir.File("out.ts"), "--seconds", "1", "--timeshift"},
      {"channels", "--bogus"}};
  // Session ids are long hexadecimal texts; the add-on's cookie is named ZSID.
  const std::regex kSessionLike("[0-9a-fA-F]{24,}|ZSID");
  for (const auto& args : runs) {
    SCOPED_TRACE(args[0]);
    ToolRun run = Run(args);
    // Both outputs are searched together, so a secret is caught whichever of them it lands in.
    std::string text = run.out + run.err;
    EXPECT_EQ(text.find(kPassword), std::string::npos) << text;
    EXPECT_FALSE(std::regex_search(text, kSessionLike)) << text;
  }
  // The real password plus one letter is refused, yet any echo of it still contains kPassword. A
  // password such as "wrong" would leave a leak unnoticed by the search below.
  ToolRun refused = Run({"guide"}, {{"ZARVO_PASSWORD", std::string(kPassword) + "x"}});
  EXPECT_EQ(refused.exitCode, 3);
  EXPECT_EQ((refused.out + refused.err).find(kPassword), std::string::npos);
}

TEST_F(ToolErrorsTest, TheStreamServerOptionReachesTheService) {
  ToolRun run = Run({"channels", "--streamer", "3"});
  ASSERT_EQ(run.exitCode, 0) << Printed(run);
  EXPECT_EQ(StandIn().StreamerId(), 3);
}

TEST_F(ToolErrorsTest, HelpForEveryCommandAndUsageErrors) {
  for (const char* command : {"demo", "channels", "groups", "members", "guide", "play"}) {
    SCOPED_TRACE(command);
    ToolRun help = RunTool({command, "--help"});
    EXPECT_EQ(help.exitCode, 0) << Printed(help);
    EXPECT_EQ(help.out.rfind(std::string("Usage: pvr-host ") + command, 0), 0u) << help.out;
  }
  ToolRun general = RunTool({"--help"});
  EXPECT_EQ(general.exitCode, 0);
  EXPECT_NE(general.out.find("Exit codes:"), std::string::npos);

  // In order: no command, a misspelt command, a value for a flag that takes none, a missing group
  // name, and a surplus argument.
  const std::vector<std::vector<std::string>> wrong = {
      {}, {"chanels"}, {"channels", "--radio=yes"}, {"members"}, {"groups", "extra"}};
  for (const auto& args : wrong) {
    ToolRun run = Run(args);
    EXPECT_EQ(run.exitCode, 2) << Printed(run);
  }
}

TEST_F(ToolErrorsTest, VerboseTellsCallsAndRequestsWithoutSecrets) {
  ToolRun run = Run({"channels", "-v"});
  ASSERT_EQ(run.exitCode, 0) << Printed(run);
  // The time varies from run to run, so only its form is fixed: "[12.5 ms]" and "[1.2 s]" both
  // match.
  EXPECT_TRUE(std::regex_search(run.err, std::regex(R"(\[[0-9.]+ m?s\] ADDON_Create -> 0)")))
      << run.err;
  EXPECT_NE(run.err.find("GetChannels(TV) -> 0 (no error), 12 channels"), std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("ADDON_Destroy -> done"), std::string::npos) << run.err;

  ToolRun refused =
      Run({"--verbose", "groups"}, {{"ZARVO_PASSWORD", std::string(kPassword) + "x"}});
  EXPECT_EQ(refused.exitCode, 3) << Printed(refused);
  // The refusal arrives with HTTP 200, so the status alone does not tell a refused login from a
  // granted one.
  EXPECT_NE(refused.err.find("service check: GET " + StandIn().BaseUrl() +
                             "/v2.0/json/login?login=demo&pass=*** -> HTTP 200"),
            std::string::npos)
      << refused.err;
  EXPECT_EQ(refused.err.find(kPassword), std::string::npos) << refused.err;

  // 18800 bytes are exactly 100 packets of 188 bytes, enough to play something while -q keeps
  // standard error empty.
  ToolRun quiet = Run({"play", "5", "-o", "/dev/null", "--bytes", "18800", "-q"});
  EXPECT_EQ(quiet.exitCode, 0) << Printed(quiet);
  EXPECT_EQ(quiet.err, "");
  ToolRun version = RunTool({"--version"});
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_EQ(version.out.rfind("pvr-host ", 0), 0u) << version.out;
  EXPECT_EQ(RunTool({"-v", "-q", "channels"}).exitCode, 2);
}

TEST_F(ToolErrorsTest, TheReadmeShowsTheExitCodesAsTheHelpDoes) {
  ToolRun help = RunTool({"--help"});
  size_t table = help.out.find("Exit codes:\n");
  // This has to stop the test: substr below throws when its start is npos.
  ASSERT_NE(table, std::string::npos) << help.out;
  std::string readme = ReadFile(std::string(ZARVO_SOURCE_DIR) + "/README.md");
  // The table is everything from its heading to the end of the help, so text added after it in the
  // help must go into README.md too, byte for byte.
  EXPECT_NE(readme.find(help.out.substr(table)), std::string::npos)
      << "README.md lacks, as it is:\n"
      << help.out.substr(table);
}

}  // namespace
