// The add-on boundary's process-wide instances, empty while the add-on is not created, and the
// mark of the names the library exports.
#pragma once

#include <memory>

#ifdef _WIN32
#define ADDON_EXPORT extern "C" __declspec(dllexport)
#else
#define ADDON_EXPORT extern "C" __attribute__((visibility("default")))
#endif

class CHelper_libXBMC_addon;
class CHelper_libXBMC_pvr;
class ZarvoPVRClient;

extern std::unique_ptr<CHelper_libXBMC_addon> g_xbmc;
extern std::unique_ptr<CHelper_libXBMC_pvr> g_pvr;
extern std::unique_ptr<ZarvoPVRClient> g_client;
