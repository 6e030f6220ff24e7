// A household's network in two network namespaces joined by a veth pair: serve (with the
// stand-in) in one, a media server's side in the other, finding it by HDHomeRun discovery's
// broadcast with `hdhomerun_config discover` and with libhdhomerun's discovery API. Needs root
// and iproute2's `ip`; skipped with the reason otherwise.
#include <gtest/gtest.h>
#include <json/json.h>
#include <signal.h>
#include <unistd.h>

#include <iostream>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "event_wait.h"
#include "gateway.h"
#include "gateway_process.h"

namespace {

const char kPassword[] = "pw-n4m3-sp4c3";
const char kServer[] = "10.231.0.1";
const char kClient[] = "10.231.0.2";

// `name` in PATH or the system folders root's PATH has; empty when it is nowhere.
std::string FindProgram(const std::string& name) {
  // getenv gives null for an unset PATH, which a std::string must not be built from.
  std::string path = getenv("PATH") ? getenv("PATH") : "";
  path += ":/usr/sbin:/sbin:/usr/bin:/bin";
  size_t at = 0;
  while (at <= path.size()) {
    size_t end = path.find(':', at);
    if (end == std::string::npos)
      end = path.size();
    std::string candidate = path.substr(at, end - at) + "/" + name;
    // An empty piece is skipped, or it would become "/ip" in the root folder. With PATH unset the
    // text starts with ":", so the piece from 0 to 0 is passed over and the search goes on at 1.
    if (end > at && access(candidate.c_str(), X_OK) == 0)
      return candidate;
    at = end + 1;
  }
  return "";
}

struct Ran {
  int code = -1;
  std::string out;
  std::string err;
};

Ran RunToEnd(const std::vector<std::string>& args,
             const std::map<std::string, std::string>& env = {}) {
  Subprocess process(args, env);
  Ran ran;
  ran.code = process.Wait();
  ran.out = process.Out();
  ran.err = process.Err();
  return ran;
}

class HdhrNamespaceTest : public testing::Test {
 protected:
  // A skip or a failed ASSERT leaves SetUp at once and the test body does not run, but gtest still
  // calls TearDown, which therefore has to cope with a half-built network.
  void SetUp() override {
    if (geteuid() != 0)
      GTEST_SKIP() << "not root: making network namespaces needs it";
    m_ip = FindProgram("ip");
    m_config = FindProgram("hdhomerun_config");
    if (m_ip.empty())
      GTEST_SKIP() << "iproute2's ip is not installed";
    if (m_config.empty())
      GTEST_SKIP() << "hdhomerun_config is not installed (Debian's hdhomerun-config; "
                      "scripts/setup installs it)";
    std::string id = std::to_string(getpid());
    m_serverSpace = "zarvo-hdhr-s-" + id;
    m_clientSpace = "zarvo-hdhr-c-" + id;
    // The first namespace doubles as the probe for whether this machine permits them: its failure
    // skips the test, while a failure of any later step fails it.
    Ran made = RunToEnd({m_ip, "netns", "add", m_serverSpace});
    if (made.code != 0)
      GTEST_SKIP() << "cannot make a network namespace here: " << made.err;
    // Recorded straight after its creation, so that TearDown deletes exactly the namespaces that
    // exist when a later step fails.
    m_made.push_back(m_serverSpace);
    ASSERT_EQ(RunToEnd({m_ip, "netns", "add", m_clientSpace}).code, 0);
    m_made.push_back(m_clientSpace);
    // Linux allows 15 characters in an interface name, hence the short prefixes: "zhs" with a
    // seven-digit process id takes 10.
    const std::string serverLink = "zhs" + id, clientLink = "zhc" + id;
    const std::vector<std::vector<std::string>> steps = {
        {m_ip, "-n", m_serverSpace, "link", "set", "lo", "up"},
        {m_ip, "-n", m_clientSpace, "link", "set", "lo", "up"},
        {m_ip, "link", "add", serverLink, "netns", m_serverSpace, "type", "veth", "peer", "name",
         clientLink, "netns", m_clientSpace},
        {m_ip, "-n", m_serverSpace, "addr", "add", std::string(kServer) + "/24", "brd", "+", "dev",
         serverLink},
        {m_ip, "-n", m_clientSpace, "addr", "add", std::string(kClient) + "/24", "brd", "+", "dev",
         clientLink},
        {m_ip, "-n", m_serverSpace, "link", "set", serverLink, "up"},
        {m_ip, "-n", m_clientSpace, "link", "set", clientLink, "up"},
    };
    for (const auto& step : steps) {
      Ran ran = RunToEnd(step);
      // For the "-n" steps words 3 and 4 are the object and the verb, such as "link set"; for the
      // step that adds the pair they are the link's name and "netns".
      ASSERT_EQ(ran.code, 0) << step[3] << " " << step[4] << ": " << ran.err;
    }
    // A link without carrier yet refuses the broadcast: both ends up first.
    for (const auto& [space, link] :
         {std::make_pair(m_serverSpace, serverLink), std::make_pair(m_clientSpace, clientLink)}) {
      // Declared outside the lambdas so that a timeout can show the last output the check saw.
      std::string state;
      ASSERT_TRUE(WaitFor(
          link + " up",
          [&] {
            state = RunToEnd({m_ip, "-n", space, "link", "show", "dev", link}).out;
            // The word "state" matters: ip also lists UP among the flags of a link that is merely
            // switched on and has no carrier yet.
            return state.find("state UP") != std::string::npos;
          },
          [&] { return state; }));
    }
    // Ports of their own namespace: nothing else on this machine can hold them.
    m_standIn = std::make_unique<Subprocess>(
        std::vector<std::string>{m_ip, "netns", "exec", m_serverSpace, ZARVO_EMULATOR_BINARY,
                                 "--port", "18080", "--synthetic", "--quiet"},
        std::map<std::string, std::string>{{"ZARVO_EMULATOR_PASSWORD", kPassword}});
    ASSERT_TRUE(WaitFor(
        "the stand-in's start line",
        [&] { return m_standIn->Out().find("listening on") != std::string::npos; },
        [&] { return m_standIn->Err(); }));
  }

  void TearDown() override {
    if (m_gateway) {
      EXPECT_EQ(m_gateway->Signal(SIGTERM), 0) << m_gateway->Err();
      m_gateway.reset();
    }
    m_standIn.reset();
    for (const std::string& space : m_made)
      EXPECT_EQ(RunToEnd({m_ip, "netns", "del", space}).code, 0) << space;
  }

  // serve on every address of its namespace at `port`, letting in `allow`.
  std::unique_ptr<Subprocess> Serve(const std::string& allow, int port = 8089) {
    // `ip netns exec` replaces itself with the program it runs, so a signal sent to this
    // Subprocess reaches serve itself.
    return std::make_unique<Subprocess>(
        std::vector<std::string>{m_ip, "netns", "exec", m_serverSpace, PVR_HOST_BINARY, "serve",
                                 "--listen", "0.0.0.0:" + std::to_string(port), "--tuners", "3",
                                 "--allow", allow},
        std::map<std::string, std::string>{{"ZARVO_API_URL", "http://127.0.0.1:18080"},
                                           {"ZARVO_SITE_URL", "http://127.0.0.1:18080"},
                                           {"ZARVO_LOGIN", "demo"},
                                           {"ZARVO_PASSWORD", kPassword}});
  }

  void StartServe(const std::string& allow) {
    m_gateway = Serve(allow);
    // Without this wait the client's broadcast could go out before serve listens for it.
    ASSERT_TRUE(m_gateway->WaitForErr("HDHomeRun discovery answers")) << m_gateway->Err();
  }

  Ran InClient(std::vector<std::string> args) {
    args.insert(args.begin(), {m_ip, "netns", "exec", m_clientSpace});
    return RunToEnd(args);
  }

  std::string m_ip, m_config;
  std::string m_serverSpace, m_clientSpace;
  std::vector<std::string> m_made;
  std::unique_ptr<Subprocess> m_standIn;
  std::unique_ptr<Subprocess> m_gateway;
};

TEST_F(HdhrNamespaceTest, AMediaServerOnTheNetworkFindsServeAndReadsItsLineup) {
  StartServe("10.231.0.0/24");
  // Computed from the login Serve passes in ZARVO_LOGIN, so the two must stay the same.
  const std::string id = HdhrDeviceId("demo");
  Ran config = InClient({m_config, "discover"});
  EXPECT_EQ(config.code, 0) << config.err;
  EXPECT_NE(config.out.find("hdhomerun device " + id + " found at " + kServer), std::string::npos)
      << config.out << config.err;

  const std::string base = std::string("http://") + kServer + ":8089";
#ifdef ZARVO_HDHOMERUN_PROBE
  Ran probe = InClient({ZARVO_HDHOMERUN_PROBE});
  ASSERT_EQ(probe.code, 0) << probe.err;
  // One line per device: id, address, tuner count, base URL and lineup URL, parted by single
  // spaces.
  std::regex line("([0-9A-F]{8}) ([0-9.]+) ([0-9]+) (\\S+) (\\S+)\n");
  std::smatch found;
  ASSERT_TRUE(std::regex_search(probe.out, found, line)) << probe.out;
  EXPECT_EQ(found[1], id);
  EXPECT_EQ(found[2], kServer);
  EXPECT_EQ(found[3], "3");
  EXPECT_EQ(found[4], base);
  std::string lineupUrl = found[5];
  // "-" in the last field is accepted as no lineup URL; if there is one, it must be the right one.
  if (lineupUrl != "-")
    EXPECT_EQ(lineupUrl, base + "/lineup.json");
#else
  std::cout << "libhdhomerun's discovery API was not built in: only hdhomerun_config checked\n";
#endif

  // The addresses found are ones the client can use.
  Ran discover = InClient({"curl", "-s", "-S", "--max-time", "60", base + "/discover.json"});
  ASSERT_EQ(discover.code, 0) << discover.err;
  Json::Value device;
  std::istringstream(discover.out) >> device;
  EXPECT_EQ(device["DeviceID"].asString(), id);
  EXPECT_EQ(device["TunerCount"].asInt(), 3);
  Ran lineup = InClient({"curl", "-s", "-S", "--max-time", "60", base + "/lineup.json"});
  ASSERT_EQ(lineup.code, 0) << lineup.err;
  Json::Value channels;
  std::istringstream(lineup.out) >> channels;
  // Checked first because size() of a JSON object counts its members and would satisfy the next
  // check as well.
  ASSERT_TRUE(channels.isArray());
  EXPECT_GT(channels.size(), 0u);
}

TEST_F(HdhrNamespaceTest, AClientOutsideTheAllowedNetworksFindsNothing) {
  StartServe("10.231.0.99/32");
  Ran config = InClient({m_config, "discover"});
  EXPECT_NE(config.out.find("no devices found"), std::string::npos) << config.out << config.err;
}

// Another program holding the port (here a first serve, as an HDHomeRun app would): the second
// serves all the same and says why no one finds it; clients still find the first.
TEST_F(HdhrNamespaceTest, APortHeldByAnotherProgramIsANoteAndServeRuns) {
  StartServe("10.231.0.0/24");
  // Its own HTTP port, so that the two clash over the discovery port alone. TearDown knows only
  // m_gateway, so the test stops this one itself.
  std::unique_ptr<Subprocess> second = Serve("10.231.0.0/24", 8090);
  // StartServe's wait would not do here, as the discovery line it looks for is not expected from
  // this one.
  ASSERT_TRUE(second->WaitForErr("SIGTERM stops")) << second->Err();
  EXPECT_NE(second->Err().find("HDHomeRun discovery is off: UDP port 65001 is taken by another "
                               "program"),
            std::string::npos)
      << second->Err();
  Ran discover = InClient({"curl", "-s", "-S", "--max-time", "60",
                           std::string("http://") + kServer + ":8090/discover.json"});
  EXPECT_EQ(discover.code, 0) << discover.err;
  // Both serves use the same login and so the same device id; it is port 8090 in the URL that
  // shows the second one answered.
  EXPECT_NE(discover.out.find(HdhrDeviceId("demo")), std::string::npos) << discover.out;
  EXPECT_EQ(second->Signal(SIGTERM), 0) << second->Err();
  Ran config = InClient({m_config, "discover"});
  EXPECT_NE(config.out.find(std::string("found at ") + kServer), std::string::npos) << config.out;
}

}  // namespace
