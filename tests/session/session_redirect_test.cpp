// What leaves the add-on towards other hosts: a redirect is followed only within the service's
// own origin, so the session cookie and the password in the login query never reach another
// host; and what comes back is capped in size.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "case_label.h"
#include "http_transport.h"
#include "scripted_server.h"
#include "zarvo_tv.h"

namespace {

ScriptedReply Redirect(const std::string& location) {
  ScriptedReply reply;
  reply.status = 302;
  reply.location = location;
  return reply;
}

struct RedirectCase {
  const char* what;
  // The target, with "OTHER" standing for another server's port and "SELF" for this one's.
  const char* location;
  bool followed;
};

void PrintTo(const RedirectCase& c, std::ostream* os) {
  *os << CaseLabel(c.what);
}

class RedirectTest : public ::testing::TestWithParam<RedirectCase> {
 protected:
  std::string Location() const {
    std::string location = GetParam().location;
    for (const auto& port : {std::make_pair(std::string("OTHER"), m_other.Port()),
                             std::make_pair(std::string("SELF"), m_service.Port())}) {
      size_t at = location.find(port.first);
      if (at != std::string::npos)
        location.replace(at, port.first.size(), std::to_string(port.second));
    }
    return location;
  }

  ScriptedServer m_service;
  ScriptedServer m_other;
};

TEST_P(RedirectTest, CarriesTheCookieOnlyWithinTheServicesOrigin) {
  m_service.Script("login", {Redirect(Location())});
  m_service.Script("target", 200, "{\"here\":1}");
  m_other.Script("target", 200, "{\"there\":1}");
  const std::string reply =
      HttpGet(m_service.BaseUrl() + "/v2.0/json/login?login=viewer&pass=secret", "SID=s1");
  if (GetParam().followed) {
    EXPECT_EQ(reply, "{\"here\":1}");
    ASSERT_EQ(m_service.Count("target"), 1u);
    EXPECT_EQ(m_service.Requests().back().cookie, "SID=s1");
  } else {
    EXPECT_EQ(reply, "");
    EXPECT_EQ(m_service.Count("target"), 0u);
  }
  EXPECT_TRUE(m_other.Requests().empty()) << "another host was asked";
}

INSTANTIATE_TEST_SUITE_P(
    Targets, RedirectTest,
    ::testing::Values(
        RedirectCase{"same origin path", "/v2.0/json/target", true},
        RedirectCase{"same origin absolute", "http://127.0.0.1:SELF/t/target", true},
        RedirectCase{"same origin, host in capitals", "HTTP://127.0.0.1:SELF/t/target", true},
        RedirectCase{"another port", "http://127.0.0.1:OTHER/t/target", false},
        RedirectCase{"another name for the host", "http://localhost:SELF/t/target", false},
        RedirectCase{"another address", "http://127.0.0.2:SELF/t/target", false},
        RedirectCase{"user information before the host",
                     "http://127.0.0.1:SELF@127.0.0.1:OTHER/t/target", false},
        RedirectCase{"another scheme", "ftp://127.0.0.1:OTHER/t/target", false},
        RedirectCase{"https on another port", "https://127.0.0.1:OTHER/t/target", false}));

TEST(UrlOriginTest, SchemeHostAndPortInLowerCase) {
  EXPECT_EQ(UrlOrigin("http://Api.Zarvo.TV/v2.0/json/x?y=1"), "http://api.zarvo.tv");
  EXPECT_EQ(UrlOrigin("https://h:8080"), "https://h:8080");
  EXPECT_EQ(UrlOrigin("http://h?x=/"), "http://h");
  EXPECT_EQ(UrlOrigin("http://user@h/"), "");
  EXPECT_EQ(UrlOrigin("file:///etc/passwd"), "");
  EXPECT_EQ(UrlOrigin("//h/x"), "");
  EXPECT_EQ(UrlOrigin("http:///x"), "");
}

TEST(TransportSchemeTest, OnlyHttpIsSpoken) {
  ScriptedServer server;
  server.Script("x", 200, "{}");
  const std::string port = std::to_string(server.Port());
  for (const std::string& url :
       {"ftp://127.0.0.1:" + port + "/t/x", "gopher://127.0.0.1:" + port + "/t/x",
        "dict://127.0.0.1:" + port + "/t/x"}) {
    EXPECT_EQ(HttpGet(url, "SID=s1"), "") << url;
  }
  EXPECT_TRUE(server.Requests().empty());
}

// The cap lies on the reply as delivered, whatever its headers announce.
TEST(TransportCapTest, AReplyBeyondTheCapIsNoReply) {
  ScriptedServer server;
  ScriptedReply atCap;
  atCap.body = "{\"epg3\":{}}";
  atCap.padTo = kHttpMaxReplyBytes;
  ScriptedReply beyond = atCap;
  beyond.padTo = kHttpMaxReplyBytes + 1;
  server.Script("at", {atCap});
  server.Script("beyond", {beyond});
  EXPECT_EQ(HttpGet(server.BaseUrl() + "/t/at", "").size(), kHttpMaxReplyBytes);
  EXPECT_EQ(HttpGet(server.BaseUrl() + "/t/beyond", ""), "");
  EXPECT_EQ(server.Count("beyond"), 1u);
}

TEST(ReplySinkCapTest, RefusesWhatWouldPassTheCap) {
  std::string sink(kHttpMaxReplyBytes - 2, ' ');
  char data[] = {'a', 'b', 'c'};
  EXPECT_EQ(HttpCollectReply(data, 1, 3, &sink), 0u);
  EXPECT_EQ(sink.size(), kHttpMaxReplyBytes - 2);
  EXPECT_EQ(HttpCollectReply(data, 1, 2, &sink), 2u);
  EXPECT_EQ(sink.size(), kHttpMaxReplyBytes);
}

}  // namespace
