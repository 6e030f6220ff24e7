#include "addon_session.h"

#include <limits.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "service_address.h"
#include "service_probe.h"
#include "text_match.h"
#include "tool_error.h"

namespace fs = std::filesystem;

namespace {

const char kLoginFailedNotification[] = "Login to Zarvo.TV failed.";

std::string ExecutableDir() {
  char path[PATH_MAX];
  ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
  if (length <= 0)
    return ".";
  path[length] = '\0';
  return fs::path(path).parent_path().string();
}

bool HasNotification(const InProcessHost& host, const std::string& text) {
  for (const HostNotification& notification : host.Notifications()) {
    if (notification.text == text)
      return true;
  }
  return false;
}

// The service's address as the add-on builds it, without its API path.
std::string ServiceOrigin() {
  std::string base = ZarvoApiBase();
  size_t path = base.find('/', base.find("://") + 3);
  return path == std::string::npos ? base : base.substr(0, path);
}

}  // namespace

AddonLocation DefaultAddonLocation() {
  fs::path build = fs::path(ExecutableDir()).parent_path();
  return AddonLocation{(build / "pvr.zarvo.tv" / "libXBMC_Zarvo.TV.so").string(),
                       (build / "helpers").string()};
}

std::string ChannelLabel(const PVR_CHANNEL& channel) {
  return std::to_string(channel.uniqueId) + " (" + channel.channelName + ")";
}

AddonSession::AddonSession(const AddonLocation& location) : m_location(location) {
  if (!fs::is_regular_file(location.library)) {
    throw ToolError(kExitFailure, "no add-on library at " + location.library +
                                      " (build it, or give --addon PATH)");
  }
  if (!fs::is_directory(location.helpers)) {
    throw ToolError(kExitFailure,
                    "no helper libraries folder at " + location.helpers + " (give --helpers DIR)");
  }
  m_host = std::make_unique<InProcessHost>(location.helpers, std::string());
  m_library = std::make_unique<AddonLibrary>(location.library);
  if (!m_library->IsLoaded()) {
    throw ToolError(kExitFailure, "cannot load the add-on: " + m_library->Error());
  }
}

AddonSession::~AddonSession() {
  Destroy();
}

ADDON_STATUS AddonSession::Create(const AddonSettings& settings) {
  m_host->ClearRecords();
  m_host->SetSetting("login", settings.login);
  m_host->SetSetting("password", settings.password);
  m_host->SetSetting("enable_timeshift", settings.timeshift);
  m_host->SetSetting("add_favorites_group", settings.favorites);
  std::string userPath = m_host->UserdataDir();
  std::string clientPath = fs::path(m_location.library).parent_path().string();
  PVR_PROPERTIES properties = {userPath.c_str(), clientPath.c_str()};
  ADDON_STATUS status = m_library->Create(m_host->Handle(), &properties);
  if (status != ADDON_STATUS_OK)
    return status;
  m_created = true;
  m_library->GetAddon(&m_pvr);
  if (settings.streamer > 0) {
    // XBMC passes the chosen entry's index; the first entry is server 1.
    int index = settings.streamer - 1;
    m_library->SetSetting("streamer", &index);
  }
  return status;
}

void AddonSession::CreateOrThrow(const AddonSettings& settings) {
  if (Create(settings) != ADDON_STATUS_OK) {
    throw CreationFailure(settings);
  }
}

ToolError AddonSession::CreationFailure(const AddonSettings& settings) {
  if (!HasNotification(*m_host, kLoginFailedNotification)) {
    return ToolError(kExitFailure, "the add-on could not start with the helper libraries in " +
                                       m_location.helpers);
  }
  std::string origin = ServiceOrigin();
  std::string reason;
  if (!ServiceAnswers(ZarvoApiBase(), reason)) {
    return ToolError(kExitUnreachable,
                     "cannot reach the Zarvo.TV service at " + origin + " (" + reason + ")");
  }
  return ToolError(kExitLoginFailed, "login to Zarvo.TV failed for \"" + settings.login +
                                         "\" (check --login and the password)");
}

void AddonSession::Destroy() {
  if (!m_created)
    return;
  m_created = false;
  m_library->Destroy();
}

std::vector<PVR_CHANNEL> AddonSession::Channels(bool radio) {
  m_host->ClearRecords();
  m_pvr.GetChannels(&m_handle, radio);
  return m_host->Channels();
}

std::vector<PVR_CHANNEL> AddonSession::AllChannels() {
  std::vector<PVR_CHANNEL> channels = Channels(false);
  std::vector<PVR_CHANNEL> radio = Channels(true);
  channels.insert(channels.end(), radio.begin(), radio.end());
  return channels;
}

PVR_CHANNEL AddonSession::FindChannel(const std::string& idOrName) {
  std::vector<PVR_CHANNEL> channels = AllChannels();
  for (const PVR_CHANNEL& channel : channels) {
    if (std::to_string(channel.uniqueId) == idOrName)
      return channel;
  }
  for (const PVR_CHANNEL& channel : channels) {
    if (SameTextIgnoringCase(channel.channelName, idOrName))
      return channel;
  }
  throw ToolError(kExitNotFound, "no channel \"" + idOrName + "\" (pvr-host channels lists them)");
}

std::vector<std::string> AddonSession::Groups() {
  m_host->ClearRecords();
  m_pvr.GetChannelGroups(&m_handle, false);
  std::vector<std::string> names;
  for (const PVR_CHANNEL_GROUP& group : m_host->Groups())
    names.push_back(group.groupName);
  return names;
}

std::string AddonSession::FindGroup(const std::string& name) {
  std::vector<std::string> groups = Groups();
  if (std::find(groups.begin(), groups.end(), name) != groups.end())
    return name;
  for (const std::string& group : groups) {
    if (SameTextIgnoringCase(group, name))
      return group;
  }
  throw ToolError(kExitNotFound, "no group \"" + name + "\" (pvr-host groups lists them)");
}

std::vector<PVR_CHANNEL_GROUP_MEMBER> AddonSession::Members(const std::string& group) {
  PVR_CHANNEL_GROUP request = {};
  strncpy(request.groupName, group.c_str(), sizeof(request.groupName) - 1);
  m_host->ClearRecords();
  m_pvr.GetChannelGroupMembers(&m_handle, &request);
  return m_host->Members();
}

std::vector<HostEpgTag> AddonSession::Guide(const PVR_CHANNEL& channel, time_t start, time_t end) {
  m_host->ClearRecords();
  m_pvr.GetEPGForChannel(&m_handle, &channel, static_cast<int32_t>(start),
                         static_cast<int32_t>(end));
  return m_host->EpgTags();
}
