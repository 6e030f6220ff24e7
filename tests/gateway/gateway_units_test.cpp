// The gateway's parts on their own: the documents it writes from hostile text, the worker
// protocol's settings and packet cutting, and the fan-out's bounded queues.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <regex>
#ifdef ZARVO_HAVE_HDHOMERUN
#include <hdhomerun.h>
#endif

#include "access_rules.h"
#include "fan_out.h"
#include "formats.h"
#include "gateway.h"
#include "gateway_process.h"
#include "tool_process.h"
#include "worker_protocol.h"

namespace {

using namespace std::chrono_literals;

LineupChannel Channel(uint32_t uid, const std::string& name, std::vector<std::string> groups,
                      bool radio = false) {
  LineupChannel channel{uid,          uid + 100,
                        name,         "http://icons/" + std::to_string(uid) + ".png?a=1&b=2",
                        radio,        std::move(groups),
                        PVR_CHANNEL{}};
  return channel;
}

GuideSnapshot HostileSnapshot() {
  GuideSnapshot snapshot;
  snapshot.lineup.channels = {Channel(7, "Tom & \"Jerry\" <TV>", {"Избранное", "Kids; Fun"}),
                              Channel(1001, "Radio\nOne", {}, true)};
  time_t start = 1766390400;  // 2025-12-22 08:00:00 UTC
  snapshot.guides = {
      {7,
       {{start, start + 1800, "News <live> & \"more\" ]]> 'q'", "A plot\x01 with a control"},
        {start + 1800, start + 1800, "empty span, left out", ""},
        {start + 1800, start + 3600, "Фильм", ""},
        {start + 3600, start + 5400, "Bad \xFF bytes \xED\xA0\x80", ""}}},
      {1001, {}}};
  return snapshot;
}

TEST(GatewayFormats, XmltvEscapesHostileTextAndPassesTheValidator) {
  std::string xml = XmltvGuide(HostileSnapshot());
  EXPECT_NE(xml.find("<display-name>Tom &amp; &quot;Jerry&quot; &lt;TV&gt;</display-name>"),
            std::string::npos)
      << xml;
  EXPECT_NE(xml.find("<programme start=\"20251222080000 +0000\" stop=\"20251222083000 +0000\" "
                     "channel=\"7.zarvo.tv\">"),
            std::string::npos)
      << xml;
  EXPECT_NE(
      xml.find("<title>News &lt;live&gt; &amp; &quot;more&quot; ]]&gt; &apos;q&apos;</title>"),
      std::string::npos);
  EXPECT_EQ(xml.find('\x01'), std::string::npos);
  // Bytes that are not UTF-8 are U+FFFD each: the guide stays readable around them.
  EXPECT_NE(xml.find("<title>Bad \xEF\xBF\xBD bytes \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD</title>"),
            std::string::npos)
      << xml;
  EXPECT_EQ(xml.find("empty span"), std::string::npos);
  EXPECT_NE(xml.find("src=\"http://icons/7.png?a=1&amp;b=2\""), std::string::npos);
  // A channel with no programmes is left out: the validator refuses it.
  EXPECT_EQ(xml.find("1001.zarvo.tv"), std::string::npos);

  TempDir dir;
  std::ofstream(dir.File("guide.xml"), std::ios::binary) << xml;
  Subprocess validator({"tv_validate_file", dir.File("guide.xml")},
                       {{"XMLTV_SUPPLEMENT", "/usr/share/xmltv"}});
  EXPECT_EQ(validator.Wait(), 0) << validator.Out() << validator.Err() << xml;
}

TEST(GatewayFormats, PlaylistKeepsEachEntryOnItsLinesWithTheTokenEncoded) {
  GatewayAddress address{"http://127.0.0.1:8089", "a b&c"};
  std::string m3u = M3uPlaylist(HostileSnapshot().lineup, address);
  EXPECT_EQ(m3u.rfind("#EXTM3U url-tvg=\"http://127.0.0.1:8089/epg.xml?token=a%20b%26c\"\n", 0), 0u)
      << m3u;
  // The title is the service's name exactly; inside an attribute its quotes are escaped.
  EXPECT_NE(m3u.find("tvg-id=\"7.zarvo.tv\" tvg-name=\"Tom & &quot;Jerry&quot; <TV>\""),
            std::string::npos)
      << m3u;
  EXPECT_NE(m3u.find(",Tom & \"Jerry\" <TV>\n"), std::string::npos) << m3u;
  EXPECT_NE(m3u.find("tvg-chno=\"107\" group-title=\"Избранное;Kids; Fun\""), std::string::npos);
  // Kodi's IPTV client is told the type on the line before each stream (so it does not probe).
  EXPECT_NE(
      m3u.find("\n#KODIPROP:mimetype=video/mp2t\nhttp://127.0.0.1:8089/stream/7?token=a%20b%26c\n"),
      std::string::npos)
      << m3u;
  EXPECT_NE(m3u.find("group-title=\"\" radio=\"true\",Radio One\n#KODIPROP:mimetype=video/mp2t\n"),
            std::string::npos)
      << m3u;
  // Header, then three lines per channel: a name with a newline did not add one.
  EXPECT_EQ(std::count(m3u.begin(), m3u.end(), '\n'), 7);
}

TEST(GatewayFormats, IconsPassOnlyInTheAddonsOwnUrlForm) {
  struct Case {
    std::string icon;
    bool kept;
  };
  const std::vector<Case> cases = {
      {"http://127.0.0.1:8089/img/ico/1.png", true},
      {"https://zarvo.tv/img/ico/%D0%96.png?v=2", true},
      {"http://[::1]:8089/img/1.png", true},
      {"http://127.0.0.1:8089javascript:alert(1)", false},
      {"javascript:alert(1)", false},
      {"http://127.0.0.1:8089", false},  // the site with no icon path
      {"http://zarvo.tv/a b.png", false},
      {"http://zarvo.tv/a\"onerror=\"x.png", false},
      {"http://zarvo.tv/a<b>.png", false},
      {"file:///etc/passwd", false},
      {"", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(GatewayIcon(c.icon), c.kept ? c.icon : "") << c.icon;
}

TEST(GatewayAccess, AllowedNetworksMatchAddressesAsSocketsGiveThem) {
  struct Case {
    std::string range;
    std::string address;
    bool inside;
  };
  const std::vector<Case> cases = {
      {"192.168.1.0/24", "192.168.1.255", true},
      {"192.168.1.0/24", "192.168.2.0", false},
      {"192.168.1.0/24", "::ffff:192.168.1.7", true},  // a v4 client of a v6 socket
      {"192.168.1.7", "192.168.1.7", true},
      {"192.168.1.7", "192.168.1.8", false},
      {"0.0.0.0/0", "8.8.8.8", true},
      {"0.0.0.0/0", "2001:db8::1", false},
      {"fd00::/8", "fd00::2", true},
      {"fd00::/8", "fe80::1", false},
      {"10.0.0.0/8", "not an address", false},
  };
  for (const Case& c : cases) {
    AddressRange range;
    ASSERT_TRUE(ParseAddressRange(c.range, range)) << c.range;
    std::array<uint8_t, 16> address{};
    bool parsed = ParseAddress(c.address, address);
    EXPECT_EQ(parsed && InRange(address, range), c.inside) << c.range << " " << c.address;
  }
  for (const std::string bad : {"", "/24", "10.0.0.0/", "10.0.0.0/33", "::/129", "10.0.0.0/-1",
                                "10.0.0.0/8/8", "10.0.0", "host.example/24"}) {
    AddressRange range;
    EXPECT_FALSE(ParseAddressRange(bad, range)) << bad;
  }
  AccessRules rules({}, true, "0.0.0.0", "tv.home.arpa:8089");
  for (const std::string own :
       {"", "localhost", "127.0.0.1:1", "[::1]:8089", "TV.home.arpa:80", "[::ffff:127.0.0.1]"})
    EXPECT_TRUE(rules.OwnHost(own)) << own;
  for (const std::string foreign :
       {"0.0.0.0", "evil.example", "localhost.evil.example", "tv.home.arpa.evil", "127.0.0.2"})
    EXPECT_FALSE(rules.OwnHost(foreign)) << foreign;
  EXPECT_TRUE(rules.Allowed("127.0.0.5"));
  EXPECT_FALSE(AccessRules({}, false, "127.0.0.1", "").Allowed("127.0.0.1"))
      << "with a token, loopback is asked for it too";
}

TEST(GatewayHdhomerun, DeviceIdPassesHdhomerunsCheckAndIsStablePerAccount) {
  struct Case {
    std::string login;
    std::string other;  // another account: another device
  };
  const std::vector<Case> cases = {
      {"demo", "demo2"}, {"", "x"}, {"Пользователь", "пользователь"}, {std::string(500, 'a'), "a"}};
  for (const Case& c : cases) {
    std::string id = HdhrDeviceId(c.login);
    ASSERT_TRUE(std::regex_match(id, std::regex("[0-9A-F]{8}"))) << id;
    EXPECT_EQ(HdhrDeviceId(c.login), id);
    EXPECT_NE(HdhrDeviceId(c.other), id) << c.login;
    EXPECT_TRUE(std::regex_match(
        HdhrDeviceUuid(c.login),
        std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
        << HdhrDeviceUuid(c.login);
#ifdef ZARVO_HAVE_HDHOMERUN
    uint32_t value = static_cast<uint32_t>(std::stoul(id, nullptr, 16));
    EXPECT_TRUE(hdhomerun_discover_validate_device_id(value)) << id << " for " << c.login;
    // The check catches a changed digit, so it is not a check that passes anything.
    EXPECT_FALSE(hdhomerun_discover_validate_device_id(value ^ 0x10)) << id;
#endif
  }
#ifndef ZARVO_HAVE_HDHOMERUN
  GTEST_SKIP() << "libhdhomerun-dev is not installed: the check digit was not verified";
#endif
}

TEST(GatewayWorkerProtocol, SettingsSurviveThePipeWhateverThePasswordHolds) {
  for (const std::string password : {"plain", "with\nnewline", "back\\slash\\n", "=eq=", ""}) {
    WorkerSettings sent{"/lib/addon.so", "/helpers dir", {"demo", password, true, false, 3}};
    WorkerSettings got;
    ASSERT_TRUE(DecodeWorkerSettings(EncodeWorkerSettings(sent), got)) << password;
    EXPECT_EQ(got.account.password, password);
    EXPECT_EQ(got.helperDir, "/helpers dir");
    EXPECT_TRUE(got.account.timeshift);
    EXPECT_FALSE(got.account.favorites);
    EXPECT_EQ(got.account.streamer, 3);
  }
  WorkerSettings got;
  EXPECT_FALSE(DecodeWorkerSettings("library=x\nlogin=y\n\n", got));
  uint32_t uid = 0;
  bool radio = false;
  EXPECT_TRUE(ParseTuneLine(TuneLine(1001, true), uid, radio));
  EXPECT_EQ(uid, 1001u);
  EXPECT_TRUE(radio);
  EXPECT_TRUE(ParseTuneLine("tune 4294967295 0", uid, radio));
  EXPECT_EQ(uid, 4294967295u);
  EXPECT_FALSE(radio);
  // Past 32 bits is refused on every target, not cut or saturated into another uid.
  for (const std::string bad :
       {"tune", "tune 0 0", "tune x 1", "tune 4294967296 0", "tune 99999999999 0",
        "tune 99999999999999999999999 0", "tune -1 0", "tune 5", "tune 5 x", "play 5 0"})
    EXPECT_FALSE(ParseTuneLine(bad, uid, radio)) << bad;
}

std::string Packets(int count, char fill) {
  std::string data;
  for (int i = 0; i < count; ++i)
    data += '\x47' + std::string(187, fill);
  return data;
}

TEST(GatewayWorkerProtocol, AlignerHandsOnWholePacketsAcrossSplitsGarbageAndResyncs) {
  PacketAligner aligner;
  std::string out;
  std::string input = "junk\x47junk" + Packets(3, 'a');
  auto feed = [&](const std::string& part) {
    aligner.Feed(reinterpret_cast<const unsigned char*>(part.data()), part.size(), out);
  };
  feed(input.substr(0, 100));
  feed(input.substr(100, 300));
  EXPECT_EQ(out, Packets(2, 'a'));
  feed(input.substr(400));
  EXPECT_EQ(out, Packets(3, 'a'));
  // Half a packet, then a new source: the half is dropped, the new packets come whole.
  feed(Packets(1, 'b').substr(0, 90));
  aligner.Resync();
  feed(Packets(2, 'c'));
  EXPECT_EQ(out, Packets(3, 'a') + Packets(2, 'c'));
}

// A stray piece in a running source: the packets after it come whole, and none is lost (one
// that starts with a sync byte passes as a packet, with the start of the packet it runs into).
TEST(GatewayWorkerProtocol, AlignerResynchronisesAfterAStrayPiece) {
  struct Case {
    const char* what;
    std::string junk;
    size_t step;  // the source's pieces
    bool looksLikeAPacket;
  };
  const std::string synced = "\x47" + std::string(76, 'x');
  const Case cases[] = {
      {"77 bytes, whole", std::string(77, 'x'), 100000, false},
      {"77 bytes, in pieces", std::string(77, 'x'), 100, false},
      {"one byte, packet by packet", "x", 188, false},
      {"a sync byte and 76 more", synced, 61, true},
      {"half a packet", Packets(1, 'j').substr(0, 94), 1000, true},
  };
  for (const Case& c : cases) {
    PacketAligner aligner;
    std::string out;
    std::string input = Packets(3, 'a') + c.junk + Packets(40, 'b') + c.junk + Packets(2, 'c');
    for (size_t at = 0; at < input.size(); at += c.step) {
      std::string part = input.substr(at, c.step);
      aligner.Feed(reinterpret_cast<const unsigned char*>(part.data()), part.size(), out);
    }
    std::string expected = Packets(3, 'a') + Packets(40, 'b') + Packets(2, 'c');
    if (c.looksLikeAPacket) {
      size_t rest = kTsPacketSize - c.junk.size();
      expected = Packets(3, 'a') + c.junk + Packets(1, 'b').substr(0, rest) + Packets(39, 'b') +
                 c.junk + Packets(1, 'c').substr(0, rest) + Packets(1, 'c');
    }
    EXPECT_EQ(out, expected) << c.what;
  }
}

// A worker's notes: lines across reads, and a line past the limit cut with a marker, its rest
// (however long) dropped up to its newline.
TEST(GatewayWorkerProtocol, NoteLinesAreBoundedAndCutWithAMarker) {
  const size_t limit = NoteLines::kLineLimit;
  const std::string cut = NoteLines::kCutMarker;
  struct Case {
    const char* what;
    std::string text;
    size_t step;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"lines across reads",
       "reopened after 2 s\nsecond\nthird",
       5,
       {"reopened after 2 s", "second"}},
      {"a line at the limit",
       std::string(limit, 'a') + "\nnext\n",
       1000,
       {std::string(limit, 'a'), "next"}},
      {"one byte past the limit",
       std::string(limit + 1, 'a') + "\nnext\n",
       4096,
       {std::string(limit, 'a') + cut, "next"}},
      {"20 MB without a newline",
       std::string(20 << 20, 'z'),
       65536,
       {std::string(limit, 'z') + cut}},
      {"20 MB, then a line",
       std::string(20 << 20, 'z') + "\nafter\n",
       1 << 20,
       {std::string(limit, 'z') + cut, "after"}},
  };
  for (const Case& c : cases) {
    NoteLines notes;
    std::vector<std::string> lines;
    for (size_t at = 0; at < c.text.size(); at += c.step)
      notes.Feed(c.text.data() + at, std::min(c.step, c.text.size() - at), lines);
    EXPECT_EQ(lines, c.lines) << c.what;
  }
}

Chunk Bytes(size_t size) {
  return std::make_shared<const std::string>(size, 'x');
}

TEST(GatewayFanOut, SlowViewerIsDroppedWithoutHoldingBackTheOthers) {
  ChannelFeed feed(1000);
  std::shared_ptr<Viewer> fast = feed.Join();
  std::shared_ptr<Viewer> slow = feed.Join();
  Chunk chunk;
  for (int i = 0; i < 10; ++i) {
    feed.Push(Bytes(300));
    ASSERT_EQ(fast->Pop(chunk, 0ms), Viewer::Next::kChunk);
  }
  EXPECT_TRUE(slow->Dropped());
  EXPECT_EQ(slow->Pop(chunk, 0ms), Viewer::Next::kEnded);
  EXPECT_FALSE(fast->Dropped());
  EXPECT_EQ(feed.Viewers(), 1u);
  EXPECT_EQ(feed.Dropped(), 1);
  EXPECT_EQ(feed.Bytes(), 3000);
  EXPECT_EQ(fast->Pop(chunk, 10ms), Viewer::Next::kWaiting);
}

TEST(GatewayFanOut, EndedFeedPlaysOutWhatIsQueuedAndTakesNoNewViewer) {
  ChannelFeed feed;
  std::shared_ptr<Viewer> viewer = feed.Join();
  feed.Push(Bytes(10));
  feed.Push(Bytes(20));
  feed.End();
  Chunk chunk;
  ASSERT_EQ(viewer->Pop(chunk, 0ms), Viewer::Next::kChunk);
  EXPECT_EQ(chunk->size(), 10u);
  ASSERT_EQ(viewer->Pop(chunk, 0ms), Viewer::Next::kChunk);
  EXPECT_EQ(viewer->Pop(chunk, 1000ms), Viewer::Next::kEnded);
  EXPECT_EQ(feed.Join(), nullptr);
}

}  // namespace
