// Who may use the gateway: addresses let in without a token (the --allow networks, and
// loopback unless a token is asked for), and the names a request's Host may carry (serve's own, so
// that a page on another site whose name was rebound to this machine is refused).
#pragma once

#include <stdint.h>

#include <array>
#include <string>
#include <vector>

struct AddressRange {
  std::array<uint8_t, 16> address{};  // IPv4 as ::ffff:a.b.c.d
  int prefix = 0;                     // of the 128 bits
};

// "192.168.1.0/24", "10.0.0.7", "fd00::/8"; false for anything else, and for a network whose
// address has bits set past its prefix ("192.168.1.5/8": then `problem` names the network
// meant). An IPv4-mapped IPv6 address ("::ffff:10.0.0.0/8") is read as the IPv4 one, its prefix
// of the IPv4 bits unless it covers more than them (/96 to /128).
bool ParseAddressRange(const std::string& text, AddressRange& range,
                       std::string* problem = nullptr);
// An address as a socket gives it ("192.168.1.5", "::1", "::ffff:10.0.0.2").
bool ParseAddress(const std::string& text, std::array<uint8_t, 16>& address);
bool InRange(const std::array<uint8_t, 16>& address, const AddressRange& range);
bool IsLoopbackAddress(const std::string& text);
// Whether listening on it lets in only this machine.
bool IsLoopbackListen(const std::string& address);

class AccessRules {
 public:
  // `listenAddress` as serve binds it; `publicHost` from --public-url (may be empty).
  AccessRules(std::vector<AddressRange> allowed, bool loopbackFree,
              const std::string& listenAddress, const std::string& publicHost);

  // One of the --allow ranges, or loopback when `loopbackFree`.
  bool Allowed(const std::string& remoteAddress) const;
  // A Host header naming this gateway: empty (HTTP/1.0), localhost, this machine's names and
  // addresses, the listen address, the public URL's host. The port is not compared.
  bool OwnHost(const std::string& host) const;

 private:
  std::vector<AddressRange> m_allowed;
  bool m_loopbackFree;
  std::vector<std::string> m_names;  // lower case, IPv6 without brackets
};

// A Host header's shape: a name or address with an optional port, nothing else.
bool IsHostText(const std::string& host);
// "HOST" of "HOST:PORT" / "[V6]:PORT", in lower case without brackets.
std::string HostName(const std::string& hostHeader);

// This machine's addresses others can reach it at, for the start line of a gateway listening
// on every address: IPv4 first, then IPv6 when `ipv6` (link-local ones left out: they need a
// zone), loopback last.
std::vector<std::string> ReachableAddresses(bool ipv6);
