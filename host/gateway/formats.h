// The documents the gateway serves, written from a guide snapshot: the M3U playlist, the
// XMLTV guide and the HDHomeRun tuner API.
#pragma once

#include <string>

#include "lineup.h"

// Where the gateway is, as a client reaches it ("http://127.0.0.1:8089"), and the token its
// URLs carry (empty: none).
struct GatewayAddress {
  std::string base;
  std::string token;
  // The gateway's own URL for `path`, with the token when there is one.
  std::string Url(const std::string& path) const;
};

std::string M3uPlaylist(const Lineup& lineup, const GatewayAddress& address);
std::string XmltvGuide(const GuideSnapshot& snapshot);

std::string HdhrDiscover(const GatewayAddress& address, int tuners, const std::string& deviceId);
// The service's group of HD channels, marked HD in the HDHomeRun lineup.
inline constexpr char kHdGroupName[] = "HD";
std::string HdhrLineup(const Lineup& lineup, const GatewayAddress& address);
// The same lineup as /lineup.xml.
std::string HdhrLineupXml(const Lineup& lineup, const GatewayAddress& address);
std::string HdhrLineupStatus();
std::string HdhrDeviceXml(const GatewayAddress& address, const std::string& deviceId,
                          const std::string& uuid);
