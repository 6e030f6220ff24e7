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
  ASSERT_TRUE(Capture("/stream/1", dir.File("a.ts"), 200000)) << Gateway().Err();
  std::string first = ReadFile(dir.File("a.ts"));
  EXPECT_EQ(first[0], 0x47);

  const int64_t dropAfter = 150000;
  StandIn().DropStreamsAfter(dropAfter);
  auto viewer = Watch("/stream/4", dir.File("s.ts"));
  EXPECT_TRUE(Gateway().WaitForErr("channel 4: reopened")) << Gateway().Err();
  EXPECT_TRUE(Grows(dir.File("s.ts"), 2 * dropAfter + 1)) << Gateway().Err();
  EXPECT_EQ(viewer->Wait(std::chrono::milliseconds(0)), -1) << "the response ended early\n"
                                                            << Gateway().Err();
  viewer->Signal(SIGTERM);
  std::string data = ReadFile(dir.File("s.ts"));
  // Stopped from outside, the viewer may have kept part of a last packet.
  data.resize(data.size() - data.size() % 188);
  EXPECT_EQ(data.size() % 188, 0u);
  for (size_t i = 0; i < data.size(); i += 188)
    ASSERT_EQ(data[i], 0x47) << "no packet start at " << i;
}

}  // namespace
