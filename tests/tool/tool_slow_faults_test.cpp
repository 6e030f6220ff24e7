// pvr-host against a service that stalls: the add-on gives up after its own time limits, and
// the tool tells a stalled service (exit 4) from a refused login (exit 3).
#include "tool_fixture.h"

namespace {

class ToolSlowFaultsTest : public ToolTest {};

TEST_F(ToolSlowFaultsTest, AServiceThatStallsAtCreationIsNotARefusedLogin) {
  // Every reply sends its headers, then nothing for ten minutes.
  StandIn().StallReplies(1000, std::chrono::minutes(10));
  ToolRun run = Run({"channels"});
  EXPECT_EQ(run.exitCode, 4) << Printed(run);
  EXPECT_EQ(run.err, "pvr-host: the Zarvo.TV service at " + StandIn().BaseUrl() +
                         " did not answer login within 10 s\n");
  EXPECT_EQ((run.out + run.err).find(kPassword), std::string::npos);
}

TEST_F(ToolSlowFaultsTest, AStallThatPassesIsToldAsAPassingFault) {
  // Only the add-on's login stalls; the tool's own question a moment later is answered.
  StandIn().StallReplies(1, std::chrono::minutes(10));
  ToolRun run = Run({"channels"});
  EXPECT_EQ(run.exitCode, 4) << Printed(run);
  EXPECT_NE(run.err.find("granted the same login a moment later: a passing fault"),
            std::string::npos)
      << run.err;
}

}  // namespace
