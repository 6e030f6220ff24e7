// pvr-host channels, groups, members and guide against the stand-in.
#include <regex>
#include <sstream>

#include "tool_fixture.h"

namespace {

const std::string kFavourites = "Избранное";

// The cells of each table line below the header, split where two blanks or more stand.
std::vector<std::vector<std::string>> TableRows(const std::string& text) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream lines(text);
  std::string line;
  std::getline(lines, line);  // the header
  static const std::regex kGap("  +");
  while (std::getline(lines, line)) {
    line = std::regex_replace(line, std::regex("^ +"), "");
    std::vector<std::string> cells(std::sregex_token_iterator(line.begin(), line.end(), kGap, -1),
                                   std::sregex_token_iterator());
    if (!cells.empty())
      rows.push_back(cells);
  }
  return rows;
}

std::vector<int> FirstColumnIds(const std::string& text) {
  std::vector<int> ids;
  for (const auto& row : TableRows(text)) {
    if (std::regex_match(row[0], std::regex("[0-9]+")))
      ids.push_back(std::stoi(row[0]));
  }
  return ids;
}

std::vector<int> JsonIds(const Json::Value& list) {
  std::vector<int> ids;
  for (const Json::Value& item : list)
    ids.push_back(item["id"].asInt());
  return ids;
}

class ToolCatalogueTest : public ToolTest {};

TEST_F(ToolCatalogueTest, ChannelsListTvOrRadioAsTableAndJson) {
  for (bool radio : {false, true}) {
    SCOPED_TRACE(radio ? "radio" : "tv");
    std::vector<std::string> args = {"channels"};
    if (radio)
      args.push_back("--radio");
    ToolRun table = Run(args);
    ASSERT_EQ(table.exitCode, 0) << Printed(table);
    EXPECT_EQ(FirstColumnIds(table.out), StandIn().ChannelIds(radio));

    args.push_back("--json");
    ToolRun json = Run(args);
    ASSERT_EQ(json.exitCode, 0) << Printed(json);
    Json::Value list = ParseJson(json.out);
    EXPECT_EQ(JsonIds(list), StandIn().ChannelIds(radio));
    ASSERT_FALSE(list.empty());
    EXPECT_EQ(list[0]["radio"].asBool(), radio);
    EXPECT_EQ(list[0]["icon"].asString().rfind(StandIn().BaseUrl(), 0), 0u) << list[0];
  }
}

TEST_F(ToolCatalogueTest, GroupsPutTheFavouritesFirstUnlessSwitchedOff) {
  ToolRun on = Run({"groups"});
  ASSERT_EQ(on.exitCode, 0) << Printed(on);
  std::vector<std::vector<std::string>> rows = TableRows(on.out);
  ASSERT_GE(rows.size(), 2u) << on.out;
  EXPECT_EQ(rows[0][0], kFavourites);

  ToolRun json = Run({"groups", "--json"});
  Json::Value groups = ParseJson(json.out);
  ASSERT_EQ(groups.size(), rows.size());
  EXPECT_EQ(groups[0]["name"].asString(), kFavourites);
  EXPECT_TRUE(groups[0]["favourites"].asBool());
  EXPECT_GT(groups[0]["channels"].asInt(), 0);

  ToolRun off = Run({"groups", "--no-favorites"});
  ASSERT_EQ(off.exitCode, 0) << Printed(off);
  EXPECT_EQ(off.out.find(kFavourites), std::string::npos) << off.out;
  EXPECT_EQ(TableRows(off.out).size(), rows.size() - 1);
}

TEST_F(ToolCatalogueTest, MembersOfTheFavouritesAreChannelsOfTheCatalogue) {
  ToolRun members = Run({"members", kFavourites, "--json"});
  ASSERT_EQ(members.exitCode, 0) << Printed(members);
  Json::Value list = ParseJson(members.out);
  ASSERT_FALSE(list.empty());
  std::vector<int> all = StandIn().ChannelIds(false);
  std::vector<int> radio = StandIn().ChannelIds(true);
  all.insert(all.end(), radio.begin(), radio.end());
  for (const Json::Value& member : list) {
    EXPECT_NE(std::find(all.begin(), all.end(), member["id"].asInt()), all.end()) << member;
    EXPECT_FALSE(member["name"].asString().empty()) << member;
  }
  // A name as typed: letter case aside, Cyrillic included.
  ToolRun typed = Run({"members", "избранное"});
  ASSERT_EQ(typed.exitCode, 0) << Printed(typed);
  EXPECT_EQ(FirstColumnIds(typed.out), JsonIds(list));
}

TEST_F(ToolCatalogueTest, GuideShowsNowAndNextForOneChannelAndForAll) {
  ToolRun one = Run({"guide", "1", "--hours", "3"});
  ASSERT_EQ(one.exitCode, 0) << Printed(one);
  EXPECT_TRUE(std::regex_search(one.out, std::regex("now +[0-9]{2}:[0-9]{2}-[0-9]{2}:[0-9]{2}  ")))
      << one.out;
  EXPECT_TRUE(std::regex_search(one.out, std::regex("next +[0-9]{2}:[0-9]{2}-"))) << one.out;

  ToolRun json = Run({"guide", "1", "--json"});
  Json::Value guide = ParseJson(json.out);
  ASSERT_TRUE(guide["now"].isObject()) << guide;
  time_t now = time(nullptr);
  EXPECT_LE(guide["now"]["start"].asInt64(), now);
  EXPECT_GT(guide["now"]["end"].asInt64(), now);
  EXPECT_FALSE(guide["now"]["title"].asString().empty());
  EXPECT_GE(guide["programmes"].size(), 2u);

  ToolRun all = Run({"guide", "--json"});
  ASSERT_EQ(all.exitCode, 0) << Printed(all);
  Json::Value channels = ParseJson(all.out);
  ASSERT_EQ(channels.size(),
            StandIn().ChannelIds(false).size() + StandIn().ChannelIds(true).size());
  for (const Json::Value& channel : channels)
    EXPECT_TRUE(channel["now"].isObject()) << channel;
}

TEST_F(ToolCatalogueTest, UnknownChannelOrGroupIsOneLineAndExitCodeFive) {
  const std::vector<std::vector<std::string>> cases = {
      {"guide", "999"}, {"play", "999", "-o", "/dev/null"}, {"members", "no such group"}};
  for (const auto& args : cases) {
    SCOPED_TRACE(args[0]);
    ToolRun run = Run(args);
    EXPECT_EQ(run.exitCode, 5) << Printed(run);
    EXPECT_TRUE(
        std::regex_match(run.err, std::regex("pvr-host: no (channel|group) \"[^\"]+\".*\n")))
        << run.err;
    EXPECT_EQ(run.out, "");
  }
}

// Whether `text` is well-formed UTF-8 (no overlong forms, surrogates or bytes out of place).
bool IsValidUtf8(const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    unsigned char lead = static_cast<unsigned char>(text[i]);
    size_t length = lead < 0x80                    ? 1
                    : lead >= 0xC2 && lead <= 0xDF ? 2
                    : lead >= 0xE0 && lead <= 0xEF ? 3
                    : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                   : 0;
    if (length == 0 || i + length > text.size())
      return false;
    uint32_t point = length == 1 ? lead : lead & (0x7F >> length);
    for (size_t k = 1; k < length; ++k) {
      unsigned char next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80)
        return false;
      point = (point << 6) | (next & 0x3F);
    }
    static const uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    if (point < kLeast[length] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF))
      return false;
    i += length;
  }
  return true;
}

// What a careless or hostile service may send: bytes that are not UTF-8, and a NUL inside a
// group's name.
const char kHostileCatalogue[] =
    "{\"groups\": [{\"id\": 1, \"name\": \"G\\u0000hidden\", \"channels\": ["
    "{\"id\": \"1\", \"name\": \"Bad \xff\xfe name \xd0\", \"icon\": \"/img/ico/1.png\"},"
    "{\"id\": \"2\", \"name\": \"\xc0\xafslash \xed\xa0\x80surrogate\", \"icon\": \"\"}]}]}";

TEST_F(ToolCatalogueTest, JsonIsValidUtf8WhateverTheServiceSent) {
  StandIn().ReplaceReply("channel_list", kHostileCatalogue);
  const std::string kBad = "\xEF\xBF\xBD";  // U+FFFD
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"channels", "--json"},
                                             {"guide", "--json"},
                                             {"groups", "--json", "--no-favorites"},
                                             {"members", "G", "--json", "--no-favorites"},
                                             {"channels"}}) {
    SCOPED_TRACE(args[0]);
    ToolRun run = Run(args);
    ASSERT_EQ(run.exitCode, 0) << Printed(run);
    EXPECT_TRUE(IsValidUtf8(run.out)) << run.out;
  }
  Json::Value channels = ParseJson(Run({"channels", "--json"}).out);
  ASSERT_EQ(channels.size(), 2u);
  EXPECT_EQ(channels[0]["name"].asString(), "Bad " + kBad + kBad + " name " + kBad);
  EXPECT_EQ(channels[1]["name"].asString(),
            kBad + kBad + "slash " + kBad + kBad + kBad + "surrogate");
}

// The host sees "G\0hidden" as "G": the add-on keeps it as "G" too, so its members are found.
TEST_F(ToolCatalogueTest, AGroupNameCutAtANulStillHasItsMembers) {
  StandIn().ReplaceReply("channel_list", kHostileCatalogue);
  Json::Value groups = ParseJson(Run({"groups", "--json", "--no-favorites"}).out);
  ASSERT_EQ(groups.size(), 1u) << groups;
  EXPECT_EQ(groups[0]["name"].asString(), "G");
  EXPECT_EQ(groups[0]["channels"].asInt(), 2) << "the group and its members agree";
  ToolRun members = Run({"members", "G", "--json", "--no-favorites"});
  ASSERT_EQ(members.exitCode, 0) << Printed(members);
  EXPECT_EQ(JsonIds(ParseJson(members.out)), (std::vector<int>{1, 2}));
}

}  // namespace
