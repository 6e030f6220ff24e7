// The add-on's life through its exported entry points: creation, setting changes, destruction.
#include <dlfcn.h>
#include <stdio.h>

#include <algorithm>

#include <stdexcept>
#include <string>
#include <vector>

#include "addon_fixture.h"
#include "libXBMC_addon.h"
#include "libXBMC_pvr.h"

namespace {

using Functions = std::vector<std::string>;

bool IsLoaded(const std::string& path) {
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (library == nullptr)
    return false;
  dlclose(library);
  return true;
}

bool HelpersLoaded() {
  return IsLoaded(std::string(ZARVO_HELPER_DIR) + ADDON_HELPER_LIBRARY) ||
         IsLoaded(std::string(ZARVO_HELPER_DIR) + PVR_HELPER_LIBRARY);
}

class LifecycleTest : public AddonFixture {
 protected:
  std::vector<std::string> Queries(const std::string& function) const {
    std::vector<std::string> queries;
    for (const RecordedRequest& r : m_server.Requests()) {
      if (r.function == function)
        queries.push_back(r.query);
    }
    return queries;
  }

  void ExpectNothingAlive() {
    EXPECT_FALSE(m_host.IsAddonRegistered());
    EXPECT_FALSE(m_host.IsPvrRegistered());
    EXPECT_FALSE(HelpersLoaded());
    const size_t requests = m_server.Requests().size();
    m_addon.Destroy();
    EXPECT_EQ(m_server.Requests().size(), requests) << "destroy released something";
  }
};

TEST_F(LifecycleTest, CreationLogsInAndReadsSettingsAndDestructionLogsOutOnce) {
  m_addon.Destroy();  // without a creation: nothing to release
  ASSERT_EQ(Create(), ADDON_STATUS_OK);
  EXPECT_EQ(m_server.Functions(), (Functions{"login", "settings"}));
  EXPECT_EQ(Queries("login"), std::vector<std::string>{"login=viewer&pass=secret"});
  EXPECT_TRUE(m_host.Notifications().empty());

  // The entry points that do nothing do nothing.
  EXPECT_EQ(m_addon.GetStatus(), ADDON_STATUS_OK);
  EXPECT_FALSE(m_addon.HasSettings());
  void* untouched = &m_pvr;
  void* settings = untouched;
  EXPECT_EQ(m_addon.GetSettings(&settings), 0u);
  EXPECT_EQ(settings, untouched);
  m_addon.FreeSettings();
  m_addon.Stop();
  m_addon.Announce("xbmc", "sender", "message", nullptr);
  EXPECT_EQ(m_server.Requests().size(), 2u);
  EXPECT_TRUE(m_host.IsAddonRegistered());
  EXPECT_TRUE(m_host.IsPvrRegistered());

  m_addon.Destroy();
  EXPECT_EQ(m_server.Functions(), (Functions{"login", "settings", "logout"}));
  EXPECT_EQ(m_addon.GetStatus(), ADDON_STATUS_OK);
  ExpectNothingAlive();
}

TEST_F(LifecycleTest, RefusedLoginNotifiesOnceAndLeavesNothingAlive) {
  m_server.Script("login", 200, R"({"error":{"code":2,"message":"wrong password"}})");
  EXPECT_EQ(Create(), ADDON_STATUS_PERMANENT_FAILURE);
  EXPECT_EQ(m_server.Functions(), Functions{"login"});
  const std::vector<HostNotification> notes = m_host.Notifications();
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].level, 2);
  EXPECT_EQ(notes[0].text, "Login to Zarvo.TV failed.");
  // Without a client a setting change is answered and dropped.
  int streamer = 5;
  EXPECT_EQ(m_addon.SetSetting("streamer", &streamer), ADDON_STATUS_OK);
  EXPECT_EQ(m_server.Functions(), Functions{"login"});
  ExpectNothingAlive();
}

TEST_F(LifecycleTest, RefusedLoginIsToldInTheHostsLanguage) {
  m_server.Script("login", 200, R"({"error":{"code":2,"message":"wrong password"}})");
  // The host's translation is shown as it is, never read as a format.
  for (const char* translated : {"Не удалось войти в Zarvo.TV.", "100%s %n%d"}) {
    m_host.SetLocalizedString(30100, translated);
    m_host.ClearRecords();
    EXPECT_EQ(Create(), ADDON_STATUS_PERMANENT_FAILURE);
    const std::vector<HostNotification> notes = m_host.Notifications();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].text, translated);
  }
}

TEST_F(LifecycleTest, HelperThatFailsToRegisterFailsCreationSilently) {
  for (HostCall call : {HostCall::RegisterAddon, HostCall::RegisterPvr}) {
    SCOPED_TRACE(call == HostCall::RegisterAddon ? "add-on helper" : "PVR helper");
    m_host.SetFailing(call, true);
    EXPECT_EQ(Create(), ADDON_STATUS_PERMANENT_FAILURE);
    EXPECT_TRUE(m_server.Requests().empty());
    EXPECT_TRUE(m_host.Notifications().empty());
    ExpectNothingAlive();
    m_host.SetFailing(call, false);
  }
}

// A host whose services throw, for failures other than a refused login. It forwards to the
// in-process host and swaps one callback for a throwing one.
struct ThrowingHost {
  static XbmcHostHandle inner;
  static XbmcAddonCallbacks addon;
  static XbmcPvrCallbacks pvr;
  static bool throwOnSetting;
  static bool throwOnGroupsUpdate;

  static XbmcAddonCallbacks* RegisterAddon(void* data) {
    XbmcAddonCallbacks* real = inner.RegisterAddonLib(data);
    if (real == nullptr)
      return nullptr;
    addon = *real;
    if (throwOnSetting) {
      addon.GetSetting = [](void*, const char*, void*) -> bool { throw std::runtime_error("x"); };
    }
    return &addon;
  }
  static XbmcPvrCallbacks* RegisterPvr(void* data) {
    XbmcPvrCallbacks* real = inner.RegisterPvrLib(data);
    if (real == nullptr)
      return nullptr;
    pvr = *real;
    if (throwOnGroupsUpdate) {
      pvr.TriggerChannelGroupsUpdate = [](void*) { throw std::runtime_error("x"); };
    }
    return &pvr;
  }
  static XbmcHostHandle Wrap(void* handle) {
    inner = *static_cast<XbmcHostHandle*>(handle);
    XbmcHostHandle wrapped = inner;
    wrapped.RegisterAddonLib = RegisterAddon;
    wrapped.RegisterPvrLib = RegisterPvr;
    return wrapped;
  }
};
XbmcHostHandle ThrowingHost::inner;
XbmcAddonCallbacks ThrowingHost::addon;
XbmcPvrCallbacks ThrowingHost::pvr;
bool ThrowingHost::throwOnSetting = false;
bool ThrowingHost::throwOnGroupsUpdate = false;

TEST_F(LifecycleTest, AnyOtherFailureDuringCreationGivesStatus6AndReleasesEverything) {
  struct Case {
    const char* label;
    bool throwOnSetting;
    bool throwOnGroupsUpdate;
    Functions requests;  // the client made before the failure is released: it logs out
  } cases[] = {
      {"reading the settings", true, false, {}},
      {"applying the favourites switch", false, true, {"login", "settings", "logout"}},
  };
  m_host.SetSetting("add_favorites_group", false);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ThrowingHost::throwOnSetting = c.throwOnSetting;
    ThrowingHost::throwOnGroupsUpdate = c.throwOnGroupsUpdate;
    XbmcHostHandle handle = ThrowingHost::Wrap(m_host.Handle());
    PVR_PROPERTIES properties = {"", ""};
    EXPECT_EQ(m_addon.Create(&handle, &properties), ADDON_STATUS_PERMANENT_FAILURE);
    EXPECT_EQ(m_server.Functions(), c.requests);
    EXPECT_TRUE(m_host.Notifications().empty());
    EXPECT_EQ(m_pvr.GetChannelsAmount(), -1) << "a client is left";
    ExpectNothingAlive();
    m_server.ClearRequests();
  }
}

TEST_F(LifecycleTest, SwitchesTheHostCannotDeliverTakeTheDefaultsOfTheSettingsDefinition) {
  struct Case {
    const char* label;
    bool settingsFail;
    std::string loginQuery;
  } cases[] = {
      {"switches missing", false, "login=viewer&pass=secret"},
      {"no setting delivered", true, "login=&pass="},
  };
  m_host.RemoveSetting("enable_timeshift");
  m_host.RemoveSetting("add_favorites_group");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    m_host.SetFailing(HostCall::GetSetting, c.settingsFail);
    ASSERT_EQ(Create(), ADDON_STATUS_OK);
    EXPECT_EQ(Queries("login"), std::vector<std::string>{c.loginQuery});
    EXPECT_FALSE(m_pvr.CanPauseStream()) << "timeshift should default to off";
    EXPECT_EQ(m_host.ChannelGroupsUpdateRequests(), 0) << "favourites should default to on";
    m_addon.Destroy();
    m_server.ClearRequests();
  }
}

TEST_F(LifecycleTest, CreationAppliesTheSwitchesItRead) {
  m_host.SetSetting("enable_timeshift", true);
  m_host.SetSetting("add_favorites_group", false);
  ASSERT_EQ(Create(), ADDON_STATUS_OK);
  EXPECT_EQ(m_host.ChannelGroupsUpdateRequests(), 1);
  EXPECT_TRUE(m_pvr.CanPauseStream());
  EXPECT_TRUE(m_pvr.CanSeekStream());
}

TEST_F(LifecycleTest, SetSettingMatchesWholeNamesAndAppliesEachSwitch) {
  enum Kind { kBool, kInt, kText };
  struct Case {
    const char* name;
    Kind kind;
    int value;  // the boolean or the integer; a text setting sends "other"
    int times;
    bool timeshift;
    int groupUpdates;
    std::vector<std::string> settingsSet;
  } cases[] = {
      {"enable_timeshift", kBool, 1, 1, true, 0, {}},
      {"Enable_timeshift", kBool, 1, 1, false, 0, {}},
      {"enable_timeshift2", kBool, 1, 1, false, 0, {}},
      {"enable_time", kBool, 1, 1, false, 0, {}},
      {"add_favorites_group", kBool, 0, 1, false, 1, {}},
      {"add_favorites_group", kBool, 0, 2, false, 1, {}},
      {"add_favorites_group", kBool, 1, 1, false, 0, {}},
      {"ADD_FAVORITES_GROUP", kBool, 0, 1, false, 0, {}},
      {"add_favorites_group ", kBool, 0, 1, false, 0, {}},
      {"streamer", kInt, 0, 1, false, 0, {"streamer=1"}},
      {"streamer", kInt, 3, 1, false, 0, {"streamer=4"}},
      {"streamer", kInt, 0, 2, false, 0, {"streamer=1"}},
      {"streamer", kInt, 1, 1, false, 0, {}},  // id 2 is the account's already
      {"Streamer", kInt, 0, 1, false, 0, {}},
      {"streamers", kInt, 0, 1, false, 0, {}},
      {"login", kText, 0, 1, false, 0, {}},
      {"password", kText, 0, 1, false, 0, {}},
      {"", kInt, 0, 1, false, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("'") + c.name + "' = " + std::to_string(c.value) + " x" +
                 std::to_string(c.times));
    ASSERT_EQ(Create(), ADDON_STATUS_OK);
    m_server.ClearRequests();
    const bool flag = c.value != 0;
    const char* text = "other";
    const void* value = c.kind == kBool  ? static_cast<const void*>(&flag)
                        : c.kind == kInt ? static_cast<const void*>(&c.value)
                                         : static_cast<const void*>(text);
    for (int i = 0; i < c.times; ++i)
      EXPECT_EQ(m_addon.SetSetting(c.name, value), ADDON_STATUS_OK);
    EXPECT_EQ(m_pvr.CanPauseStream(), c.timeshift);
    EXPECT_EQ(m_host.ChannelGroupsUpdateRequests(), c.groupUpdates);
    EXPECT_EQ(Queries("settings_set"), c.settingsSet);
    EXPECT_EQ(m_server.Requests().size(), c.settingsSet.size()) << "an unexpected request";
    m_addon.Destroy();
    m_host.ClearRecords();
  }
}

TEST_F(LifecycleTest, SecondCreationReleasesTheFirstInstances) {
  ASSERT_EQ(Create(), ADDON_STATUS_OK);
  ASSERT_EQ(Create(), ADDON_STATUS_OK);
  EXPECT_EQ(m_server.Functions(), (Functions{"login", "settings", "logout", "login", "settings"}));
  EXPECT_TRUE(m_host.IsAddonRegistered());
  EXPECT_TRUE(m_host.IsPvrRegistered());
  m_addon.Destroy();
  EXPECT_EQ(m_server.Count("logout"), 2u);
  ExpectNothingAlive();
}

TEST_F(LifecycleTest, DestructionClosesTheOpenStreamBeforeLoggingOut) {
  size_t filesAtLogout = 99;
  bool cacheAtLogout = true;
  m_server.Handle("logout", [&](const RecordedRequest&) {
    filesAtLogout = m_host.OpenFileCount();
    cacheAtLogout = CacheFileExists();
    return ScriptedReply{};
  });
  for (bool timeshift : {false, true}) {
    SCOPED_TRACE(timeshift ? "timeshift" : "direct");
    m_host.SetSetting("enable_timeshift", timeshift);
    ServeChannel(1, 11);
    ASSERT_EQ(Create(), ADDON_STATUS_OK);
    ASSERT_TRUE(Open(1));
    EXPECT_EQ(ReadLive(1000).size(), 1000u);
    EXPECT_EQ(CacheFileExists(), timeshift);
    m_addon.Destroy();
    EXPECT_EQ(m_server.Count("logout"), 1u);
    // The cache is gone; a timeshift source may still be ending its last read meanwhile, but
    // not past the destruction.
    EXPECT_LE(filesAtLogout, timeshift ? 1u : 0u);
    EXPECT_FALSE(cacheAtLogout);
    EXPECT_EQ(m_host.OpenFileCount(), 0u);
    m_server.ClearRequests();
  }
}

TEST(AddonLibraryTest, ExportsExactlyTheTenEntryPoints) {
  const std::string command = "nm -D --defined-only '" + std::string(ZARVO_ADDON_LIBRARY) + "'";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::vector<std::string> names;
  char line[512];
  while (fgets(line, sizeof(line), pipe) != nullptr) {
    char type = 0;
    char name[400] = {};
    if (sscanf(line, "%*s %c %399s", &type, name) == 2 && strchr("TDBVWiu", type) != nullptr) {
      std::string symbol = name;
      names.push_back(symbol.substr(0, symbol.find('@')));
    }
  }
  ASSERT_EQ(pclose(pipe), 0);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"ADDON_Announce", "ADDON_Create", "ADDON_Destroy",
                                             "ADDON_FreeSettings", "ADDON_GetSettings",
                                             "ADDON_GetStatus", "ADDON_HasSettings",
                                             "ADDON_SetSetting", "ADDON_Stop", "get_addon"}));
}

}  // namespace
