// Hostile values in the service's replies, through the loaded add-on: they reach the host as
// well-formed records or not at all, open nothing but network streams, and never become
// headers of a request.
#include <unistd.h>

#include <fstream>

#include "addon_fixture.h"
#include "case_label.h"

namespace {

namespace fs = std::filesystem;

class HostileTest : public AddonFixture {
 protected:
  // get_url answers `url` for every channel.
  void ServeUrl(const std::string& url) {
    m_server.Handle("get_url", [url](const RecordedRequest&) {
      ScriptedReply reply;
      reply.body = R"({"url":")" + url + R"("})";
      return reply;
    });
  }

  // get_url answers the loopback stream of every channel served.
  void ServeGoodUrl(const std::string& path) {
    const std::string url = m_streams.Url(path);
    ServeUrl("http/ts" + url.substr(4));
  }
};

// The process's working folder for the life of the object: where a rewritten address without
// a scheme would be looked for as a file.
class ScopedWorkingDir {
 public:
  ScopedWorkingDir() : m_old(fs::current_path()) {
    std::string pattern = (fs::temp_directory_path() / "zarvo-cwd-XXXXXX").string();
    m_path = mkdtemp(pattern.data()) ? pattern : std::string();
    fs::current_path(m_path);
  }
  ~ScopedWorkingDir() {
    std::error_code ignored;
    fs::current_path(m_old, ignored);
    fs::remove_all(m_path, ignored);
  }

 private:
  fs::path m_old;
  std::string m_path;
};

TEST_F(HostileTest, ControlCharactersInAChannelNameStayInsideItsRecord) {
  const std::string hostile = "A\\u0001\\u001b[31mB\\r\\nC\\t\\u007f";
  const std::string nulAndLong = "x\\u0000" + std::string(3000, 'y');
  m_server.Script("channel_list", 200,
                  R"({"groups":[{"name":"G","channels":[{"id":1,"name":")" + hostile +
                      R"("},{"id":2,"name":")" + nulAndLong + R"("},{"id":3,"name":"Three"}]}]})");
  ASSERT_EQ(Create(), ADDON_STATUS_OK);
  ADDON_HANDLE_STRUCT handle = {};
  EXPECT_EQ(m_pvr.GetChannels(&handle, false), PVR_ERROR_NO_ERROR);
  const std::vector<PVR_CHANNEL> channels = m_host.Channels();
  ASSERT_EQ(channels.size(), 3u);
  EXPECT_STREQ(channels[0].channelName, "A\x01\x1b[31mB\r\nC\t\x7f");
  EXPECT_STREQ(channels[1].channelName, "x");
  EXPECT_EQ(channels[1].channelName[sizeof(channels[1].channelName) - 1], '\0');
  EXPECT_STREQ(channels[2].channelName, "Three");
  EXPECT_EQ(channels[2].uniqueId, 3u);
}

TEST_F(HostileTest, ALoneSurrogateIsReplacedAndTheRestOfTheReplyIsKept) {
  struct Case {
    std::string name;  // as JSON writes it
    std::string shown;
  };
  const std::vector<Case> cases = {
      {"Lone \\ud800 high", "Lone \xEF\xBF\xBD high"},
      {"Lone \\udc00 low\\ud800", "Lone \xEF\xBF\xBD low\xEF\xBF\xBD"},
      {"Pair \\ud83d\\ude00", "Pair \xF0\x9F\x98\x80"},
      {"Escaped \\\\ud800", "Escaped \\ud800"},
      {"Plain", "Plain"},
  };
  std::string items;
  for (size_t i = 0; i < cases.size(); ++i)
    items += std::string(i ? "," : "") + R"({"id":)" + std::to_string(i + 1) + R"(,"name":")" +
             cases[i].name + R"("})";
  // One bad name does not make the whole reply unreadable (nor a guide reply its programmes).
  m_server.Script("channel_list", 200, R"({"groups":[{"name":"G","channels":[)" + items + "]}]}");
  ASSERT_EQ(Create(), ADDON_STATUS_OK);
  ADDON_HANDLE_STRUCT handle = {};
  EXPECT_EQ(m_pvr.GetChannels(&handle, false), PVR_ERROR_NO_ERROR);
  const std::vector<PVR_CHANNEL> channels = m_host.Channels();
  ASSERT_EQ(channels.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(std::string(channels[i].channelName), cases[i].shown) << cases[i].name;
}

TEST_F(HostileTest, AGroupNameOf5000BytesIsCutAtACharacterBoundary) {
  std::string name;
  while (name.size() < 5000)
    name += "Ж";
  m_server.Script("channel_list", 200,
                  R"({"groups":[{"name":")" + name + R"(","channels":[{"id":1,"name":"One"}]}]})");
  m_host.SetSetting("add_favorites_group", false);
  ASSERT_EQ(Create(), ADDON_STATUS_OK);
  ADDON_HANDLE_STRUCT handle = {};
  EXPECT_EQ(m_pvr.GetChannelGroups(&handle, false), PVR_ERROR_NO_ERROR);
  const std::vector<PVR_CHANNEL_GROUP> groups = m_host.Groups();
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(std::string(groups[0].groupName), name.substr(0, 1022));

  // The host asks back with the name it was given, which names no group.
  EXPECT_EQ(m_pvr.GetChannelGroupMembers(&handle, &groups[0]), PVR_ERROR_NO_ERROR);
  EXPECT_TRUE(m_host.Members().empty());
}

// After the rewrite of its first seven characters to "http", a stream address that is not an
// http:// or https:// URL names a local file or another scheme: nothing is opened for it.
class HostileUrlTest : public HostileTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(HostileUrlTest, AnAddressThatIsNoNetworkStreamOpensNothing) {
  ScopedWorkingDir cwd;
  std::ofstream("http.ts") << "PRIVATE";
  std::ofstream("http") << "PRIVATE";
  fs::create_directories("httpfile:/etc");
  std::ofstream("httpfile:/etc/passwd") << "PRIVATE";
  ServeChannel(2, 9);
  for (bool timeshift : {false, true}) {
    SCOPED_TRACE(timeshift ? "timeshift" : "direct");
    m_host.SetSetting("enable_timeshift", timeshift);
    ASSERT_EQ(Create(), ADDON_STATUS_OK);
    ServeUrl(GetParam());
    PVR_CHANNEL hostile = Channel(1);
    const size_t opens = m_host.CallCount(HostCall::OpenFile);
    EXPECT_FALSE(m_pvr.OpenLiveStream(&hostile));
    EXPECT_EQ(m_host.CallCount(HostCall::OpenFile), opens);
    EXPECT_EQ(m_host.OpenFileCount(), 0u);

    // A switch to it fails too, and plays nothing of it.
    ServeGoodUrl("/ch2");
    PVR_CHANNEL good = Channel(2);
    ASSERT_TRUE(m_pvr.OpenLiveStream(&good));
    ServeUrl(GetParam());
    EXPECT_FALSE(m_pvr.SwitchChannel(&hostile));
    unsigned char bytes[64];
    EXPECT_EQ(m_pvr.ReadLiveStream(bytes, sizeof(bytes)), 0);
    m_pvr.CloseLiveStream();
    EXPECT_TRUE(OpenFilesAtMost(0));
    m_addon.Destroy();
  }
}

INSTANTIATE_TEST_SUITE_P(Rewritten, HostileUrlTest,
                         ::testing::Values("abcdefg.ts",                 // http.ts
                                           "xxxxxxxfile:///etc/passwd",  // httpfile:///etc/passwd
                                           "ftp/ts://127.0.0.1/s",       // http//127.0.0.1/s
                                           "abcdefg:/etc/passwd",        // http:/etc/passwd
                                           "abcdefg"),                   // http
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return CaseLabel(info.param);
                         });

// A session id or cookie name that holds a line break, a ';' or another control character
// would smuggle headers or cookies into every request: such a login counts as refused.
struct SessionCase {
  const char* name;
  const char* reply;
};

void PrintTo(const SessionCase& c, std::ostream* os) {
  *os << c.name;
}

class HostileSessionTest : public HostileTest, public ::testing::WithParamInterface<SessionCase> {};

TEST_P(HostileSessionTest, ALoginReplyWithAnUnsafeSessionIsARefusedLogin) {
  m_server.Script("login", 200, GetParam().reply);
  EXPECT_EQ(Create(), ADDON_STATUS_PERMANENT_FAILURE);
  EXPECT_EQ(m_server.Functions(), std::vector<std::string>{"login"});
  ASSERT_EQ(m_host.Notifications().size(), 1u);
  EXPECT_EQ(m_host.Notifications()[0].text, "Login to Zarvo.TV failed.");
}

TEST_F(HostileTest, AnUnsafeSessionFromARenewalIsNeverSent) {
  ScriptedReply granted, hostile, expired, catalogue;
  granted.body = R"({"sid":"s1","sid_name":"SID"})";
  hostile.body = R"({"sid":"s2\r\nX-Injected: 1","sid_name":"SID"})";
  expired.body = R"({"error":{"code":11}})";
  catalogue.body = R"({"groups":[{"name":"G","channels":[{"id":1,"name":"One"}]}]})";
  m_server.Script("login", {granted, hostile});
  m_server.Script("channel_list", {expired, catalogue});
  ASSERT_EQ(Create(), ADDON_STATUS_OK);
  m_server.ClearRequests();
  EXPECT_EQ(m_pvr.GetChannelsAmount(), 1);
  const std::vector<RecordedRequest> requests = m_server.Requests();
  ASSERT_EQ(m_server.Functions(),
            (std::vector<std::string>{"channel_list", "login", "channel_list"}));
  EXPECT_EQ(requests[0].cookie, "SID=s1");
  EXPECT_EQ(requests[2].cookie, "");
}

INSTANTIATE_TEST_SUITE_P(
    Replies, HostileSessionTest,
    ::testing::Values(SessionCase{"sid_crlf", R"({"sid":"s1\r\nX-Injected: 1","sid_name":"SID"})"},
                      SessionCase{"sid_lf", R"({"sid":"s1\nX-Injected: 1","sid_name":"SID"})"},
                      SessionCase{"name_crlf", R"({"sid":"s1","sid_name":"SID\r\nX-Injected: 1"})"},
                      SessionCase{"sid_semicolon", R"({"sid":"s1; admin=1","sid_name":"SID"})"},
                      SessionCase{"name_semicolon", R"({"sid":"s1","sid_name":"a;SID"})"},
                      SessionCase{"sid_nul", R"({"sid":"s1\u0000x","sid_name":"SID"})"},
                      SessionCase{"sid_tab", R"({"sid":"s1\tx","sid_name":"SID"})"},
                      SessionCase{"sid_del", R"({"sid":"s1\u007f","sid_name":"SID"})"}),
    [](const ::testing::TestParamInfo<SessionCase>& info) { return info.param.name; });

}  // namespace
