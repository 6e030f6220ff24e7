// Real players on the gateway's playlist, where they are installed: mpv decodes pictures from
// its first entry, VLC opens it with one request and no complaint about the stream.
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "gateway_fixture.h"

namespace {

using namespace std::chrono_literals;

bool Installed(const std::string& program) {
  return system(("command -v " + program + " > /dev/null 2>&1").c_str()) == 0;
}

class GatewayPlayersTest : public GatewayTest {
 protected:
  void SetUp() override {
    if (!Installed("ffmpeg"))
      GTEST_SKIP() << "ffmpeg is not installed: the stand-in streams carry no pictures";
  }

  // A connection to mpv's IPC socket, kept open: mpv may drop one that closes before it read.
  static int ConnectMpv(const std::string& socketPath) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    snprintf(address.sun_path, sizeof(address.sun_path), "%s", socketPath.c_str());
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
      close(fd);
      fd = -1;
    }
    return fd;
  }

  static size_t Count(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
      ++count;
    return count;
  }

  int Joins(int channel) {
    std::string err = Gateway().Err();
    std::string line = "channel " + std::to_string(channel) + ": a viewer joined";
    int count = 0;
    for (size_t at = err.find(line); at != std::string::npos; at = err.find(line, at + 1))
      ++count;
    return count;
  }
};

TEST_F(GatewayPlayersTest, MpvDecodesPicturesFromThePlaylist) {
  if (!Installed("mpv"))
    GTEST_SKIP() << "mpv is not installed (scripts/setup --kodi installs it)";
  StartGateway();
  TempDir home;
  Subprocess mpv(
      {"mpv", "--no-config", "--vo=null", "--ao=null", "--frames=50", "--msg-level=all=warn",
       "--log-file=" + home.File("mpv.log"), Url("/playlist.m3u")},
      {{"HOME", home.Path()}});
  // 50 pictures of the first entry played, mpv goes on to the second: enough.
  // Its standard output is buffered; its log file is written as it goes.
  bool second = WaitFor("mpv on the second entry", [&] {
    return ReadFile(home.File("mpv.log")).find("Playing: " + Url("/stream/2")) != std::string::npos;
  });
  mpv.Signal(SIGTERM);
  std::string log = ReadFile(home.File("mpv.log"));
  EXPECT_TRUE(second) << log.substr(0, 20000) << mpv.Out() << mpv.Err();
  EXPECT_NE(log.find("Playing: " + Url("/stream/1")), std::string::npos);
  EXPECT_NE(log.find("Video --vid=1 (h264"), std::string::npos) << log.substr(0, 20000);
  for (const std::string complaint : {"Errors when loading file", "Failed to recognize"})
    EXPECT_EQ(log.find(complaint), std::string::npos) << log.substr(0, 20000);
  EXPECT_EQ(Joins(1), 1) << Gateway().Err();
}

// A one-stream account: mpv's playlist-next while it plays each channel gets the next one.
TEST_F(GatewayPlayersTest, MpvPlaylistNextZapsOnOneTuner) {
  if (!Installed("mpv"))
    GTEST_SKIP() << "mpv is not installed (scripts/setup --kodi installs it)";
  StartGateway({"--tuners", "1"});
  TempDir home;
  const int channels[] = {1, 2, 3, 1, 2, 3, 1};
  std::string playlist;
  for (int channel : channels)
    playlist += Url("/stream/" + std::to_string(channel)) + "\n";
  std::ofstream(home.File("zap.m3u")) << playlist;
  std::string socketPath = home.File("mpv.sock");
  Subprocess mpv({"mpv", "--no-config", "--vo=null", "--ao=null", "--idle=no",
                  "--msg-level=all=warn", "--input-ipc-server=" + socketPath,
                  "--log-file=" + home.File("mpv.log"), home.File("zap.m3u")},
                 {{"HOME", home.Path()}});
  const std::string decoding = "Video --vid=1 (h264";
  int control = -1;
  for (size_t i = 0; i < std::size(channels); ++i) {
    // Pictures of this entry are decoded: it got its stream.
    bool decoded = WaitFor("mpv decoding entry " + std::to_string(i),
                           [&] { return Count(ReadFile(home.File("mpv.log")), decoding) > i; });
    if (!decoded) {
      std::string log = ReadFile(home.File("mpv.log"));
      ADD_FAILURE() << log.substr(log.size() > 20000 ? log.size() - 20000 : 0) << Gateway().Err();
      break;
    }
    if (control < 0)
      control = ConnectMpv(socketPath);
    ASSERT_GE(control, 0) << "mpv's IPC socket";
    std::string next = "{\"command\": [\"playlist-next\"]}\n";
    if (i + 1 < std::size(channels))
      ASSERT_EQ(write(control, next.data(), next.size()), static_cast<ssize_t>(next.size()));
  }
  if (control >= 0)
    close(control);
  mpv.Signal(SIGTERM);
  std::string log = ReadFile(home.File("mpv.log"));
  EXPECT_EQ(log.find("Errors when loading file"), std::string::npos) << log.substr(0, 20000);
  EXPECT_EQ(Gateway().Err().find("refused"), std::string::npos) << Gateway().Err();
}

TEST_F(GatewayPlayersTest, VlcOpensTheFirstChannelWithOneRequestAndDecodesIt) {
  if (!Installed("cvlc"))
    GTEST_SKIP() << "VLC is not installed (scripts/setup --kodi installs vlc-bin)";
  StartGateway();
  TempDir home;
  chmod(home.Path().c_str(), 0777);
  std::vector<std::string> vlc = {
      "cvlc", "-I", "dummy", "--vout", "dummy", "--aout", "dummy", "-vv", Url("/playlist.m3u")};
  // VLC refuses to run as root.
  if (geteuid() == 0)
    vlc.insert(vlc.begin(), {"runuser", "-u", "nobody", "--", "env", "HOME=" + home.Path()});
  Subprocess player(vlc, {{"HOME", home.Path()}});
  bool decoding = WaitFor("VLC's decoders", [&] {
    return player.Err().find("using video decoder module") != std::string::npos &&
           player.Err().find("using audio decoder module") != std::string::npos;
  });
  // Two seconds of playing, then the player is stopped.
  std::this_thread::sleep_for(2s);
  player.Signal(SIGTERM);
  std::string log = player.Err();
  EXPECT_TRUE(decoding) << log.substr(0, 20000);
  EXPECT_EQ(Joins(1), 1) << "one request for the channel\n" << Gateway().Err();
  // VLC asks for the stream from byte 0; a live stream answers 200 (206 made it ask again).
  size_t request = log.find("GET /stream/1 HTTP/1.1");
  ASSERT_NE(request, std::string::npos) << log.substr(0, 20000);
  size_t response = log.find("incoming response:\nHTTP/1.1 ", request);
  ASSERT_NE(response, std::string::npos);
  EXPECT_EQ(log.substr(response + 28, 3), "200") << log.substr(request, 2000);
  for (const std::string complaint :
       {"PSI discontinuity", "continuity counter", "seems to be broken", "cannot seek"}) {
    size_t at = log.find(complaint);
    EXPECT_EQ(at, std::string::npos)
        << complaint << "\n"
        << log.substr(at == std::string::npos ? 0 : (at > 2000 ? at - 2000 : 0), 4000);
  }
}

}  // namespace
