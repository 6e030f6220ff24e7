/*
 * Plays XBMC for an add-on running in this process and keeps what the add-on sends back. Calls
 * come in through the callback tables of XbmcHost, which forward them to the HostServices
 * overrides here. Settings, localized strings, notifications and transferred records sit behind
 * m_mutex; the getters near the end return copies of the records for a test to inspect. File calls
 * turn a path into a local one with TranslatePath or open an HTTP stream, then work on a handle
 * that m_files resolves on each call. The constructor settles the root and userdata folders that
 * TranslatePath builds on.
 */
#include "in_process_host.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <filesystem>
#include <memory>
#include <stdexcept>

#include "host_file.h"

namespace fs = std::filesystem;

namespace {
// An array rather than a pointer, so that sizeof(kSpecial) - 1 gives the prefix length, 10.
const char kSpecial[] = "special://";

// A private folder under TMPDIR (else /tmp); never a folder of the file system's root.
std::string MakeTempRoot() {
  // An empty TMPDIR counts as unset; otherwise the pattern would start at the root folder.
  const char* tmp = getenv("TMPDIR");
  std::string pattern =
      std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/zarvo-host-XXXXXX";
  // mkdtemp replaces the six X's inside the string's own buffer, so afterwards `pattern` holds the
  // real folder name, created with access for this user alone.
  if (mkdtemp(pattern.data()) == nullptr) {
    // The 18 characters cut off are the length of "/zarvo-host-XXXXXX", which leaves the parent
    // folder for the message. Change both together.
    throw std::runtime_error("cannot make a private folder in " +
                             pattern.substr(0, pattern.size() - 18) + ": " + strerror(errno));
  }
  return pattern;
}
}  // namespace

// The empty userdata path is what selects the temporary root in the other constructor.
InProcessHost::InProcessHost() : InProcessHost(ZARVO_HELPER_DIR, std::string()) {}

// m_xbmc is already built from m_helperDir and *this when this body starts, so the handle exists
// before the folders are settled.
InProcessHost::InProcessHost(const std::string& helperDir, const std::string& userdataDir)
    : m_helperDir(helperDir) {
  if (userdataDir.empty()) {
    m_rootDir = MakeTempRoot();
    // Set only once the folder exists; it is what allows the destructor to delete the whole tree.
    m_ownsRoot = true;
    m_userdataDir = m_rootDir + "/userdata";
  } else {
    m_userdataDir = userdataDir;
    m_rootDir = fs::path(userdataDir).parent_path().string();
  }
  std::error_code ignored;
  // A failure here does not stop construction; it shows later, when something in the folder cannot
  // be opened.
  fs::create_directories(m_userdataDir + "/addon_data/pvr.zarvo.tv", ignored);
}

InProcessHost::~InProcessHost() {
  // The open files go before the folder they may lie in.
  m_files.Clear();
  // A userdata folder given by the caller, and its parent, stay on disk.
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
    // Compared by whole component: "a..b" passes, while "a/../b" is refused although it would end
    // up inside the folder.
    if (part == "..")
      return std::string();
  }
  if (folder.empty() || folder == "..")
    return std::string();
  // "userdata" is looked up apart because the caller's folder may have any name on disk.
  std::string base = folder == "userdata" ? m_userdataDir : m_rootDir + "/" + folder;
  return inner.empty() ? base : base + "/" + inner;
}

// Replaces any earlier value, its kind included. The kind decides which type GetSetting writes
// through the caller's pointer.
void InProcessHost::SetSetting(const std::string& name, const std::string& text) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_settings[name] = Setting{Setting::kText, text, false, 0};
}

// A string literal converts to bool more readily than to std::string; the const char* overload in
// the class keeps literals out of here.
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

void InProcessHost::SetLocalizedString(long code, const std::string& text) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_strings[code] = text;
}

// Neither this nor the file services below take m_mutex, so a slow HTTP read does not hold up
// settings or transfers.
size_t InProcessHost::OpenFileCount() const {
  return m_files.Count();
}

// --- HostServices

bool InProcessHost::AcceptAddonHelper() {
  // Answering true makes XbmcHost hand out its callback table; a derived class that answers false
  // withholds it.
  m_addonRegistered = true;
  return true;
}

bool InProcessHost::AcceptPvrHelper() {
  m_pvrRegistered = true;
  return true;
}

// The caller's `value` must fit the stored kind: 1024 bytes for text, a bool or an int. An unknown
// name leaves it untouched.
bool InProcessHost::GetSetting(const char* name, void* value) {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto it = m_settings.find(name);
  if (it == m_settings.end())
    return false;
  const Setting& s = it->second;
  // strncpy fills the unused rest with zeros, so even a two-character text writes the full 1024
  // bytes.
  if (s.kind == Setting::kText) {
    // The add-on reads text into a 1024-byte buffer.
    strncpy(static_cast<char*>(value), s.text.c_str(), 1023);
    // strncpy adds no terminator when the text has 1023 characters or more; a text of 2000 is cut
    // to 1023 plus this zero.
    static_cast<char*>(value)[1023] = '\0';
  } else if (s.kind == Setting::kBool) {
    *static_cast<bool*>(value) = s.flag;
  } else {
    *static_cast<int*>(value) = s.number;
  }
  return true;
}

void InProcessHost::QueueNotification(int level, const char* message) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_notifications.push_back(HostNotification{level, message});
}

std::string InProcessHost::GetLocalizedString(long code) {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto it = m_strings.find(code);
  return it == m_strings.end() ? std::string() : it->second;
}

void* InProcessHost::OpenFile(const char* path, unsigned int) {
  // Tested before translation, which would return a URL unchanged and have it opened as a local
  // file name.
  if (IsHttpUrl(path))
    return m_files.Adopt(OpenHttpStream(path));
  std::string local = TranslatePath(path);
  return local.empty() ? nullptr : m_files.Adopt(OpenLocalFile(local));
}

void* InProcessHost::OpenFileForWrite(const char* path, bool overwrite) {
  if (IsHttpUrl(path))
    return nullptr;
  std::string local = TranslatePath(path);
  // Without `overwrite` the file is opened for appending and keeps its content.
  return local.empty() ? nullptr : m_files.Adopt(OpenLocalFileForWrite(local, overwrite));
}

int64_t InProcessHost::ReadFile(void* file, void* buffer, int64_t size) {
  // The local shared_ptr keeps the file object alive for the whole call, even if another thread
  // closes the handle meanwhile.
  std::shared_ptr<HostFile> f = m_files.Find(file);
  // An unknown handle reads as 0 bytes, the same answer as the end of a file.
  if (f == nullptr)
    return 0;
  return f->Read(buffer, size);
}

int InProcessHost::WriteFile(void* file, const void* buffer, int64_t size) {
  std::shared_ptr<HostFile> f = m_files.Find(file);
  if (f == nullptr)
    return -1;
  return f->Write(buffer, size);
}

int64_t InProcessHost::SeekFile(void* file, int64_t position, int whence) {
  std::shared_ptr<HostFile> f = m_files.Find(file);
  if (f == nullptr)
    return -1;
  return f->Seek(position, whence);
}

int64_t InProcessHost::GetFilePosition(void* file) {
  std::shared_ptr<HostFile> f = m_files.Find(file);
  return f == nullptr ? -1 : f->GetPosition();
}

// An HTTP stream also answers -1, since its length is not known.
int64_t InProcessHost::GetFileLength(void* file) {
  std::shared_ptr<HostFile> f = m_files.Find(file);
  return f == nullptr ? -1 : f->GetLength();
}

void InProcessHost::CloseFile(void* file) {
  m_files.Close(file);
}

bool InProcessHost::FileExists(const char* path, bool) {
  std::string local = TranslatePath(path);
  std::error_code ec;
  // The error_code overload turns a failed lookup into false instead of an exception. A directory
  // does not count as a file.
  return !local.empty() && fs::is_regular_file(local, ec);
}

bool InProcessHost::DeleteFile(const char* path) {
  std::string local = TranslatePath(path);
  std::error_code ec;
  // fs::remove would also take an empty directory, hence the check for a regular file first.
  return !local.empty() && fs::is_regular_file(local, ec) && fs::remove(local, ec);
}

bool InProcessHost::CreateDirectory(const char* path) {
  std::string local = TranslatePath(path);
  std::error_code ec;
  // create_directories returns false when nothing had to be made, so an existing directory is
  // recognised by the second test and counts as success.
  return !local.empty() && (fs::create_directories(local, ec) || fs::is_directory(local, ec));
}

bool InProcessHost::DirectoryExists(const char* path) {
  std::string local = TranslatePath(path);
  std::error_code ec;
  return !local.empty() && fs::is_directory(local, ec);
}

bool InProcessHost::RemoveDirectory(const char* path) {
  std::string local = TranslatePath(path);
  std::error_code ec;
  // A directory that still has entries is not removed: fs::remove sets `ec` and the answer is
  // false.
  return !local.empty() && fs::remove(local, ec);
}

// The transfer handle is ignored: records of successive transfers pile up in one list, in order of
// arrival, until ClearRecords.
void InProcessHost::TransferChannelEntry(const ADDON_HANDLE, const PVR_CHANNEL& channel) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_channels.push_back(channel);
}

void InProcessHost::TransferChannelGroup(const ADDON_HANDLE, const PVR_CHANNEL_GROUP& group) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_groups.push_back(group);
}

void InProcessHost::TransferChannelGroupMember(const ADDON_HANDLE,
                                               const PVR_CHANNEL_GROUP_MEMBER& member) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_members.push_back(member);
}

void InProcessHost::TransferEpgEntry(const ADDON_HANDLE, const EPG_TAG& tag) {
  // The title is copied while the add-on's pointer is still valid, a null one as "". Clearing the
  // pointer afterwards keeps readers from following it once the call is over.
  HostEpgTag copy{tag, tag.title ? tag.title : ""};
  copy.tag.title = nullptr;
  std::lock_guard<std::mutex> lock(m_mutex);
  m_epgTags.push_back(std::move(copy));
}

void InProcessHost::TriggerChannelGroupsUpdate() {
  std::lock_guard<std::mutex> lock(m_mutex);
  ++m_groupUpdates;
}

// --- what the add-on gave

std::vector<HostNotification> InProcessHost::Notifications() const {
  // The copy is made under the lock, so the caller can walk it while the add-on goes on adding.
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

// Settings, strings, registrations and open files stay. One lock covers all the lists, so a
// transfer from another thread lands wholly before or after the clearing.
void InProcessHost::ClearRecords() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_notifications.clear();
  m_channels.clear();
  m_groups.clear();
  m_members.clear();
  m_epgTags.clear();
  m_groupUpdates = 0;
}
