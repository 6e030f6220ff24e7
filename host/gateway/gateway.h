// The gateway: the add-on's channels, guide and live streams served over HTTP to players that
// speak M3U, XMLTV and the HDHomeRun tuner API.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "gateway_options.h"

class AddonInstance;
struct GatewayContext;
class HdhrDiscovery;
class HttpServer;
class ServedGuide;
class TunerPool;

enum class GatewayFailure {
  kNone,
  kNoAddon,
  kLoginFailed,
  kNoChannels,
  kCannotListen,
  kBadOptions
};

// "8-hex-digit" HDHomeRun device id with its check digit, and a UUID; both stable per account.
std::string HdhrDeviceId(const std::string& login);
std::string HdhrDeviceUuid(const std::string& login);

class Gateway {
 public:
  explicit Gateway(GatewayOptions options);
  ~Gateway();  // Stop()
  Gateway(const Gateway&) = delete;
  Gateway& operator=(const Gateway&) = delete;

  // Creates the add-on, reads the lineup and guide, and listens; false with Failure() and
  // Error() telling why.
  bool Start();
  // Ends the viewers' streams, stops the workers, destroys the add-on (it logs out).
  void Stop();

  int Port() const { return m_port; }
  GatewayFailure Failure() const { return m_failure; }
  const std::string& Error() const { return m_error; }
  // Whether HDHomeRun discovery answers, or why not; empty when it has nothing to tell.
  const std::string& DiscoveryNote() const { return m_discoveryNote; }

 private:
  bool Fail(GatewayFailure failure, const std::string& error);
  void Log(const std::string& line);

  GatewayOptions m_options;
  std::mutex m_logMutex;
  std::unique_ptr<AddonInstance> m_addon;
  std::unique_ptr<ServedGuide> m_guide;
  std::unique_ptr<TunerPool> m_tuners;
  std::unique_ptr<HttpServer> m_server;
  std::unique_ptr<GatewayContext> m_context;
  std::unique_ptr<HdhrDiscovery> m_discovery;
  std::string m_discoveryNote;
  std::atomic<bool> m_stopping{false};
  int m_port = 0;
  GatewayFailure m_failure = GatewayFailure::kNone;
  std::string m_error;
  bool m_stopped = false;
  // The add-on logged in: only then does stopping log out.
  bool m_loggedIn = false;
};
