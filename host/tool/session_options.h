// The add-on's location and settings as the command line gives them.
#pragma once

#include <memory>

#include "addon_session.h"
#include "command_line.h"

AddonLocation LocationFromArgs(const ParsedArgs& args);
// Asks for the password when neither a file nor ZARVO_PASSWORD gives it.
AddonSettings SettingsFromArgs(const ParsedArgs& args, const AddonLocation& location);
// The add-on loaded and created (and a --streamer change confirmed by the service); throws
// ToolError saying why when it cannot be.
std::unique_ptr<AddonSession> OpenSession(const ParsedArgs& args);
