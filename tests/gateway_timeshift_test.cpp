// pvr-host serve with the add-on's timeshift on: the stream goes through each worker's own
// cache file, and a source that drops is reopened within the response once the add-on's
// timeshift read gives up on it (it waits up to ten seconds).
#include "gateway_fixture.h"

namespace {

using namespace std::chrono_literals;

class GatewayTimeshiftTest : public GatewayTest {};

TEST_F(GatewayTimeshiftTest, StreamsThroughTheCacheAndResumesADroppedSource) {
  StartGateway({"--timeshift"});
  TempDir dir;
  Subprocess plain({"curl", "-s", "--max-time", "3", "-o", dir.File("a.ts"), Url("/stream/1")}, {});
  EXPECT_EQ(plain.Wait(60s), 28) << plain.Err();
  std::string first = ReadFile(dir.File("a.ts"));
  EXPECT_GT(first.size(), 200000u) << Gateway().Err();
  EXPECT_EQ(first.size() % 188, 0u);

  const int64_t dropAfter = 150000;
  StandIn().DropStreamsAfter(dropAfter);
  Subprocess viewer({"curl", "-s", "--max-time", "25", "-o", dir.File("s.ts"), Url("/stream/4")},
                    {});
  EXPECT_EQ(viewer.Wait(60s), 28) << "the response ended early\n" << Gateway().Err();
  std::string data = ReadFile(dir.File("s.ts"));
  EXPECT_GT(static_cast<int64_t>(data.size()), 2 * dropAfter) << Gateway().Err();
  EXPECT_EQ(data.size() % 188, 0u);
  for (size_t i = 0; i < data.size(); i += 188)
    ASSERT_EQ(data[i], 0x47) << "no packet start at " << i;
  EXPECT_NE(Gateway().Err().find("channel 4: reopened"), std::string::npos) << Gateway().Err();
}

}  // namespace
