// The clip cache with the real ffmpeg, each test in a fresh folder: clips made on first use for
// the channels streamed only, kept for the next stand-in, made by two at once, made again when
// broken, and the synthetic fallback (said once) when ffmpeg is missing, fails or is stopped.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <thread>

#include "av_clip.h"
#include "catalogue.h"
#include "channel_marks.h"
#include "clip_recipe.h"
#include "emulator_client.h"
#include "stuck_deadline.h"
#include "transport_stream_check.h"
#include "zarvo_emulator.h"

namespace fs = std::filesystem;

namespace {

// Runs ZarvoEmulator inside the test process on a clip folder of the test's own and reads its
// streams over HTTP. ClipCacheTest supplies the folder and the options, StandIn starts an emulator
// with a logged-in client, and ExpectStream tells a clip from the synthetic stream by the texts in
// its bytes. What the cache did is then read from two traces: the files left in the folder and the
// fallback lines in the captured log. Several StandIns may share one folder, which is how reuse
// and simultaneous making are tested.
const size_t kBytes = 300000;
const char* const kFallback = "fall back to the synthetic stream";

struct StandIn {
  explicit StandIn(EmulatorOptions options) {
    options.logSink = log.Sink();
    // Quiet leaves out the request lines, so the tests can count and compare what remains in the
    // log.
    options.quiet = true;
    emulator = std::make_unique<ZarvoEmulator>(options);
    // EXPECT, because the ASSERT macros return from the function and cannot be used in a
    // constructor.
    EXPECT_TRUE(emulator->Start()) << emulator->LastError();
    client = std::make_unique<EmulatorClient>(emulator->Port());
    cookie = client->Login();
  }
  std::string Read(int channel, size_t bytes = kBytes) {
    return client->ReadStream(client->StreamTarget(channel, cookie), bytes);
  }
  size_t FallbackLines() const {
    std::string text = log.Text();
    size_t lines = 0;
    for (size_t at = text.find(kFallback); at != std::string::npos;
         at = text.find(kFallback, at + 1)) {
      ++lines;
    }
    return lines;
  }

  // Declared first and so destroyed last: the emulator writes to this log's sink until it is gone.
  LogCapture log;
  std::unique_ptr<ZarvoEmulator> emulator;
  std::unique_ptr<EmulatorClient> client;
  std::string cookie;
};

// A valid stream of `channel` with picture and sound (named in its SDT), or the synthetic one
// (the marker in its data packets).
void ExpectStream(const std::string& bytes, int channel, bool watchable) {
  TransportStreamReport report = CheckTransportStream(bytes);
  EXPECT_TRUE(report.valid) << report.error;
  EXPECT_EQ(report.channels, std::vector<int>{channel});
  bool named = bytes.find(channel_marks::kProvider) != std::string::npos;
  // The channel number is part of the searched text, so a bare marker without it is not enough.
  bool marked = bytes.find(std::string(channel_marks::kDataMarker) + std::to_string(channel)) !=
                std::string::npos;
  EXPECT_EQ(named, watchable) << "channel " << channel;
  EXPECT_EQ(marked, !watchable) << "channel " << channel;
}

class ClipCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test's name and the process id make the folder its own, so tests running side by side do
    // not find each other's clips.
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    m_folder = ::testing::TempDir() + "clips_" + std::to_string(getpid()) + "_" + test->name();
    fs::remove_all(m_folder);
  }
  void TearDown() override { fs::remove_all(m_folder); }

  EmulatorOptions Options(const std::string& ffmpeg = "ffmpeg") const {
    EmulatorOptions options;
    // Unpaced, so the bytes arrive as fast as they can be sent and not at the speed of playback.
    options.bitrateKbps = 0;
    options.clipFolder = m_folder;
    options.ffmpeg = ffmpeg;
    return options;
  }
  std::set<std::string> Files() const {
    std::set<std::string> names;
    // The folder may not exist before the first clip. The error code turns that into an empty set,
    // where an exception would end the test.
    std::error_code ignored;
    for (const fs::directory_entry& entry : fs::directory_iterator(m_folder, ignored)) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }
  std::string ClipPath(int channel) const {
    // The name depends on the recipe, so the channel's name here must equal the emulator's own.
    // Otherwise a file planted at this path would not be the one the cache looks up.
    return m_folder + "/" + MakeClipRecipe(channel, Catalogue(12, 3).Name(channel), 0).FileName();
  }

  std::string m_folder;
};

TEST_F(ClipCacheTest, AClipIsMadeOnFirstUseOfItsChannelOnlyAndKept) {
  EmulatorOptions options = Options();
  // With a thousand channels on offer, clips made for more than the one streamed would show up in
  // the folder.
  options.tvChannels = 1000;
  StandIn first(options);
  EXPECT_TRUE(Files().empty()) << "nothing made before a stream is asked for";
  ExpectStream(first.Read(3), 3, true);
  std::set<std::string> files = Files();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files.begin()->rfind("ch3-", 0), 0u) << *files.begin();
  EXPECT_EQ(fs::path(*files.begin()).extension(), ".ts");

  // The next stand-in finds it there: it needs no ffmpeg.
  StandIn next(Options("/nonexistent/ffmpeg"));
  ExpectStream(next.Read(3), 3, true);
  EXPECT_EQ(next.FallbackLines(), 0u) << next.log.Text();
  EXPECT_EQ(Files(), files);
}

TEST_F(ClipCacheTest, StandInsMakingTheSameClipAtOnceEachGetAWholeOne) {
  StandIn one(Options());
  StandIn two(Options());
  // The async policy gives each read its own thread. The default one may put off the work until
  // get is called, and the two would then run one after the other.
  auto first = std::async(std::launch::async, [&] { return one.Read(4); });
  auto second = std::async(std::launch::async, [&] { return two.Read(4); });
  ExpectStream(first.get(), 4, true);
  ExpectStream(second.get(), 4, true);
  std::set<std::string> files = Files();
  ASSERT_EQ(files.size(), 1u) << "one clip, no temporary file left";
  AvClip clip;
  std::ifstream file(m_folder + "/" + *files.begin(), std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::string error;
  // Parses the file itself, since the streamed bytes alone would not show that the clip on disk is
  // whole.
  EXPECT_TRUE(ParseAvClip(bytes, ClipRecipe::kPass90k, &clip, &error)) << error;
}

TEST_F(ClipCacheTest, AnUnusableCachedClipIsMadeAgain) {
  fs::create_directories(m_folder);
  std::string path = ClipPath(3);
  // Ten packets' worth of sync bytes: the length and the sync positions are right, so a check of
  // these alone would accept it.
  std::ofstream(path, std::ios::binary) << std::string(1880, '\x47');
  StandIn standIn(Options());
  ExpectStream(standIn.Read(3), 3, true);
  // The planted file has 1880 bytes, so this size shows that it was replaced at the same path.
  EXPECT_GT(fs::file_size(path), 100000u);
  EXPECT_EQ(standIn.FallbackLines(), 0u) << standIn.log.Text();
}

TEST_F(ClipCacheTest, WithoutAWorkingFfmpegStreamsAreSyntheticAndItIsSaidOnce) {
  // Three kinds of failure: a program that cannot be started, one that exits with 1, and one that
  // reports success but writes nothing.
  struct Case {
    const char* ffmpeg;
    const char* said;
  } cases[] = {
      {"/nonexistent/ffmpeg", "cannot run /nonexistent/ffmpeg (No such file or directory; "},
      {"false", "false could not make the clip for channel 2 (exit code 1): "},
      {"true", "true made no usable clip for channel 2 (it wrote no file): "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ffmpeg);
    StandIn standIn(Options(c.ffmpeg));
    ExpectStream(standIn.Read(2), 2, false);
    ExpectStream(standIn.Read(5), 5, false);
    // Channel 2 again after 5: neither another channel nor a repeated one may add a second line to
    // the log.
    ExpectStream(standIn.Read(2), 2, false);
    std::string log = standIn.log.Text();
    EXPECT_EQ(standIn.FallbackLines(), 1u) << log;
    EXPECT_EQ(log.rfind(c.said, 0), 0u) << log;
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    EXPECT_TRUE(Files().empty()) << "no temporary file or log left";
  }
}

// Stopping the stand-in while a clip is being made ends the maker and the stream promptly, and
// is no failure to report.
TEST_F(ClipCacheTest, StopEndsAClipBeingMade) {
  fs::create_directories(m_folder);
  std::string script = m_folder + "/slow-ffmpeg";
  std::string pidFile = m_folder + "/pid";
  // The exec makes sleep take over the shell's process, so the pid written is that of the process
  // to be killed. Without it, sleep would be a child with another pid.
  std::ofstream(script) << "#!/bin/sh\necho $$ > " << pidFile << "\nexec sleep 60\n";
  chmod(script.c_str(), 0700);
  StandIn standIn(Options(script));
  // Read blocks while the clip is being made, so it needs a thread of its own while this one calls
  // Stop.
  auto reader = std::async(std::launch::async, [&] { return standIn.Read(6); });
  // Written, not just created.
  pid_t maker = 0;
  for (auto end = std::chrono::steady_clock::now() + kStuck;
       maker <= 0 && std::chrono::steady_clock::now() < end;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::ifstream file(pidFile);
    std::string text;
    // A whole line: the shell's one write of its pid and the newline.
    if (std::getline(file, text) && !file.eof() && !text.empty())
      maker = std::stoi(text);
  }
  ASSERT_GT(maker, 0);
  standIn.emulator->Stop();
  ASSERT_EQ(reader.wait_for(kStuck), std::future_status::ready);
  // Signal 0 sends nothing and only asks whether the process exists. A killed but unreaped process
  // still does, so a failure here shows both.
  EXPECT_NE(kill(maker, 0), 0) << "the maker was killed and reaped";
  EXPECT_EQ(standIn.FallbackLines(), 0u) << standIn.log.Text();
}

}  // namespace
