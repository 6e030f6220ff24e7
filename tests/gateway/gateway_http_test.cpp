// pvr-host serve over HTTP with curl: every path and its errors, the token, request bounds,
// the playlist and guide against what the add-on offers, the HDHomeRun API, a clean stop.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "gateway_fixture.h"

namespace {

class GatewayHttpTest : public GatewayTest {};

TEST_F(GatewayHttpTest, EveryPathAnswersWithItsTypeAndBadOnesWithATextReason) {
  StartGateway();
  struct Case {
    std::string path;
    int status;
    std::string type;  // the start of its Content-Type
    std::string body;  // a part of its body
    std::vector<std::string> curl = {};
  };
  const std::vector<std::string> browser = {"-H", "Accept: text/html,application/xhtml+xml"};
  const std::vector<Case> cases = {
      {"/", 200, "text/plain", "/playlist.m3u"},
      {"/", 200, "text/html", "<tbody id=channel-rows>", browser},
      {"/now.json", 200, "application/json", "\"channels\":[{"},
      {"/watch/1", 200, "text/html", "<video id=video"},
      {"/watch/999", 404, "text/plain", "no channel \"999\""},
      {"/watch/1/2", 404, "text/plain", "no such path"},
      {"/assets/watch.js", 200, "text/javascript", "mpegts.createPlayer"},
      {"/assets/mpegts.js", 200, "text/javascript", "mpegts"},
      {"/assets/nothing.js", 404, "text/plain", "no such file"},
      {"/playlist.m3u", 200, "audio/x-mpegurl", "#EXTM3U"},
      {"/epg.xml", 200, "application/xml", "<tv "},
      {"/epg.xml.gz", 200, "application/gzip", "\x1f\x8b"},
      {"/discover.json", 200, "application/json", "\"TunerCount\":2"},
      {"/lineup.json", 200, "application/json", "\"GuideNumber\""},
      {"/lineup_status.json", 200, "application/json", "\"ScanInProgress\""},
      {"/device.xml", 200, "application/xml", "<URLBase>" + Base() + "</URLBase>"},
      {"/status", 200, "application/json", "\"tunerCount\""},
      {"/status?format=html", 200, "text/html", "<table"},
      {"/nothing", 404, "text/plain", "no such path: /nothing"},
      {"/playlist.m3u/more", 404, "text/plain", "no such path"},
      {"/stream/", 404, "text/plain", "no channel"},
      {"/stream/abc", 404, "text/plain", "no channel \"abc\""},
      {"/stream/0", 404, "text/plain", "no channel"},
      {"/stream/999", 404, "text/plain", "no channel \"999\""},
      {"/stream/4294967297", 404, "text/plain", "no channel"},
      {"/stream/1/2", 404, "text/plain", "no such path"},
  };
  for (const Case& c : cases) {
    Reply reply = Fetch(c.path, c.curl);
    EXPECT_EQ(reply.status, c.status) << c.path;
    EXPECT_EQ(reply.Header("content-type").compare(0, c.type.size(), c.type), 0)
        << c.path << ": " << reply.Header("content-type");
    EXPECT_NE(reply.body.find(c.body), std::string::npos) << c.path << ": " << reply.body;
  }
  // HEAD of a stream answers without taking a tuner.
  Reply head = Fetch("/stream/1", {"-I"});
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.Header("content-type"), "video/mp2t");
  EXPECT_EQ(Status()["tunersInUse"].asInt(), 0);
}

TEST_F(GatewayHttpTest, OnlyGetAndHeadAreServedAndRequestsAreBounded) {
  StartGateway();
  for (const std::string method : {"POST", "PUT", "DELETE", "PATCH", "OPTIONS"}) {
    for (const std::string path : {"/playlist.m3u", "/stream/1", "/nothing"}) {
      Reply reply = Fetch(path, {"-X", method, "--data", "x=1"});
      EXPECT_EQ(reply.status, 405) << method << " " << path << ": " << reply.error;
      EXPECT_EQ(reply.Header("allow"), "GET, HEAD") << method << " " << path;
    }
  }
  // Refused requests with more behind them than the gateway reads are still answered: the
  // client reads the status, not a reset.
  struct Refused {
    std::string path;
    std::vector<std::string> curlArgs;
    int status;
  };
  TempDir dir;
  std::ofstream(dir.File("big")) << std::string(3 << 20, 'c');
  const std::vector<Refused> refusals = {
      {"/status", {"-H", "X-Big: " + std::string(20000, 'a')}, 431},
      {"/status?x=" + std::string(10000, 'b'), {}, 414},
      {"/status", {"-X", "POST", "--data-binary", std::string(100000, 'c')}, 405},
      {"/status", {"-X", "POST", "--data-binary", "@" + dir.File("big")}, 405},
      {"/lineup.post", {"--data-binary", std::string(100000, 'c')}, 413},
  };
  for (const Refused& c : refusals) {
    for (int round = 0; round < 4; ++round) {
      Reply reply = Fetch(c.path, c.curlArgs);
      EXPECT_EQ(reply.status, c.status) << c.path.substr(0, 40) << ": " << reply.error;
    }
  }
  // A head of 8 MiB, more than the sockets hold (past curl's limits): the client is still sending
  // it when it is refused; it reads its 431 (what it still sends after that may be cut off).
  int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(std::stoi(Base().substr(Base().rfind(':') + 1))));
  ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  const std::string head =
      "GET /status HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Big: " + std::string(8 << 20, 'a') + "\r\n\r\n";
  size_t sent = 0;
  while (sent < head.size()) {
    ssize_t n = send(client, head.data() + sent, head.size() - sent, MSG_NOSIGNAL);
    if (n <= 0)
      break;
    sent += static_cast<size_t>(n);
  }
  std::string answer;
  char piece[4096];
  for (ssize_t n; (n = recv(client, piece, sizeof(piece), 0)) > 0;)
    answer.append(piece, static_cast<size_t>(n));
  EXPECT_EQ(answer.compare(0, 12, "HTTP/1.1 431"), 0) << answer;
  close(client);
  EXPECT_EQ(Fetch("/status").status, 200) << "the gateway went down on a big request";
}

TEST_F(GatewayHttpTest, TokenIsAskedOnEveryPathAndCarriedInTheUrlsItHandsOut) {
  const std::string token = "tk-9Hq-2wZ";
  StartGateway({"--token", token});
  m_tokenQuery = "?token=" + token;
  for (const std::string path :
       {"/", "/playlist.m3u", "/epg.xml", "/epg.xml.gz", "/discover.json", "/lineup.json",
        "/lineup_status.json", "/device.xml", "/status", "/stream/1", "/now.json", "/watch/1",
        "/assets/mpegts.js", "/nothing"}) {
    int expected = path == "/nothing" ? 404 : 200;
    EXPECT_EQ(Fetch(path).status, 401) << path << " without the token";
    EXPECT_EQ(Fetch(path + "?token=wrong").status, 401) << path << " with a wrong token";
    EXPECT_EQ(Fetch(path, {"-H", "X-Token: " + token + "x"}).status, 401) << path;
    if (path == "/stream/1") {
      EXPECT_EQ(Fetch(path + "?token=" + token, {"-I"}).status, 200);
      continue;
    }
    EXPECT_EQ(Fetch(path + "?token=" + token).status, expected) << path << " in the query";
    EXPECT_EQ(Fetch(path, {"-H", "X-Token: " + token}).status, expected) << path;
    EXPECT_EQ(Fetch(path, {"-H", "Authorization: Bearer " + token}).status, expected) << path;
  }
  std::string playlist = Fetch("/playlist.m3u?token=" + token).body;
  EXPECT_NE(playlist.find("url-tvg=\"" + Base() + "/epg.xml?token=" + token + "\""),
            std::string::npos);
  for (const PlaylistEntry& entry : ParsePlaylist(playlist))
    EXPECT_EQ(Fetch(entry.url, {"-I"}).status, 200) << entry.url;
  Json::Value lineup = ParseJson(Fetch("/lineup.json?token=" + token).body);
  ASSERT_GT(lineup.size(), 0u);
  EXPECT_EQ(Fetch(lineup[0]["URL"].asString(), {"-I"}).status, 200);
  // The token is the user's: it stays out of what the gateway prints.
  EXPECT_EQ(Gateway().Err().find(token), std::string::npos) << Gateway().Err();
}

TEST_F(GatewayHttpTest, PagesCarryTheTokenOnlyForAVisitorWhoPresentedIt) {
  const std::string token = "tk-P4g-3sX";
  StartGateway({"--token", token, "--allow", "127.0.0.0/8"});
  const std::vector<std::string> browser = {"-H", "Accept: text/html"};
  for (const std::string& path : {"/", "/watch/2"}) {
    Reply plain = Fetch(path, browser);
    ASSERT_EQ(plain.status, 200) << path;
    EXPECT_EQ(plain.body.find(token), std::string::npos) << path << " without the token";
    Reply given = Fetch(path + "?token=" + token, browser);
    ASSERT_EQ(given.status, 200) << path;
    EXPECT_NE(given.body.find(Base() + "/" + (path == "/" ? "playlist.m3u" : "stream/2") +
                              "?token=" + token + "\""),
              std::string::npos)
        << given.body;
    EXPECT_EQ(Fetch(path + "?token=wrong", browser).body.find("wrong"), std::string::npos);
  }
  // What a browser accepts, the page comes in gzip: cpp-httplib's brotli takes 40 times longer.
  Reply compressed =
      Fetch("/", {"-H", "Accept: text/html", "-H", "Accept-Encoding: gzip, deflate, br"});
  EXPECT_EQ(compressed.Header("content-encoding"), "gzip");
  EXPECT_EQ(compressed.body.compare(0, 2, "\x1f\x8b"), 0);
  // Not a page: the playlist carries the token whoever asked (its players need it).
  EXPECT_NE(Fetch("/playlist.m3u").body.find("?token=" + token), std::string::npos);
  // The page's files come back unchanged for the version the browser has.
  Reply script = Fetch("/assets/watch.js");
  EXPECT_EQ(script.Header("cache-control"), "max-age=604800");
  EXPECT_EQ(Fetch("/assets/watch.js", {"-H", "If-None-Match: " + script.Header("etag")}).status,
            304);
}

// What `pvr-host` itself lists: channels (TV and radio) and every group's members.
struct AddonView {
  std::map<std::string, Json::Value> channels;            // by id
  std::map<std::string, std::set<std::string>> groupsOf;  // channel id -> group names
};

TEST_F(GatewayHttpTest, PlaylistHasEveryChannelOfTheAddonWithItsGroupsAndTheGatewaysUrls) {
  StartGateway();
  AddonView addon;
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"channels", "--json"}, {"channels", "--radio", "--json"}}) {
    ToolRun run = RunTool(args, Environment());
    ASSERT_EQ(run.exitCode, 0) << run.err;
    for (const Json::Value& channel : ParseJson(run.out))
      addon.channels[channel["id"].asString()] = channel;
  }
  ToolRun groups = RunTool({"groups", "--json"}, Environment());
  ASSERT_EQ(groups.exitCode, 0) << groups.err;
  for (const Json::Value& group : ParseJson(groups.out)) {
    std::string name = group["name"].asString();
    ToolRun members = RunTool({"members", name, "--json"}, Environment());
    ASSERT_EQ(members.exitCode, 0) << members.err;
    for (const Json::Value& member : ParseJson(members.out))
      addon.groupsOf[member["id"].asString()].insert(name);
  }
  ASSERT_GT(addon.channels.size(), 3u);
  ASSERT_NE(addon.groupsOf.size(), 0u);

  std::string playlist = Fetch("/playlist.m3u").body;
  EXPECT_EQ(playlist.compare(0, 7, "#EXTM3U"), 0);
  EXPECT_NE(playlist.find("url-tvg=\"" + Base() + "/epg.xml\""), std::string::npos);
  std::vector<PlaylistEntry> entries = ParsePlaylist(playlist);
  ASSERT_EQ(entries.size(), addon.channels.size());
  std::set<std::string> numbers;
  for (const PlaylistEntry& entry : entries) {
    std::string id = entry.attributes.at("tvg-id");
    ASSERT_EQ(id.substr(id.find('.')), ".zarvo.tv") << id;
    std::string uid = id.substr(0, id.find('.'));
    ASSERT_EQ(addon.channels.count(uid), 1u) << uid;
    const Json::Value& channel = addon.channels[uid];
    EXPECT_EQ(entry.attributes.at("tvg-name"), channel["name"].asString());
    EXPECT_EQ(entry.title, channel["name"].asString());
    EXPECT_EQ(entry.attributes.at("tvg-logo"), channel["icon"].asString());
    EXPECT_TRUE(numbers.insert(entry.attributes.at("tvg-chno")).second) << "numbers repeat";
    EXPECT_EQ(entry.attributes.count("radio") == 1, channel["radio"].asBool()) << uid;
    std::set<std::string> groupTitles;
    std::string titles = entry.attributes.at("group-title");
    for (size_t start = 0; start <= titles.size() && !titles.empty();) {
      size_t end = titles.find(';', start);
      groupTitles.insert(titles.substr(start, end - start));
      start = end == std::string::npos ? titles.size() + 1 : end + 1;
    }
    EXPECT_EQ(groupTitles, addon.groupsOf[uid]) << uid;
    EXPECT_EQ(entry.url, Base() + "/stream/" + uid) << "not the gateway's own URL";
  }
  EXPECT_EQ(playlist.find(StandIn().BaseUrl() + "/stream"), std::string::npos);
}

std::string Gunzip(const std::string& data) {
  z_stream stream = {};
  inflateInit2(&stream, 16 + 15);
  std::string out;
  char buffer[65536];
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  int result = Z_OK;
  while (result == Z_OK) {
    stream.next_out = reinterpret_cast<Bytef*>(buffer);
    stream.avail_out = sizeof(buffer);
    result = inflate(&stream, Z_NO_FLUSH);
    out.append(buffer, sizeof(buffer) - stream.avail_out);
  }
  inflateEnd(&stream);
  return result == Z_STREAM_END ? out : std::string();
}

int ValidateXmltv(const std::string& path, std::string& printed) {
  Subprocess validator({"tv_validate_file", path}, {{"XMLTV_SUPPLEMENT", "/usr/share/xmltv"}});
  int code = validator.Wait();
  printed = validator.Out() + validator.Err();
  return code;
}

TEST_F(GatewayHttpTest, GuideIsValidXmltvForTheDaysAskedWithThePlaylistsChannelIds) {
  StartGateway({"--guide-days", "2"});
  TempDir dir;
  Reply plain = Fetch("/epg.xml");
  Reply gz = Fetch("/epg.xml.gz");
  Reply negotiated = Fetch("/epg.xml", {"-H", "Accept-Encoding: gzip"});
  ASSERT_EQ(plain.status, 200);
  EXPECT_EQ(Gunzip(gz.body), plain.body);
  EXPECT_EQ(negotiated.Header("content-encoding"), "gzip");
  EXPECT_EQ(Gunzip(negotiated.body), plain.body);
  { std::ofstream(dir.File("guide.xml"), std::ios::binary) << plain.body; }
  std::string printed;
  EXPECT_EQ(ValidateXmltv(dir.File("guide.xml"), printed), 0) << printed;

  std::set<std::string> channelIds, programmeIds;
  std::regex channel("<channel id=\"([^\"]+)\">");
  for (auto it = std::sregex_iterator(plain.body.begin(), plain.body.end(), channel);
       it != std::sregex_iterator(); ++it)
    channelIds.insert((*it)[1]);
  std::set<std::string> tvgIds;
  for (const PlaylistEntry& entry : ParsePlaylist(Fetch("/playlist.m3u").body))
    tvgIds.insert(entry.attributes.at("tvg-id"));
  // Every channel with programmes; here the stand-in has a guide for each.
  EXPECT_EQ(channelIds, tvgIds);
  std::regex programmeChannel("<programme [^>]* channel=\"([^\"]+)\">");
  for (auto it = std::sregex_iterator(plain.body.begin(), plain.body.end(), programmeChannel);
       it != std::sregex_iterator(); ++it)
    programmeIds.insert((*it)[1]);
  EXPECT_EQ(programmeIds, channelIds);
  // Times in UTC as XMLTV writes them, and the guide reaching about two days ahead.
  std::regex times("start=\"(\\d{14}) \\+0000\" stop=\"(\\d{14}) \\+0000\"");
  std::string latest, earliest = "99999999999999";
  size_t programmes = 0;
  for (auto it = std::sregex_iterator(plain.body.begin(), plain.body.end(), times);
       it != std::sregex_iterator(); ++it, ++programmes) {
    latest = std::max(latest, (*it)[2].str());
    earliest = std::min(earliest, (*it)[1].str());
  }
  EXPECT_GT(programmes, 30 * channelIds.size());
  time_t inADay = time(nullptr) + 36 * 3600;
  struct tm utc;
  gmtime_r(&inADay, &utc);
  char text[16];
  strftime(text, sizeof(text), "%Y%m%d%H%M%S", &utc);
  EXPECT_GT(latest, std::string(text)) << "the guide ends too early";
  // And from a day back: the earliest programme began at least 23 hours ago.
  time_t dayAgo = time(nullptr) - 23 * 3600;
  gmtime_r(&dayAgo, &utc);
  strftime(text, sizeof(text), "%Y%m%d%H%M%S", &utc);
  EXPECT_LT(earliest, std::string(text)) << "the guide starts too late";
  EXPECT_EQ(Status()["guide"]["programmes"].asUInt64(), programmes);
  // Each channel's number is a display-name of its own, as the playlist's tvg-chno.
  for (const PlaylistEntry& entry : ParsePlaylist(Fetch("/playlist.m3u").body)) {
    std::string block = "<channel id=\"" + entry.attributes.at("tvg-id") + "\">";
    size_t at = plain.body.find(block);
    ASSERT_NE(at, std::string::npos) << block;
    std::string channelXml = plain.body.substr(at, plain.body.find("</channel>", at) - at);
    EXPECT_NE(
        channelXml.find("<display-name>" + entry.attributes.at("tvg-chno") + "</display-name>"),
        std::string::npos)
        << channelXml;
  }
}

TEST_F(GatewayHttpTest, HdhomerunApiDescribesTheTunersAndTheLineup) {
  StartGateway({"--tuners", "3"});
  Json::Value discover = ParseJson(Fetch("/discover.json").body);
  EXPECT_EQ(discover["TunerCount"].asInt(), 3);
  EXPECT_EQ(discover["BaseURL"].asString(), Base());
  EXPECT_EQ(discover["LineupURL"].asString(), Base() + "/lineup.json");
  EXPECT_EQ(discover["DeviceID"].asString().size(), 8u);
  // As HDHomeRun clients read it: TV channels only (radio stays in the M3U), HD and Favorite
  // from the channel's groups, the same lineup as XML, and the M3U under the lineup's name.
  Json::Value lineup = ParseJson(Fetch("/lineup.json").body);
  std::string m3u = Fetch("/playlist.m3u").body;
  std::vector<PlaylistEntry> tv;
  size_t radio = 0;
  for (const PlaylistEntry& entry : ParsePlaylist(m3u)) {
    if (entry.attributes.count("radio"))
      ++radio;
    else
      tv.push_back(entry);
  }
  EXPECT_GT(radio, 0u) << "the stand-in has radio channels";
  ASSERT_EQ(lineup.size(), tv.size());
  std::string xml = Fetch("/lineup.xml").body;
  size_t hd = 0, favourites = 0, at = 0;
  for (Json::ArrayIndex i = 0; i < lineup.size(); ++i) {
    const std::string groups = ";" + tv[i].attributes["group-title"] + ";";
    EXPECT_EQ(lineup[i]["GuideNumber"].asString(), tv[i].attributes["tvg-chno"]);
    EXPECT_EQ(lineup[i]["GuideName"].asString(), tv[i].attributes["tvg-name"]);
    EXPECT_EQ(lineup[i]["URL"].asString(), tv[i].url);
    bool isHd = groups.find(";HD;") != std::string::npos;
    bool isFavourite = groups.find(";Избранное;") != std::string::npos;
    EXPECT_EQ(lineup[i]["HD"].asInt(), isHd ? 1 : 0) << groups;
    EXPECT_EQ(lineup[i]["Favorite"].asInt(), isFavourite ? 1 : 0) << groups;
    hd += isHd;
    favourites += isFavourite;
    at = xml.find("<GuideNumber>" + tv[i].attributes["tvg-chno"] + "</GuideNumber>", at);
    EXPECT_NE(at, std::string::npos) << "lineup.xml, entry " << i;
  }
  EXPECT_GT(hd, 0u);
  EXPECT_GT(favourites, 0u);
  size_t programs = 0;
  for (size_t p = xml.find("<Program>"); p != std::string::npos; p = xml.find("<Program>", p + 1))
    ++programs;
  EXPECT_EQ(programs, tv.size());
  EXPECT_EQ(Fetch("/lineup.m3u").body, m3u);
  Json::Value status = ParseJson(Fetch("/lineup_status.json").body);
  EXPECT_EQ(status["ScanInProgress"].asInt(), 0);
  EXPECT_EQ(status["SourceList"].size(), 1u);
}

// A channel by its number as HDHomeRun clients tune it, and a stream for a given time.
TEST_F(GatewayHttpTest, HdhomerunTuningByNumberAndForADuration) {
  StartGateway();
  Json::Value lineup = ParseJson(Fetch("/lineup.json").body);
  ASSERT_GT(lineup.size(), 0u);
  const std::string number = lineup[0]["GuideNumber"].asString();
  struct Case {
    std::string path;
    int status;
    std::string error;  // X-HDHomeRun-Error
  };
  const Case cases[] = {
      {"/auto/v" + number, 200, ""},       {"/auto/v99999", 404, "801"},
      {"/auto/vabc", 404, "801"},          {"/stream/1?duration=0", 400, ""},
      {"/stream/1?duration=1.5", 400, ""}, {"/stream/1?duration=86401", 400, ""},
  };
  for (const Case& c : cases) {
    Reply reply = Fetch(c.path, {"-I"});
    EXPECT_EQ(reply.status, c.status) << c.path << "\n" << reply.body;
    EXPECT_EQ(reply.Header("x-hdhomerun-error"), c.error) << c.path;
  }
  // The stream ends by itself after its duration, in whole packets of the channel.
  Reply timed = Fetch("/auto/v" + number + "?duration=2");
  EXPECT_EQ(timed.status, 200) << timed.error;
  EXPECT_EQ(timed.Header("content-type"), "video/mp2t");
  EXPECT_GT(timed.body.size(), 188u * 100);
  EXPECT_EQ(timed.body[0], 0x47);
  EXPECT_TRUE(Gateway().WaitForErr("a viewer left")) << Gateway().Err();
}

std::string StatOf(pid_t pid) {
  return ReadFile("/proc/" + std::to_string(pid) + "/stat");
}

// The processes whose parent is `parent`.
std::vector<pid_t> ChildrenOf(pid_t parent) {
  std::vector<pid_t> children;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos)
      continue;
    std::string stat = StatOf(std::stoi(name));
    size_t close = stat.rfind(')');
    int ppid = 0;
    char state = 0;
    if (close != std::string::npos &&
        sscanf(stat.c_str() + close + 2, "%c %d", &state, &ppid) == 2 && ppid == parent)
      children.push_back(std::stoi(name));
  }
  return children;
}

// Alive and not a zombie waiting to be reaped.
bool Running(pid_t pid) {
  std::string stat = StatOf(pid);
  size_t close = stat.rfind(')');
  return close != std::string::npos && stat[close + 2] != 'Z';
}

TEST_F(GatewayHttpTest, SigtermEndsViewersStopsWorkersLogsOutAndExitsZero) {
  StartGateway();
  TempDir dir;
  Subprocess viewer({"curl", "-s", "-o", dir.File("stream.ts"), Url("/stream/2")}, {});
  ASSERT_TRUE(Grows(dir.File("stream.ts"), 20000)) << Gateway().Err();
  size_t logoutsBefore = 0;
  for (const std::string& request : StandIn().Requests())
    logoutsBefore += request == "logout";

  std::vector<pid_t> workers = ChildrenOf(Gateway().Pid());
  EXPECT_GE(workers.size(), 2u) << "a streaming worker and a spare";
  EXPECT_EQ(Gateway().Signal(SIGTERM), 0) << Gateway().Err();
  // curl saw the chunked response end properly, not a cut connection.
  EXPECT_EQ(viewer.Wait(), 0) << viewer.Err();
  for (pid_t worker : workers)
    EXPECT_FALSE(Running(worker)) << "tuner worker " << worker << " outlived the gateway";
  size_t logouts = 0;
  for (const std::string& request : StandIn().Requests())
    logouts += request == "logout";
  // The gateway's own add-on, the streaming tuner and the spare all logged out.
  EXPECT_GE(logouts - logoutsBefore, 3u);
  EXPECT_NE(Gateway().Err().find("logged out"), std::string::npos) << Gateway().Err();
}

TEST_F(GatewayHttpTest, RefusedLoginEndsWithItsExitCodeAndNoSecret) {
  StartStandIn();
  Subprocess serve({PVR_HOST_BINARY, "serve", "--listen", "127.0.0.1:0"},
                   Environment(std::string(kPassword) + "x"));
  EXPECT_EQ(serve.Wait(), 3) << serve.Err();
  EXPECT_NE(serve.Err().find("refused the login of \"demo\": error 12"), std::string::npos)
      << serve.Err();
  Saw(serve.Err() + serve.Out());
}

}  // namespace
