// The systemd unit that runs serve for the house (scripts/service/): systemd reads it without a
// complaint and finds it confined, and its command line with the example configuration starts
// serve and stops it as systemd does (SIGTERM, exit 0).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "gateway_process.h"
#include "tool_process.h"
#include "zarvo_emulator.h"

namespace {

const std::string kFolder = std::string(ZARVO_SOURCE_DIR) + "/scripts/service";
const std::string kInstalledHost = "/opt/pvr.zarvo.tv/bin/pvr-host";

std::string FindProgram(const std::string& name) {
  std::string path = getenv("PATH") ? getenv("PATH") : "";
  path += ":/usr/bin:/bin";
  std::istringstream folders(path);
  std::string folder;
  while (std::getline(folders, folder, ':')) {
    std::string candidate = folder + "/" + name;
    if (!folder.empty() && access(candidate.c_str(), X_OK) == 0)
      return candidate;
  }
  return "";
}

// The unit as written, its program the one just built (systemd checks that it is there).
std::string UnitForThisBuild() {
  std::string unit = ReadFile(kFolder + "/pvr-host.service");
  size_t at = unit.find(kInstalledHost);
  EXPECT_NE(at, std::string::npos) << "the unit does not start " << kInstalledHost;
  if (at != std::string::npos)
    unit.replace(at, kInstalledHost.size(), PVR_HOST_BINARY);
  return unit;
}

struct Ran {
  int code = -1;
  std::string said;
};

Ran RunToEnd(const std::vector<std::string>& args) {
  Subprocess process(args, {});
  Ran ran;
  ran.code = process.Wait();
  ran.said = process.Out() + process.Err();
  return ran;
}

TEST(ServiceUnit, SystemdReadsItWithoutAComplaintAndFindsItConfined) {
  std::string analyze = FindProgram("systemd-analyze");
  if (analyze.empty())
    GTEST_SKIP() << "systemd-analyze is not installed (Debian's systemd)";
  TempDir dir;
  std::string unit = dir.File("pvr-host.service");
  std::ofstream(unit) << UnitForThisBuild();
  // An unknown key or a value systemd cannot read is only a warning: any word fails.
  Ran verify = RunToEnd({analyze, "verify", unit});
  EXPECT_EQ(verify.code, 0) << verify.said;
  EXPECT_EQ(verify.said, "");
  // systemd's own exposure score (0 to 10, lower is more confined), in tenths.
  Ran security = RunToEnd({analyze, "security", "--offline=yes", "--threshold=20", unit});
  EXPECT_EQ(security.code, 0) << security.said.substr(security.said.find("Overall"));
}

// KEY=VALUE lines as systemd's EnvironmentFile reads them (no quotes in ours).
std::map<std::string, std::string> ReadEnvironmentFile(const std::string& path) {
  std::map<std::string, std::string> values;
  std::istringstream lines(ReadFile(path));
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty() || line[0] == '#')
      continue;
    size_t equals = line.find('=');
    EXPECT_NE(equals, std::string::npos) << line;
    if (equals != std::string::npos)
      values[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return values;
}

// ExecStart's words as systemd makes them: "${VAR}" one word, "$VAR" split at white space
// (none when empty), "%d" the credentials folder.
std::vector<std::string> ExecStart(const std::string& unit,
                                   const std::map<std::string, std::string>& environment,
                                   const std::string& credentials) {
  std::smatch line;
  EXPECT_TRUE(std::regex_search(unit, line, std::regex("\nExecStart=([^\n]*)")));
  std::istringstream words(line[1].str());
  std::vector<std::string> args;
  std::string word;
  std::regex braced("\\$\\{([A-Z_]+)\\}");
  while (words >> word) {
    if (word[0] == '$' && word[1] != '{') {
      auto value = environment.find(word.substr(1));
      EXPECT_NE(value, environment.end()) << word << " is not in the configuration";
      std::istringstream split(value == environment.end() ? "" : value->second);
      std::string part;
      while (split >> part)
        args.push_back(part);
      continue;
    }
    std::smatch variable;
    while (std::regex_search(word, variable, braced)) {
      auto value = environment.find(variable[1]);
      EXPECT_NE(value, environment.end()) << variable[1] << " is not in the configuration";
      word = variable.prefix().str() + (value == environment.end() ? "" : value->second) +
             variable.suffix().str();
    }
    size_t credential = word.find("%d");
    if (credential != std::string::npos)
      word.replace(credential, 2, credentials);
    args.push_back(word);
  }
  return args;
}

TEST(ServiceUnit, ItsCommandWithTheExampleConfigurationServesAndStopsOnSigterm) {
  // systemd hands the configuration to serve as its environment, the account's login with it.
  std::map<std::string, std::string> config = ReadEnvironmentFile(kFolder + "/serve.env");
  ASSERT_EQ(config.count("ZARVO_LOGIN"), 1u);
  const std::string password = "pw-s3rv1c3-unit";
  EmulatorOptions options;
  options.login = config["ZARVO_LOGIN"];
  options.password = password;
  options.quiet = true;
  ZarvoEmulator standIn(options);
  ASSERT_TRUE(standIn.Start()) << standIn.LastError();

  TempDir credentials;
  std::ofstream(credentials.File("password")) << password << "\n";
  chmod(credentials.File("password").c_str(), 0400);
  // What a household edits; here a free loopback port instead of every address's 8089.
  config["LISTEN"] = "127.0.0.1:0";
  std::vector<std::string> args = ExecStart(UnitForThisBuild(), config, credentials.Path());
  ASSERT_FALSE(args.empty());
  EXPECT_EQ(args[0], PVR_HOST_BINARY);

  std::map<std::string, std::string> environment = config;
  environment["ZARVO_API_URL"] = standIn.BaseUrl();
  environment["ZARVO_SITE_URL"] = standIn.BaseUrl();
  Subprocess serve(args, environment);
  ASSERT_TRUE(serve.WaitForErr("SIGTERM stops")) << serve.Err();
  EXPECT_NE(serve.Err().find("with " + config["TUNERS"] + " tuners"), std::string::npos)
      << serve.Err();
  EXPECT_EQ(serve.Signal(SIGTERM), 0) << serve.Err();
  EXPECT_EQ(serve.Err().find(password), std::string::npos);
}

}  // namespace
