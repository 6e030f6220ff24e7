// The guide: spans of at most a day, the cache of the last window, the successor rule for end
// times, and the one-channel day request.
#include <gtest/gtest.h>
#include <time.h>

#include <atomic>

#include <optional>
#include <string>
#include <vector>

#include "case_label.h"
#include "service_fixture.h"

namespace {

const int32_t T = 1699956000;  // 2023-11-14 10:00 UTC
const int32_t kHour = 3600;
const int32_t kDay = 86400;

const char kThreeChannels[] =
    R"({"groups":[{"name":"A","channels":[{"id":1},{"id":2}]},{"name":"B","channels":[{"id":3}]}]})";

std::string Query(int32_t dtime, int period) {
  return "dtime=" + std::to_string(dtime) + "&period=" + std::to_string(period);
}

// "channel title start-end" per entry, in order.
std::vector<std::string> Lines(const EpgEntryList& entries) {
  std::vector<std::string> lines;
  for (const ZarvoEpgEntry& e : entries) {
    lines.push_back(std::to_string(e.ChannelId) + " " + e.Title + " " +
                    std::to_string(e.StartTime) + "-" + std::to_string(e.EndTime));
  }
  return lines;
}

// The same, or the one line "failed" when there is no guide.
std::vector<std::string> Lines(const std::optional<EpgEntryList>& entries) {
  return entries ? Lines(*entries) : std::vector<std::string>{"failed"};
}

const std::vector<std::string> kFailed{"failed"};

class GuideTest : public ServiceFixture {
 protected:
  GuideTest() { m_server.Script("channel_list", 200, kThreeChannels); }

  // Every "epg3" request answers the same reply.
  void Guide(const std::string& reply) { m_server.Script("epg3", 200, reply); }
};

struct SpanCase {
  int32_t length;
  std::vector<std::string> queries;
};

void PrintTo(const SpanCase& c, std::ostream* os) {
  *os << c.length << "s";
}

class GuideSpanTest : public GuideTest, public ::testing::WithParamInterface<SpanCase> {};

TEST_P(GuideSpanTest, FetchesAllChannelsInSpansOfAtMostADay) {
  Guide(R"({"epg3":{}})");
  Tv().GetEpg(1, T, T + GetParam().length);
  // The other channels of the window, and the same one again, come from the cache.
  Tv().GetEpg(2, T, T + GetParam().length);
  Tv().GetEpg(1, T, T + GetParam().length);
  EXPECT_EQ(Queries("epg3"), GetParam().queries) << "window of " << GetParam().length << " s";
}

INSTANTIATE_TEST_SUITE_P(
    Windows, GuideSpanTest,
    ::testing::Values(SpanCase{kDay, {Query(T, 24)}},
                      SpanCase{7 * kDay,
                               {Query(T, 24), Query(T + kDay, 24), Query(T + 2 * kDay, 24),
                                Query(T + 3 * kDay, 24), Query(T + 4 * kDay, 24),
                                Query(T + 5 * kDay, 24), Query(T + 6 * kDay, 24)}},
                      SpanCase{30 * kHour, {Query(T, 24), Query(T + kDay, 6)}},
                      // The whole window is asked: its last part-hour as one more hour.
                      SpanCase{90 * 60, {Query(T, 2)}}, SpanCase{kHour - 1, {Query(T, 1)}},
                      SpanCase{1, {Query(T, 1)}},
                      SpanCase{kDay + 1, {Query(T, 24), Query(T + kDay, 1)}}, SpanCase{0, {}},
                      SpanCase{-kDay, {}}));

TEST_F(GuideTest, ServesInsideTheWindowAndReplacesTheCacheOutsideIt) {
  int replies = 0;
  m_server.Handle("epg3", [&replies](const RecordedRequest&) {
    std::string title = "r" + std::to_string(++replies);
    ScriptedReply reply;
    reply.body = R"({"epg3":{"1":{"epg":[{"progname":")" + title + R"(","ut_start":)" +
                 std::to_string(T - kHour) + R"(},{"ut_start":)" + std::to_string(T) + "}]}}}";
    return reply;
  });
  const std::vector<std::string> first{"1 r1 " + std::to_string(T - kHour) + "-" +
                                       std::to_string(T)};
  EXPECT_EQ(Lines(Tv().GetEpg(1, T, T + kDay)), first);
  // A smaller window inside gets every cached entry of the channel, also those outside it.
  EXPECT_EQ(Lines(Tv().GetEpg(1, T + kHour, T + 2 * kHour)), first);
  EXPECT_TRUE(Lines(Tv().GetEpg(2, T, T + kDay)).empty());
  EXPECT_EQ(m_server.Count("epg3"), 1u);

  // A second more than a day is two spans (r2, r3): of two programmes starting at once the
  // first span's stays.
  EXPECT_EQ(Tv().GetEpg(1, T - 1, T + kDay).value().at(0).Title, "r2");
  EXPECT_EQ(Tv().GetEpg(1, T - 1, T + kDay + 1).value().at(0).Title, "r4");
  // The window is exactly the last one asked for, not the union.
  EXPECT_EQ(Tv().GetEpg(1, T - 1, T + kDay).value().at(0).Title, "r4");
  EXPECT_EQ(Tv().GetEpg(1, T, T + kDay + 1).value().at(0).Title, "r4");
  EXPECT_EQ(Tv().GetEpg(1, T + kHour, T + kDay + 1).value().size(), 1u);
  EXPECT_EQ(m_server.Count("epg3"), 5u);
}

TEST_F(GuideTest, AProgrammeEndsWhereItsSuccessorStarts) {
  Guide(R"({"epg3":{"1":{"epg":[{"progname":"News","ut_start":1699956000},
                                 {"progname":"Film","ut_start":1699959600},
                                 {"progname":"Late","ut_start":1699965000}]}}})");
  EXPECT_EQ(
      Lines(Tv().GetEpg(1, T, T + kDay)),
      (std::vector<std::string>{"1 News 1699956000-1699959600", "1 Film 1699959600-1699965000"}));
}

TEST_F(GuideTest, ChannelsWithoutTwoProgrammesOrUnknownToTheCatalogueGiveNothing) {
  Guide(R"({"epg3":{"1":{"epg":[{"progname":"Only","ut_start":100}]},
                    "2":{"epg":[]},
                    "3":{"epg":[{"progname":"a","ut_start":1},{"progname":"b","ut_start":2}]},
                    "4":{"epg":[{"progname":"x","ut_start":1},{"progname":"y","ut_start":2}]}}})");
  EXPECT_EQ(Lines(Tv().GetEpgForAllChannels(T, T + kDay)), std::vector<std::string>{"3 a 1-2"});

  for (const char* reply : {R"({"epg3":{"2":{}, "3":{"epg":"text"}, "1":null}})",
                            R"({"epg3":{"1":{"epg":[{"progname":"p","ut_start":5},"odd"]}}})"}) {
    Guide(reply);
    EXPECT_TRUE(Lines(Tv().GetEpgForAllChannels(T, T + kDay)).empty()) << reply;
  }
}

// Only numbers from 0 to 2^31 - 1 are times; a programme without one is left out, so its
// neighbours meet. Titles of other types read as their text, or as none.
TEST_F(GuideTest, ProgrammesWithoutAUsableStartAreLeftOut) {
  Guide(R"({"epg3":{"1":{"epg":[{"progname":5,"ut_start":100},
                                 {"progname":"string","ut_start":"150"},
                                 {"progname":{"x":1},"ut_start":200.9},
                                 {"progname":"null","ut_start":null},
                                 {"progname":"huge","ut_start":1e300},
                                 {"progname":"2^63","ut_start":9223372036854775807},
                                 {"progname":"2^31","ut_start":2147483648},
                                 {"progname":"negative","ut_start":-5},
                                 {"progname":"bool","ut_start":true},
                                 {"progname":"missing"},
                                 {"progname":true,"ut_start":300},
                                 {"progname":"last","ut_start":2147483647}]}}})");
  EXPECT_EQ(Lines(Tv().GetEpgForAllChannels(T, T + kDay)),
            (std::vector<std::string>{"1 5 100-200", "1  200-300", "1 true 300-2147483647"}));
}

// Spans overlap where they meet, and a reply may list programmes out of order or twice: each
// channel's programmes come sorted, once per start, each ending where the next starts.
TEST_F(GuideTest, SpansMergeWithoutDuplicatesAndProgrammesComeSorted) {
  m_server.Handle("epg3", [](const RecordedRequest& request) {
    ScriptedReply reply;
    if (request.query == Query(T, 24)) {
      reply.body = R"({"epg3":{"1":{"epg":[{"progname":"X","ut_start":100},
                        {"progname":"Y","ut_start":200},{"progname":"Z","ut_start":300}]},
                               "2":{"epg":[{"progname":"c","ut_start":30},{"progname":"a","ut_start":10},
                        {"progname":"b","ut_start":20},{"progname":"a again","ut_start":10},
                        {"progname":"d","ut_start":40}]}}})";
    } else {
      reply.body = R"({"epg3":{"1":{"epg":[{"progname":"Y","ut_start":200},
                        {"progname":"Z","ut_start":300},{"progname":"W","ut_start":400}]}}})";
    }
    return reply;
  });
  EXPECT_EQ(Lines(Tv().GetEpg(1, T, T + 2 * kDay)),
            (std::vector<std::string>{"1 X 100-200", "1 Y 200-300", "1 Z 300-400"}));
  EXPECT_EQ(Lines(Tv().GetEpg(2, T, T + 2 * kDay)),
            (std::vector<std::string>{"2 a 10-20", "2 b 20-30", "2 c 30-40"}));
}

TEST_F(GuideTest, EntriesComeChannelAfterChannelInTimeOrder) {
  m_server.Handle("epg3", [](const RecordedRequest& request) {
    ScriptedReply reply;
    if (request.query == Query(T, 24)) {
      reply.body = R"({"epg3":{"2":{"epg":[{"progname":"2a","ut_start":10},{"ut_start":20}]},
                               "1":{"epg":[{"progname":"1a","ut_start":10},{"progname":"1b","ut_start":15},
                                           {"ut_start":20}]}}})";
    } else {
      reply.body = R"({"epg3":{"3":{"epg":[{"progname":"3c","ut_start":30},{"ut_start":40}]},
                               "2":{"epg":[{"progname":"2c","ut_start":30},{"ut_start":40}]}}})";
    }
    return reply;
  });
  const EpgEntryList all = Tv().GetEpgForAllChannels(T, T + 2 * kDay).value();
  // Channel 2's programme at 20 ends where the next span's first starts.
  EXPECT_EQ(Lines(all), (std::vector<std::string>{"1 1a 10-15", "1 1b 15-20", "2 2a 10-20",
                                                  "2  20-30", "2 2c 30-40", "3 3c 30-40"}));
  // Each channel's guide from the cache is exactly the plain filter of all entries.
  for (int32_t channel : {1, 2, 3, 4}) {
    EpgEntryList filtered;
    for (const ZarvoEpgEntry& entry : all) {
      if (entry.ChannelId == channel)
        filtered.push_back(entry);
    }
    EXPECT_EQ(Lines(Tv().GetEpg(channel, T, T + 2 * kDay)), Lines(filtered)) << channel;
  }
}

TEST_F(GuideTest, RepliesWithoutGuideDataFailAndNeedNoCatalogue) {
  for (const char* reply : {"not json", "", "[]", R"({"epg3":[]})", R"({"epg3":{"1":)",
                            R"({"error":{"code":3}})", R"({"error":{"code":3},"epg3":{}})"}) {
    Guide(reply);
    EXPECT_EQ(Lines(Tv().GetEpgForAllChannelsForNHours(T, 24)), kFailed) << reply;
  }
  EXPECT_EQ(m_server.Count("channel_list"), 0u);
  Guide(R"({"epg3":{}})");
  EXPECT_TRUE(Lines(Tv().GetEpgForAllChannelsForNHours(T, 24)).empty());
  EXPECT_EQ(m_server.Functions().back(), "channel_list");
}

// What the guide makes of odd but well-formed replies, and of replies that are no JSON at all.
struct OddSpanCase {
  const char* name;
  std::string reply;
  std::vector<std::string> lines;
};

void PrintTo(const OddSpanCase& c, std::ostream* os) {
  *os << c.name;
}

class OddSpanTest : public GuideTest, public ::testing::WithParamInterface<OddSpanCase> {};

TEST_P(OddSpanTest, ReadsWhatTheGuideMeans) {
  Guide(GetParam().reply);
  EXPECT_EQ(Lines(Tv().GetEpgForAllChannelsForNHours(T, 24)), GetParam().lines);
}

std::string Programmes(const std::string& channel, const std::string& first) {
  return R"({"epg3":{")" + channel + R"(":{"epg":[)" + first + R"(,{"ut_start":20}]}}})";
}

// Two-byte characters after one byte: 64 KiB ends inside a character.
std::string LongTitle() {
  std::string title = "a";
  while (title.size() < (70 << 10))
    title += "Ж";
  return title;
}

INSTANTIATE_TEST_SUITE_P(
    Replies, OddSpanTest,
    ::testing::Values(
        OddSpanCase{"nul_cuts_the_title",
                    Programmes("1", R"({"progname":"a\u0000b","ut_start":10})"),
                    {"1 a 10-20"}},
        OddSpanCase{
            "last_of_a_twice_named_member",
            Programmes("1", R"({"progname":"x","ut_start":5,"progname":"y","ut_start":10})"),
            {"1 y 10-20"}},
        OddSpanCase{"not_the_ids_text", Programmes("01", R"({"progname":"a","ut_start":10})"), {}},
        OddSpanCase{"signed_id_text", Programmes("+1", R"({"progname":"a","ut_start":10})"), {}},
        OddSpanCase{"escaped_title",
                    Programmes("1", R"({"progname":"\"Q\" \u0416","ut_start":10})"),
                    {"1 \"Q\" Ж 10-20"}},
        OddSpanCase{"long_title_cut_at_a_character",
                    Programmes("1", R"({"progname":")" + LongTitle() + R"(","ut_start":10})"),
                    {"1 " + LongTitle().substr(0, 65535) + " 10-20"}},
        // Not UTF-8: passed on as it is, for the host's own text handling.
        OddSpanCase{"bad_utf8_title",
                    Programmes("1",
                               "{\"progname\":\"a\xff\xc0"
                               "b\",\"ut_start\":10}"),
                    {"1 a\xff\xc0"
                     "b 10-20"}},
        // JSON has no raw control characters in its strings, nor lone surrogates: one bad
        // title is mended, the day's guide kept.
        OddSpanCase{"raw_tab_in_a_title",
                    Programmes("1", "{\"progname\":\"a\tb\",\"ut_start\":10}"),
                    {"1 a b 10-20"}},
        OddSpanCase{"raw_tab_in_a_pretty_reply",
                    "{\n\t\"epg3\": {\"1\": {\"epg\": [\n\t\t{\"progname\": \"a\tb\", "
                    "\"ut_start\": 10},\n\t\t{\"ut_start\": 20}\n\t]}}\n}\n",
                    {"1 a b 10-20"}},
        OddSpanCase{"lone_surrogates_in_titles",
                    Programmes("1", R"({"progname":"x\ud800y\udc00\\ud800","ut_start":10})"),
                    {"1 x\xEF\xBF\xBDy\xEF\xBF\xBD\\ud800 10-20"}},
        OddSpanCase{"surrogate_pair_kept",
                    Programmes("1", R"({"progname":"\ud83d\ude00","ut_start":10})"),
                    {"1 \xF0\x9F\x98\x80 10-20"}},
        OddSpanCase{"trailing_text",
                    Programmes("1", R"({"progname":"a","ut_start":10})") + "x",
                    {"failed"}},
        OddSpanCase{"raw_nul_byte", std::string(R"({"epg3":{}})") + '\0', {"failed"}},
        OddSpanCase{"deep_nesting",
                    Programmes("1", R"({"progname":)" + std::string(100000, '[') +
                                        std::string(100000, ']') + R"(,"ut_start":10})"),
                    {"failed"}},
        OddSpanCase{"error_after_the_guide",
                    R"({"epg3":{"1":{"epg":[{"ut_start":10},{"ut_start":20}]}},"error":{}})",
                    {"failed"}}),
    [](const ::testing::TestParamInfo<OddSpanCase>& info) { return info.param.name; });

// A failed span fails its window at once and nothing is cached: the next request for the window
// fetches it again, and gets it once the service is well.
TEST_F(GuideTest, AFailedSpanFailsTheWindowAndIsFetchedAgainNextTime) {
  std::atomic<bool> failing{true};
  m_server.Handle("epg3", [&failing](const RecordedRequest& request) {
    ScriptedReply reply;
    if (failing && request.query == Query(T + kDay, 24)) {
      reply.status = 500;
    } else {
      reply.body = R"({"epg3":{"1":{"epg":[{"progname":"a","ut_start":)" + std::to_string(T) +
                   R"(},{"ut_start":)" + std::to_string(T + 60) + "}]}}}";
    }
    return reply;
  });
  EXPECT_EQ(Lines(Tv().GetEpg(1, T, T + 3 * kDay)), kFailed);
  EXPECT_EQ(Lines(Tv().GetEpg(1, T, T + 2 * kDay)), kFailed);
  failing = false;
  EXPECT_EQ(Lines(Tv().GetEpg(1, T, T + 3 * kDay)),
            std::vector<std::string>{"1 a " + std::to_string(T) + "-" + std::to_string(T + 60)});
  EXPECT_EQ(Lines(Tv().GetEpg(2, T, T + 3 * kDay)), std::vector<std::string>{});
  const std::vector<std::string> expected{
      Query(T, 24), Query(T + kDay, 24), Query(T, 24),           Query(T + kDay, 24),
      Query(T, 24), Query(T + kDay, 24), Query(T + 2 * kDay, 24)};
  EXPECT_EQ(Queries("epg3"), expected);
}

struct DayCase {
  const char* timeZone;
  int32_t time;
  const char* day;
};

void PrintTo(const DayCase& c, std::ostream* os) {
  *os << CaseLabel(c.timeZone) << "_" << c.time;
}

class GuideDayTest : public GuideTest, public ::testing::WithParamInterface<DayCase> {
 protected:
  ~GuideDayTest() override { tzset(); }
};

TEST_P(GuideDayTest, NamesTheUtcDayWhateverTheLocalZone) {
  ScopedEnv zone("TZ", GetParam().timeZone);
  tzset();
  m_server.Script("epg", 200, "{}");
  Tv().GetEpg(5, GetParam().time);
  EXPECT_EQ(Queries("epg"), std::vector<std::string>{std::string("cid=5&day=") + GetParam().day})
      << GetParam().timeZone;
}

INSTANTIATE_TEST_SUITE_P(Zones, GuideDayTest,
                         ::testing::Values(DayCase{"UTC0", 1709253000, "010324"},
                                           DayCase{"EST5EDT", 1709253000, "010324"},
                                           DayCase{"JST-9", 1709253000, "010324"},
                                           DayCase{"JST-9", 1711927800, "310324"}));

TEST_F(GuideTest, TheDayRequestTakesEveryProgrammeWithItsOwnEnd) {
  m_server.Script("epg", 200,
                  R"({"epg":[{"progname":"a","ut_start":10,"ut_end":15},
                              {"progname":"b","ut_start":15,"ut_end":"20"},
                              {"progname":"c","ut_start":20,"ut_end":30}]})");
  // A programme without both times, or ending before it starts, is left out.
  EXPECT_EQ(Lines(Tv().GetEpg(9, T)), (std::vector<std::string>{"9 a 10-15", "9 c 20-30"}));
  m_server.Script("epg", 200, R"({"epg":[{"progname":"a","ut_start":10,"ut_end":10},
                                        {"progname":"b","ut_start":15,"ut_end":12}]})");
  EXPECT_TRUE(Lines(Tv().GetEpg(9, T)).empty());
  for (const char* reply : {"not json", "[]", "{}", R"({"error":{"code":3}})"}) {
    m_server.Script("epg", 200, reply);
    EXPECT_EQ(Lines(Tv().GetEpg(9, T)), kFailed) << reply;
  }
}

}  // namespace
