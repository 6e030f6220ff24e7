// One instance of the add-on, created with an account and driven through its PVR function
// table: the catalogue and guide for the gateway, or one live stream for a tuner worker.
// Calls are serialised: the host's record lists are shared by every call.
#pragma once

#include <time.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "addon_library.h"
#include "gateway_options.h"
#include "in_process_host.h"
#include "xbmc_pvr_types.h"

struct GuideEntry {
  time_t start;
  time_t end;
  std::string title;
  std::string plot;
};

class AddonInstance {
 public:
  // Loads the library; Error() tells why when it could not.
  AddonInstance(const std::string& library, const std::string& helperDir);
  ~AddonInstance();
  AddonInstance(const AddonInstance&) = delete;
  AddonInstance& operator=(const AddonInstance&) = delete;

  bool IsLoaded() const { return m_library && m_library->IsLoaded(); }
  std::string Error() const;
  // ADDON_Create with the account; false when the add-on refused to start.
  bool Create(const AccountSettings& account);
  // Destroys the add-on, which closes its stream and logs out.
  void Destroy();
  // Whether the add-on told the host its login failed.
  bool LoginFailed() const;

  std::vector<PVR_CHANNEL> Channels();  // TV, then radio
  std::vector<PVR_CHANNEL_GROUP> Groups();
  std::vector<PVR_CHANNEL_GROUP_MEMBER> Members(const PVR_CHANNEL_GROUP& group);
  std::vector<GuideEntry> Guide(const PVR_CHANNEL& channel, time_t start, time_t end);

  bool OpenLiveStream(const PVR_CHANNEL& channel);
  int ReadLiveStream(unsigned char* buffer, unsigned int size);
  void CloseLiveStream();

 private:
  class Host;

  std::unique_ptr<Host> m_host;
  std::unique_ptr<AddonLibrary> m_library;
  PVRClient m_pvr = {};
  ADDON_HANDLE_STRUCT m_handle = {};
  bool m_created = false;
  std::string m_libraryPath;
  std::mutex m_callMutex;  // one catalogue or guide call at a time
};
