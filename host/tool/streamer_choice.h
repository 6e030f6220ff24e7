// --streamer: the account's stream server, a setting the service keeps for the account. The
// service offers no list of its servers; the add-on's setting offers a fixed number of entries
// (server 1 to N), which is all XBMC's settings dialog can send, so that is what is accepted.
#pragma once

#include <string>

struct AddonSettings;

// The number of entries of the add-on's stream-server setting, read from the settings
// definition beside the library; throws ToolError when it cannot be read.
int StreamerChoices(const std::string& libraryPath);
// Asks the service which stream server the account has now and throws ToolError unless it is
// `wanted`; on success tells the user the setting changed for good.
void ConfirmStreamer(const AddonSettings& settings, int wanted);
