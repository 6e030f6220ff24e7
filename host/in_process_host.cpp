/*
 * Holds the state behind a simulated host: settings, forced failures, open files and the records
 * an add-on sends. The constructor prepares the folders and then fills the handle, whose host data
 * points back to this object so that callbacks can find it. One mutex guards the settings,
 * failures, files and records, and the getters return copies taken under it. Files enter through
 * Adopt, are looked up by Find, and any still held are deleted by the destructor.
 */
#include "in_process_host.h"

#include <stdlib.h>
#include <string.h>

#include <filesystem>
#include <memory>

#include "host_callbacks.h"
#include "host_file.h"

namespace fs = std::filesystem;

namespace {
// An array, not a pointer, so that sizeof minus the terminator gives the prefix length, 10.
const char kSpecial[] = "special://";

// mkdtemp creates the folder and overwrites the X's in place, which is why it needs a writable
// string. Empty on failure.
std::string MakeTempRoot() {
  std::string pattern = (fs::temp_directory_path() / "zarvo-host-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr)
    return std::string();
  return pattern;
}
}  // namespace

InProcessHost::InProcessHost() : InProcessHost(ZARVO_HELPER_DIR, std::string()) {}

InProcessHost::InProcessHost(const std::string& helperDir, const std::string& userdataDir)
    : m_helperDir(helperDir) {
  if (userdataDir.empty()) {
    m_rootDir = MakeTempRoot();
    // Set only for a folder created here, so the destructor never removes a directory the caller
    // supplied.
    m_ownsRoot = !m_rootDir.empty();
    m_userdataDir = m_rootDir + "/userdata";
  } else {
    m_userdataDir = userdataDir;
    m_rootDir = fs::path(userdataDir).parent_path().string();
  }
  std::error_code ignored;
  fs::create_directories(m_userdataDir + "/addon_data/pvr.zarvo.tv", ignored);
  // Borrows the string's buffer, so m_helperDir must not change while the handle is in use.
  m_handle.libPath = m_helperDir.c_str();
  m_handle.hostData = this;
  InstallHostCallbacks(m_handle);
}

InProcessHost::~InProcessHost() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Files the add-on left open are deleted before the temporary folder that may contain them is
    // removed.
    for (HostFile* file : m_files)
      delete file;
    m_files.clear();
  }
  if (m_ownsRoot) {
    std::error_code ignored;
    fs::remove_all(m_rootDir, ignored);
  }
}

std::string InProcessHost::TranslatePath(const std::string& path) const {
  std::string local = path;
  if (local.compare(0, 7, "file://") == 0)
    local = local.substr(7);
  if (local.compare(0, sizeof(kSpecial) - 1, kSpecial) != 0)
    return local;
  std::string rest = local.substr(sizeof(kSpecial) - 1);
  size_t slash = rest.find('/');
  std::string folder = rest.substr(0, slash);
  std::string inner = slash == std::string::npos ? std::string() : rest.substr(slash + 1);
  // A special path never reaches outside its own folder.
  for (const auto& part : fs::path(inner)) {
    if (part == "..")
      return std::string();
  }
  // The loop above checks only the inner part, so the folder name needs its own test.
  if (folder.empty() || folder == "..")
    return std::string();
  std::string base = folder == "userdata" ? m_userdataDir : m_rootDir + "/" + folder;
  return inner.empty() ? base : base + "/" + inner;
}

void InProcessHost::SetSetting(const std::string& name, const std::string& text) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Replaces the whole entry, so setting a name again with another overload also changes its kind.
  m_settings[name] = Setting{Setting::kText, text, false, 0};
}

void InProcessHost::SetSetting(const std::string& name, bool value) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_settings[name] = Setting{Setting::kBool, std::string(), value, 0};
}

void InProcessHost::SetSetting(const std::string& name, int value) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_settings[name] = Setting{Setting::kInt, std::string(), false, value};
}

void InProcessHost::RemoveSetting(const std::string& name) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_settings.erase(name);
}

void InProcessHost::SetFailing(HostCall call, bool failing, const std::string& pathPart) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (failing) {
    // Each call keeps one path part; a second request for the same call replaces the first.
    m_failing[static_cast<int>(call)] = pathPart;
  } else {
    m_failing.erase(static_cast<int>(call));
  }
}

bool InProcessHost::Fails(HostCall call, const char* path) {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto it = m_failing.find(static_cast<int>(call));
  if (it == m_failing.end())
    return false;
  // With the part "cache", "/tmp/cache/a" fails and "/tmp/a" does not. A null path matches only an
  // empty part.
  return it->second.empty() || (path != nullptr && strstr(path, it->second.c_str()) != nullptr);
}

size_t InProcessHost::OpenFileCount() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_files.size();
}

// Takes ownership of the raw pointer, whose address doubles as the handle.
void* InProcessHost::Adopt(HostFile* file) {
  if (file == nullptr)
    return nullptr;
  std::lock_guard<std::mutex> lock(m_mutex);
  m_files.insert(file);
  return file;
}

// Compares the address without dereferencing it, so an unknown handle gives null. The set keeps
// ownership of the result.
HostFile* InProcessHost::Find(void* handle) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto it = m_files.find(static_cast<HostFile*>(handle));
  return it == m_files.end() ? nullptr : *it;
}

std::vector<HostNotification> InProcessHost::Notifications() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_notifications;
}

std::vector<PVR_CHANNEL> InProcessHost::Channels() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_channels;
}

std::vector<PVR_CHANNEL_GROUP> InProcessHost::Groups() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_groups;
}

std::vector<PVR_CHANNEL_GROUP_MEMBER> InProcessHost::Members() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_members;
}

std::vector<HostEpgTag> InProcessHost::EpgTags() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_epgTags;
}

int InProcessHost::ChannelGroupsUpdateRequests() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_groupUpdates;
}

// Settings, forced failures, open files and call counts survive this.
void InProcessHost::ClearRecords() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_notifications.clear();
  m_channels.clear();
  m_groups.clear();
  m_members.clear();
  m_epgTags.clear();
  m_groupUpdates = 0;
}
