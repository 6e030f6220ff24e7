/*
 * Drives one add-on library through its PVR function table and turns what it reports by callback
 * into plain vectors. A catalogue call empties the host's record lists, calls the add-on, and
 * copies out what the host gathered meanwhile; guide entries skip those lists and land in the
 * vector m_guide points to. m_callMutex is held over that whole sequence, since the lists and
 * m_guide are shared. Create has to succeed before any catalogue or guide call, because it fills
 * m_pvr.
 */
#include "addon_instance.h"

#include <string.h>

#include <filesystem>

namespace {
// Compared as a whole with a notification's text, so it must match the add-on's wording to the
// letter or LoginFailed stays false.
const char kLoginFailedNotification[] = "Login to Zarvo.TV failed.";
}  // namespace

// The in-process host, with guide entries kept whole (title and plot) and handed straight to
// the call that asked for them instead of piling up in the host's records.
class AddonInstance::Host : public InProcessHost {
 public:
  Host(const std::string& helperDir) : InProcessHost(helperDir, std::string()) {}

  void TransferEpgEntry(const ADDON_HANDLE, const EPG_TAG& tag) override {
    // Outside a guide call there is no list to add to, so the entry is dropped.
    if (m_guide == nullptr)
      return;
    // A std::string cannot be built from a null pointer, so a missing title or plot becomes empty
    // text.
    m_guide->push_back(GuideEntry{tag.startTime, tag.endTime, tag.title ? tag.title : "",
                                  tag.plot ? tag.plot : ""});
  }

  std::vector<GuideEntry>* m_guide = nullptr;  // set while a guide call runs
};

AddonInstance::AddonInstance(const std::string& library, const std::string& helperDir)
    : m_libraryPath(library) {
  m_host = std::make_unique<Host>(helperDir);
  m_library = std::make_unique<AddonLibrary>(library);
}

AddonInstance::~AddonInstance() {
  Destroy();
}

std::string AddonInstance::Error() const {
  return m_library ? m_library->Error() : std::string("no add-on library");
}

bool AddonInstance::Create(const AccountSettings& account) {
  if (!IsLoaded())
    return false;
  m_host->ClearRecords();
  // The settings are stored before the add-on is created, so that they are there if it asks while
  // starting.
  m_host->SetSetting("login", account.login);
  m_host->SetSetting("password", account.password);
  m_host->SetSetting("enable_timeshift", account.timeshift);
  m_host->SetSetting("add_favorites_group", account.favorites);
  // Named strings, because properties holds bare pointers into them that must stay valid through
  // the call.
  std::string userPath = m_host->UserdataDir();
  std::string clientPath = std::filesystem::path(m_libraryPath).parent_path().string();
  PVR_PROPERTIES properties = {userPath.c_str(), clientPath.c_str()};
  if (m_library->Create(m_host->Handle(), &properties) != ADDON_STATUS_OK)
    return false;
  m_created = true;
  m_library->GetAddon(&m_pvr);
  // Zero or less leaves the setting untouched; 3 is sent as index 2.
  if (account.streamer > 0) {
    // The host passes the chosen entry's index; the first entry is server 1.
    int index = account.streamer - 1;
    m_library->SetSetting("streamer", &index);
  }
  return true;
}

void AddonInstance::Destroy() {
  // Makes a repeated call harmless, such as the destructor's after an explicit Destroy.
  if (!m_created)
    return;
  m_created = false;
  m_library->Destroy();
}

bool AddonInstance::LoginFailed() const {
  for (const HostNotification& notification : m_host->Notifications()) {
    if (notification.text == kLoginFailedNotification)
      return true;
  }
  return false;
}

std::vector<PVR_CHANNEL> AddonInstance::Channels() {
  std::lock_guard<std::mutex> lock(m_callMutex);
  std::vector<PVR_CHANNEL> channels;
  for (bool radio : {false, true}) {
    // Cleared for each pass, or the radio pass would return the TV channels a second time.
    m_host->ClearRecords();
    m_pvr.GetChannels(&m_handle, radio);
    std::vector<PVR_CHANNEL> some = m_host->Channels();
    channels.insert(channels.end(), some.begin(), some.end());
  }
  return channels;
}

std::vector<PVR_CHANNEL_GROUP> AddonInstance::Groups() {
  std::lock_guard<std::mutex> lock(m_callMutex);
  std::vector<PVR_CHANNEL_GROUP> groups;
  for (bool radio : {false, true}) {
    m_host->ClearRecords();
    m_pvr.GetChannelGroups(&m_handle, radio);
    std::vector<PVR_CHANNEL_GROUP> some = m_host->Groups();
    groups.insert(groups.end(), some.begin(), some.end());
  }
  return groups;
}

std::vector<PVR_CHANNEL_GROUP_MEMBER> AddonInstance::Members(const PVR_CHANNEL_GROUP& group) {
  std::lock_guard<std::mutex> lock(m_callMutex);
  m_host->ClearRecords();
  m_pvr.GetChannelGroupMembers(&m_handle, &group);
  return m_host->Members();
}

std::vector<GuideEntry> AddonInstance::Guide(const PVR_CHANNEL& channel, time_t start, time_t end) {
  std::lock_guard<std::mutex> lock(m_callMutex);
  std::vector<GuideEntry> entries;
  m_host->m_guide = &entries;
  m_pvr.GetEPGForChannel(&m_handle, &channel, start, end);
  // The vector is a local, so the host must let go of it before this returns.
  m_host->m_guide = nullptr;
  return entries;
}

bool AddonInstance::OpenLiveStream(const PVR_CHANNEL& channel) {
  return m_created && m_pvr.OpenLiveStream(&channel);
}

int AddonInstance::ReadLiveStream(unsigned char* buffer, unsigned int size) {
  return m_created ? m_pvr.ReadLiveStream(buffer, size) : 0;
}

void AddonInstance::CloseLiveStream() {
  if (m_created)
    m_pvr.CloseLiveStream();
}
