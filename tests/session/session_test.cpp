// ZarvoTV's session against a scripted service: the URL of each call, the API gate with its
// one renewal, login, account settings, the stream server and logout.
#include <gtest/gtest.h>

#include <memory>

#include "scripted_server.h"
#include "service_address.h"
#include "zarvo_tv.h"

namespace {

const char kGranted[] = R"({"sid":"s1","sid_name":"PHPSESSID"})";
const char kExpired[] = R"({"error":{"code":11,"message":"session expired"}})";
const char kRefused[] = R"({"error":{"code":3,"message":"wrong password"}})";

ScriptedReply Reply(const std::string& body) {
  ScriptedReply reply;
  reply.body = body;
  return reply;
}

class SessionTest : public ::testing::Test {
 protected:
  SessionTest() {
    m_server.Script("login", 200, kGranted);
    m_server.Script("settings", 200, R"({"settings":{"streamer":"2"}})");
    m_server.Script("logout", 200, R"({"ok":true})");
    m_server.Script("settings_set", 200, R"({"ok":true})");
  }

  // Logged in as "viewer"; the requests of the login are forgotten.
  std::unique_ptr<ZarvoTV> Connect() {
    auto tv = std::make_unique<ZarvoTV>(nullptr, "viewer", "secret");
    m_server.ClearRequests();
    return tv;
  }

  RecordedRequest Last() const { return m_server.Requests().back(); }

  // After the settings reply `reply`, the recorded stream server is `id`: choosing it again
  // sends nothing, choosing another sends it.
  void ExpectRecordedStreamer(const std::string& reply, int id) {
    m_server.Script("settings", 200, reply);
    auto tv = Connect();
    tv->SetStreamerId(id);
    EXPECT_EQ(m_server.Count("settings_set"), 0u) << reply;
    tv->SetStreamerId(id + 1);
    EXPECT_EQ(m_server.Count("settings_set"), 1u) << reply;
  }

  ScriptedServer m_server;
  ScopedEnv m_api{"ZARVO_API_URL", m_server.BaseUrl()};
};

// --- construction and destruction

TEST_F(SessionTest, ConstructionLogsInThenReadsTheSettingsAndNothingElse) {
  ZarvoTV tv(nullptr, "viewer", "secret");
  EXPECT_EQ(m_server.Functions(), (std::vector<std::string>{"login", "settings"}));
  std::vector<RecordedRequest> requests = m_server.Requests();
  EXPECT_EQ(requests[0].path, "/v2.0/json/login");
  EXPECT_EQ(requests[0].query, "login=viewer&pass=secret");
  EXPECT_FALSE(requests[0].hasCookieHeader);
  EXPECT_EQ(requests[1].path, "/v2.0/json/settings");
  EXPECT_EQ(requests[1].query, "");
  EXPECT_EQ(requests[1].cookie, "PHPSESSID=s1");
}

TEST_F(SessionTest, RefusedLoginThrowsAfterExactlyOneRequest) {
  for (const char* reply : {kRefused, "not json", "", R"({"sid":"s1"})", "[1,2]", kExpired}) {
    m_server.Script("login", 200, reply);
    m_server.ClearRequests();
    EXPECT_THROW(ZarvoTV(nullptr, "viewer", "wrong"), AuthFailedException) << reply;
    EXPECT_EQ(m_server.Functions(), std::vector<std::string>{"login"}) << reply;
  }
}

TEST_F(SessionTest, UnansweredLoginThrows) {
  m_server.Script("login", 500, kGranted);
  EXPECT_THROW(ZarvoTV(nullptr, "viewer", "secret"), AuthFailedException);
  EXPECT_EQ(m_server.Functions(), std::vector<std::string>{"login"});
}

TEST_F(SessionTest, DestructionLogsOutOnceWithTheSession) {
  auto tv = Connect();
  tv.reset();
  EXPECT_EQ(m_server.Functions(), std::vector<std::string>{"logout"});
  EXPECT_EQ(Last().query, "");
  EXPECT_EQ(Last().cookie, "PHPSESSID=s1");
}

TEST_F(SessionTest, DestructionSurvivesAnUnansweredLogout) {
  m_server.Script("logout", 404, "");
  auto tv = Connect();
  tv.reset();
  EXPECT_EQ(m_server.Functions(), std::vector<std::string>{"logout"});
}

// The goodbye at destruction is one attempt without renewal, within a short deadline: a busy
// service, an expired session or a reply that trickles in hold the host's destroy for at most
// that deadline, instead of ten 503 attempts, a login and a repetition, or the whole request
// deadline.
struct LogoutCase {
  const char* name;
  ScriptedReply reply;
};

void PrintTo(const LogoutCase& c, std::ostream* os) {
  *os << c.name;
}

class LogoutTest : public SessionTest, public ::testing::WithParamInterface<LogoutCase> {};

TEST_P(LogoutTest, DestructionSendsOneLogoutAndNothingElse) {
  m_server.Script("logout", {GetParam().reply});
  auto tv = Connect();
  tv.reset();
  EXPECT_EQ(m_server.Functions(), std::vector<std::string>{"logout"});
}

ScriptedReply Busy() {
  ScriptedReply reply;
  reply.status = 503;
  return reply;
}

// 600 bytes at one per 100 ms: a minute, far past the goodbye's deadline.
ScriptedReply Trickled() {
  ScriptedReply reply = Reply(R"({"ok":true})" + std::string(589, ' '));
  reply.trickle = std::chrono::milliseconds(100);
  return reply;
}

INSTANTIATE_TEST_SUITE_P(Replies, LogoutTest,
                         ::testing::Values(LogoutCase{"busy", Busy()},
                                           LogoutCase{"expired", Reply(kExpired)},
                                           LogoutCase{"trickled", Trickled()}),
                         [](const ::testing::TestParamInfo<LogoutCase>& info) {
                           return info.param.name;
                         });

// --- URL form

TEST_F(SessionTest, CallsGoToTheApiPathWithTheQueryInNameOrder) {
  auto tv = Connect();
  m_server.Script("epg3", 200, "{}");
  ParamList params;
  params["period"] = "24";
  params["dtime"] = "1700000000";
  EXPECT_EQ(tv->CallApiFunction("epg3", params), "{}");
  EXPECT_EQ(Last().path, "/v2.0/json/epg3");
  EXPECT_EQ(Last().query, "dtime=1700000000&period=24");
}

TEST_F(SessionTest, ApiBaseComesFromTheEnvironmentWithOrWithoutATrailingSlash) {
  {
    ScopedEnv api("ZARVO_API_URL", m_server.BaseUrl() + "/");
    EXPECT_EQ(ZarvoApiBase(), m_server.BaseUrl() + "/v2.0/json/");
  }
  {
    ScopedEnv api("ZARVO_API_URL", "127.0.0.1:8080");
    EXPECT_EQ(ZarvoApiBase(), "http://127.0.0.1:8080/v2.0/json/");
  }
  ScopedEnv site("ZARVO_SITE_URL", "http://127.0.0.1:9/");
  EXPECT_EQ(ZarvoSiteBase(), "http://127.0.0.1:9");
}

TEST(ServiceAddressTest, DefaultsAreTheRealService) {
  ScopedEnv api("ZARVO_API_URL", "");
  ScopedEnv site("ZARVO_SITE_URL", "");
  EXPECT_EQ(ZarvoApiBase(), "http://api.zarvo.tv/v2.0/json/");
  EXPECT_EQ(ZarvoSiteBase(), "http://zarvo.tv");
}

TEST_F(SessionTest, APasswordWithQuerySyntaxArrivesAsOneValue) {
  ZarvoTV tv(nullptr, "Иван ", "a&b=c d#e");
  RecordedRequest login = m_server.Requests().front();
  EXPECT_EQ(login.function, "login");
  EXPECT_EQ(login.query, "login=%D0%98%D0%B2%D0%B0%D0%BD%20&pass=a%26b%3Dc%20d%23e");
}

// --- the gate: error envelope and renewal

TEST_F(SessionTest, ExpiredSessionLogsInOnceAndRepeatsTheRequest) {
  auto tv = Connect();
  m_server.Script("channel_list", {Reply(kExpired), Reply(R"({"groups":[]})")});
  m_server.Script("login", 200, R"({"sid":"s2","sid_name":"PHPSESSID"})");
  ParamList params;
  params["x"] = "1";
  EXPECT_EQ(tv->CallApiFunction("channel_list", params), R"({"groups":[]})");
  EXPECT_EQ(m_server.Functions(),
            (std::vector<std::string>{"channel_list", "login", "channel_list"}));
  std::vector<RecordedRequest> requests = m_server.Requests();
  EXPECT_EQ(requests[0].cookie, "PHPSESSID=s1");
  EXPECT_EQ(requests[1].query, "login=viewer&pass=secret");
  EXPECT_FALSE(requests[1].hasCookieHeader);
  EXPECT_EQ(requests[2].cookie, "PHPSESSID=s2");
  EXPECT_EQ(requests[2].query, "x=1");

  // The new session stays for later calls.
  EXPECT_EQ(tv->CallApiFunction("channel_list", ParamList()), R"({"groups":[]})");
  EXPECT_EQ(Last().cookie, "PHPSESSID=s2");
}

TEST_F(SessionTest, RepeatedRequestIsReturnedEvenWhenItExpiresAgain) {
  auto tv = Connect();
  m_server.Script("favorites", 200, kExpired);
  EXPECT_EQ(tv->CallApiFunction("favorites", ParamList()), kExpired);
  EXPECT_EQ(m_server.Functions(), (std::vector<std::string>{"favorites", "login", "favorites"}));
}

TEST_F(SessionTest, RenewalWhoseLoginIsRefusedRepeatsWithoutACookie) {
  auto tv = Connect();
  m_server.Script("get_url", {Reply(kExpired), Reply(R"({"url":"x"})")});
  m_server.Script("login", 200, kRefused);
  EXPECT_EQ(tv->CallApiFunction("get_url", ParamList()), R"({"url":"x"})");
  EXPECT_EQ(m_server.Functions(), (std::vector<std::string>{"get_url", "login", "get_url"}));
  // The first session is gone although the second login failed.
  EXPECT_FALSE(Last().hasCookieHeader);
  EXPECT_EQ(tv->CallApiFunction("get_url", ParamList()), R"({"url":"x"})");
  EXPECT_FALSE(Last().hasCookieHeader);
}

TEST_F(SessionTest, ExpiryInTheRenewalsOwnLoginStartsNoFurtherRenewal) {
  auto tv = Connect();
  m_server.Script("get_url", 200, kExpired);
  m_server.Script("login", 200, kExpired);
  EXPECT_EQ(tv->CallApiFunction("get_url", ParamList()), kExpired);
  EXPECT_EQ(m_server.Functions(), (std::vector<std::string>{"get_url", "login", "get_url"}));
}

TEST_F(SessionTest, RepliesThatStartNoRenewalComeBackUnchanged) {
  auto tv = Connect();
  const std::vector<std::string> replies = {
      kRefused,                                         // another code
      R"({"error":{}})",                                // no code: reads 0
      R"({"error":null})",                              // null error
      R"({"error":"session expired"})",                 // error of another type
      R"({"error":{"code":"11"}})",                     // code of another type
      R"({"error":{"code":11.5}})",                     // code that is no integer
      R"({"error":[11]})",                              // error that is an array
      R"([{"error":{"code":11}}])",                     // root that is an array
      R"("text")",                                      // root that is a string
      R"(11)",                                          // root that is a number
      "<html>busy</html>",                              // not JSON
      std::string(5000, '[') + std::string(5000, ']'),  // deeper than the reader goes
  };
  for (const std::string& reply : replies) {
    m_server.Script("channel_list", 200, reply);
    m_server.ClearRequests();
    EXPECT_EQ(tv->CallApiFunction("channel_list", ParamList()), reply);
    EXPECT_EQ(m_server.Functions(), std::vector<std::string>{"channel_list"}) << reply;
  }
}

TEST_F(SessionTest, AnEmptyReplyComesBackEmptyWithoutLogin) {
  auto tv = Connect();
  m_server.Script("channel_list", 500, kExpired);
  EXPECT_EQ(tv->CallApiFunction("channel_list", ParamList()), "");
  m_server.Script("channel_list", 200, "");
  EXPECT_EQ(tv->CallApiFunction("channel_list", ParamList()), "");
  EXPECT_EQ(m_server.Count("login"), 0u);
}

TEST_F(SessionTest, IntegralCodeWrittenAsARealStillRenews) {
  auto tv = Connect();
  m_server.Script("epg", {Reply(R"({"error":{"code":11.0}})"), Reply("{}")});
  EXPECT_EQ(tv->CallApiFunction("epg", ParamList()), "{}");
  EXPECT_EQ(m_server.Count("login"), 1u);
}

// --- login replies

TEST_F(SessionTest, SessionCookieIsTheSidUnderItsSidName) {
  m_server.Script("login", 200, R"({"sid":"a1b2","sid_name":"ZSID","other":1})");
  auto tv = Connect();
  m_server.Script("channel_list", 200, "{}");
  tv->CallApiFunction("channel_list", ParamList());
  EXPECT_EQ(Last().cookie, "ZSID=a1b2");
}

TEST_F(SessionTest, NumericSidIsStoredAsItsDecimalText) {
  m_server.Script("login", 200, R"({"sid":1234567,"sid_name":"PHPSESSID"})");
  auto tv = Connect();
  tv.reset();
  EXPECT_EQ(Last().cookie, "PHPSESSID=1234567");
}

TEST_F(SessionTest, LoginRepliesWithoutBothTextsAreRefusals) {
  for (const char* reply : {R"({"sid":"s1","sid_name":""})", R"({"sid":"","sid_name":"P"})",
                            R"({"sid":"s1","sid_name":null})", R"({"sid":{"v":1},"sid_name":"P"})",
                            R"({"sid":"s1","sid_name":["P"]})", R"({"sid_name":"P"})"}) {
    m_server.Script("login", 200, reply);
    EXPECT_THROW(ZarvoTV(nullptr, "viewer", "secret"), AuthFailedException) << reply;
  }
}

// --- account settings and the stream server

TEST_F(SessionTest, StreamerReadAsTextOrNumber) {
  for (const char* reply : {R"({"settings":{"streamer":"3"}})", R"({"settings":{"streamer":3}})",
                            R"({"settings":{"streamer":" 3rd"}})"}) {
    ExpectRecordedStreamer(reply, 3);
  }
}

TEST_F(SessionTest, SettingsWithoutAStreamerReadZero) {
  for (const char* reply :
       {R"({})", kRefused, R"({"settings":{}})", R"({"settings":"3"})",
        R"({"settings":{"streamer":[3]}})", R"({"settings":{"streamer":{"id":3}}})", "[3]"}) {
    ExpectRecordedStreamer(reply, 0);
  }
}

TEST_F(SessionTest, UnreadableSettingsLeaveTheStreamerUnknown) {
  for (int status : {200, 404}) {
    m_server.Script("settings", status, "settings: none");
    auto tv = Connect();  // construction still succeeds
    // Unknown is 0, which no stream server has: the first choice of any server is sent.
    tv->SetStreamerId(1);
    EXPECT_EQ(m_server.Count("settings_set"), 1u);
  }
}

TEST_F(SessionTest, ChoosingTheRecordedStreamerSendsNothing) {
  auto tv = Connect();
  tv->SetStreamerId(2);
  EXPECT_TRUE(m_server.Requests().empty());
}

TEST_F(SessionTest, ChoosingAnotherStreamerSendsItOnceAndKeepsIt) {
  m_server.Script("settings_set", 200, kRefused);  // the answer is not looked at
  auto tv = Connect();
  tv->SetStreamerId(5);
  EXPECT_EQ(m_server.Functions(), std::vector<std::string>{"settings_set"});
  EXPECT_EQ(Last().query, "streamer=5");
  EXPECT_EQ(Last().cookie, "PHPSESSID=s1");
  tv->SetStreamerId(5);
  EXPECT_EQ(m_server.Count("settings_set"), 1u);
  tv->SetStreamerId(-7);
  EXPECT_EQ(Last().query, "streamer=-7");
}

}  // namespace
