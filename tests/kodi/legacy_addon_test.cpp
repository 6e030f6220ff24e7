// The Kodi bridge's XBMC half without Kodi: the real add-on loaded through the project's host
// side with a stand-in for Kodi's services (local files for special:// paths, the host's HTTP
// streams), against the stand-in service.
#include <gtest/gtest.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "host_file.h"
#include "legacy_addon.h"
#include "legacy_host_services.h"
#include "scripted_server.h"
#include "zarvo_emulator.h"

namespace {

namespace fs = std::filesystem;

const char* const kUserdata = "special://userdata/";

// Lets the bridge use a HostFile as its own file type and counts the adapters alive, so that a
// test can tell when the add-on has let go of its files.
class HostFileAdapter : public bridge::File {
 public:
  HostFileAdapter(std::unique_ptr<HostFile> file, std::atomic<int>& open)
      : m_file(std::move(file)), m_open(open) {
    ++m_open;
  }
  // The count drops before m_file is destroyed, as members go after the destructor's body. A count
  // of 0 can therefore be seen a moment before the last file is closed.
  ~HostFileAdapter() override { --m_open; }
  int64_t Read(void* buffer, int64_t size) override { return m_file->Read(buffer, size); }
  int64_t Write(const void* buffer, int64_t size) override { return m_file->Write(buffer, size); }
  void Flush() override {}
  int64_t Seek(int64_t offset, int whence) override { return m_file->Seek(offset, whence); }
  int64_t Truncate(int64_t) override { return -1; }
  int64_t GetPosition() override { return m_file->GetPosition(); }
  int64_t GetLength() override { return m_file->GetLength(); }
  int GetChunkSize() override { return 0; }

 private:
  std::unique_ptr<HostFile> m_file;
  // Refers to the counter in FakeKodi, so an adapter must not outlive the FakeKodi that opened it.
  std::atomic<int>& m_open;
};

// Kodi's services as the bridge asks for them, kept in memory and in a temporary folder.
class FakeKodi : public bridge::KodiServices {
 public:
  // The process id keeps test processes running side by side apart. Within one process each
  // instance uses the same folder and empties it first, so two must not be alive at once.
  FakeKodi() : m_root(fs::temp_directory_path() / ("kodi_bridge_" + std::to_string(getpid()))) {
    fs::remove_all(m_root);
    fs::create_directories(m_root);
  }
  ~FakeKodi() override { fs::remove_all(m_root); }

  fs::path Local(const std::string& path) const {
    if (path.rfind(kUserdata, 0) == 0)
      return m_root / path.substr(strlen(kUserdata));
    return path;
  }

  // Like its bool and int siblings, answers false for a name that is not in the map and leaves
  // value as it was, so the caller's default survives.
  bool GetSettingText(const std::string& name, std::string& value) override {
    auto it = text.find(name);
    if (it == text.end())
      return false;
    value = it->second;
    return true;
  }
  bool GetSettingBool(const std::string& name, bool& value) override {
    auto it = switches.find(name);
    if (it == switches.end())
      return false;
    value = it->second;
    return true;
  }
  bool GetSettingInt(const std::string& name, int& value) override {
    auto it = numbers.find(name);
    if (it == numbers.end())
      return false;
    value = it->second;
    return true;
  }
  void QueueNotification(bridge::NotificationLevel level, const std::string& message) override {
    notifications.emplace_back(level, message);
  }
  // A failed open must come back as null without an adapter, or openFiles would count a file that
  // does not exist.
  std::unique_ptr<bridge::File> OpenFile(const std::string& path, unsigned int) override {
    std::unique_ptr<HostFile> file =
        IsHttpUrl(path) ? OpenHttpStream(path) : OpenLocalFile(Local(path).string());
    return file ? std::make_unique<HostFileAdapter>(std::move(file), openFiles) : nullptr;
  }
  std::unique_ptr<bridge::File> OpenFileForWrite(const std::string& path, bool overwrite) override {
    std::unique_ptr<HostFile> file = OpenLocalFileForWrite(Local(path).string(), overwrite);
    return file ? std::make_unique<HostFileAdapter>(std::move(file), openFiles) : nullptr;
  }
  bool FileExists(const std::string& path) override { return fs::is_regular_file(Local(path)); }
  bool DeleteFile(const std::string& path) override { return fs::remove(Local(path)); }
  bool CreateDirectory(const std::string& path) override {
    std::error_code ec;
    fs::create_directories(Local(path), ec);
    // The answer comes from the folder's presence, because create_directories also returns false
    // when the folder was already there.
    return fs::is_directory(Local(path));
  }
  bool DirectoryExists(const std::string& path) override { return fs::is_directory(Local(path)); }
  bool RemoveDirectory(const std::string& path) override { return fs::remove(Local(path)); }
  void TriggerChannelUpdate() override {}
  void TriggerChannelGroupsUpdate() override { ++groupUpdates; }
  void TriggerEpgUpdate(unsigned int) override {}
  void TriggerRecordingUpdate() override {}
  void TriggerTimerUpdate() override {}

  std::map<std::string, std::string> text;
  std::map<std::string, bool> switches;
  std::map<std::string, int> numbers;
  std::vector<std::pair<bridge::NotificationLevel, std::string>> notifications;
  // Atomic because the recorder may close its files in the background while the test polls the
  // count.
  std::atomic<int> openFiles{0};
  int groupUpdates = 0;

 private:
  fs::path m_root;
};

// Keeps a copy of each record in the order of arrival, so tests can compare whole lists after the
// request has ended.
struct Records : bridge::RecordSink {
  void AddChannel(const bridge::Channel& c) override { channels.push_back(c); }
  void AddChannelGroup(const bridge::ChannelGroup& g) override { groups.push_back(g); }
  void AddGroupMember(const bridge::GroupMember& m) override { members.push_back(m); }
  void AddEpgTag(const bridge::EpgTag& t) override { tags.push_back(t); }
  std::vector<bridge::Channel> channels;
  std::vector<bridge::ChannelGroup> groups;
  std::vector<bridge::GroupMember> members;
  std::vector<bridge::EpgTag> tags;
};

class LegacyAddonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_standIn.Start()) << m_standIn.LastError();
    m_api = std::make_unique<ScopedEnv>("ZARVO_API_URL", m_standIn.BaseUrl());
    m_site = std::make_unique<ScopedEnv>("ZARVO_SITE_URL", m_standIn.BaseUrl());
    // Defaults for a login that succeeds. A test that needs other values changes the maps before
    // it calls Start().
    m_kodi.text = {{"login", "demo"}, {"password", "demo"}};
    m_kodi.switches = {{"enable_timeshift", false}, {"add_favorites_group", true}};
    m_kodi.numbers = {{"streamer", 0}};
  }

  // Returns an object even when the add-on did not start, so callers check IsRunning() or
  // CreateStatus() first. The add-on works with m_kodi, and as a local of the test it is gone
  // before the fixture's members are.
  std::unique_ptr<bridge::LegacyAddon> Start() {
    bridge::LegacyAddonPaths paths;
    paths.library = ZARVO_ADDON_LIBRARY;
    paths.helperDir = ZARVO_HELPER_DIR;
    paths.userPath = std::string(kUserdata) + "addon_data/pvr.zarvo.tv/";
    paths.clientPath = ZARVO_HELPER_DIR;
    return std::make_unique<bridge::LegacyAddon>(m_kodi, paths);
  }

  static EmulatorOptions Options() {
    EmulatorOptions options;
    options.synthetic = true;  // the test reads packets, it watches nothing
    return options;
  }

  // Declared first and so destroyed last: the environment variables that point at the server are
  // restored while it still exists.
  ZarvoEmulator m_standIn{Options()};
  std::unique_ptr<ScopedEnv> m_api, m_site;
  FakeKodi m_kodi;
};

TEST_F(LegacyAddonTest, CatalogueAndGuideArriveAsPlainRecords) {
  auto addon = Start();
  ASSERT_TRUE(addon->IsRunning()) << addon->Error();
  bridge::Capabilities caps;
  ASSERT_EQ(addon->GetCapabilities(caps), bridge::kPvrNoError);
  EXPECT_TRUE(caps.supportsEpg && caps.supportsTv && caps.supportsRadio &&
              caps.supportsChannelGroups && caps.handlesInputStream);
  EXPECT_FALSE(caps.supportsRecordings || caps.supportsTimers || caps.handlesDemuxing ||
               caps.supportsRecordingEdl);
  EXPECT_EQ(addon->BackendName(), "Zarvo.TV");

  for (bool radio : {false, true}) {
    SCOPED_TRACE(radio ? "radio" : "tv");
    Records records;
    ASSERT_EQ(addon->GetChannels(radio, records), bridge::kPvrNoError);
    std::vector<int> ids;
    for (const bridge::Channel& c : records.channels) {
      ids.push_back(static_cast<int>(c.uniqueId));
      EXPECT_EQ(c.isRadio, radio);
      EXPECT_FALSE(c.name.empty());
      EXPECT_EQ(c.iconPath,
                m_standIn.BaseUrl() + "/img/ico/" + std::to_string(c.uniqueId) + ".png");
      // Channels carry no address of their own; playback goes through OpenLiveStream.
      EXPECT_TRUE(c.streamUrl.empty());
    }
    // Compares vectors, so the order of the channels counts as well as their ids.
    EXPECT_EQ(ids, m_standIn.ChannelIds(radio));
  }
  // One figure for TV and radio together; the TV list alone has 12.
  EXPECT_EQ(addon->ChannelsAmount(), 15);

  Records groups;
  ASSERT_EQ(addon->GetChannelGroups(false, groups), bridge::kPvrNoError);
  ASSERT_FALSE(groups.groups.empty());
  // SetUp switches add_favorites_group on, and the favourites are expected ahead of the other
  // groups.
  EXPECT_EQ(groups.groups[0].name, "Избранное");
  Records favourites;
  addon->GetChannelGroupMembers(groups.groups[0], favourites);
  // A set, since the order of the members does not matter here.
  std::set<unsigned int> ids;
  for (const bridge::GroupMember& m : favourites.members) {
    EXPECT_EQ(m.groupName, "Избранное");
    ids.insert(m.channelUniqueId);
  }
  EXPECT_EQ(ids, (std::set<unsigned int>{3, 7, 1001}));

  bridge::Channel channel;
  channel.uniqueId = 2;
  const int64_t now = time(nullptr);
  Records guide;
  ASSERT_EQ(addon->GetEpg(channel, now, now + 6 * 3600, guide), bridge::kPvrNoError);
  ASSERT_GE(guide.tags.size(), 3u);
  for (size_t i = 0; i < guide.tags.size(); ++i) {
    const bridge::EpgTag& t = guide.tags[i];
    // A programme is named by its start, the same in every window.
    EXPECT_EQ(t.broadcastId, static_cast<unsigned int>(t.startTime));
    EXPECT_FALSE(t.title.empty());
    EXPECT_LT(t.startTime, t.endTime);
    // The last programme has no successor to compare with. The others must join without a gap or
    // overlap: each ends in the very second the next one starts.
    if (i + 1 < guide.tags.size()) {
      EXPECT_EQ(t.endTime, guide.tags[i + 1].startTime);
    }
  }
  // The guide has to include the programme already running at the window's start, and to reach at
  // least into the last of the six hours asked for.
  EXPECT_LE(guide.tags.front().startTime, now);
  EXPECT_GT(guide.tags.back().endTime, now + 5 * 3600);
}

TEST_F(LegacyAddonTest, RefusedLoginNotifiesThroughKodiAndLeavesNothingRunning) {
  // Has to be set before Start(), since the login takes place while the add-on is being created.
  m_kodi.text["password"] = "wrong";
  auto addon = Start();
  EXPECT_EQ(addon->CreateStatus(), bridge::Status::kFailure);
  // A refused login is reported by the add-on's status, so Error() stays empty. A second add-on in
  // the process is the opposite case, where Error() has text.
  EXPECT_TRUE(addon->Error().empty());
  ASSERT_EQ(m_kodi.notifications.size(), 1u);
  EXPECT_EQ(m_kodi.notifications[0].first, bridge::NotificationLevel::kError);
  EXPECT_EQ(m_kodi.notifications[0].second, "Login to Zarvo.TV failed.");
  Records records;
  // Calls after a failed start must still be answered, each with its own failure value:
  // kPvrFailed, -1 or false.
  EXPECT_EQ(addon->GetChannels(false, records), bridge::kPvrFailed);
  EXPECT_TRUE(records.channels.empty());
  EXPECT_EQ(addon->ChannelsAmount(), -1);
  EXPECT_FALSE(addon->OpenLiveStream(bridge::Channel{}));
}

TEST_F(LegacyAddonTest, OneAddonAtATimeInAProcess) {
  auto first = Start();
  ASSERT_TRUE(first->IsRunning());
  auto second = Start();
  EXPECT_FALSE(second->IsRunning());
  EXPECT_FALSE(second->Error().empty());
  // Destroying the refused instance must not disturb the one that is running, which the next
  // request checks.
  second.reset();
  Records records;
  EXPECT_EQ(first->GetChannels(false, records), bridge::kPvrNoError);
  EXPECT_EQ(records.channels.size(), 12u);
  // The place is freed by the destructor, so a new add-on can start only after this.
  first.reset();
  auto third = Start();
  EXPECT_TRUE(third->IsRunning()) << third->Error();
}

TEST_F(LegacyAddonTest, TimeshiftRecordsThroughKodisFilesIntoTheAddonDataFolder) {
  auto addon = Start();
  ASSERT_TRUE(addon->IsRunning());
  // Switched on while the add-on runs; kOk means that it takes effect without a restart, as the
  // next line confirms.
  EXPECT_EQ(addon->SetSetting("enable_timeshift", true), bridge::Status::kOk);
  EXPECT_TRUE(addon->CanPauseStream() && addon->CanSeekStream());
  bridge::Channel channel;
  channel.uniqueId = 1;
  ASSERT_TRUE(addon->OpenLiveStream(channel));
  // The recording's segment files ("timeshift-<tag>-<n>.ts") sit beside the configured path.
  const fs::path folder = m_kodi.Local("special://userdata/addon_data/pvr.zarvo.tv/");
  // Tells whether a recording file exists. With the error code, a folder that cannot be opened
  // yields an empty iteration and thus false, where the plain constructor would throw.
  auto recorded = [&] {
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(folder, ignored)) {
      if (entry.path().filename().string().rfind("timeshift-", 0) == 0)
        return true;
    }
    return false;
  };
  EXPECT_TRUE(recorded());
  std::vector<unsigned char> data;
  unsigned char buffer[32768];
  // Needs at least two full reads, as 65536 is twice the buffer. A read may return 0 while data is
  // still on its way, and the limit of 200 reads stops the loop if none comes.
  for (int reads = 0; data.size() < 65536 && reads < 200; ++reads) {
    int got = addon->ReadLiveStream(buffer, sizeof buffer);
    ASSERT_GE(got, 0);
    data.insert(data.end(), buffer, buffer + got);
  }
  ASSERT_GE(data.size(), 65536u);
  // MPEG transport stream packets are 188 bytes long and start with the sync byte 0x47, so offsets
  // 0 and 188 are the starts of the first two. A lost or extra byte at the front would shift both.
  EXPECT_EQ(data[0], 0x47);
  EXPECT_EQ(data[188], 0x47);
  // Not an exact match, because the recording may have grown past what was read.
  EXPECT_GE(addon->LengthLiveStream(), static_cast<int64_t>(data.size()));
  EXPECT_EQ(addon->SeekLiveStream(0, SEEK_SET), 0);
  addon->CloseLiveStream();
  // The recorder ends in the background, within the file layer's read bound.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  // Waits for both signs of the end, the segment files deleted and the handles closed, since
  // neither implies the other. The checks after the loop decide, so running into the deadline
  // fails the test.
  while ((recorded() || m_kodi.openFiles.load() != 0) &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(recorded());
  EXPECT_EQ(m_kodi.openFiles.load(), 0);
}

// Calls the host services directly, with no add-on loaded. GetSetting takes an untyped pointer, so
// the key decides what is written there: a char buffer for login, a bool for add_favorites_group,
// an int for streamer.
TEST_F(LegacyAddonTest, SettingsReachTheAddonInTheFormItReadsThem) {
  bridge::LegacyHostServices services(m_kodi);
  m_kodi.text["login"] = std::string(3000, 'x');
  char text[1100];
  // The buffer is larger than the 1024 bytes the add-on provides, and its filler shows how far the
  // write went: 1023 characters of the 3000 and the terminator at index 1023, with index 1024
  // still '#'.
  memset(text, '#', sizeof text);
  ASSERT_TRUE(services.GetSetting("login", text));
  EXPECT_EQ(strlen(text), 1023u);  // the add-on's buffer is 1024 bytes
  EXPECT_EQ(text[1024], '#');

  bool flag = false;
  m_kodi.switches["add_favorites_group"] = true;
  EXPECT_TRUE(services.GetSetting("add_favorites_group", &flag));
  EXPECT_TRUE(flag);
  int number = -1;
  m_kodi.numbers["streamer"] = 3;
  EXPECT_TRUE(services.GetSetting("streamer", &number));
  EXPECT_EQ(number, 3);

  // A key the add-on does not have, or one Kodi does not hold, leaves the value alone.
  int untouched = 42;
  // Differs from the real key only in its capital S, so names are matched by exact case. The
  // second lookup uses a correct key after its value was taken away.
  EXPECT_FALSE(services.GetSetting("Streamer", &untouched));
  m_kodi.numbers.clear();
  EXPECT_FALSE(services.GetSetting("streamer", &untouched));
  EXPECT_EQ(untouched, 42);
}

TEST_F(LegacyAddonTest, RecordsWithoutARequestAreDropped) {
  bridge::LegacyHostServices services(m_kodi);
  PVR_CHANNEL channel;
  memset(&channel, 0, sizeof channel);
  channel.uniqueId = 5;
  // Fills the whole array, so the conversion must stop at the array's size instead of searching
  // for a terminator beyond it. The name expected below is exactly that long.
  memset(channel.channelName, 'n', sizeof channel.channelName);  // no terminating zero
  // A handle that exists but has no request behind it. It and the null handle must both be ignored
  // without a crash.
  ADDON_HANDLE_STRUCT none{};
  services.TransferChannelEntry(nullptr, channel);
  services.TransferChannelEntry(&none, channel);

  Records records;
  // Ties the handle to records, which must therefore stay alive while the handle is in use.
  ADDON_HANDLE_STRUCT handle = bridge::LegacyHostServices::HandleFor(records);
  services.TransferChannelEntry(&handle, channel);
  ASSERT_EQ(records.channels.size(), 1u);
  EXPECT_EQ(records.channels[0].name, std::string(sizeof channel.channelName, 'n'));
}

}  // namespace
