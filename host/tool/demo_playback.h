// The demo's part that XBMC's player plays: tuning with timeshift, a pause, a seek back, a
// channel switch and closing.
#pragma once

#include <string>

#include "xbmc_pvr_types.h"

class AddonSession;
class DemoNarrator;

// The bytes the player got, once each, in stream order.
std::string DemoPlayback(AddonSession& session, DemoNarrator& narrator, const PVR_CHANNEL& first,
                         const PVR_CHANNEL& second);
