// The host handle and callback tables exactly as XBMC 13 builds them, forwarding every service
// to a HostServices. What the add-on meets through it is what it meets in XBMC.
#pragma once

#include <string>

#include "host_services.h"
#include "xbmc_addon_types.h"

class XbmcHost {
 public:
  // `helperDir` holds library.xbmc.addon/ and library.xbmc.pvr/; `services` must outlive this.
  XbmcHost(const std::string& helperDir, HostServices& services);
  XbmcHost(const XbmcHost&) = delete;
  XbmcHost& operator=(const XbmcHost&) = delete;

  // The handle to pass to ADDON_Create.
  void* Handle() { return &m_handle; }
  HostServices& Services() const { return m_services; }

 private:
  std::string m_helperDir;
  HostServices& m_services;
  XbmcHostHandle m_handle;
};
