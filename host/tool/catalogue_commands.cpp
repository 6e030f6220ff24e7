// channels, groups, members: what the add-on publishes to XBMC's channel manager.
#include <string.h>

#include <unordered_map>

#include "addon_session.h"
#include "commands.h"
#include "listing_output.h"
#include "session_options.h"
#include "user_texts.h"
#include "utf8_text.h"

namespace {

// strnlen stops at the end of the array, so a name that fills groupName with no terminating zero
// is still read within its bounds.
std::string GroupName(const PVR_CHANNEL_GROUP& group) {
  return std::string(group.groupName, strnlen(group.groupName, sizeof(group.groupName)));
}

}  // namespace

int RunChannels(const ParsedArgs& args) {
  bool radio = args.Has("--radio");
  std::unique_ptr<AddonSession> session = OpenSession(args);
  Listing listing({{"ID", TextTable::kRight}, {"NAME"}, {"RADIO"}, {"ICON"}}, args.Has("--json"));
  session->ForEachChannel(radio, [&](const PVR_CHANNEL& record) {
    ChannelInfo channel = InfoOf(record);
    // Each channel goes to the listing both as table cells and as JSON; the --json flag given to
    // the Listing says which form the user asked for.
    listing.Add(
        {std::to_string(channel.id), channel.name, channel.radio ? "yes" : "no", channel.icon},
        ChannelJson(channel));
  });
  listing.Finish();
  return kExitOk;
}

int RunGroups(const ParsedArgs& args) {
  std::unique_ptr<AddonSession> session = OpenSession(args);
  Listing listing({{"GROUP"}, {"CHANNELS", TextTable::kRight}, {"KIND"}}, args.Has("--json"));
  bool first = true;
  for (const PVR_CHANNEL_GROUP& group : session->Groups()) {
    std::string name = GroupName(group);
    size_t members = session->MemberCount(group);
    // The name alone does not decide: only the first group can be marked as favourites. A service
    // group of the same name in second place is listed as "service".
    bool favourites = first && name == kFavoritesGroupText;
    first = false;
    Json::Value element(Json::objectValue);
    element["name"] = ValidUtf8(name);
    element["channels"] = static_cast<Json::UInt64>(members);
    element["favourites"] = favourites;
    listing.Add({name, std::to_string(members), favourites ? "favourites" : "service"}, element);
  }
  listing.Finish();
  return kExitOk;
}

int RunMembers(const ParsedArgs& args) {
  std::unique_ptr<AddonSession> session = OpenSession(args);
  // The members entry in the command table sets both argument limits to 1. With no argument at
  // all, at(0) would throw std::out_of_range.
  PVR_CHANNEL_GROUP group = session->FindGroup(args.Positionals().at(0));
  // Keeps the add-on's order and any repeated id; the map below has neither, so the listing walks
  // this vector.
  std::vector<uint32_t> members;
  session->ForEachMember(group, [&](const PVR_CHANNEL_GROUP_MEMBER& member) {
    members.push_back(member.channelUniqueId);
  });
  // Names only of the channels listed, so a big catalogue is not kept whole.
  std::unordered_map<uint32_t, std::string> names;
  // The keys must be in place before the channels are walked, because the lambda below fills in
  // existing entries and adds none.
  for (uint32_t id : members)
    names.emplace(id, std::string());
  auto name = [&](const PVR_CHANNEL& channel) {
    auto it = names.find(channel.uniqueId);
    if (it != names.end())
      it->second = InfoOf(channel).name;
  };
  // Both passes are needed, as ForEachChannel takes either TV or radio and the group's ids do not
  // tell which they are.
  session->ForEachChannel(false, name);
  session->ForEachChannel(true, name);
  Listing listing({{"ID", TextTable::kRight}, {"NAME"}}, args.Has("--json"));
  for (uint32_t id : members) {
    Json::Value element(Json::objectValue);
    element["id"] = id;
    // An id that matched no channel still has its entry from above, so it is listed with an empty
    // name.
    element["name"] = ValidUtf8(names[id]);
    listing.Add({std::to_string(id), names[id]}, element);
  }
  listing.Finish();
  return kExitOk;
}
