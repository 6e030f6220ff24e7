// The gateway's pages for people as functions of its state: names and titles from the service
// are text whatever they hold, the token is in the addresses only for a visitor who presented
// it, the programme now and next are the right ones, and the built-in files are the ones built in.
#include <gtest/gtest.h>
#include <json/json.h>

#include <fstream>
#include <sstream>

#include "home_page.h"
#include "markup_text.h"
#include "page_assets.h"
#include "watch_page.h"

namespace {

// Builds the gateway's state in memory and checks the pages, JSON and built-in files made from it,
// with no server or network. ViewOf turns pairs of channel and programme title into a GatewayView,
// and Visitor makes the request, with or without a token. Both use kNow as the present, so results
// don't depend on the clock. The page functions take the view and the request and return a
// PageReply, whose status, headers and body the tests inspect as text or through Parse.
LineupChannel Channel(uint32_t uid, const std::string& name, const std::string& icon = "") {
  return LineupChannel{uid, uid, name, icon, false, {"News"}, PVR_CHANNEL{}};
}

// Two programmes an hour long from `start`, titled `title` and "after <title>".
ChannelGuide Programmes(uint32_t uid, time_t start, const std::string& title) {
  return ChannelGuide{uid,
                      {GuideEntry{start, start + 3600, title, ""},
                       GuideEntry{start + 3600, start + 7200, "after " + title, ""}}};
}

const time_t kNow = 1798900000;

GatewayView ViewOf(std::vector<std::pair<LineupChannel, std::string>> channels) {
  auto snapshot = std::make_shared<GuideSnapshot>();
  for (auto& channel : channels) {
    // Starting 600 seconds before kNow, the given title is on until kNow + 3000 and "after
    // <title>" follows. Each channel therefore has both a current and a next programme.
    snapshot->guides.push_back(Programmes(channel.first.uid, kNow - 600, channel.second));
    snapshot->lineup.channels.push_back(std::move(channel.first));
  }
  GatewayView view;
  view.guide = snapshot;
  view.tunerCount = 2;
  return view;
}

PageRequest Visitor(const std::string& token = "") {
  // An empty token stands for a visitor who presented none.
  return PageRequest{GatewayAddress{"http://192.168.1.2:8089", token}, "", kNow};
}

size_t Count(const std::string& text, const std::string& part) {
  size_t count = 0;
  // The search moves on by one character, so overlapping matches count as well.
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++count;
  return count;
}

Json::Value Parse(const std::string& text) {
  Json::Value value;
  std::istringstream in(text);
  std::string errors;
  EXPECT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &value, &errors)) << errors;
  return value;
}

TEST(GatewayPages, HostileNamesAndTitlesAreTextOnEveryPage) {
  // Every entry holds at least one character that must be escaped, so its raw form differs from
  // its escaped form. That lets the checks below demand that one is absent and the other present;
  // a plain name added here would fail.
  const std::vector<std::string> hostile = {
      "<script>alert(1)</script>", "\"><img src=x onerror=alert(1)>",
      "Tom & Jerry's <b>",         "</td></tr></table><script>",
      "<!-- -->]]><![CDATA[",
  };
  for (const std::string& text : hostile) {
    // The hostile text is used as both name and title of channel 1, with an icon address holding
    // an ampersand and quotes. Channel 2 is harmless, but its watch page must still show the text,
    // escaped.
    GatewayView view = ViewOf({{Channel(1, text, "http://site/a.png?x=1&y=\"2\""), text},
                               {Channel(2, "Plain"), "Plain"}});
    view.tuners.push_back(TunerView{1, kNow, {"192.168.1.7", text}});
    for (const PageReply& page : {HomePage(view, Visitor()), WatchPage(view, Visitor(), "1"),
                                  WatchPage(view, Visitor(), "2")}) {
      ASSERT_EQ(page.status, 200);
      EXPECT_EQ(page.body.find(text), std::string::npos) << text << " came out as markup";
      EXPECT_NE(page.body.find(XmlEscaped(text)), std::string::npos) << text << " is missing";
      EXPECT_EQ(page.body.find("<img src=x"), std::string::npos);
      // Only the page's own scripts, and none inline.
      EXPECT_EQ(Count(page.body, "<script"), Count(page.body, "<script defer src=\"/assets/"));
    }
    Json::Value now = Parse(NowJson(view, Visitor()).body);
    // Names in the JSON must come back exactly as they went in: escaping for markup at this point
    // would show up as a difference.
    EXPECT_EQ(now["channels"][0]["name"].asString(), text);
    EXPECT_EQ(now["channels"][0]["now"]["title"].asString(), text);
    EXPECT_EQ(now["tuners"][0]["viewers"][1].asString(), text);
  }
}

TEST(GatewayPages, BrokenUtf8IsRepairedInTheJsonAndThePages) {
  GatewayView view = ViewOf({{Channel(1, "Bad \xff\xfe name"), "Title \xc3"}});
  Json::Value now = Parse(NowJson(view, Visitor()).body);
  // EF BF BD is the replacement character U+FFFD in UTF-8. The two invalid bytes give one each,
  // and the lone \xc3, which starts a two-byte sequence that never ends, gives one as well.
  EXPECT_EQ(now["channels"][0]["name"].asString(), "Bad \xEF\xBF\xBD\xEF\xBF\xBD name");
  EXPECT_EQ(now["channels"][0]["now"]["title"].asString(), "Title \xEF\xBF\xBD");
  EXPECT_NE(HomePage(view, Visitor()).body.find("Bad \xEF\xBF\xBD\xEF\xBF\xBD name"),
            std::string::npos);
}

TEST(GatewayPages, TheTokenIsInTheAddressesAndLinksOnlyForAVisitorWhoPresentedIt) {
  GatewayView view = ViewOf({{Channel(1, "One"), "A"}, {Channel(2, "Two"), "B"}});
  view.tuners.push_back(TunerView{2, kNow, {"192.168.1.7"}});
  for (const PageReply& page : {HomePage(view, Visitor()), WatchPage(view, Visitor(), "1")})
    EXPECT_EQ(page.body.find("token="), std::string::npos) << page.body;

  // The ampersand becomes %26 and the quote %22. Left as they are, the first would begin a new
  // query parameter and the second would end the HTML attribute.
  const std::string token = "t&k\"1";  // as the query has it: encoded
  PageReply home = HomePage(view, Visitor(token));
  for (std::string part : {"value=\"http://192.168.1.2:8089/playlist.m3u?token=t%26k%221\"",
                           "value=\"http://192.168.1.2:8089/epg.xml.gz?token=t%26k%221\"",
                           "href=\"/watch/1?token=t%26k%221\"", "href=\"/watch/2?token=t%26k%221\"",
                           "data-query=\"?token=t%26k%221\"", "home.js?v="})
    EXPECT_NE(home.body.find(part), std::string::npos) << part;
  // The asset's address already has a query with its version, so the token is joined to it with an
  // ampersand, written &amp; inside the attribute, and not with a second question mark.
  EXPECT_NE(home.body.find(AssetPath("home.js") + "&amp;token=t%26k%221"), std::string::npos);
  // The HDHomeRun address is the bare host: those clients send no token.
  EXPECT_NE(home.body.find("value=\"192.168.1.2:8089\""), std::string::npos);
  PageReply watch = WatchPage(view, Visitor(token), "1");
  for (std::string part : {"value=\"http://192.168.1.2:8089/stream/1?token=t%26k%221\"",
                           "href=\"/watch/2?token=t%26k%221\"", "href=\"/?token=t%26k%221\""})
    EXPECT_NE(watch.body.find(part), std::string::npos) << part;
}

TEST(GatewayPages, NowAndNextAreTheProgrammesAroundTheTime) {
  // A programme includes its start and excludes its end: at 200 "a" is over and "b" is on. Nothing
  // runs from 300 to 400, which gives the case with a next programme but no current one.
  std::vector<GuideEntry> entries = {{100, 200, "a", ""}, {200, 300, "b", ""}, {400, 500, "c", ""}};
  struct Case {
    time_t at;
    const char* now;  // null: none
    const char* next;
  };
  for (const Case& c : std::vector<Case>{{50, nullptr, "a"},
                                         {100, "a", "b"},
                                         {199, "a", "b"},
                                         {200, "b", "c"},
                                         {350, nullptr, "c"},  // a gap in the guide
                                         {499, "c", nullptr},
                                         {500, nullptr, nullptr}}) {
    NowNext found = FindNowNext(entries, c.at);
    EXPECT_EQ(found.now ? found.now->title : "", c.now ? std::string(c.now) : "") << c.at;
    EXPECT_EQ(found.next ? found.next->title : "", c.next ? std::string(c.next) : "") << c.at;
  }
  // Both pages and the JSON show them.
  GatewayView view = ViewOf({{Channel(7, "Seven"), "Film"}});
  std::string home = HomePage(view, Visitor()).body;
  EXPECT_NE(home.find("<b>Film</b>"), std::string::npos);
  EXPECT_NE(home.find("<b>after Film</b>"), std::string::npos);
  // 600 of 3600 seconds is 0.1666..., and the page shows it cut to two decimals, not rounded to
  // 0.17.
  EXPECT_NE(home.find("<progress value=0.16>"), std::string::npos);  // 10 of 60 minutes
  std::string watch = WatchPage(view, Visitor(), "7").body;
  EXPECT_NE(watch.find("<b id=now-title>Film</b>"), std::string::npos);
  EXPECT_NE(watch.find("<span id=next-title>after Film</span>"), std::string::npos);
  Json::Value now = Parse(NowJson(view, Visitor()).body);
  EXPECT_EQ(now["channels"][0]["next"]["start"].asInt64(), kNow - 600 + 3600);
}

TEST(GatewayPages, WatchPageZapsAroundTheLineupAndRefusesWhatIsNoChannel) {
  GatewayView view =
      ViewOf({{Channel(4, "Four"), "A"}, {Channel(9, "Nine"), "B"}, {Channel(12, "Twelve"), "C"}});
  std::string first = WatchPage(view, Visitor(), "4").body;
  // The links follow the order of the lineup, not the numbers, and wrap at both ends: before 4
  // comes 12, the last channel, and after 12 comes 4 again.
  EXPECT_NE(first.find("id=previous href=\"/watch/12\""), std::string::npos);
  EXPECT_NE(first.find("id=next href=\"/watch/9\""), std::string::npos);
  std::string last = WatchPage(view, Visitor(), "12").body;
  EXPECT_NE(last.find("id=next href=\"/watch/4\""), std::string::npos);
  // "4x" and "-4" contain the number of a real channel, so the id must be read as a whole.
  // 99999999999 is beyond 4294967295, the largest value a 32-bit uid can hold.
  for (std::string id : {"", "0", "5", "abc", "4x", "99999999999", "-4"})
    EXPECT_EQ(WatchPage(view, Visitor(), id).status, 404) << id;
  // A default view has no guide snapshot. The pages must answer 503 then, not look into a null
  // pointer or claim with 404 that the channel doesn't exist.
  GatewayView unread;
  EXPECT_EQ(WatchPage(unread, Visitor(), "4").status, 503);
  EXPECT_EQ(HomePage(unread, Visitor()).status, 503);
  EXPECT_EQ(NowJson(unread, Visitor()).status, 503);
}

TEST(GatewayPages, BuiltInFilesAreTheFetchedOnesAndRevalidateByTheirVersion) {
  std::ifstream file(ZARVO_MPEGTS_JS, std::ios::binary);
  std::string fetched((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // A file that can't be opened reads as empty, so this stops the test before the comparison with
  // a clear reason.
  ASSERT_GT(fetched.size(), 100000u);
  PageReply script = AssetReply("mpegts.js", Visitor());
  EXPECT_EQ(script.status, 200);
  EXPECT_EQ(script.type, "text/javascript; charset=utf-8");
  // Compared inside EXPECT_TRUE so that a failure prints the short message and not two scripts of
  // over 100000 bytes each.
  EXPECT_TRUE(script.body == fetched) << "the built-in mpegts.js differs from " ZARVO_MPEGTS_JS;
  std::string tag;
  for (const auto& header : script.headers) {
    if (header.first == "ETag")
      tag = header.second;
  }
  // The ETag is a quoted string; dropping its first and last character leaves the version. It must
  // be the one in the page's link, so a changed file gets a new address as well as a new tag.
  EXPECT_EQ("/assets/mpegts.js?v=" + tag.substr(1, tag.size() - 2), AssetPath("mpegts.js"));
  PageRequest again = Visitor();
  // Sending the tag back asks whether the copy is still current, and the answer is a 304 without a
  // body.
  again.ifNoneMatch = tag;
  PageReply unchanged = AssetReply("mpegts.js", again);
  EXPECT_EQ(unchanged.status, 304);
  EXPECT_TRUE(unchanged.body.empty());
  for (std::string name : {"page.css", "home.js", "watch.js", "mpegts.js.LICENSE.txt"})
    EXPECT_EQ(AssetReply(name, Visitor()).status, 200) << name;
  // page.css is served, yet "../page.css" must not be: the name has to match a built-in file
  // exactly.
  for (std::string name : {"nothing.js", "", "../page.css"})
    EXPECT_EQ(AssetReply(name, Visitor()).status, 404) << name;
}

}  // namespace
