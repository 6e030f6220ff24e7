/*
 * Turns addresses, networks and Host headers into one comparable form and answers whether a client
 * or a host name is accepted. Addresses become 16 bytes, IPv4 in its IPv4-mapped IPv6 form, so one
 * bitwise prefix test serves both families. AccessRules gathers its names once, at construction;
 * its two checks only read them, so an address the machine gains later is not among them. Names
 * are compared as text, so both the stored and the asked one must first pass through the same
 * lower-casing or address formatting.
 */
#include "access_rules.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>

namespace {

// The cast to unsigned char matters: tolower is undefined for the negative values a plain char can
// hold.
std::string Lower(std::string text) {
  for (char& c : text)
    c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string AddressString(const std::array<uint8_t, 16>& address) {
  static const uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  char text[INET6_ADDRSTRLEN] = "";
  if (memcmp(address.data(), kMapped, sizeof(kMapped)) == 0)
    inet_ntop(AF_INET, address.data() + 12, text, sizeof(text));
  else
    inet_ntop(AF_INET6, address.data(), text, sizeof(text));
  return text;
}

}  // namespace

// On failure `address` is left all zero, not untouched. inet_pton takes neither brackets, a port,
// a zone nor short forms such as "127.1".
bool ParseAddress(const std::string& text, std::array<uint8_t, 16>& address) {
  address.fill(0);
  in_addr v4;
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) {
    address[10] = address[11] = 0xff;
    memcpy(address.data() + 12, &v4, 4);
    return true;
  }
  in6_addr v6;
  if (inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
    memcpy(address.data(), &v6, 16);
    return true;
  }
  return false;
}

// `range` may be partly written when this returns false, so use it only after true. `problem` is
// filled only for a refused mapped prefix or for stray host bits; plain syntax errors leave it
// alone.
bool ParseAddressRange(const std::string& text, AddressRange& range, std::string* problem) {
  static const uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  size_t slash = text.find('/');
  std::string address = text.substr(0, slash);
  if (!ParseAddress(address, range.address))
    return false;
  // `mapped` is true for plain IPv4 too, since ParseAddress stores it that way; `v4` tells how the
  // text was written, which decides whether the prefix counts 32 or 128 bits.
  const bool mapped = memcmp(range.address.data(), kMapped, sizeof(kMapped)) == 0;
  const bool v4 = address.find(':') == std::string::npos;
  int width = v4 ? 32 : 128;
  int prefix = width;
  if (slash != std::string::npos) {
    std::string bits = text.substr(slash + 1);
    // The limit of three digits also keeps std::stoi from throwing on a huge number. A bare
    // trailing slash is refused.
    if (bits.empty() || bits.size() > 3 ||
        bits.find_first_not_of("0123456789") != std::string::npos)
      return false;
    prefix = std::stoi(bits);
    if (prefix > width)
      return false;
  }
  if (v4) {
    range.prefix = prefix + 96;
  } else if (mapped && prefix <= 32) {
    // The IPv4 network it names: a /8 of all 128 bits would let in every IPv4 address.
    range.prefix = prefix + 96;
  } else if (mapped && prefix < 96) {
    if (problem != nullptr)
      *problem =
          "an IPv4-mapped network takes a prefix of its IPv4 bits (/0 to /32) or /96 to "
          "/128";
    return false;
  } else {
    // Native IPv6 lands here, and so does a mapped address with /96 to /128 or with no prefix at
    // all, whose 128 already counts the whole address.
    range.prefix = prefix;
  }
  // Host bits past the prefix: the user meant another network than the one written, or an
  // address; neither is guessed.
  std::array<uint8_t, 16> network = range.address;
  for (int bit = range.prefix; bit < 128; ++bit)
    network[bit / 8] &= static_cast<uint8_t>(~(0x80 >> (bit % 8)));
  if (network != range.address) {
    if (problem != nullptr) {
      // Back to IPv4 counting for the message (104 is shown as /8). A mapped range that gets this
      // far has a prefix of at least 96, so this is not negative.
      const int shown = mapped ? range.prefix - 96 : range.prefix;
      *problem = "the address has bits set past its /" + std::to_string(shown) +
                 " prefix; the network is " + AddressString(network) + "/" + std::to_string(shown) +
                 " (or give the address alone)";
    }
    return false;
  }
  return true;
}

bool InRange(const std::array<uint8_t, 16>& address, const AddressRange& range) {
  for (int bit = 0; bit < range.prefix; ++bit) {
    int mask = 0x80 >> (bit % 8);
    if ((address[bit / 8] & mask) != (range.address[bit / 8] & mask))
      return false;
  }
  return true;
}

bool IsLoopbackAddress(const std::string& text) {
  std::array<uint8_t, 16> address;
  if (!ParseAddress(text, address))
    return false;
  AddressRange v4, v6;
  ParseAddressRange("127.0.0.0/8", v4);
  ParseAddressRange("::1", v6);
  return InRange(address, v4) || InRange(address, v6);
}

bool IsLoopbackListen(const std::string& address) {
  if (Lower(address) == "localhost" || IsLoopbackAddress(address))
    return true;
  // Read as the listener reads it: "127.1" is 127.0.0.1 there. Names are not looked up.
  struct addrinfo hints = {};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICHOST | AI_PASSIVE;
  struct addrinfo* found = nullptr;
  // An empty address is not taken as loopback. Nothing is freed on this path, as no list was
  // returned.
  if (address.empty() || getaddrinfo(address.c_str(), nullptr, &hints, &found) != 0)
    return false;
  // Every address found must be loopback; a single other one makes the answer false.
  bool loopback = found != nullptr;
  for (struct addrinfo* it = found; it != nullptr; it = it->ai_next) {
    char text[INET6_ADDRSTRLEN] = "";
    const void* bytes =
        it->ai_family == AF_INET
            ? static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(it->ai_addr)->sin_addr)
            : static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(it->ai_addr)->sin6_addr);
    if (inet_ntop(it->ai_family, bytes, text, sizeof(text)) == nullptr || !IsLoopbackAddress(text))
      loopback = false;
  }
  freeaddrinfo(found);
  return loopback;
}

// Checks characters and length only, not structure: "a:b:c" passes.
bool IsHostText(const std::string& host) {
  if (host.empty() || host.size() > 255)
    return false;
  for (char c : host) {
    if (!isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != ':' && c != '[' &&
        c != ']')
      return false;
  }
  return true;
}

std::string HostName(const std::string& hostHeader) {
  std::string host = hostHeader;
  if (!host.empty() && host[0] == '[') {
    size_t close = host.find(']');
    // For "[::1]:8080" the bracket closes at index 4, so 3 characters from index 1 give "::1".
    host = close == std::string::npos ? host.substr(1) : host.substr(1, close - 1);
  } else if (std::count(host.begin(), host.end(), ':') == 1) {
    // Exactly one colon means a port follows; more mean a bare IPv6 address, which is kept whole.
    host = host.substr(0, host.find(':'));
  }
  while (!host.empty() && host.back() == '.')
    host.pop_back();
  return Lower(host);
}

AccessRules::AccessRules(std::vector<AddressRange> allowed, bool loopbackFree,
                         const std::string& listenAddress, const std::string& publicHost)
    : m_allowed(std::move(allowed)), m_loopbackFree(loopbackFree) {
  m_names = {"localhost", "127.0.0.1", "::1"};
  std::array<uint8_t, 16> listen;
  if (!ParseAddress(listenAddress, listen))
    m_names.push_back(Lower(listenAddress));
  else if (listen != std::array<uint8_t, 16>{} && AddressString(listen) != "0.0.0.0")
    m_names.push_back(AddressString(listen));
  if (!publicHost.empty())
    m_names.push_back(HostName(publicHost));
  char name[256] = "";
  if (gethostname(name, sizeof(name) - 1) == 0 && name[0] != '\0') {
    m_names.push_back(Lower(name));
    m_names.push_back(Lower(name) + ".local");
  }
  // Listening on every address: each of this machine's addresses is one of its names.
  struct ifaddrs* interfaces = nullptr;
  if (getifaddrs(&interfaces) == 0) {
    for (struct ifaddrs* it = interfaces; it != nullptr; it = it->ifa_next) {
      if (it->ifa_addr == nullptr)
        continue;
      std::array<uint8_t, 16> address{};
      if (it->ifa_addr->sa_family == AF_INET) {
        address[10] = address[11] = 0xff;
        memcpy(address.data() + 12, &reinterpret_cast<sockaddr_in*>(it->ifa_addr)->sin_addr, 4);
      } else if (it->ifa_addr->sa_family == AF_INET6) {
        memcpy(address.data(), &reinterpret_cast<sockaddr_in6*>(it->ifa_addr)->sin6_addr, 16);
      } else {
        continue;
      }
      // Formatted by AddressString because OwnHost looks for that spelling.
      m_names.push_back(AddressString(address));
    }
    freeifaddrs(interfaces);
  }
}

bool AccessRules::Allowed(const std::string& remoteAddress) const {
  if (m_loopbackFree && IsLoopbackAddress(remoteAddress))
    return true;
  std::array<uint8_t, 16> address;
  // A remote address that cannot be parsed is refused, whatever the ranges.
  if (!ParseAddress(remoteAddress, address))
    return false;
  for (const AddressRange& range : m_allowed) {
    if (InRange(address, range))
      return true;
  }
  return false;
}

bool AccessRules::OwnHost(const std::string& host) const {
  if (host.empty())
    return true;
  std::string name = HostName(host);
  // An address written another way ("::ffff:127.0.0.1", "127.000.0.1" is not one) is compared
  // as an address.
  std::array<uint8_t, 16> address;
  // "[0:0:0:0:0:0:0:1]:80" becomes "::1" here and so matches the stored loopback name.
  if (ParseAddress(name, address))
    name = AddressString(address);
  return std::find(m_names.begin(), m_names.end(), name) != m_names.end();
}

std::vector<std::string> ReachableAddresses(bool ipv6) {
  std::vector<std::string> v4, v6, loopback;
  struct ifaddrs* interfaces = nullptr;
  if (getifaddrs(&interfaces) != 0)
    return loopback;
  for (struct ifaddrs* it = interfaces; it != nullptr; it = it->ifa_next) {
    if (it->ifa_addr == nullptr)
      continue;
    char text[INET6_ADDRSTRLEN] = "";
    if (it->ifa_addr->sa_family == AF_INET) {
      inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(it->ifa_addr)->sin_addr, text,
                sizeof(text));
    } else if (it->ifa_addr->sa_family == AF_INET6 && ipv6) {
      const in6_addr& address = reinterpret_cast<sockaddr_in6*>(it->ifa_addr)->sin6_addr;
      if (IN6_IS_ADDR_LINKLOCAL(&address))
        continue;
      inet_ntop(AF_INET6, &address, text, sizeof(text));
    } else {
      continue;
    }
    std::string address = text;
    std::vector<std::string>& list = IsLoopbackAddress(address)           ? loopback
                                     : it->ifa_addr->sa_family == AF_INET ? v4
                                                                          : v6;
    if (std::find(list.begin(), list.end(), address) == list.end())
      list.push_back(address);
  }
  freeifaddrs(interfaces);
  v4.insert(v4.end(), v6.begin(), v6.end());
  v4.insert(v4.end(), loopback.begin(), loopback.end());
  return v4;
}
