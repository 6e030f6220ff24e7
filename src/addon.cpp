// The add-on's life: creation, setting changes and destruction, as the host drives them.
#include "addon.h"

#include <string.h>

#include <string>

#include "libXBMC_addon.h"
#include "libXBMC_pvr.h"
#include "zarvo_pvr_client.h"

std::unique_ptr<CHelper_libXBMC_addon> g_xbmc;
std::unique_ptr<CHelper_libXBMC_pvr> g_pvr;
std::unique_ptr<ZarvoPVRClient> g_client;

namespace {

const size_t kSettingTextSize = 1024;

struct CreationSettings {
  std::string login;
  std::string password;
  // What the settings definition shows, for a host that cannot deliver a switch.
  bool enableTimeshift = false;
  bool addFavoritesGroup = true;
};

std::string ReadTextSetting(const char* name, char (&text)[kSettingTextSize]) {
  if (!g_xbmc->GetSetting(name, text))
    return std::string();
  text[kSettingTextSize - 1] = '\0';
  return text;
}

CreationSettings ReadCreationSettings() {
  CreationSettings settings;
  char text[kSettingTextSize] = {};
  settings.login = ReadTextSetting("login", text);
  settings.password = ReadTextSetting("password", text);
  g_xbmc->GetSetting("enable_timeshift", &settings.enableTimeshift);
  g_xbmc->GetSetting("add_favorites_group", &settings.addFavoritesGroup);
  return settings;
}

void ReleaseInstances() {
  // The client still closes its stream files through the registered helpers.
  g_client.reset();
  g_xbmc.reset();
  g_pvr.reset();
}

void ReleaseAfterFailedCreation() {
  g_client.reset();
  g_pvr.reset();
  g_xbmc.reset();
}

bool RegisterHelpers(void* handle) {
  g_xbmc = std::make_unique<CHelper_libXBMC_addon>();
  if (!g_xbmc->RegisterMe(handle))
    return false;
  g_pvr = std::make_unique<CHelper_libXBMC_pvr>();
  return g_pvr->RegisterMe(handle);
}

ADDON_STATUS Create(void* handle) {
  if (!RegisterHelpers(handle)) {
    ReleaseAfterFailedCreation();
    return ADDON_STATUS_PERMANENT_FAILURE;
  }
  const CreationSettings settings = ReadCreationSettings();
  try {
    g_client = std::make_unique<ZarvoPVRClient>(g_xbmc.get(), g_pvr.get(), settings.login,
                                                settings.password);
  } catch (const AuthFailedException&) {
    g_xbmc->QueueNotification(QUEUE_ERROR, "Login to Zarvo.TV failed.");
    ReleaseAfterFailedCreation();
    return ADDON_STATUS_PERMANENT_FAILURE;
  }
  g_client->SetTimeshiftEnabled(settings.enableTimeshift);
  g_client->SetAddFavoritesGroup(settings.addFavoritesGroup);
  return ADDON_STATUS_OK;
}

void ApplySetting(ZarvoPVRClient& client, const char* name, const void* value) {
  if (strcmp(name, "enable_timeshift") == 0) {
    client.SetTimeshiftEnabled(*static_cast<const bool*>(value));
  } else if (strcmp(name, "add_favorites_group") == 0) {
    client.SetAddFavoritesGroup(*static_cast<const bool*>(value));
  } else if (strcmp(name, "streamer") == 0) {
    // The list's first entry (index 0) is stream server id 1; unsigned so INT_MAX wraps.
    const uint32_t index = static_cast<uint32_t>(*static_cast<const int32_t*>(value));
    client.SetStreamerId(static_cast<int32_t>(index + 1u));
  }
}

}  // namespace

ADDON_EXPORT ADDON_STATUS ADDON_Create(void* handle, void* /*properties*/) {
  try {
    // A second creation must not leak the first one's instances.
    ReleaseInstances();
    return Create(handle);
  } catch (...) {
    ReleaseAfterFailedCreation();
    return ADDON_STATUS_PERMANENT_FAILURE;
  }
}

ADDON_EXPORT void ADDON_Destroy() {
  try {
    ReleaseInstances();
  } catch (...) {
  }
}

ADDON_EXPORT ADDON_STATUS ADDON_GetStatus() noexcept {
  return ADDON_STATUS_OK;
}

ADDON_EXPORT bool ADDON_HasSettings() noexcept {
  return false;
}

ADDON_EXPORT unsigned int ADDON_GetSettings(void** /*settings*/) noexcept {
  return 0;
}

ADDON_EXPORT ADDON_STATUS ADDON_SetSetting(const char* name, const void* value) {
  try {
    if (name != nullptr && value != nullptr && g_client)
      ApplySetting(*g_client, name, value);
  } catch (...) {
  }
  return ADDON_STATUS_OK;
}

ADDON_EXPORT void ADDON_FreeSettings() noexcept {}

ADDON_EXPORT void ADDON_Stop() noexcept {}

ADDON_EXPORT void ADDON_Announce(const char* /*flag*/, const char* /*sender*/,
                                 const char* /*message*/, const void* /*data*/) noexcept {}
