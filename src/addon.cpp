// The add-on's life: creation, setting changes and destruction, as the host drives them.
#include "addon.h"

#include <string.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include "libXBMC_addon.h"
#include "libXBMC_pvr.h"
#include "user_texts.h"
#include "zarvo_pvr_client.h"

std::unique_ptr<CHelper_libXBMC_addon> g_xbmc;
std::unique_ptr<CHelper_libXBMC_pvr> g_pvr;
std::shared_ptr<ZarvoPVRClient> g_client;

namespace {

// Calls in flight end promptly once their service requests are cancelled and the stream is
// closed; only a call inside the host's own file layer (a read of the timeshift cache) returns
// when the host's call does.
const std::chrono::seconds kCallsEndBound(15);

std::mutex g_callMutex;
std::condition_variable g_callEnded;
int g_callsInFlight = 0;  // ClientCalls holding a client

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
  std::shared_ptr<ZarvoPVRClient> client;
  {
    std::lock_guard<std::mutex> lock(g_callMutex);
    client.swap(g_client);
  }
  if (client) {
    client->CancelServiceRequests();
    // A read waiting for a timeshift source returns now, and the buffer's recorder is told to
    // stop; it is joined when the last call lets go of the buffer.
    client->CloseLiveStream();
    std::unique_lock<std::mutex> lock(g_callMutex);
    if (!g_callEnded.wait_for(lock, kCallsEndBound, [] { return g_callsInFlight == 0; })) {
      // A call is still inside after the bound: its client and the helpers stay alive (leaked)
      // rather than be freed under it.
      new std::shared_ptr<ZarvoPVRClient>(std::move(client));
      g_xbmc.release();
      g_pvr.release();
      return;
    }
    lock.unlock();
    // Logging out is a request of its own.
    client->ResumeServiceRequests();
  }
  // The client still closes its stream files through the registered helpers.
  client.reset();
  g_xbmc.reset();
  g_pvr.reset();
}

// No client exists yet: the helpers go, in the order of a failed creation.
void ReleaseAfterFailedCreation() {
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
  std::shared_ptr<ZarvoPVRClient> client;
  try {
    client = std::make_shared<ZarvoPVRClient>(g_xbmc.get(), g_pvr.get(), settings.login,
                                              settings.password);
  } catch (const AuthFailedException&) {
    const std::string text = g_xbmc->GetLocalizedString(kLoginFailedTextId);
    g_xbmc->QueueNotification(QUEUE_ERROR, "%s", text.empty() ? kLoginFailedText : text.c_str());
    ReleaseAfterFailedCreation();
    return ADDON_STATUS_PERMANENT_FAILURE;
  }
  client->SetTimeshiftEnabled(settings.enableTimeshift);
  client->SetAddFavoritesGroup(settings.addFavoritesGroup);
  std::lock_guard<std::mutex> lock(g_callMutex);
  g_client = std::move(client);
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

ClientCall::ClientCall() {
  std::lock_guard<std::mutex> lock(g_callMutex);
  m_client = g_client;
  if (m_client)
    ++g_callsInFlight;
}

ClientCall::~ClientCall() {
  if (!m_client)
    return;
  // Released before the count drops: destruction must hold the last reference.
  m_client.reset();
  std::lock_guard<std::mutex> lock(g_callMutex);
  --g_callsInFlight;
  g_callEnded.notify_all();
}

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
    ClientCall call;
    if (name != nullptr && value != nullptr && call.get() != nullptr)
      ApplySetting(*call.get(), name, value);
  } catch (...) {
  }
  return ADDON_STATUS_OK;
}

ADDON_EXPORT void ADDON_FreeSettings() noexcept {}

ADDON_EXPORT void ADDON_Stop() noexcept {}

ADDON_EXPORT void ADDON_Announce(const char* /*flag*/, const char* /*sender*/,
                                 const char* /*message*/, const void* /*data*/) noexcept {}
