// What serve takes from its options: --allow networks as written (no host bits guessed away,
// IPv4-mapped ones as IPv4), listen addresses as the listener reads them, and a refused login
// told as such.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "access_rules.h"
#include "tool_process.h"
#include "zarvo_emulator.h"

namespace {

bool Inside(const std::string& rangeText, const std::string& addressText) {
  AddressRange range;
  std::array<uint8_t, 16> address{};
  return ParseAddressRange(rangeText, range) && ParseAddress(addressText, address) &&
         InRange(address, range);
}

TEST(ServeOptions, AllowTakesANetworkOnlyAsWritten) {
  struct Refused {
    std::string range;
    std::string named;  // what the refusal names as the network meant; empty: no network
  };
  const std::vector<Refused> refused = {
      {"192.168.1.5/8", "192.0.0.0/8"}, {"10.0.0.1/31", "10.0.0.0/31"},
      {"fd00::1/8", "fd00::/8"},        {"::ffff:10.0.0.1/8", "10.0.0.0/8"},
      {"::ffff:10.0.0.0/40", ""},
  };
  for (const Refused& c : refused) {
    SCOPED_TRACE(c.range);
    AddressRange range;
    std::string problem;
    EXPECT_FALSE(ParseAddressRange(c.range, range, &problem));
    EXPECT_FALSE(problem.empty());
    if (!c.named.empty()) {
      EXPECT_NE(problem.find(c.named), std::string::npos) << problem;
    }
  }
  struct Case {
    std::string range;
    std::string address;
    bool inside;
  };
  const std::vector<Case> cases = {
      {"::ffff:10.0.0.0/8", "10.1.2.3", true},
      {"::ffff:10.0.0.0/8", "11.0.0.1", false},
      {"::ffff:10.0.0.0/8", "::1", false},
      {"::ffff:10.0.0.0/104", "10.200.0.1", true},
      {"::ffff:10.0.0.0/104", "11.0.0.1", false},
      {"::ffff:10.0.0.7", "10.0.0.7", true},
      {"::ffff:10.0.0.7", "10.0.0.8", false},
      {"192.168.1.0/24", "192.168.1.9", true},
      {"0.0.0.0/0", "8.8.8.8", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Inside(c.range, c.address), c.inside) << c.range << " " << c.address;
}

TEST(ServeOptions, ListenAddressesAreLoopbackAsTheListenerReadsThem) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"127.0.0.1", true}, {"127.1", true},  {"127.0.0.2", true},
      {"localhost", true}, {"::1", true},    {"::ffff:127.0.0.1", true},
      {"0.0.0.0", false},  {"::", false},    {"192.168.1.1", false},
      {"", false},         {"0x7f.1", true}, {"tv.home.arpa", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(IsLoopbackListen(c.first), c.second) << c.first;
}

// Run as a person does: the refusal says what is wrong, with serve's usage exit code.
TEST(ServeOptions, ServeRefusesAnAllowWithHostBitsAndTellsARefusedLoginAsSuch) {
  ZarvoEmulator standIn;
  ASSERT_TRUE(standIn.Start());
  const std::map<std::string, std::string> env = {{"ZARVO_API_URL", standIn.BaseUrl()},
                                                  {"ZARVO_SITE_URL", standIn.BaseUrl()},
                                                  {"ZARVO_PASSWORD", "wrong"}};
  const ToolRun allow = RunTool(
      {"--login", "demo", "serve", "--listen", "0.0.0.0:0", "--allow", "192.168.1.5/8"}, env);
  EXPECT_EQ(allow.exitCode, 2) << allow.err;
  EXPECT_NE(allow.err.find("192.168.1.5/8"), std::string::npos) << allow.err;
  EXPECT_NE(allow.err.find("192.0.0.0/8"), std::string::npos) << allow.err;

  // 127.1 is loopback: the login is tried, and its refusal is the one failure told.
  const ToolRun login = RunTool({"--login", "demo", "serve", "--listen", "127.1:0"}, env);
  EXPECT_EQ(login.exitCode, 3) << login.err;
  EXPECT_NE(login.err.find("refused the login"), std::string::npos) << login.err;
  EXPECT_EQ(login.err.find("anyone on the network"), std::string::npos) << login.err;
  EXPECT_EQ(login.err.find("logged out"), std::string::npos) << login.err;
}

}  // namespace
