// The callback tables behind the in-process host's handle.
#pragma once

#include "xbmc_addon_types.h"

void InstallHostCallbacks(XbmcHostHandle& handle);
