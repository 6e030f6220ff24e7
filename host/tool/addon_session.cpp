/*
 * Loads the add-on library, starts it with given settings and turns its list calls into callbacks,
 * vectors and lookups. Create must succeed before any list call, because it fetches the function
 * table they go through. A list call sets sinks on the host, calls the add-on, which transfers its
 * records into them, clears the sinks and hands the error to Check. On an error, Check has the
 * service asked directly and throws a ToolError with the finding. The sinks belong to the
 * session's one host, so a visitor must not start another list call.
 */
#include "addon_session.h"

#include <limits.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "interrupt.h"
#include "service_probe.h"
#include "text_match.h"
#include "tool_error.h"
#include "tool_log.h"
#include "user_texts.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// Falls back to the current folder when the link cannot be read.
std::string ExecutableDir() {
  char path[PATH_MAX];
  // readlink writes no terminator, so one byte is kept free for the zero added below.
  ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
  if (length <= 0)
    return ".";
  path[length] = '\0';
  return fs::path(path).parent_path().string();
}

// The whole text must match, letter case included.
bool HasNotification(const InProcessHost& host, const std::string& text) {
  for (const HostNotification& notification : host.Notifications()) {
    if (notification.text == text)
      return true;
  }
  return false;
}

// Times one call into the add-on for --verbose.
class CallTrace {
 public:
  // The clock starts here, so construct this right before the call and run Done right after it.
  // Without Done nothing is traced.
  explicit CallTrace(std::string call) : m_call(std::move(call)), m_start(Clock::now()) {}
  void Done(const std::string& outcome) {
    Trace(m_call + " -> " + outcome, Clock::now() - m_start);
  }

 private:
  std::string m_call;
  Clock::time_point m_start;
};

// A fixed-size record field may be full and lack a terminator; strnlen stops at its end.
std::string Text(const char* field, size_t size) {
  return std::string(field, strnlen(field, size));
}

}  // namespace

AddonLocation DefaultAddonLocation() {
  // Two steps up from the executable: "/b/tool/pvr-host" gives "/b/tool", then "/b", so the
  // library is looked for in "/b/pvr.zarvo.tv".
  fs::path build = fs::path(ExecutableDir()).parent_path();
  return AddonLocation{(build / "pvr.zarvo.tv" / "libXBMC_Zarvo.TV.so").string(),
                       (build / "helpers").string()};
}

ChannelInfo InfoOf(const PVR_CHANNEL& channel) {
  return ChannelInfo{channel.uniqueId, Text(channel.channelName, sizeof(channel.channelName)),
                     channel.isRadio, channel.channelNumber,
                     Text(channel.iconPath, sizeof(channel.iconPath))};
}

PVR_CHANNEL ChannelRecord(const ChannelInfo& info) {
  // Zeroing first leaves a terminator behind each strncpy below, which copies at most size - 1
  // bytes, and gives the fields that ChannelInfo lacks a defined value.
  PVR_CHANNEL channel = {};
  channel.uniqueId = info.id;
  channel.isRadio = info.radio;
  channel.channelNumber = info.number;
  strncpy(channel.channelName, info.name.c_str(), sizeof(channel.channelName) - 1);
  strncpy(channel.iconPath, info.icon.c_str(), sizeof(channel.iconPath) - 1);
  return channel;
}

std::string ChannelLabel(const ChannelInfo& channel) {
  return std::to_string(channel.id) + " (" + channel.name + ")";
}

std::string ChannelLabel(const PVR_CHANNEL& channel) {
  return ChannelLabel(InfoOf(channel));
}

AddonSession::AddonSession(const AddonLocation& location) : m_location(location) {
  // Both paths are checked before anything is loaded, so the message can name the option that
  // corrects them.
  if (!fs::is_regular_file(location.library)) {
    throw ToolError(kExitFailure, "no add-on library at " + location.library +
                                      " (build it, or give --addon PATH)");
  }
  if (!fs::is_directory(location.helpers)) {
    throw ToolError(kExitFailure,
                    "no helper libraries folder at " + location.helpers + " (give --helpers DIR)");
  }
  // The host is declared before the library in the class, so on destruction the library goes first
  // and its host is still there. The temporary folder outlives both.
  m_host = std::make_unique<ToolHost>(location.helpers, m_tempDir.Path() + "/userdata");
  m_library = std::make_unique<AddonLibrary>(location.library);
  if (!m_library->IsLoaded()) {
    throw ToolError(kExitFailure, "cannot load the add-on: " + m_library->Error());
  }
}

AddonSession::~AddonSession() {
  // Runs while the library and host members still exist, as the add-on may call the host while it
  // shuts down.
  Destroy();
}

ADDON_STATUS AddonSession::Create(const AddonSettings& settings) {
  // Kept because CreationFailure and ThrowRequestFailure need the login and password later.
  m_settings = settings;
  // Old notifications must go, or CreationFailure could take a login failure from an earlier start
  // for this one.
  m_host->ClearRecords();
  // The settings are stored before ADDON_Create so that the add-on finds them while it starts.
  m_host->SetSetting("login", settings.login);
  m_host->SetSetting("password", settings.password);
  m_host->SetSetting("enable_timeshift", settings.timeshift);
  m_host->SetSetting("add_favorites_group", settings.favorites);
  std::string userPath = m_host->UserdataDir();
  std::string clientPath = fs::path(m_location.library).parent_path().string();
  // These are bare pointers into the two strings above, which must stay alive until Create
  // returns.
  PVR_PROPERTIES properties = {userPath.c_str(), clientPath.c_str()};
  CallTrace trace("ADDON_Create");
  ADDON_STATUS status = m_library->Create(m_host->Handle(), &properties);
  trace.Done(std::to_string(status));
  // After a failed start m_created stays false, so Destroy does nothing and the function table is
  // not fetched.
  if (status != ADDON_STATUS_OK)
    return status;
  m_created = true;
  m_library->GetAddon(&m_pvr);
  // The server choice goes to the running add-on as a setting change, and is not stored in the
  // host. Server 3 is sent as entry 2; 0 sends nothing.
  if (settings.streamer > 0) {
    // XBMC passes the chosen entry's index; the first entry is server 1.
    int index = settings.streamer - 1;
    CallTrace setting("ADDON_SetSetting(streamer, entry " + std::to_string(index) + ")");
    m_library->SetSetting("streamer", &index);
    setting.Done("done");
  }
  return status;
}

void AddonSession::CreateOrThrow(const AddonSettings& settings) {
  if (Create(settings) != ADDON_STATUS_OK) {
    throw CreationFailure();
  }
}

ToolError AddonSession::CreationFailure() {
  // The status alone does not tell a refused login from another fault, so the notification
  // recorded during Create decides.
  if (!HasNotification(*m_host, kLoginFailedText)) {
    return ToolError(kExitFailure, "the add-on could not start with the helper libraries in " +
                                       m_location.helpers);
  }
  return LoginFailure(m_settings.login, m_settings.password);
}

void AddonSession::Destroy() {
  if (!m_created)
    return;
  // Cleared before the call, so a second Destroy, such as the destructor's after an explicit one,
  // does nothing.
  m_created = false;
  CallTrace trace("ADDON_Destroy");
  m_library->Destroy();
  trace.Done("done");
}

// Repeats the requests behind a failed call, in order, and throws with the first one that fails.
// If all succeed it still throws, calling the fault a passing one, so it never returns.
void AddonSession::ThrowRequestFailure(const std::string& call, int error,
                                       const std::vector<std::string>& functions,
                                       time_t guideStart) {
  std::string failed = call + " answered " + DescribePvrError(error);
  ServiceProbe probe;
  // The login comes first: if it fails, its answer is reported and none of the functions is tried.
  ProbeAnswer login = probe.Login(m_settings.login, m_settings.password);
  if (login.kind != ProbeAnswer::kOk)
    throw ToolError(kExitServiceFailed, failed + ": " + probe.Describe("login", login));
  for (const std::string& function : functions) {
    ServiceProbe::Params params;
    // Of the functions passed in this class, just the guide request takes parameters; the others
    // go out with none.
    if (function == "epg3") {
      params = {{"dtime", std::to_string(guideStart)}, {"period", "24"}};
    }
    ProbeAnswer answer = probe.Call(function, params);
    if (answer.kind != ProbeAnswer::kOk)
      throw ToolError(kExitServiceFailed, failed + ": " + probe.Describe(function, answer));
  }
  throw ToolError(kExitServiceFailed, failed + ", yet " + probe.Origin() +
                                          " answered the same requests a moment later: a "
                                          "passing fault of the service; try again");
}

void AddonSession::Check(const std::string& call, int error,
                         const std::vector<std::string>& functions, time_t guideStart) {
  // An interrupt is looked at before the error, so a stopped call is not probed and blamed on the
  // service.
  ThrowIfInterrupted();
  if (error != PVR_ERROR_NO_ERROR)
    ThrowRequestFailure(call, error, functions, guideStart);
}

void AddonSession::ForEachChannel(bool radio,
                                  const std::function<void(const PVR_CHANNEL&)>& visit) {
  size_t count = 0;
  // The four sinks are, in order, for channels, groups, group members and guide tags; the empty
  // ones are not wanted in this call.
  m_host->SetSinks({[&](const PVR_CHANNEL& channel) {
                      ++count;
                      visit(channel);
                    },
                    {},
                    {},
                    {}});
  std::string call = std::string("GetChannels(") + (radio ? "radio" : "TV") + ")";
  CallTrace trace(call);
  PVR_ERROR error = m_pvr.GetChannels(&m_handle, radio);
  // The sinks refer to count and visit in this frame, so they must be gone before Check, which may
  // throw.
  m_host->ClearSinks();
  trace.Done(DescribePvrError(error) + ", " + std::to_string(count) + " channels");
  Check(call, error, {"channel_list"});
}

std::vector<ChannelInfo> AddonSession::Channels(bool radio) {
  std::vector<ChannelInfo> channels;
  // Keeping ChannelInfo instead of the record means the large fixed-size fields are not held for
  // the whole list.
  ForEachChannel(radio, [&](const PVR_CHANNEL& channel) { channels.push_back(InfoOf(channel)); });
  return channels;
}

std::vector<ChannelInfo> AddonSession::AllChannels() {
  std::vector<ChannelInfo> channels = Channels(false);
  // An error in either call throws, so a caller never gets the TV half alone.
  std::vector<ChannelInfo> radio = Channels(true);
  channels.insert(channels.end(), radio.begin(), radio.end());
  return channels;
}

// An id match beats a name match wherever it stands: for "5", a radio channel with id 5 wins over
// a TV channel named "5". Among equal matches the first is kept.
PVR_CHANNEL AddonSession::FindChannel(const std::string& idOrName) {
  std::unique_ptr<PVR_CHANNEL> byId;
  std::unique_ptr<PVR_CHANNEL> byName;
  auto look = [&](const PVR_CHANNEL& channel) {
    // Ids are compared as text, so "05" does not find channel 5.
    if (!byId && std::to_string(channel.uniqueId) == idOrName) {
      byId = std::make_unique<PVR_CHANNEL>(channel);
    } else if (!byName && SameTextIgnoringCase(InfoOf(channel).name, idOrName)) {
      byName = std::make_unique<PVR_CHANNEL>(channel);
    }
  };
  // Both lists are walked to the end even after a match, since an id may still turn up among the
  // radio channels.
  ForEachChannel(false, look);
  ForEachChannel(true, look);
  if (byId)
    return *byId;
  if (byName)
    return *byName;
  throw ToolError(kExitNotFound, "no channel \"" + idOrName + "\" (pvr-host channels lists them)");
}

std::vector<PVR_CHANNEL_GROUP> AddonSession::Groups() {
  std::vector<PVR_CHANNEL_GROUP> groups;
  m_host->SetSinks({{}, [&](const PVR_CHANNEL_GROUP& group) { groups.push_back(group); }, {}, {}});
  CallTrace trace("GetChannelGroups(TV)");
  PVR_ERROR error = m_pvr.GetChannelGroups(&m_handle, false);
  m_host->ClearSinks();
  trace.Done(DescribePvrError(error) + ", " + std::to_string(groups.size()) + " groups");
  // The probe tries both requests, since a fault in either may be behind a failed group list.
  Check("GetChannelGroups", error, {"channel_list", "favorites"});
  return groups;
}

PVR_CHANNEL_GROUP AddonSession::FindGroup(const std::string& name) {
  std::vector<PVR_CHANNEL_GROUP> groups = Groups();
  // An exact match is sought through the whole list first: with "sport" before "Sport", asking for
  // "Sport" gives the second. Only then does letter case stop counting.
  for (const PVR_CHANNEL_GROUP& group : groups) {
    if (Text(group.groupName, sizeof(group.groupName)) == name)
      return group;
  }
  for (const PVR_CHANNEL_GROUP& group : groups) {
    if (SameTextIgnoringCase(Text(group.groupName, sizeof(group.groupName)), name))
      return group;
  }
  throw ToolError(kExitNotFound, "no group \"" + name + "\" (pvr-host groups lists them)");
}

void AddonSession::ForEachMember(
    const PVR_CHANNEL_GROUP& group,
    const std::function<void(const PVR_CHANNEL_GROUP_MEMBER&)>& visit) {
  size_t count = 0;
  m_host->SetSinks({{},
                    {},
                    [&](const PVR_CHANNEL_GROUP_MEMBER& member) {
                      ++count;
                      visit(member);
                    },
                    {}});
  std::string call =
      "GetChannelGroupMembers(" + Text(group.groupName, sizeof(group.groupName)) + ")";
  CallTrace trace(call);
  // The add-on gets the caller's group record by address, so it should be one that Groups or
  // FindGroup returned.
  PVR_ERROR error = m_pvr.GetChannelGroupMembers(&m_handle, &group);
  m_host->ClearSinks();
  trace.Done(DescribePvrError(error) + ", " + std::to_string(count) + " members");
  Check("GetChannelGroupMembers", error, {"channel_list", "favorites"});
}

// The count costs a full member transfer each time, so keep the result rather than asking again.
size_t AddonSession::MemberCount(const PVR_CHANNEL_GROUP& group) {
  size_t count = 0;
  ForEachMember(group, [&](const PVR_CHANNEL_GROUP_MEMBER&) { ++count; });
  return count;
}

void AddonSession::ForEachEpgTag(const PVR_CHANNEL& channel, time_t start, time_t end,
                                 const std::function<void(const EPG_TAG&)>& visit) {
  size_t count = 0;
  m_host->SetSinks({{}, {}, {}, [&](const EPG_TAG& tag) {
                      ++count;
                      visit(tag);
                    }});
  std::string call = "GetEPGForChannel(" + std::to_string(channel.uniqueId) + ")";
  CallTrace trace(call);
  PVR_ERROR error = m_pvr.GetEPGForChannel(&m_handle, &channel, start, end);
  m_host->ClearSinks();
  trace.Done(DescribePvrError(error) + ", " + std::to_string(count) + " programmes");
  // start is handed on so that the probe asks for the guide from the same time as the failed call.
  Check(call, error, {"epg3"}, start);
}
