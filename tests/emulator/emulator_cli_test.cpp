// The zarvo-emulator executable: command line, the line it prints, signals, log and faults.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "emulator_client.h"
#include "stuck_deadline.h"

// Runs the emulator executable as a child and checks it from outside, by exit code, standard
// output, standard error and its answers to EmulatorClient. A typical test builds an
// EmulatorProcess, takes the port from the first printed line, which also waits for the server to
// be up, makes its requests and then calls Terminate. Stderr is read after the child has ended, as
// the log is complete only then. The variable declared here is the parent's environment, which the
// child gets a copy of.
extern char** environ;

namespace {

// The executable run as a child; stdout through a pipe, stderr into a file.
class EmulatorProcess {
 public:
  EmulatorProcess(const std::vector<std::string>& args, const std::string& env = "") {
    static int serial = 0;
    // The process id and the serial keep children apart, both within one test run and between runs
    // going on side by side.
    m_stderrPath = ::testing::TempDir() + "emulator_cli_" + std::to_string(getpid()) + "_" +
                   std::to_string(serial++) + ".err";
    int out[2];
    if (pipe(out) != 0) {
      return;
    }
    // The first argument is also the path that Exec runs.
    std::vector<std::string> argv{ZARVO_EMULATOR_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> envs;
    for (char** e = environ; *e; ++e) {
      envs.push_back(*e);
    }
    if (!env.empty()) {
      envs.push_back(env);
    }
    // Both sides go on from here with their own copy of the pipe ends: the child sees 0 and
    // becomes the emulator, the parent keeps the child's id.
    m_pid = fork();
    if (m_pid == 0) {
      dup2(out[1], 1);
      int err = open(m_stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(err, 2);
      close(out[0]);
      Exec(argv, envs);
    }
    // The parent has to give up its copy of the write end. While that stays open, AllStdout would
    // not see the end of the output, even after the child is gone.
    close(out[1]);
    m_stdout = out[0];
  }

  ~EmulatorProcess() {
    // A child already reaped by Wait must not be signalled, since its id may belong to another
    // process by now. The test for a positive id matters too: kill with -1 addresses all processes
    // it may signal.
    if (m_pid > 0 && !m_exited) {
      kill(m_pid, SIGKILL);
      waitpid(m_pid, nullptr, 0);
    }
    close(m_stdout);
    std::remove(m_stderrPath.c_str());
  }

  // The first line of standard output, waiting at most a generous bound.
  std::string FirstLine() {
    std::string line;
    char c = 0;
    // Reads one byte at a time, so that nothing after the newline is taken from the pipe and
    // AllStdout can still return it.
    while (line.find('\n') == std::string::npos) {
      pollfd fd{m_stdout, POLLIN, 0};
      // The 20 seconds apply to each byte. A timeout, an error or the end of the output ends the
      // loop with what has come so far.
      if (poll(&fd, 1, 20000) <= 0 || read(m_stdout, &c, 1) != 1) {
        break;
      }
      line += c;
    }
    return line.substr(0, line.find('\n'));
  }
  // Takes the digits after the last colon, as the URL holds an earlier one in "http:". It uses up
  // the first line, so a test can call it once, and gives 0 when no line came.
  int Port() {
    std::string line = FirstLine();
    size_t colon = line.rfind(':');
    return colon == std::string::npos ? 0 : std::atoi(line.c_str() + colon + 1);
  }
  // Blocks until the child closes its output, so it suits commands that end by themselves, such as
  // --help.
  std::string AllStdout() {
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = read(m_stdout, buffer, sizeof buffer)) > 0) {
      text.append(buffer, static_cast<size_t>(n));
    }
    return text;
  }

  // The exit code (-1 when it did not end before it was stuck).
  int Wait() {
    // Polls without blocking every 10 ms, so a child that hangs fails the test at the deadline.
    // Once the child is reaped, further calls skip the loop and return the kept code.
    for (auto end = std::chrono::steady_clock::now() + kStuck;
         !m_exited && std::chrono::steady_clock::now() < end;) {
      int status = 0;
      if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
        m_exited = true;
        // Death by a signal is reported the way a shell does it: SIGTERM, number 15, gives 143. An
        // expected 0 after Terminate thus shows that the emulator handled the signal and ended by
        // itself.
        m_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    return m_exited ? m_code : -1;
  }
  int Terminate() {
    kill(m_pid, SIGTERM);
    return Wait();
  }
  std::string Stderr() const {
    std::ifstream file(m_stderrPath);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  }

 private:
  // Replaces the child by the emulator. The pointer arrays refer to the strings of the two
  // vectors, which stay alive in the child until execve takes over, and both end with a null
  // pointer as execve requires.
  [[noreturn]] static void Exec(const std::vector<std::string>& argv,
                                const std::vector<std::string>& envs) {
    std::vector<char*> a, e;
    for (const std::string& s : argv)
      a.push_back(const_cast<char*>(s.c_str()));
    for (const std::string& s : envs)
      e.push_back(const_cast<char*>(s.c_str()));
    a.push_back(nullptr);
    e.push_back(nullptr);
    execve(a[0], a.data(), e.data());
    // Reached only when execve failed. Using _exit keeps the child from running the test program's
    // exit handlers and flushing its copied output buffers; 127 is the shell's code for a command
    // not found.
    _exit(127);
  }

  pid_t m_pid = -1;
  int m_stdout = -1;
  // Set when waitpid has collected the child. From then on its id must be neither waited for nor
  // killed.
  bool m_exited = false;
  int m_code = -1;
  std::string m_stderrPath;
};

TEST(EmulatorCli, HelpListsTheOptions) {
  EmulatorProcess process({"--help"});
  // Output is drained before Wait, so a long help text cannot fill the pipe and block the child.
  std::string text = process.AllStdout();
  EXPECT_EQ(process.Wait(), 0);
  for (const char* option :
       {"usage: zarvo-emulator", "--password-file", "--ts-file", "--synthetic", "--clip-folder",
        "--ffmpeg", "mpv", "--expire-after", "/control/fail503"}) {
    EXPECT_NE(text.find(option), std::string::npos) << option;
  }
}

TEST(EmulatorCli, BadCommandLinesExit2WithOneLine) {
  std::vector<std::vector<std::string>> cases = {{"--bogus"},
                                                 {"--port", "abc"},
                                                 {"--port"},
                                                 {"--port=70000"},
                                                 {"--channels", "-1"},
                                                 {"--password-file", "/nonexistent/pw"},
                                                 {"--channel-name", "2"},
                                                 {"--channel-name", "0=zero"},
                                                 {"--programme-title", "x=y"}};
  for (const auto& args : cases) {
    EmulatorProcess process(args);
    EXPECT_EQ(process.Wait(), 2) << args[0];
    std::string error = process.Stderr();
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(error.rfind("zarvo-emulator: ", 0), 0u) << error;
    EXPECT_EQ(std::count(error.begin(), error.end(), '\n'), 1) << error;
  }
}

TEST(EmulatorCli, ServesUntilSigtermWithThePasswordFromAFile) {
  std::string path = ::testing::TempDir() + "emulator_cli_password";
  // The temporary stream is closed at the end of this statement, so the password is on disk before
  // the child starts. Its newline is not part of the password, as the login below shows.
  std::ofstream(path) << "fr0m-the-file\n";
  // Port 0 lets the system pick a free one, which is then read from the printed line.
  EmulatorProcess process({"--password-file", path, "--port", "0"});
  std::string line = process.FirstLine();
  ASSERT_EQ(line.rfind("zarvo-emulator listening on http://127.0.0.1:", 0), 0u) << line;
  EmulatorClient client(std::atoi(line.c_str() + line.rfind(':') + 1));
  EXPECT_TRUE(client.Login("demo", "demo").empty());
  std::string cookie = client.Login("demo", "fr0m-the-file");
  EXPECT_FALSE(cookie.empty());
  EXPECT_EQ(client.Call("settings", "", cookie)["settings"]["streamer"].asString(), "1");
  EXPECT_EQ(process.Terminate(), 0);
  std::string log = process.Stderr();
  EXPECT_NE(log.find("settings -> 200"), std::string::npos) << log;
  EXPECT_EQ(log.find("fr0m-the-file"), std::string::npos) << log;
  // The cookie's first five characters are left out, so the rest is found even if it was logged
  // without them.
  EXPECT_EQ(log.find(cookie.substr(5)), std::string::npos) << log;
  std::remove(path.c_str());
}

TEST(EmulatorCli, PasswordMayComeFromTheEnvironment) {
  EmulatorProcess process({}, "ZARVO_EMULATOR_PASSWORD=env-pass");
  EmulatorClient client(process.Port());
  EXPECT_FALSE(client.Login("demo", "env-pass").empty());
  EXPECT_EQ(process.Terminate(), 0);
}

TEST(EmulatorCli, ChannelNamesAndTitlesOfTheTestsChoosingAreServed) {
  const std::string name = "<script>\"Q\" & 'A'</script>";
  // Only the first equals sign separates the channel from the text, so the title of channel 2 is
  // "x=<b>".
  EmulatorProcess process({"--channel-name", "2=" + name, "--programme-title", "2=x=<b>",
                           "--channels", "3", "--radio", "0", "--quiet"});
  EmulatorClient client(process.Port());
  std::string cookie = client.Login();
  ASSERT_FALSE(cookie.empty());
  std::map<std::string, std::string> names;
  Json::Value list = client.Call("channel_list", "", cookie);
  for (const Json::Value& group : list["groups"]) {
    for (const Json::Value& channel : group["channels"])
      names[channel["id"].asString()] = channel["name"].asString();
  }
  EXPECT_EQ(names["2"], name);
  EXPECT_NE(names["1"], name);
  Json::Value guide = client.Call("epg3", "dtime=1798900000&period=6", cookie)["epg3"];
  // Stops here if the guide is short, as the loop below would pass on an empty list.
  ASSERT_GT(guide["2"]["epg"].size(), 1u);
  for (const Json::Value& programme : guide["2"]["epg"])
    EXPECT_EQ(programme["progname"].asString(), "x=<b>");
  EXPECT_NE(guide["1"]["epg"][0]["progname"].asString(), "x=<b>");
  EXPECT_EQ(process.Terminate(), 0);
}

TEST(EmulatorCli, FaultOptionsAndControlEndpointsReachTheProcess) {
  // Channels and radio add up to 2000, so that the stream of channel 2000 asked for below exists.
  // Bitrate 0 sends without pacing.
  EmulatorProcess process({"--fail-503", "1", "--drop-after", "1000", "--bitrate", "0",
                           "--channels", "1000", "--radio", "1000", "--quiet"});
  EmulatorClient client(process.Port());
  // This request uses up the single 503. If Login came first, it would be the one to fail.
  EXPECT_EQ(client.Get("/v2.0/json/login?login=demo&pass=demo").status, 503);
  std::string cookie = client.Login();
  ASSERT_FALSE(cookie.empty());
  // Asks for 1 MiB and gets exactly the 1000 bytes after which the stream is dropped.
  EXPECT_EQ(client.ReadStream(client.StreamTarget(2000, cookie), 1 << 20).size(), 1000u);
  EXPECT_EQ(client.Get("/control/expire").status, 200);
  EXPECT_EQ(ErrorCode(client.Call("favorites", "", cookie)), 11);
  EXPECT_EQ(process.Terminate(), 0);
  EXPECT_EQ(process.Stderr(), "zarvo-emulator: stopped (SIGTERM)\n") << "quiet";
}

// Where clips go (the environment, or --clip-folder over it), and the synthetic streams when
// asked for or when ffmpeg is missing, which it says in one line.
TEST(EmulatorCli, StreamOptionsChooseHowStreamsAreMade) {
  std::string base = ::testing::TempDir() + "emulator_cli_clips_" + std::to_string(getpid());
  std::string fromEnvironment = base + "_env";
  std::string fromOption = base + "_option";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool watchable;
    std::string folderWithClip;  // empty: no clip made anywhere
    std::string said;            // on standard error before the stop line
  } cases[] = {
      {"default", {}, true, fromEnvironment, ""},
      {"clip folder", {"--clip-folder", fromOption}, true, fromOption, ""},
      {"no ffmpeg",
       {"--ffmpeg", "/nonexistent/ffmpeg"},
       false,
       "",
       "zarvo-emulator: cannot run /nonexistent/ffmpeg (No such file or directory; Debian's "
       "ffmpeg makes the channels' clips): streams fall back to the synthetic stream, without "
       "picture or sound\n"},
      {"synthetic", {"--synthetic", "--ffmpeg", "/nonexistent/ffmpeg"}, false, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both folders go before each case, so a clip found afterwards was made by that case.
    std::filesystem::remove_all(fromEnvironment);
    std::filesystem::remove_all(fromOption);
    std::vector<std::string> args = {"--bitrate", "0", "--quiet"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // The environment names a folder in all cases, so the "clip folder" case shows that the option
    // wins over it.
    EmulatorProcess process(args, "ZARVO_EMULATOR_CACHE=" + fromEnvironment);
    EmulatorClient client(process.Port());
    std::string bytes = client.ReadStream(client.StreamTarget(1, client.Login()), 300000);
    // The provider text comes from a clip's SDT and the channel marker from the synthetic stream.
    // Each case must show exactly one of the two.
    EXPECT_EQ(bytes.find("Zarvo.TV stand-in") != std::string::npos, c.watchable);
    EXPECT_EQ(bytes.find("ZARVO CH=1") != std::string::npos, !c.watchable);
    EXPECT_EQ(process.Terminate(), 0);
    EXPECT_EQ(process.Stderr(), c.said + "zarvo-emulator: stopped (SIGTERM)\n");
    for (const std::string& folder : {fromEnvironment, fromOption}) {
      std::error_code none;
      // With the error code, a folder that does not exist gives the end iterator, which counts as
      // no clip, where the plain constructor would throw.
      bool hasClip = std::filesystem::directory_iterator(folder, none) !=
                     std::filesystem::directory_iterator();
      EXPECT_EQ(hasClip, folder == c.folderWithClip) << folder;
    }
  }
  std::filesystem::remove_all(fromEnvironment);
  std::filesystem::remove_all(fromOption);
}

TEST(EmulatorCli, AnUnusableTsFileExits1) {
  EmulatorProcess process({"--ts-file", "/nonexistent/loop.ts"});
  // Code 1, where the malformed command lines above give 2.
  EXPECT_EQ(process.Wait(), 1);
  EXPECT_NE(process.Stderr().find("/nonexistent/loop.ts"), std::string::npos) << process.Stderr();
}

}  // namespace
