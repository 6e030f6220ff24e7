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
// Set and cleared only by creation and destruction; host calls reach it through a ClientCall.
extern std::shared_ptr<ZarvoPVRClient> g_client;

// One host call's hold on the client. Destruction takes the client away from new calls, ends the
// service requests of those in flight and waits (bounded) until every hold is released before the
// client and the helpers go, so no call ever runs on freed state.
class ClientCall {
 public:
  ClientCall();
  ~ClientCall();
  ClientCall(const ClientCall&) = delete;
  ClientCall& operator=(const ClientCall&) = delete;

  // Null when the add-on is not created (or is going away).
  ZarvoPVRClient* get() const { return m_client.get(); }

 private:
  std::shared_ptr<ZarvoPVRClient> m_client;
};
