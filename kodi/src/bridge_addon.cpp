// The Kodi add-on: one PVR client instance, which runs the XBMC 13 add-on shipped beside it.
#include <kodi/AddonBase.h>

#include "pvr_bridge_client.h"

namespace {
const char* const kLegacyLibrary = "libXBMC_Zarvo.TV.so";
}

class ATTR_DLL_LOCAL BridgeAddon : public kodi::addon::CAddonBase {
 public:
  ADDON_STATUS CreateInstance(const kodi::addon::IInstanceInfo& instance,
                              KODI_ADDON_INSTANCE_HDL& handle) override {
    if (!instance.IsType(ADDON_INSTANCE_PVR))
      return ADDON_STATUS_UNKNOWN;
    try {
      bridge::LegacyAddonPaths paths;
      // A bare name is not found: Kodi loads add-ons without their folder on the search path.
      paths.library = kodi::addon::GetAddonPath(kLegacyLibrary);
      paths.helperDir = kodi::addon::GetAddonPath();
      paths.userPath = kodi::addon::GetUserPath();
      paths.clientPath = kodi::addon::GetAddonPath();
      auto client = std::make_unique<PvrBridgeClient>(instance, paths);
      ADDON_STATUS status = client->CreateStatus();
      if (status != ADDON_STATUS_OK) {
        client.reset();
        // The instance's constructor handed itself to Kodi already.
        handle = nullptr;
        return status;
      }
      m_client = client.get();
      handle = client.release();
      return ADDON_STATUS_OK;
    } catch (...) {
      handle = nullptr;
      return ADDON_STATUS_PERMANENT_FAILURE;
    }
  }

  void DestroyInstance(const kodi::addon::IInstanceInfo&,
                       const KODI_ADDON_INSTANCE_HDL handle) override {
    if (handle == m_client)
      m_client = nullptr;
  }

  ADDON_STATUS SetSetting(const std::string& name,
                          const kodi::addon::CSettingValue& value) override {
    return m_client != nullptr ? m_client->SetSetting(name, value) : ADDON_STATUS_OK;
  }

 private:
  PvrBridgeClient* m_client = nullptr;  // owned by Kodi through the instance handle
};

ADDONCREATOR(BridgeAddon)
