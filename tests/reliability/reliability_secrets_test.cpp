// The account's password and session id never leave the add-on: not on its standard output or
// error, not in a notification, not in a file it writes; and neither pvr-host nor the stand-in
// prints them.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <mutex>
#include <regex>
#include <sstream>

#include "addon_fixture.h"
#include "tool_process.h"
#include "zarvo_emulator.h"

namespace {

namespace fs = std::filesystem;

// The secrets are distinctive strings, so a plain substring search cannot match ordinary output by
// accident.
const char kPassword[] = "pw-Sec-4Rt-zarvo";
const char kSessionId[] = "sid-Qm7-Vx2-session";

// This process's standard output and error go to a file for the life of the object.
class OutputCapture {
 public:
  // The process id in the name keeps test processes running side by side from sharing one file.
  // Flushing first sends text still buffered from before to the real output instead of into the
  // capture.
  OutputCapture() : m_path(::testing::TempDir() + "capture_" + std::to_string(getpid())) {
    Flush();
    const int fd = open(m_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The original descriptors are kept as duplicates for Stop() to put back. Redirecting
    // descriptors 1 and 2, not the C++ streams, also catches what a library loaded into this
    // process prints through stdio or write().
    m_out = dup(1);
    m_err = dup(2);
    dup2(fd, 1);
    dup2(fd, 2);
    close(fd);
  }
  ~OutputCapture() {
    // Restores the output even when a test returns early; after an explicit Stop() this only reads
    // the file once more.
    Stop();
    std::remove(m_path.c_str());
  }

  // Ends the capture; answers what was written.
  std::string Stop() {
    // A negative m_out marks a capture already ended, so a second call leaves the descriptors
    // alone.
    if (m_out >= 0) {
      // Must come before the descriptors are switched back, or text still buffered would escape to
      // the real output and be missing from the answer.
      Flush();
      dup2(m_out, 1);
      dup2(m_err, 2);
      close(m_out);
      close(m_err);
      m_out = m_err = -1;
    }
    std::ifstream in(m_path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

 private:
  static void Flush() {
    std::cout.flush();
    std::cerr.flush();
    // A null argument flushes every open C output stream, not just stdout.
    fflush(nullptr);
  }
  std::string m_path;
  int m_out = -1;
  int m_err = -1;
};

// Every file below `folder`, with what it holds.
std::map<std::string, std::string> FilesBelow(const std::string& folder) {
  std::map<std::string, std::string> files;
  std::error_code ignored;
  // With the error_code overloads a missing folder or a failing step yields the end iterator, so
  // the walk stops without throwing.
  for (auto it = fs::recursive_directory_iterator(folder, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    if (!it->is_regular_file(ignored))
      continue;
    std::ifstream in(it->path(), std::ios::binary);
    files[it->path().string()] =
        std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return files;
}

::testing::AssertionResult HoldsNoSecret(const std::string& text, const std::string& where) {
  // Stops at the first secret found; the result names the text's origin, which a bare bool could
  // not.
  for (const char* secret : {kPassword, kSessionId}) {
    if (text.find(secret) != std::string::npos)
      return ::testing::AssertionFailure() << where << " holds " << secret;
  }
  return ::testing::AssertionSuccess();
}

class SecretsTest : public AddonFixture {
 protected:
  SecretsTest() {
    m_host.SetSetting("password", kPassword);
    // The session id enters the add-on here; the output test later looks for it in a request's
    // cookie to prove it was in use.
    m_server.Script("login", 200,
                    std::string(R"({"sid":")") + kSessionId + R"(","sid_name":"SID"})");
    m_server.Script("channel_list", 200,
                    R"({"groups":[{"name":"G","channels":[{"id":1,"name":"One"},{"id":2}]}]})");
    m_server.Script("epg3", 200,
                    R"({"epg3":{"1":{"epg":[{"progname":"A","ut_start":0},{"ut_start":60}]}}})");
    m_server.Script("favorites", 200, R"({"favorites":[{"channel_id":1}]})");
    ServePacedChannel(1, 3);
    ServePacedChannel(2, 4);
  }

  // A whole timeshift session; `during` looks around while the cache file exists.
  void RunSession(const std::function<void()>& during) {
    // An ASSERT in this helper leaves only the helper. If creation or opening fails, `during`
    // never runs, and the caller notices through its missing cache files.
    ASSERT_EQ(Create(), ADDON_STATUS_OK);
    ADDON_HANDLE_STRUCT handle = {};
    m_pvr.GetChannels(&handle, false);
    m_pvr.GetChannelGroups(&handle, false);
    PVR_CHANNEL channel = Channel(1);
    m_pvr.GetEPGForChannel(&handle, &channel, 0, 7200);
    ASSERT_TRUE(m_pvr.OpenLiveStream(&channel));
    ReadLive(300000);
    PVR_CHANNEL other = Channel(2);
    m_pvr.SwitchChannel(&other);
    ReadLive(300000);
    // Has to run before CloseLiveStream(), which deletes the cache files.
    during();
    m_pvr.CloseLiveStream();
    SetInt("streamer", 3);
    m_addon.Destroy();
  }
};

TEST_F(SecretsTest, NeitherOutputNotificationsNorFilesHoldThePasswordOrTheSession) {
  m_host.SetSetting("enable_timeshift", true);
  std::map<std::string, std::string> filesDuring;
  OutputCapture capture;
  RunSession([&] { filesDuring = FilesBelow(m_host.UserdataDir()); });
  // Ended before the first expectation, because GoogleTest reports failures on standard output and
  // they would vanish into the file. A failure inside RunSession() is captured and so makes
  // `printed` non-empty.
  const std::string printed = capture.Stop();

  EXPECT_EQ(printed, "") << "the add-on writes no log lines";
  EXPECT_TRUE(m_host.Notifications().empty());
  size_t cacheFiles = 0;
  // Each comparison adds 0 or 1. Without this count, a session that wrote no cache would pass the
  // search below with nothing searched.
  for (const auto& entry : filesDuring)
    cacheFiles += entry.first.find("/timeshift-") != std::string::npos;
  // Segments of the channels played, and their index.
  ASSERT_GE(cacheFiles, 2u);
  for (const auto& [path, text] : filesDuring)
    EXPECT_TRUE(HoldsNoSecret(text, path));
  // A second look after Destroy(), for files written or left behind while closing.
  for (const auto& [path, text] : FilesBelow(m_host.UserdataDir()))
    EXPECT_TRUE(HoldsNoSecret(text, path));
  // The session did reach the service, so the checks above looked for something real.
  EXPECT_NE(m_server.Requests().back().cookie.find(kSessionId), std::string::npos);
}

TEST_F(SecretsTest, ARefusedLoginNotifiesWithoutTheAccount) {
  // Replaces the successful login scripted by the constructor.
  m_server.Script("login", 200, R"({"error":{"code":2,"message":"wrong password"}})");
  OutputCapture capture;
  // A failure message here would land in the capture and fail the next line as well, which then
  // shows it.
  EXPECT_EQ(Create(), ADDON_STATUS_PERMANENT_FAILURE);
  EXPECT_EQ(capture.Stop(), "");
  ASSERT_EQ(m_host.Notifications().size(), 1u);
  EXPECT_EQ(m_host.Notifications()[0].text, "Login to Zarvo.TV failed.");
}

// pvr-host runs the add-on against the stand-in; what either of them prints is looked at.
TEST(SecretsToolTest, NeitherPvrHostNorTheStandInPrintsThePasswordOrASession) {
  std::mutex mutex;
  std::string log;
  EmulatorOptions options;
  options.password = kPassword;
  options.logSink = [&](const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex);
    log += line + "\n";
  };
  ZarvoEmulator standIn(options);
  ASSERT_TRUE(standIn.Start()) << standIn.LastError();
  TempDir dir;
  const std::map<std::string, std::string> env = {{"ZARVO_API_URL", standIn.BaseUrl()},
                                                  {"ZARVO_SITE_URL", standIn.BaseUrl()},
                                                  {"ZARVO_LOGIN", "demo"},
                                                  {"ZARVO_PASSWORD", kPassword}};
  const std::vector<std::vector<std::string>> runs = {
      {"channels"},
      {"members", "Избранное"},
      {"guide", "--json"},
      {"play", "1", "-o", dir.File("out.ts"), "--seconds", "1", "--timeshift"},
      {"play", "2", "-o", dir.File("out2.ts"), "--seconds", "1"}};
  // The stand-in's session ids are 32 hexadecimal digits; its cookie is named ZSID.
  const std::regex kSession("[0-9a-f]{32}|ZSID=");
  std::string printed;
  for (const auto& args : runs) {
    ToolRun run = RunTool(args, env);
    EXPECT_EQ(run.exitCode, 0) << args[0] << ": " << run.err;
    printed += run.out + run.err;
  }
  std::map<std::string, std::string> refused = env;
  // The wrong password still contains kPassword, so the one search below also finds a leak of the
  // refused one.
  refused["ZARVO_PASSWORD"] = std::string(kPassword) + "x";
  ToolRun run = RunTool({"channels"}, refused);
  EXPECT_EQ(run.exitCode, 3);
  printed += run.out + run.err;
  standIn.Stop();

  EXPECT_EQ(printed.find(kPassword), std::string::npos) << printed;
  EXPECT_FALSE(std::regex_search(printed, kSession)) << printed;
  std::lock_guard<std::mutex> lock(mutex);
  // Guards the two searches after it, which an empty log would pass.
  EXPECT_NE(log.find("login"), std::string::npos) << "the stand-in logged nothing";
  EXPECT_EQ(log.find(kPassword), std::string::npos) << log;
  EXPECT_FALSE(std::regex_search(log, kSession)) << log;
}

}  // namespace
