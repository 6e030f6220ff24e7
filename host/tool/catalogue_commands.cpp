// channels, groups, members: what the add-on publishes to XBMC's channel manager.
#include <map>

#include "addon_session.h"
#include "commands.h"
#include "listing_output.h"
#include "session_options.h"
#include "text_table.h"

namespace {

// The group the add-on makes of the account's favourite channels.
const char kFavouritesGroup[] = "Избранное";

std::map<uint32_t, std::string> ChannelNames(AddonSession& session) {
  std::map<uint32_t, std::string> names;
  for (const PVR_CHANNEL& channel : session.AllChannels()) {
    names[channel.uniqueId] = channel.channelName;
  }
  return names;
}

}  // namespace

int RunChannels(const ParsedArgs& args) {
  bool radio = args.Has("--radio");
  std::unique_ptr<AddonSession> session = OpenSession(args);
  std::vector<PVR_CHANNEL> channels = session->Channels(radio);
  Json::Value list(Json::arrayValue);
  for (const PVR_CHANNEL& channel : channels)
    list.append(ChannelJson(channel));
  PrintListing(ChannelTable(channels), list, args.Has("--json"));
  return kExitOk;
}

int RunGroups(const ParsedArgs& args) {
  std::unique_ptr<AddonSession> session = OpenSession(args);
  Json::Value list(Json::arrayValue);
  TextTable table({{"GROUP"}, {"CHANNELS", TextTable::kRight}, {"KIND"}});
  for (const std::string& name : session->Groups()) {
    size_t members = session->Members(name).size();
    bool favourites = name == kFavouritesGroup && table.RowCount() == 0;
    table.AddRow({name, std::to_string(members), favourites ? "favourites" : "service"});
    Json::Value group(Json::objectValue);
    group["name"] = name;
    group["channels"] = static_cast<Json::UInt64>(members);
    group["favourites"] = favourites;
    list.append(group);
  }
  PrintListing(table, list, args.Has("--json"));
  return kExitOk;
}

int RunMembers(const ParsedArgs& args) {
  std::unique_ptr<AddonSession> session = OpenSession(args);
  std::string group = session->FindGroup(args.Positionals().at(0));
  std::vector<PVR_CHANNEL_GROUP_MEMBER> members = session->Members(group);
  std::map<uint32_t, std::string> names = ChannelNames(*session);
  Json::Value list(Json::arrayValue);
  TextTable table({{"ID", TextTable::kRight}, {"NAME"}});
  for (const PVR_CHANNEL_GROUP_MEMBER& member : members) {
    table.AddRow({std::to_string(member.channelUniqueId), names[member.channelUniqueId]});
    Json::Value entry(Json::objectValue);
    entry["id"] = member.channelUniqueId;
    entry["name"] = names[member.channelUniqueId];
    list.append(entry);
  }
  PrintListing(table, list, args.Has("--json"));
  return kExitOk;
}
