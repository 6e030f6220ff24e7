// The add-on's whole life again and again: create, list, guide, tune, switch, close, destroy.
// Nothing may stay behind: no descriptor, no thread, no file, and (under LeakSanitizer or
// valgrind) no memory. ZARVO_LEAK_CYCLES sets the number of lives (100).
#include <stdlib.h>

#include "reliability_fixture.h"
#include "transport_stream_check.h"

namespace {

class LeaksTest : public StandInAddonTest {
 protected:
  static int Cycles() {
    const char* text = getenv("ZARVO_LEAK_CYCLES");
    return text != nullptr && atoi(text) > 0 ? atoi(text) : 100;
  }

  // One life, direct or through the timeshift buffer.
  void Live(bool timeshift) {
    ASSERT_EQ(Create(timeshift), ADDON_STATUS_OK);
    ASSERT_EQ(ListChannels().size(), 3u);
    EXPECT_FALSE(Guide(1, kGuideStart, kGuideStart + 3600).empty());
    ASSERT_TRUE(Open(1));
    EXPECT_EQ(ReadLive(kPiece).size(), kPiece);
    ASSERT_TRUE(Switch(2));
    EXPECT_EQ(ReadLive(kPiece).size(), kPiece);
    m_pvr.CloseLiveStream();
    m_addon.Destroy();
  }

  static constexpr size_t kPiece = 64 << 10;
};

// Bound: after a warm-up life, 100 more leave the descriptors and threads as they were and the
// add-on's data folder empty.
TEST_F(LeaksTest, HundredLivesLeaveNothingBehind) {
  Live(true);
  ASSERT_FALSE(HasFatalFailure());
  const ProcessFigures before = SteadyFigures();
  const int cycles = Cycles();
  const SteadyTime start = std::chrono::steady_clock::now();
  for (int i = 0; i < cycles && !HasFatalFailure(); ++i)
    Live(i % 2 == 0);
  RecordProperty("cycles", cycles);
  RecordProperty("seconds", std::to_string(SecondsSince(start)));
  EXPECT_TRUE(FiguresBackTo(before));
  const ProcessFigures after = SteadyFigures();
  RecordProperty("descriptors",
                 std::to_string(before.descriptors) + "->" + std::to_string(after.descriptors));
  RecordProperty("threads", std::to_string(before.threads) + "->" + std::to_string(after.threads));
  EXPECT_TRUE(std::filesystem::is_empty(AddonDataDir()));
  EXPECT_EQ(m_host.OpenFileCount(), 0u);
}

}  // namespace
