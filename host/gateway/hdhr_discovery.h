// HDHomeRun discovery: media servers (Plex, Jellyfin, Emby, Channels) broadcast a request on UDP
// port 65001 and list the tuners that answer. The answer names the gateway as a tuner: its
// device id, how many tuners it has, and where its HTTP API and lineup are.
#pragma once

#include <stdint.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "access_rules.h"

struct GatewayOptions;

inline constexpr int kHdhrDiscoveryPort = 65001;
// A request is one datagram of at most this many bytes, as HDHomeRun's own packets are.
inline constexpr size_t kHdhrMaxPacket = 1460;
// Longer base URLs are refused when the responder starts: answers fit one packet.
inline constexpr size_t kHdhrMaxBaseUrl = 512;

struct HdhrDevice {
  uint32_t deviceId = 0;
  int tunerCount = 0;
  // The base of the HTTP API in every answer ("http://tv.home:8089"); empty: the address each
  // request reached, with `httpPort`.
  std::string baseUrl;
  int httpPort = 0;
};

class HdhrDiscovery {
 public:
  // Binds UDP `bindAddress`:`port` (an IPv4 address; port 0 picks one) and answers on a thread
  // of its own. Requests from addresses `rules` do not admit are not answered.
  HdhrDiscovery(HdhrDevice device, AccessRules rules, const std::string& bindAddress, int port);
  ~HdhrDiscovery();  // Stop()
  HdhrDiscovery(const HdhrDiscovery&) = delete;
  HdhrDiscovery& operator=(const HdhrDiscovery&) = delete;

  bool Listening() const { return m_socket >= 0; }
  // Why it is not listening; PortInUse() when another program has the port.
  const std::string& Error() const { return m_error; }
  bool PortInUse() const { return m_portInUse; }
  int Port() const { return m_port; }
  // Ends the thread at once, whatever it waits for.
  void Stop();

  struct Counts {
    uint64_t answered = 0;
    uint64_t ignored = 0;  // malformed, not for us, or from an address not admitted
  };
  Counts Handled() const;
  // Until `total` datagrams have been answered or ignored; false when `limit` passed first.
  bool WaitHandled(uint64_t total, std::chrono::milliseconds limit) const;

 private:
  void Run();
  void Handle(const uint8_t* data, size_t size, bool truncated, const void* from,
              uint32_t localAddress);

  const HdhrDevice m_device;
  const AccessRules m_rules;
  int m_socket = -1;
  int m_wake = -1;  // an eventfd Stop() writes to
  int m_port = 0;
  std::string m_error;
  bool m_portInUse = false;
  std::thread m_thread;
  mutable std::mutex m_mutex;  // guards m_counts
  mutable std::condition_variable m_counted;
  Counts m_counts;
};

// serve's responder as its options ask for: none when listening on loopback only, with
// --no-discovery, or when no address could be answered; `note` tells a person why it is off or
// where it answers (empty when there is nothing to tell).
std::unique_ptr<HdhrDiscovery> StartHdhrDiscovery(const GatewayOptions& options,
                                                  const AccessRules& rules,
                                                  const std::string& deviceId, int httpPort,
                                                  std::string& note);
