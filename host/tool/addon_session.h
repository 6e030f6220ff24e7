// The add-on loaded and driven as XBMC drives it: the library behind its entry points, a host
// for its helper libraries in a private temporary folder, and the PVR function table once it is
// created. Every list call that the add-on answers with an error becomes a ToolError that says
// what the service did.
#pragma once

#include <time.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "addon_library.h"
#include "private_temp.h"
#include "tool_error.h"
#include "tool_host.h"
#include "xbmc_pvr_types.h"

struct AddonLocation {
  std::string library;  // the add-on's shared library
  std::string helpers;  // the folder with library.xbmc.addon/ and library.xbmc.pvr/
};

struct AddonSettings {
  std::string login;
  std::string password;
  bool timeshift = false;
  bool favorites = true;
  int streamer = 0;  // the service's stream server id (1 = the first); 0 keeps the account's
};

// A channel as the listings need it: a few bytes, not the 3 KB of the host record.
struct ChannelInfo {
  uint32_t id = 0;
  std::string name;
  bool radio = false;
  uint32_t number = 0;
  std::string icon;
};

// Next to the running executable: ../pvr.zarvo.tv/libXBMC_Zarvo.TV.so and ../helpers.
AddonLocation DefaultAddonLocation();

class AddonSession {
 public:
  // Loads the library; throws ToolError when it cannot, or when no temporary folder can be made.
  explicit AddonSession(const AddonLocation& location);
  // Destroys the add-on if it was created, which closes its stream and logs out.
  ~AddonSession();
  AddonSession(const AddonSession&) = delete;
  AddonSession& operator=(const AddonSession&) = delete;

  // ADDON_Create with these settings; the status as the add-on answered it.
  ADDON_STATUS Create(const AddonSettings& settings);
  // Create, and a ToolError telling why when the add-on refused to start.
  void CreateOrThrow(const AddonSettings& settings);
  void Destroy();
  bool IsCreated() const { return m_created; }

  PVRClient& Pvr() { return m_pvr; }
  InProcessHost& Host() { return *m_host; }
  const std::string& LibraryPath() const { return m_location.library; }

  // Each channel as the add-on transfers it.
  void ForEachChannel(bool radio, const std::function<void(const PVR_CHANNEL&)>& visit);
  std::vector<ChannelInfo> Channels(bool radio);
  // TV, then radio.
  std::vector<ChannelInfo> AllChannels();
  // A channel by id or by name (letter case aside); throws ToolError(kExitNotFound).
  PVR_CHANNEL FindChannel(const std::string& idOrName);
  // The groups as the add-on transferred them, to be handed back as they are.
  std::vector<PVR_CHANNEL_GROUP> Groups();
  // A group by name, letter case aside; throws ToolError(kExitNotFound).
  PVR_CHANNEL_GROUP FindGroup(const std::string& name);
  void ForEachMember(const PVR_CHANNEL_GROUP& group,
                     const std::function<void(const PVR_CHANNEL_GROUP_MEMBER&)>& visit);
  size_t MemberCount(const PVR_CHANNEL_GROUP& group);
  void ForEachEpgTag(const PVR_CHANNEL& channel, time_t start, time_t end,
                     const std::function<void(const EPG_TAG&)>& visit);

 private:
  ToolError CreationFailure();
  // Throws the ToolError for a list call the add-on answered with `error`: what the service
  // answers to the requests the call rests on.
  [[noreturn]] void ThrowRequestFailure(const std::string& call, int error,
                                        const std::vector<std::string>& functions,
                                        time_t guideStart = 0);
  void Check(const std::string& call, int error, const std::vector<std::string>& functions,
             time_t guideStart = 0);

  AddonLocation m_location;
  AddonSettings m_settings;
  PrivateTempDir m_tempDir;
  std::unique_ptr<ToolHost> m_host;
  std::unique_ptr<AddonLibrary> m_library;
  PVRClient m_pvr = {};
  ADDON_HANDLE_STRUCT m_handle = {};
  bool m_created = false;
};

// A channel record with what ChannelInfo keeps (for calls that take a channel).
PVR_CHANNEL ChannelRecord(const ChannelInfo& channel);
ChannelInfo InfoOf(const PVR_CHANNEL& channel);

// "5 (Первый)": how a channel is named in messages.
std::string ChannelLabel(const ChannelInfo& channel);
std::string ChannelLabel(const PVR_CHANNEL& channel);
