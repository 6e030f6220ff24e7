// The stand-in's API functions over real HTTP: what the add-on sends and reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>

#include "case_label.h"
#include "emulator_client.h"
#include "zarvo_emulator.h"

namespace {

// Starts the emulator in-process, logs in over HTTP and checks the JSON replies function by
// function. The fixture holds one emulator, one client and one session cookie, and Call() sends
// that cookie along. A test that needs other options calls StartWith() again, which replaces the
// three together. Expected channel ids come from the emulator itself, so replies are compared with
// its catalogue. The guide tests are anchored at a fixed UTC midnight and do not depend on today's
// date.
const int64_t kNov1st2023 = 1698796800;  // 2023-11-01 00:00 UTC

class EmulatorApiTest : public ::testing::Test {
 protected:
  void SetUp() override { StartWith(EmulatorOptions{}); }

  void StartWith(EmulatorOptions options) {
    options.logSink = [](const std::string&) {};
    // The client goes first, because assigning the new emulator destroys the one it talks to.
    client.reset();
    emulator = std::make_unique<ZarvoEmulator>(options);
    ASSERT_TRUE(emulator->Start()) << emulator->LastError();
    client = std::make_unique<EmulatorClient>(emulator->Port());
    cookie = client->Login(options.login, options.password);
    ASSERT_FALSE(cookie.empty());
  }

  Json::Value Call(const std::string& function, const std::string& query = "") {
    return client->Call(function, query, cookie);
  }

  std::unique_ptr<ZarvoEmulator> emulator;
  std::unique_ptr<EmulatorClient> client;
  std::string cookie;
};

TEST_F(EmulatorApiTest, LoginGivesANewHexSessionEachTime) {
  Json::Value first = client->Call("login", "login=demo&pass=demo");
  Json::Value second = client->Call("login", "login=demo&pass=demo");
  EXPECT_EQ(first["sid_name"].asString(), "ZSID");
  std::string sid = first["sid"].asString();
  EXPECT_GE(sid.size(), 16u);
  // Finding no character outside the set means that the whole id is lowercase hex.
  EXPECT_EQ(sid.find_first_not_of("0123456789abcdef"), std::string::npos) << sid;
  EXPECT_NE(sid, second["sid"].asString());
}

TEST_F(EmulatorApiTest, WrongAccountIsRefusedWithCode12) {
  // A wrong password, a wrong login, a missing password and no account at all get the same code.
  for (const char* query : {"login=demo&pass=wrong", "login=other&pass=demo", "login=demo", ""}) {
    Json::Value reply = client->Call("login", query);
    EXPECT_EQ(ErrorCode(reply), 12) << query;
    EXPECT_FALSE(reply.isMember("sid")) << query;
  }
}

TEST(EmulatorAccount, PercentEncodedAccountIsDecoded) {
  EmulatorOptions options;
  options.login = "user@mail";
  options.password = "p&ss word";
  options.logSink = [](const std::string&) {};
  ZarvoEmulator emulator(options);
  ASSERT_TRUE(emulator.Start());
  EmulatorClient client(emulator.Port());
  // %40 stands for @, %26 for & and %20 for a blank. The query has to be split at & before it is
  // decoded, or the password would end at "p". The second login decodes to "p&ss", which is just
  // the start of the password and is refused.
  EXPECT_FALSE(client.Login("user%40mail", "p%26ss%20word").empty());
  EXPECT_TRUE(client.Login("user%40mail", "p%26ss").empty());
}

TEST_F(EmulatorApiTest, EveryFunctionButLoginNeedsAValidSession) {
  const char* functions[] = {"logout", "settings", "settings_set", "channel_list",
                             "epg3",   "epg",      "get_url",      "favorites"};
  // No cookie, an unknown session id, and the valid id under a wrong cookie name. substr(5) drops
  // the five characters "ZSID=".
  for (const std::string& badCookie :
       {std::string(), std::string("ZSID=feedbeef"), std::string("OTHER=" + cookie.substr(5))}) {
    for (const char* function : functions) {
      EXPECT_EQ(ErrorCode(client->Call(function, "", badCookie)), 11)
          << function << " with '" << badCookie << "'";
    }
  }
}

TEST_F(EmulatorApiTest, SessionCookieIsFoundAmongOthers) {
  EXPECT_EQ(ErrorCode(client->Call("settings", "", "a=1; " + cookie + "; b=2")), 0);
}

TEST_F(EmulatorApiTest, UnknownFunctionIsAnErrorOtherThanSession) {
  // Tried without a session too: the unknown name must be reported even then, and not as code 11,
  // which stands for an invalid session.
  for (const std::string& withCookie : {std::string(), cookie}) {
    int code = ErrorCode(client->Call("no_such_function", "", withCookie));
    EXPECT_NE(code, 0);
    EXPECT_NE(code, 11);
  }
}

TEST_F(EmulatorApiTest, ExpiredSessionsAnswer11AndANewLoginWorks) {
  emulator->ExpireSessions();
  EXPECT_EQ(ErrorCode(Call("channel_list")), 11);
  cookie = client->Login();
  EXPECT_TRUE(Call("channel_list").isMember("groups"));
}

TEST_F(EmulatorApiTest, SessionLifetimeEndsSessions) {
  EmulatorOptions options;
  options.sessionLifetimeSeconds = 1;
  StartWith(options);
  EXPECT_EQ(ErrorCode(Call("settings")), 0);
  // Sleeps 1.1 s to get just past the lifetime of one second.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  EXPECT_EQ(ErrorCode(Call("settings")), 11);
}

TEST_F(EmulatorApiTest, LogoutEndsTheSession) {
  EXPECT_EQ(Call("logout"), Json::Value(Json::objectValue));
  EXPECT_EQ(ErrorCode(Call("settings")), 11);
}

TEST_F(EmulatorApiTest, StreamerSettingRoundTrips) {
  EXPECT_EQ(Call("settings")["settings"]["streamer"].asString(), "1");
  EXPECT_EQ(emulator->StreamerId(), 1);
  Json::Value set = Call("settings_set", "streamer=3");
  // asInt() needs a JSON number here, whereas asString() on the settings reply accepts text or a
  // number.
  EXPECT_EQ(set["settings"]["streamer"].asInt(), 3);
  EXPECT_EQ(Call("settings")["settings"]["streamer"].asString(), "3");
  EXPECT_EQ(emulator->StreamerId(), 3);
  // Zero, letters, a number with a trailing letter and a missing value are refused, and the check
  // after the loop shows that the 3 set before is kept.
  for (const char* bad : {"streamer=0", "streamer=abc", "streamer=2x", ""}) {
    EXPECT_EQ(ErrorCode(Call("settings_set", bad)), 3) << bad;
  }
  EXPECT_EQ(emulator->StreamerId(), 3);
}

// What a channel list contains, gathered in one pass. The flags record which JSON types and
// alphabets occurred at least once.
struct Listing {
  std::map<int, std::set<std::string>> groupsOf;  // channel id -> group names
  bool numberIds = false;
  bool stringIds = false;
  bool cyrillicGroup = false;
  bool latinGroup = false;
};

Listing ReadListing(const Json::Value& reply) {
  Listing listing;
  for (const Json::Value& group : reply["groups"]) {
    std::string name = group["name"].asString();
    // In UTF-8 a first byte of 0xC0 or more begins a multi-byte character, as Cyrillic letters do;
    // Latin letters are below 0x80. The cast matters because plain char may be signed.
    bool cyrillic = static_cast<unsigned char>(name[0]) >= 0xC0;
    (cyrillic ? listing.cyrillicGroup : listing.latinGroup) = true;
    for (const Json::Value& channel : group["channels"]) {
      (channel["id"].isString() ? listing.stringIds : listing.numberIds) = true;
      // asString() turns the number 5 and the text "5" into the same string, so both kinds of id
      // end up under one key.
      int id = std::stoi(channel["id"].asString());
      EXPECT_FALSE(channel["name"].asString().empty()) << id;
      EXPECT_EQ(channel["icon"].asString(), "/img/ico/" + std::to_string(id) + ".png");
      listing.groupsOf[id].insert(name);
    }
  }
  return listing;
}

TEST_F(EmulatorApiTest, ChannelListHasTheCatalogueInGroups) {
  Listing listing = ReadListing(Call("channel_list"));
  std::vector<int> tv, radio;
  bool inTwoGroups = false;
  // The map yields ids in ascending order, so the two vectors can be compared directly with
  // ChannelIds(). Ids above 1000 are radio.
  for (const auto& [id, groups] : listing.groupsOf) {
    (id > 1000 ? radio : tv).push_back(id);
    inTwoGroups = inTwoGroups || groups.size() >= 2;
  }
  EXPECT_EQ(tv, emulator->ChannelIds(false));
  EXPECT_EQ(radio, emulator->ChannelIds(true));
  EXPECT_EQ(tv.size(), 12u);
  EXPECT_EQ(radio, (std::vector<int>{1001, 1002, 1003}));
  EXPECT_TRUE(inTwoGroups);
  EXPECT_TRUE(listing.numberIds && listing.stringIds);
  EXPECT_TRUE(listing.cyrillicGroup && listing.latinGroup);
}

TEST_F(EmulatorApiTest, CatalogueSizeFollowsTheOptions) {
  // The third case shows how ids decide the kind: 1500 TV channels give 1000 ids up to 1000, and
  // the other 500 fall above it and count as radio.
  struct Case {
    int tv, radio;
    size_t tvIds, radioIds;
  } cases[] = {{1000, 1000, 1000, 1000}, {0, 2, 0, 2}, {1500, 0, 1000, 500}, {1, 0, 1, 0}};
  for (const Case& c : cases) {
    EmulatorOptions options;
    options.tvChannels = c.tv;
    options.radioChannels = c.radio;
    StartWith(options);
    Listing listing = ReadListing(Call("channel_list"));
    EXPECT_EQ(listing.groupsOf.size(), c.tvIds + c.radioIds) << c.tv << "+" << c.radio;
    EXPECT_EQ(emulator->ChannelIds(false).size(), c.tvIds);
    EXPECT_EQ(emulator->ChannelIds(true).size(), c.radioIds);
  }
}

TEST_F(EmulatorApiTest, FavoritesMixTextAndNumbersOfRealChannels) {
  Json::Value favorites = Call("favorites")["favorites"];
  ASSERT_GE(favorites.size(), 2u);
  // A set of bool holds two entries just when both text and number ids occurred.
  std::set<bool> kinds;
  std::vector<int> all = emulator->ChannelIds(false), radio = emulator->ChannelIds(true);
  all.insert(all.end(), radio.begin(), radio.end());
  for (const Json::Value& item : favorites) {
    kinds.insert(item["channel_id"].isString());
    int id = std::stoi(item["channel_id"].asString());
    EXPECT_NE(std::find(all.begin(), all.end(), id), all.end()) << id;
  }
  EXPECT_EQ(kinds.size(), 2u);
}

// The programme list of one channel covers [from, to) and ends with the first programme that
// starts at or after `to`.
void ExpectCovers(const Json::Value& epg, int64_t from, int64_t to, const std::string& what) {
  ASSERT_GE(epg.size(), 2u) << what;
  // The first programme is the one on air at `from`: it starts no later, and the second starts
  // after it.
  EXPECT_LE(epg[0]["ut_start"].asInt64(), from) << what;
  EXPECT_GT(epg[1]["ut_start"].asInt64(), from) << what;
  for (Json::ArrayIndex i = 1; i < epg.size(); ++i) {
    ASSERT_LT(epg[i - 1]["ut_start"].asInt64(), epg[i]["ut_start"].asInt64()) << what << " " << i;
  }
  EXPECT_GE(epg[epg.size() - 1]["ut_start"].asInt64(), to) << what;
  // The last but one starts before `to`, so exactly one programme follows the window, there to
  // give the end of the one before it.
  EXPECT_LT(epg[epg.size() - 2]["ut_start"].asInt64(), to) << what;
  EXPECT_FALSE(epg[0]["progname"].asString().empty()) << what;
}

struct Window {
  int64_t from;
  int hours;
};

// "from_1698796800_24h": the window as the case's name.
std::string WindowName(const Window& w) {
  return "from_" + std::to_string(w.from) + "_" + std::to_string(w.hours) + "h";
}
void PrintTo(const Window& w, std::ostream* os) {
  *os << WindowName(w);
}

class EmulatorEpg3Test : public EmulatorApiTest, public ::testing::WithParamInterface<Window> {};

TEST_P(EmulatorEpg3Test, CoversTheWindowPlusOneSuccessorForEveryChannel) {
  Window w = GetParam();
  // dtime is in seconds, but period is in hours, hence the factor 3600 below.
  std::string query = "dtime=" + std::to_string(w.from) + "&period=" + std::to_string(w.hours);
  Json::Value epg3 = Call("epg3", query)["epg3"];
  std::vector<int> ids = emulator->ChannelIds(false), radio = emulator->ChannelIds(true);
  ids.insert(ids.end(), radio.begin(), radio.end());
  EXPECT_EQ(epg3.size(), ids.size());
  for (int id : ids) {
    ExpectCovers(epg3[std::to_string(id)]["epg"], w.from, w.from + w.hours * 3600,
                 "channel " + std::to_string(id));
  }
  // Guides must be repeatable, or the add-on would see programmes change between overlapping
  // requests.
  EXPECT_EQ(Call("epg3", query)["epg3"], epg3) << "a repeated request agrees";
}

// The windows are a full day from midnight, one starting at an odd second, the last hour before
// midnight, a day from 07:00:59 that crosses midnight, and 13:00 plus 11 hours, which ends exactly
// at midnight.
INSTANTIATE_TEST_SUITE_P(Windows, EmulatorEpg3Test,
                         ::testing::Values(Window{kNov1st2023, 24}, Window{kNov1st2023 + 1234, 1},
                                           Window{kNov1st2023 - 3600, 1},
                                           Window{kNov1st2023 + 7 * 3600 + 59, 24},
                                           Window{kNov1st2023 + 13 * 3600, 11}),
                         [](const ::testing::TestParamInfo<Window>& info) {
                           // The name has just letters, digits and underscores, as GoogleTest
                           // requires of a parameter name.
                           return WindowName(info.param);
                         });

TEST_F(EmulatorApiTest, Epg3DensityFollowsTheOption) {
  for (int perDay : {6, 30, 96}) {
    EmulatorOptions options;
    options.programmesPerDay = perDay;
    StartWith(options);
    std::string query = "dtime=" + std::to_string(kNov1st2023) + "&period=24";
    Json::Value epg = Call("epg3", query)["epg3"]["1"]["epg"];
    // The count may vary around the option: 6 a day allows 4 to 11 entries, 30 allows 20 to 47,
    // and 96 allows 64 to 146. The + 2 leaves room for the entries at the window's edges.
    EXPECT_GE(epg.size(), static_cast<unsigned>(perDay * 2 / 3)) << perDay;
    EXPECT_LE(epg.size(), static_cast<unsigned>(perDay * 3 / 2 + 2)) << perDay;
  }
}

TEST_F(EmulatorApiTest, Epg3RefusesBadWindows) {
  // The period must be from 1 to 24 hours, so 0 and 25 are just outside it. The rest have an
  // unreadable or missing parameter.
  for (const char* query : {"dtime=1698796800&period=0", "dtime=1698796800&period=25",
                            "dtime=abc&period=1", "period=1", "dtime=1698796800"}) {
    EXPECT_EQ(ErrorCode(Call("epg3", query)), 3) << query;
  }
}

TEST_F(EmulatorApiTest, EpgGivesOneUtcDayThatAgreesWithEpg3) {
  // The day is written as two digits each for day, month and year, so 011123 is 1 November 2023.
  Json::Value day = Call("epg", "cid=5&day=011123")["epg"];
  ASSERT_GE(day.size(), 2u);
  EXPECT_EQ(day[0]["ut_start"].asInt64(), kNov1st2023);
  EXPECT_EQ(day[day.size() - 1]["ut_end"].asInt64(), kNov1st2023 + 86400);
  Json::Value epg3 =
      Call("epg3", "dtime=" + std::to_string(kNov1st2023) + "&period=24")["epg3"]["5"]["epg"];
  // epg3 has one entry more, the successor, which is why epg3[i + 1] exists for the day's last
  // programme. An epg entry carries its own end, which must equal the start of the next epg3
  // entry.
  ASSERT_EQ(epg3.size(), day.size() + 1);
  for (Json::ArrayIndex i = 0; i < day.size(); ++i) {
    EXPECT_EQ(day[i]["ut_start"], epg3[i]["ut_start"]) << i;
    EXPECT_EQ(day[i]["ut_end"], epg3[i + 1]["ut_start"]) << i;
    EXPECT_EQ(day[i]["progname"], epg3[i]["progname"]) << i;
  }
}

TEST_F(EmulatorApiTest, EpgRefusesBadDaysAndChannels) {
  // Code 3 marks a bad or missing parameter, such as day 32, 29 February 2023 or too few digits.
  // Code 4 marks a well-formed channel id that does not exist.
  struct Case {
    const char* query;
    int code;
  } cases[] = {{"cid=5&day=321123", 3},   {"cid=5&day=290223", 3},
               {"cid=5&day=1123", 3},     {"cid=5", 3},
               {"cid=999&day=011123", 4}, {"day=011123", 3}};
  for (const Case& c : cases) {
    EXPECT_EQ(ErrorCode(Call("epg", c.query)), c.code) << c.query;
  }
  EXPECT_EQ(ErrorCode(Call("epg", "cid=5&day=290224")), 0) << "a leap day";
}

TEST_F(EmulatorApiTest, GetUrlHasASevenLetterSchemeAndTrailingOptions) {
  std::string url = Call("get_url", "cid=5")["url"].asString();
  // The scheme "http/ts" has seven characters before "://", unlike the four of plain http.
  std::string base = "http/ts://127.0.0.1:" + std::to_string(emulator->Port()) + "/stream/5?token=";
  // rfind() from position 0 can match just at the start, so this tests for a prefix.
  EXPECT_EQ(url.rfind(base, 0), 0u) << url;
  size_t blank = url.find(' ');
  ASSERT_NE(blank, std::string::npos) << url;
  // The first blank ends the address. Were it right at base.size(), the token would be empty.
  EXPECT_GT(blank, base.size()) << "a token before the options";
  EXPECT_EQ(url.substr(blank), " :http-caching=1000 :no-video-title");
  EXPECT_NE(url, Call("get_url", "cid=5")["url"].asString()) << "a new token each time";
}

TEST_F(EmulatorApiTest, GetUrlRefusesUnknownChannels) {
  for (const char* query : {"cid=999", "cid=0", "cid=abc", ""}) {
    Json::Value reply = Call("get_url", query);
    EXPECT_NE(ErrorCode(reply), 0) << query;
    // A refusal must not carry an address as well, which a caller might play without looking at
    // the error.
    EXPECT_FALSE(reply.isMember("url")) << query;
  }
}

TEST_F(EmulatorApiTest, RequestsAreRecordedInArrivalOrder) {
  Call("settings");
  Call("nope");
  // The first entry is the login made by StartWith(). Functions the emulator does not know are
  // recorded as well.
  EXPECT_EQ(emulator->Requests(), (std::vector<std::string>{"login", "settings", "nope"}));
}

TEST_F(EmulatorApiTest, ChannelIconsAreServed) {
  // Get() is given no cookie, so icons are served without a session.
  HttpReply icon = client->Get("/img/ico/5.png");
  EXPECT_EQ(icon.status, 200);
  EXPECT_EQ(icon.contentType, "image/png");
  // A PNG file starts with one non-text byte followed by these three letters, so the comparison
  // skips byte 0.
  EXPECT_EQ(icon.body.substr(1, 3), "PNG");
  EXPECT_EQ(client->Get("/nothing/here").status, 404);
}

}  // namespace
