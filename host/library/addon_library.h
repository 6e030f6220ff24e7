// The add-on library loaded as a host loads it: by file name, with its exported entry points.
#pragma once

#include <string>

#include "xbmc_pvr_types.h"

class AddonLibrary {
 public:
  // Loads the library built with this project unless `path` names another.
  explicit AddonLibrary(const std::string& path = ZARVO_ADDON_LIBRARY);
  ~AddonLibrary();
  AddonLibrary(const AddonLibrary&) = delete;
  AddonLibrary& operator=(const AddonLibrary&) = delete;

  bool IsLoaded() const { return m_library != nullptr; }
  const std::string& Error() const { return m_error; }

  ADDON_STATUS (*Create)(void* handle, void* properties) = nullptr;
  void (*Destroy)() = nullptr;
  ADDON_STATUS (*GetStatus)() = nullptr;
  bool (*HasSettings)() = nullptr;
  unsigned int (*GetSettings)(void** settings) = nullptr;
  ADDON_STATUS (*SetSetting)(const char* name, const void* value) = nullptr;
  void (*FreeSettings)() = nullptr;
  void (*Stop)() = nullptr;
  void (*Announce)(const char* flag, const char* sender, const char* message,
                   const void* data) = nullptr;
  // Fills the table and answers its address.
  PVRClient* (*GetAddon)(PVRClient* table) = nullptr;

 private:
  void* m_library = nullptr;
  std::string m_error;
};
