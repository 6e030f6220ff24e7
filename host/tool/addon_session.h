// The add-on loaded and driven as XBMC drives it: the library behind its entry points, an
// in-process host for its helper libraries, and the PVR function table once it is created.
#pragma once

#include <time.h>

#include <memory>
#include <string>
#include <vector>

#include "addon_library.h"
#include "in_process_host.h"
#include "tool_error.h"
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

// Next to the running executable: ../pvr.zarvo.tv/libXBMC_Zarvo.TV.so and ../helpers.
AddonLocation DefaultAddonLocation();

class AddonSession {
 public:
  // Loads the library; throws ToolError when it cannot.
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

  std::vector<PVR_CHANNEL> Channels(bool radio);
  std::vector<PVR_CHANNEL> AllChannels();
  // A channel by id or by name (letter case aside); throws ToolError(kExitNotFound).
  PVR_CHANNEL FindChannel(const std::string& idOrName);
  std::vector<std::string> Groups();
  // A group's name as the add-on offers it, letter case aside; throws
  // ToolError(kExitNotFound) for a group the add-on does not offer.
  std::string FindGroup(const std::string& name);
  std::vector<PVR_CHANNEL_GROUP_MEMBER> Members(const std::string& group);
  std::vector<HostEpgTag> Guide(const PVR_CHANNEL& channel, time_t start, time_t end);

 private:
  ToolError CreationFailure(const AddonSettings& settings);

  AddonLocation m_location;
  std::unique_ptr<InProcessHost> m_host;
  std::unique_ptr<AddonLibrary> m_library;
  PVRClient m_pvr = {};
  ADDON_HANDLE_STRUCT m_handle = {};
  bool m_created = false;
};

// "5 (Первый)": how a channel is named in messages.
std::string ChannelLabel(const PVR_CHANNEL& channel);
