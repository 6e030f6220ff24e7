// The guide: spans of at most a day, the cache of the last window, the successor rule for end
// times, and the one-channel day request.
#include <gtest/gtest.h>
#include <time.h>

#include <string>
#include <vector>

#include "case_label.h"
#include "service_fixture.h"

namespace {

// The tests script a server's replies, call the guide methods of Tv() and compare both the entries
// returned and the requests the server saw. A window becomes "epg3" requests of whole hours, at
// most 24 each, and a one-channel call inside the last window is answered from the cache. Entries
// from "epg3" take their end from the next entry's start, whereas the "epg" day request reads
// "ut_end". Lines turns entries into text, so channel, title, times and order are compared
// together.
const int32_t T = 1699956000;  // 2023-11-14 10:00 UTC
const int32_t kHour = 3600;
const int32_t kDay = 86400;

// Channel 4 is left out on purpose: tests use it as one the catalogue does not know.
const char kThreeChannels[] =
    R"({"groups":[{"name":"A","channels":[{"id":1},{"id":2}]},{"name":"B","channels":[{"id":3}]}]})";

// Compared with the recorded query as plain text, so the order of the parameters counts.
std::string Query(int32_t dtime, int period) {
  return "dtime=" + std::to_string(dtime) + "&period=" + std::to_string(period);
}

// "title start-end" per entry, in order.
std::vector<std::string> Lines(const EpgEntryList& entries) {
  std::vector<std::string> lines;
  for (const ZarvoEpgEntry& e : entries) {
    // An empty title leaves two spaces, as in "1  1-0", and a negative end gives two dashes, as in
    // "1  1--7".
    lines.push_back(std::to_string(e.ChannelId) + " " + e.Title + " " +
                    std::to_string(e.StartTime) + "-" + std::to_string(e.EndTime));
  }
  return lines;
}

class GuideTest : public ServiceFixture {
 protected:
  GuideTest() { m_server.Script("channel_list", 200, kThreeChannels); }

  // Every "epg3" request answers the same reply.
  void Guide(const std::string& reply) { m_server.Script("epg3", 200, reply); }
};

struct SpanCase {
  // Seconds from T to the window's end; may be negative.
  int32_t length;
  std::vector<std::string> queries;
};

// gtest finds this by argument type and uses it wherever it prints the parameter.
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
  // Queries lists the requests of all three calls together, so a cache miss in the second or third
  // would show as repeated spans.
  EXPECT_EQ(Queries("epg3"), GetParam().queries) << "window of " << GetParam().length << " s";
}

// Only whole hours are asked for: 30 hours give 24 and 6, 90 minutes give 1 with the odd half hour
// dropped, and 3599 seconds give 0 and thus no request. A window that ends before it starts asks
// for nothing either.
INSTANTIATE_TEST_SUITE_P(
    Windows, GuideSpanTest,
    ::testing::Values(SpanCase{kDay, {Query(T, 24)}},
                      SpanCase{7 * kDay,
                               {Query(T, 24), Query(T + kDay, 24), Query(T + 2 * kDay, 24),
                                Query(T + 3 * kDay, 24), Query(T + 4 * kDay, 24),
                                Query(T + 5 * kDay, 24), Query(T + 6 * kDay, 24)}},
                      SpanCase{30 * kHour, {Query(T, 24), Query(T + kDay, 6)}},
                      SpanCase{90 * 60, {Query(T, 1)}}, SpanCase{kHour - 1, {}},
                      SpanCase{-kDay, {}}));

TEST_F(GuideTest, ServesInsideTheWindowAndReplacesTheCacheOutsideIt) {
  // Numbers the replies, so a title tells which fetch an entry came from: "r2" is the second.
  int replies = 0;
  m_server.Handle("epg3", [&replies](const RecordedRequest&) {
    std::string title = "r" + std::to_string(++replies);
    ScriptedReply reply;
    // The second entry has no title and serves only to end the first one at T; having no
    // successor, it gives no entry itself.
    reply.body = R"({"epg3":{"1":{"epg":[{"progname":")" + title + R"(","ut_start":)" +
                 std::to_string(T - kHour) + R"(},{"ut_start":)" + std::to_string(T) + "}]}}}";
    return reply;
  });
  const std::vector<std::string> first{"1 r1 " + std::to_string(T - kHour) + "-" +
                                       std::to_string(T)};
  EXPECT_EQ(Lines(Tv().GetEpg(1, T, T + kDay)), first);
  // A smaller window inside gets every cached entry of the channel, also those outside it.
  EXPECT_EQ(Lines(Tv().GetEpg(1, T + kHour, T + 2 * kHour)), first);
  // Channel 2 is absent from the reply, and that too is answered from the cache: the count stays
  // at 1.
  EXPECT_TRUE(Tv().GetEpg(2, T, T + kDay).empty());
  EXPECT_EQ(m_server.Count("epg3"), 1u);

  // One second before the cached start is enough for a new fetch. The window is then 86401
  // seconds, still 24 whole hours, so it costs a single request.
  EXPECT_EQ(Tv().GetEpg(1, T - 1, T + kDay).at(0).Title, "r2");
  EXPECT_EQ(Tv().GetEpg(1, T - 1, T + kDay + 1).at(0).Title, "r3");
  // The window is exactly the last one asked for, not the union.
  EXPECT_EQ(Tv().GetEpg(1, T - 1, T + kDay).at(0).Title, "r3");
  EXPECT_EQ(Tv().GetEpg(1, T, T + kDay + 1).at(0).Title, "r3");
  EXPECT_EQ(Tv().GetEpg(1, T + kHour, T + kDay + 1).size(), 1u);
  // Eight calls and three fetches: the first one, the earlier start and the later end.
  EXPECT_EQ(m_server.Count("epg3"), 3u);
}

TEST_F(GuideTest, AProgrammeEndsWhereItsSuccessorStarts) {
  Guide(R"({"epg3":{"1":{"epg":[{"progname":"News","ut_start":1699956000},
                                 {"progname":"Film","ut_start":1699959600},
                                 {"progname":"Late","ut_start":1699965000}]}}})");
  // "Late" is missing because nothing follows it to give it an end.
  EXPECT_EQ(
      Lines(Tv().GetEpg(1, T, T + kDay)),
      (std::vector<std::string>{"1 News 1699956000-1699959600", "1 Film 1699959600-1699965000"}));
}

TEST_F(GuideTest, ChannelsWithoutTwoProgrammesOrUnknownToTheCatalogueGiveNothing) {
  Guide(R"({"epg3":{"1":{"epg":[{"progname":"Only","ut_start":100}]},
                    "2":{"epg":[]},
                    "3":{"epg":[{"progname":"a","ut_start":1},{"progname":"b","ut_start":2}]},
                    "4":{"epg":[{"progname":"x","ut_start":1},{"progname":"y","ut_start":2}]}}})");
  // Channel 3 alone has two programmes and a place in the catalogue. Its times of 1 and 2 lie far
  // outside the window, which shows that entries are not filtered by time.
  EXPECT_EQ(Lines(Tv().GetEpgForAllChannels(T, T + kDay)), std::vector<std::string>{"3 a 1-2"});

  // In the second reply the string "odd" still counts as a successor, but its start reads as 0, so
  // "p" runs from 5 to 0.
  const struct {
    const char* reply;
    std::vector<std::string> lines;
  } odd[] = {{R"({"epg3":{"2":{}, "3":{"epg":"text"}, "1":null}})", {}},
             {R"({"epg3":{"1":{"epg":[{"progname":"p","ut_start":5},"odd"]}}})", {"1 p 5-0"}}};
  for (const auto& c : odd) {
    Guide(c.reply);
    // The window is the same each time and yet the new reply shows: the call for all channels asks
    // the server again.
    EXPECT_EQ(Lines(Tv().GetEpgForAllChannels(T, T + kDay)), c.lines) << c.reply;
  }
}

TEST_F(GuideTest, MembersOfUnexpectedTypesReadAsMissing) {
  Guide(R"({"epg3":{"1":{"epg":[{"progname":5,"ut_start":"100"},
                                 {"progname":{"x":1},"ut_start":1.9},
                                 {"progname":true,"ut_start":3e9},
                                 {"progname":null,"ut_start":true},
                                 {"progname":["t"],"ut_start":-7.5},
                                 {"ut_start":3000000000}]}}})");
  // Starts read as 0, 1, 0, 1, -7 and 0: fractions are cut towards zero, true is 1, and a string
  // or a number beyond 32 bits is 0. Each end is the next of these. The titles 5 and true become
  // text, while an object, null or an array becomes an empty title.
  EXPECT_EQ(Lines(Tv().GetEpgForAllChannels(T, T + kDay)),
            (std::vector<std::string>{"1 5 0-1", "1  1-0", "1 true 0-1", "1  1--7", "1  -7-0"}));
}

TEST_F(GuideTest, EntriesComeChannelAfterChannelAndSpanAfterSpan) {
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
  const EpgEntryList all = Tv().GetEpgForAllChannels(T, T + 2 * kDay);
  // Channel 1 comes first although the reply names 2 before it. The successor rule stays within
  // one reply: the untitled entry at 20 is not joined to "2c" at 30, or there would be a line "2
  // 20-30".
  EXPECT_EQ(Lines(all), (std::vector<std::string>{"1 1a 10-15", "1 1b 15-20", "2 2a 10-20",
                                                  "2 2c 30-40", "3 3c 30-40"}));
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

TEST_F(GuideTest, TheCatalogueIsFetchedOnlyOnceAReplyHoldsGuideData) {
  // None of these holds an "epg3" object: broken JSON, a list at the top, a list inside, and an
  // error.
  for (const char* reply : {"not json", "[]", R"({"epg3":[]})", R"({"error":{"code":3}})"}) {
    Guide(reply);
    EXPECT_TRUE(Tv().GetEpgForAllChannelsForNHours(T, 24).empty()) << reply;
  }
  EXPECT_EQ(m_server.Count("channel_list"), 0u);
  Guide(R"({"epg3":{}})");
  Tv().GetEpgForAllChannelsForNHours(T, 24);
  // An empty "epg3" object is enough, and the catalogue is requested after the guide, not before.
  EXPECT_EQ(m_server.Functions().back(), "channel_list");
}

TEST_F(GuideTest, AFailedFetchStillRecordsTheWindow) {
  Guide("not json");
  EXPECT_TRUE(Tv().GetEpg(1, T, T + kDay).empty());
  // Another channel and a smaller window, yet no new request: the empty result stands for the
  // whole window.
  EXPECT_TRUE(Tv().GetEpg(2, T + kHour, T + kDay).empty());
  EXPECT_EQ(m_server.Count("epg3"), 1u);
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
  // The ScopedEnv in the test body is gone by the time the fixture is destroyed, so tzset picks up
  // the environment as it is after the test.
  ~GuideDayTest() override { tzset(); }
};

TEST_P(GuideDayTest, NamesTheUtcDayWhateverTheLocalZone) {
  ScopedEnv zone("TZ", GetParam().timeZone);
  // The C library takes up a changed TZ here, so the variable has to be set first.
  tzset();
  m_server.Script("epg", 200, "{}");
  Tv().GetEpg(5, GetParam().time);
  EXPECT_EQ(Queries("epg"), std::vector<std::string>{std::string("cid=5&day=") + GetParam().day})
      << GetParam().timeZone;
}

// The day is written as day, month, year. 1709253000 is 00:30 UTC on 1 March 2024, still 29
// February in EST5EDT; 1711927800 is 23:30 UTC on 31 March, already 1 April in JST-9. Code using
// local time would fail on these two.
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
  // The last programme is kept, as no successor is needed, and "b" ends at 0 because its end is a
  // string. Channel 9 is not in the catalogue, and its id is the one asked for.
  EXPECT_EQ(Lines(Tv().GetEpg(9, T)),
            (std::vector<std::string>{"9 a 10-15", "9 b 15-0", "9 c 20-30"}));
  for (const char* reply : {"not json", "[]", "{}", R"({"error":{"code":3}})"}) {
    m_server.Script("epg", 200, reply);
    EXPECT_TRUE(Tv().GetEpg(9, T).empty()) << reply;
  }
}

}  // namespace
