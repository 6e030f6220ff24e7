// The channel catalogue, stream addresses and favourites, read from scripted replies.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <sstream>

#include "case_label.h"
#include "service_fixture.h"

namespace {

// "id:name:icon:tv|radio ... | group=id,id ..." — a whole catalogue on one line.
std::string Describe(const ChannelList& channels, const GroupList& groups) {
  // Channels and ids come out in the containers' own order, so the text also checks sorting. Each
  // channel ends in a blank, which gives "1:::tv | A=1" for a nameless channel 1 in group A. "(key
  // differs)" appears only if an entry is filed under another id than its own, and then no
  // expected text matches.
  std::ostringstream out;
  for (const ChannelList::value_type& item : channels) {
    const ZarvoChannel& c = item.second;
    out << item.first << (c.Id == item.first ? "" : "(key differs)") << ":" << c.Name << ":"
        << c.IconPath << (c.IsRadio ? ":radio " : ":tv ");
  }
  out << "|";
  for (const GroupList::value_type& group : groups) {
    out << " " << group.first << "=";
    // Empty before the first id and a comma from then on, so a group reads "A=2,5,9" with no
    // trailing comma.
    const char* separator = "";
    for (int32_t id : group.second.Channels) {
      out << separator << id;
      separator = ",";
    }
  }
  return out.str();
}

// `expected` is written in the form Describe() produces; `what` names the rule under test and
// labels the case in failures.
struct CatalogueCase {
  const char* what;
  const char* reply;
  const char* expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// type; without it a failing case would be shown as raw bytes.
void PrintTo(const CatalogueCase& c, std::ostream* os) {
  *os << CaseLabel(c.what);
}

class CatalogueTest : public ServiceFixture, public ::testing::WithParamInterface<CatalogueCase> {};

// Channels and groups are asked for separately, yet Queries() must hold exactly one entry, with an
// empty query string: both lists are built from the same reply.
TEST_P(CatalogueTest, BuildsChannelsAndGroupsFromOneReply) {
  m_server.Script("channel_list", 200, GetParam().reply);
  const std::shared_ptr<const ChannelList> channels = Tv().GetChannelList();
  const std::shared_ptr<const GroupList> groups = Tv().GetGroupList();
  // Either pointer is null when there is no catalogue, so both are checked before Describe()
  // dereferences them.
  ASSERT_TRUE(channels && groups) << GetParam().what;
  EXPECT_EQ(Describe(*channels, *groups), GetParam().expected) << GetParam().what;
  EXPECT_EQ(Queries("channel_list"), std::vector<std::string>{""});
}

// In the first case channel 5 is listed as "One" in A and "Uno" in B: one channel remains, with
// B's name and icon, while both groups keep id 5. An id that cannot be read becomes 0, so "abc"
// yields channel 0, a TV channel without a name. Groups that bring in no channel are absent from
// the result altogether, which is why only D is left of A to D.
INSTANTIATE_TEST_SUITE_P(
    Replies, CatalogueTest,
    ::testing::Values(
        CatalogueCase{"a channel in two groups keeps the later listing",
                      R"({"groups":[{"name":"A","channels":[{"id":5,"name":"One","icon":"/a.png"}]},
                                    {"name":"B","channels":[{"id":5,"name":"Uno","icon":"/b.png"}]}]})",
                      "5:Uno:/b.png:tv | A=5 B=5"},
        CatalogueCase{
            "ids ascend within a group",
            R"({"groups":[{"name":"A","channels":[{"id":9,"name":"n"},{"id":2},{"id":5}]}]})",
            "2:::tv 5:::tv 9:n::tv | A=2,5,9"},
        CatalogueCase{
            "two groups of one name merge",
            R"({"groups":[{"name":"A","channels":[{"id":1}]},{"name":"A","channels":[{"id":2}]}]})",
            "1:::tv 2:::tv | A=1,2"},
        CatalogueCase{"a group without a name has the empty name",
                      R"({"groups":[{"channels":[{"id":1}]}]})", "1:::tv | =1"},
        CatalogueCase{
            "an id as number and as text is one channel",
            R"({"groups":[{"name":"A","channels":[{"id":42,"name":"x"},{"id":"42","name":"y"}]}]})",
            "42:y::tv | A=42"},
        CatalogueCase{
            "radio starts above 1000; missing, odd and negative ids are TV",
            R"({"groups":[{"name":"A","channels":[{"id":"1001"},{"id":"1000"},{"id":-5},{"id":"abc"}]}]})",
            "-5:::tv 0:::tv 1000:::tv 1001:::radio | A=-5,0,1000,1001"},
        CatalogueCase{
            "members of unexpected types read as missing",
            R"({"groups":[{"name":["A"],"channels":[{"id":[3],"name":{"n":1},"icon":[]}]}]})",
            "0:::tv | =0"},
        CatalogueCase{"numbers and booleans read as their text",
                      R"({"groups":[{"name":7,"channels":[{"id":3.0,"name":12,"icon":true}]}]})",
                      "3:12:true:tv | 7=3"},
        CatalogueCase{"lists given as objects are walked over their values",
                      R"({"groups":{"g":{"name":"A","channels":{"c":{"id":3}}}}})", "3:::tv | A=3"},
        CatalogueCase{"a group whose channels are no list enters nothing",
                      R"({"groups":[{"name":"A","channels":"abc"},{"name":"B","channels":4},
                                    {"name":"C","channels":[]},{"name":"D","channels":[{"id":1}]}]})",
                      "1:::tv | D=1"},
        CatalogueCase{"scalar items: a group reads nothing, a channel reads as id 0",
                      R"({"groups":["x",{"name":"A","channels":[7]}]})", "0:::tv | A=0"}));

// `failed` separates null pointers from lists that exist but are empty.
struct EmptyCase {
  int status;
  const char* reply;
  bool failed;  // no catalogue at all, rather than one without channels
};

// The status leads the label because the same body occurs under different statuses, such as "{}"
// with 200 and with 500.
void PrintTo(const EmptyCase& c, std::ostream* os) {
  *os << c.status << "_" << CaseLabel(c.reply);
}

class EmptyCatalogueTest : public ServiceFixture,
                           public ::testing::WithParamInterface<EmptyCase> {};

// A failed reply is no catalogue (the host then keeps the channels it has); either way nothing is
// kept and the next call asks again.
TEST_P(EmptyCatalogueTest, FailsOrAnswersEmptyAndAsksAgainNextTime) {
  // The same reply is served to all three calls below, so the request count shows whether any
  // result was kept.
  m_server.Script("channel_list", GetParam().status, GetParam().reply);
  const std::shared_ptr<const ChannelList> channels = Tv().GetChannelList();
  const std::shared_ptr<const GroupList> groups = Tv().GetGroupList();
  if (GetParam().failed) {
    EXPECT_FALSE(channels);
    EXPECT_FALSE(groups);
  } else {
    ASSERT_TRUE(channels && groups);
    EXPECT_TRUE(channels->empty());
    EXPECT_TRUE(groups->empty());
  }
  // The third call. A count of 3 means that neither the channel call nor the group call left a
  // result behind, not even an empty one.
  Tv().GetChannelList();
  EXPECT_EQ(m_server.Count("channel_list"), 3u) << GetParam().reply;
}

// Nesting far past anything the service sends is no reply (and costs no deep recursion).
const std::string kDeepNesting =
    R"({"groups":[)" + std::string(100000, '[') + std::string(100000, ']') + "]}";

// An empty catalogue needs status 200, a "groups" list and no error: {"groups":[]} passes with 200
// but fails with 502 or beside an "error" member. The reply cut off after its first group fails as
// a whole, although channel 1 could be read from it. The last case keeps a pointer into
// kDeepNesting, which is valid because that string lives as long as the program.
INSTANTIATE_TEST_SUITE_P(
    Replies, EmptyCatalogueTest,
    ::testing::Values(EmptyCase{200, R"({"groups":[]})", false},
                      EmptyCase{200, R"({"groups":[{"name":"A","channels":[]}]})", false},
                      EmptyCase{200, "{}", true}, EmptyCase{200, R"({"groups":null})", true},
                      EmptyCase{200, "not json", true}, EmptyCase{200, "", true},
                      EmptyCase{200, R"({"groups":[{"name":"A","channels":[{"id":1}]})", true},
                      EmptyCase{200, "[1,2]", true},
                      EmptyCase{200, R"({"error":{"code":3},"groups":[]})", true},
                      EmptyCase{502, R"({"groups":[]})", true}, EmptyCase{500, "{}", true},
                      EmptyCase{200, kDeepNesting.c_str(), true}));

// Starts with the groups, the reverse of the order used in BuildsChannelsAndGroupsFromOneReply, so
// whichever list is asked for first must fill both.
TEST_F(ServiceFixture, CatalogueIsFetchedOnceAfterASuccess) {
  m_server.Script("channel_list", 200, R"({"groups":[{"name":"A","channels":[{"id":1}]}]})");
  Tv().GetGroupList();
  Tv().GetChannelList();
  Tv().GetGroupList();
  EXPECT_EQ(m_server.Count("channel_list"), 1u);
}

// An empty `expected` stands for no address; GetUrl() has no separate sign of failure.
struct UrlCase {
  const char* reply;
  const char* expected;
};

void PrintTo(const UrlCase& c, std::ostream* os) {
  *os << CaseLabel(c.reply);
}

class UrlTest : public ServiceFixture, public ::testing::WithParamInterface<UrlCase> {};

// The channel id travels as "cid", and one call must send exactly one request, even when the reply
// is unusable.
TEST_P(UrlTest, RewritesTheSchemeAndCutsAtTheFirstBlank) {
  m_server.Script("get_url", 200, GetParam().reply);
  EXPECT_EQ(Tv().GetUrl(7), GetParam().expected) << GetParam().reply;
  EXPECT_EQ(Queries("get_url"), std::vector<std::string>{"cid=7"});
}

INSTANTIATE_TEST_SUITE_P(
    Replies, UrlTest,
    ::testing::Values(UrlCase{R"({"url":"http/ts://10.0.0.1:8080/ch/7?t=1"})",
                              "http://10.0.0.1:8080/ch/7?t=1"},
                      UrlCase{R"({"url":"1234567"})", "http"}, UrlCase{R"({"url":"abc"})", "http"},
                      UrlCase{R"({"url":"1234567 :buffer=5"})", "http"},
                      UrlCase{R"({"url":"http/ts://host/a b c"})", "http://host/a"},
                      UrlCase{R"({"url":""})", ""}, UrlCase{"{}", ""},
                      UrlCase{R"({"error":{"code":3}})", ""}, UrlCase{"not json", ""},
                      UrlCase{R"({"url":["http/ts://host/a"]})", ""}, UrlCase{"[]", ""}));

// An empty list is a valid answer, an account without favourites, and must not be confused with
// std::nullopt.
struct FavoritesCase {
  const char* reply;
  std::optional<FavoriteList> expected;  // nothing: the request failed
};

void PrintTo(const FavoritesCase& c, std::ostream* os) {
  *os << CaseLabel(c.reply);
}

class FavoritesTest : public ServiceFixture, public ::testing::WithParamInterface<FavoritesCase> {};

TEST_P(FavoritesTest, CollectsTheIdsInAscendingOrder) {
  m_server.Script("favorites", 200, GetParam().reply);
  // Comparing the optionals checks success and contents at once: a failed request does not equal
  // an empty list.
  EXPECT_EQ(Tv().GetFavorites(), GetParam().expected) << GetParam().reply;
  EXPECT_EQ(Queries("favorites"), std::vector<std::string>{""});
}

// Ids given as text and as number count alike, and repeats collapse: "7", 3, "7" gives 3, 7. Items
// without a readable id become 0, so the three odd ones together leave a single 0. As in the
// catalogue, an object in place of the list is walked over its values.
INSTANTIATE_TEST_SUITE_P(
    Replies, FavoritesTest,
    ::testing::Values(
        FavoritesCase{R"({"favorites":[{"channel_id":"7"},{"channel_id":3},{"channel_id":"7"}]})",
                      FavoriteList{3, 7}},
        FavoritesCase{R"({"favorites":[{"channel_id":7},{"channel_id":"3"},{"channel_id":7}]})",
                      FavoriteList{3, 7}},
        FavoritesCase{R"({"favorites":[]})", FavoriteList{}}, FavoritesCase{"{}", std::nullopt},
        FavoritesCase{"not json", std::nullopt}, FavoritesCase{"", std::nullopt},
        FavoritesCase{R"({"favorites":[{"channel_id":1})", std::nullopt},
        FavoritesCase{R"({"error":{"code":3}})", std::nullopt},
        FavoritesCase{R"({"favorites":[{"name":"x"},{"channel_id":"tv"},{"channel_id":[5]}]})",
                      FavoriteList{0}},
        FavoritesCase{R"({"favorites":{"a":{"channel_id":4}}})", FavoriteList{4}}));

// Unlike the catalogue, a successful answer is not kept, so two calls make two requests.
TEST_F(ServiceFixture, FavoritesAreAskedForEveryTime) {
  m_server.Script("favorites", 200, R"({"favorites":[{"channel_id":1}]})");
  Tv().GetFavorites();
  Tv().GetFavorites();
  EXPECT_EQ(m_server.Count("favorites"), 2u);
}

}  // namespace
