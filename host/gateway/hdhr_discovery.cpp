#include "hdhr_discovery.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <system_error>
#include <vector>

#include "gateway_options.h"

namespace {

// The packet: type and payload length (big-endian), the payload as tag, length, value, then
// an Ethernet CRC-32 of all before it (little-endian).
const uint16_t kDiscoverRequest = 0x0002;
const uint16_t kDiscoverReply = 0x0003;
const uint8_t kTagDeviceType = 0x01;
const uint8_t kTagDeviceId = 0x02;
const uint8_t kTagTunerCount = 0x10;
const uint8_t kTagLineupUrl = 0x27;
const uint8_t kTagBaseUrl = 0x2A;
const uint32_t kDeviceTypeTuner = 0x00000001;
const uint32_t kWildcard = 0xFFFFFFFF;
const size_t kFrame = 4 + 4;  // head and CRC

uint32_t Crc(const uint8_t* data, size_t size) {
  return static_cast<uint32_t>(crc32(0L, data, static_cast<uInt>(size)));
}

uint32_t Big32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// What a request asks for; a tag it leaves out matches anything.
struct Request {
  uint32_t deviceType = kWildcard;
  uint32_t deviceId = kWildcard;
};

// False for anything but a whole, intact discovery request. Tags this gateway does not know
// are skipped, as newer clients may add some; a value running past the payload is not.
bool ParseRequest(const uint8_t* data, size_t size, Request& request) {
  if (size < kFrame || size > kHdhrMaxPacket)
    return false;
  uint16_t type = static_cast<uint16_t>((data[0] << 8) | data[1]);
  size_t length = static_cast<size_t>((data[2] << 8) | data[3]);
  if (type != kDiscoverRequest || length != size - kFrame)
    return false;
  uint32_t crc = uint32_t(data[size - 4]) | (uint32_t(data[size - 3]) << 8) |
                 (uint32_t(data[size - 2]) << 16) | (uint32_t(data[size - 1]) << 24);
  if (crc != Crc(data, size - 4))
    return false;
  const uint8_t* at = data + 4;
  const uint8_t* end = at + length;
  bool sawType = false, sawId = false;
  while (at < end) {
    uint8_t tag = *at++;
    if (at >= end)
      return false;
    size_t valueLength = *at & 0x7F;
    if (*at++ & 0x80) {
      if (at >= end)
        return false;
      valueLength |= size_t(*at++) << 7;
    }
    if (valueLength > static_cast<size_t>(end - at))
      return false;
    if (tag == kTagDeviceType || tag == kTagDeviceId) {
      bool& seen = tag == kTagDeviceType ? sawType : sawId;
      if (valueLength != 4 || seen)
        return false;
      seen = true;
      (tag == kTagDeviceType ? request.deviceType : request.deviceId) = Big32(at);
    }
    at += valueLength;
  }
  return true;
}

void PutTag(std::vector<uint8_t>& packet, uint8_t tag, const void* value, size_t length) {
  packet.push_back(tag);
  if (length <= 127) {
    packet.push_back(static_cast<uint8_t>(length));
  } else {
    packet.push_back(static_cast<uint8_t>(0x80 | (length & 0x7F)));
    packet.push_back(static_cast<uint8_t>(length >> 7));
  }
  const uint8_t* bytes = static_cast<const uint8_t*>(value);
  packet.insert(packet.end(), bytes, bytes + length);
}

void PutTag32(std::vector<uint8_t>& packet, uint8_t tag, uint32_t value) {
  uint8_t bytes[4] = {uint8_t(value >> 24), uint8_t(value >> 16), uint8_t(value >> 8),
                      uint8_t(value)};
  PutTag(packet, tag, bytes, 4);
}

std::vector<uint8_t> Reply(const HdhrDevice& device, const std::string& baseUrl) {
  std::vector<uint8_t> packet = {uint8_t(kDiscoverReply >> 8), uint8_t(kDiscoverReply & 0xFF), 0,
                                 0};
  PutTag32(packet, kTagDeviceType, kDeviceTypeTuner);
  PutTag32(packet, kTagDeviceId, device.deviceId);
  uint8_t tuners = static_cast<uint8_t>(device.tunerCount);
  PutTag(packet, kTagTunerCount, &tuners, 1);
  PutTag(packet, kTagBaseUrl, baseUrl.data(), baseUrl.size());
  std::string lineup = baseUrl + "/lineup.json";
  PutTag(packet, kTagLineupUrl, lineup.data(), lineup.size());
  size_t payload = packet.size() - 4;
  packet[2] = static_cast<uint8_t>(payload >> 8);
  packet[3] = static_cast<uint8_t>(payload & 0xFF);
  uint32_t crc = Crc(packet.data(), packet.size());
  for (int shift = 0; shift < 32; shift += 8)
    packet.push_back(static_cast<uint8_t>(crc >> shift));
  return packet;
}

std::string Dotted(uint32_t networkOrder) {
  char text[INET_ADDRSTRLEN] = "";
  inet_ntop(AF_INET, &networkOrder, text, sizeof(text));
  return text;
}

}  // namespace

HdhrDiscovery::HdhrDiscovery(HdhrDevice device, AccessRules rules, const std::string& bindAddress,
                             int port)
    : m_device(std::move(device)), m_rules(std::move(rules)) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (inet_pton(AF_INET, bindAddress.c_str(), &address.sin_addr) != 1) {
    m_error = "\"" + bindAddress + "\" is no IPv4 address";
    return;
  }
  int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  int on = 1;
  // Without SO_REUSEADDR: a real HDHomeRun app holding the port is told, not shared.
  bool ready = sock >= 0 && wake >= 0 &&
               setsockopt(sock, IPPROTO_IP, IP_PKTINFO, &on, sizeof(on)) == 0 &&
               setsockopt(sock, SOL_SOCKET, SO_BROADCAST, &on, sizeof(on)) == 0 &&
               bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  if (!ready) {
    m_portInUse = errno == EADDRINUSE;
    m_error = strerror(errno);
    if (sock >= 0)
      close(sock);
    if (wake >= 0)
      close(wake);
    return;
  }
  socklen_t length = sizeof(address);
  getsockname(sock, reinterpret_cast<sockaddr*>(&address), &length);
  m_port = ntohs(address.sin_port);
  m_socket = sock;
  m_wake = wake;
  try {
    m_thread = std::thread([this] { Run(); });
  } catch (const std::system_error& error) {
    // A machine out of threads: serve goes on without discovery.
    m_error = error.what();
    Stop();
  }
}

HdhrDiscovery::~HdhrDiscovery() {
  Stop();
}

void HdhrDiscovery::Stop() {
  if (m_thread.joinable()) {
    uint64_t one = 1;
    ssize_t written = write(m_wake, &one, sizeof(one));
    (void)written;
    m_thread.join();
  }
  if (m_socket >= 0)
    close(m_socket);
  if (m_wake >= 0)
    close(m_wake);
  m_socket = m_wake = -1;
}

HdhrDiscovery::Counts HdhrDiscovery::Handled() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_counts;
}

bool HdhrDiscovery::WaitHandled(uint64_t total, std::chrono::milliseconds limit) const {
  std::unique_lock<std::mutex> lock(m_mutex);
  return m_counted.wait_for(lock, limit,
                            [&] { return m_counts.answered + m_counts.ignored >= total; });
}

void HdhrDiscovery::Run() {
  // One byte more than a packet: a longer datagram shows as one that did not fit.
  uint8_t buffer[kHdhrMaxPacket + 1];
  for (;;) {
    pollfd fds[2] = {{m_socket, POLLIN, 0}, {m_wake, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR)
        continue;
      return;
    }
    if (fds[1].revents != 0)
      return;
    // Everything queued, then back to the wait.
    for (;;) {
      sockaddr_in from{};
      iovec part = {buffer, sizeof(buffer)};
      alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))];
      msghdr message{};
      message.msg_name = &from;
      message.msg_namelen = sizeof(from);
      message.msg_iov = &part;
      message.msg_iovlen = 1;
      message.msg_control = control;
      message.msg_controllen = sizeof(control);
      ssize_t got = recvmsg(m_socket, &message, MSG_TRUNC);
      if (got < 0)
        break;
      uint32_t local = 0;
      for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
          in_pktinfo info;
          memcpy(&info, CMSG_DATA(c), sizeof(info));
          // The address the request reached; for a broadcast, that of the interface it came in.
          local = info.ipi_spec_dst.s_addr;
        }
      }
      bool truncated = (message.msg_flags & MSG_TRUNC) != 0 || size_t(got) > kHdhrMaxPacket;
      Handle(buffer, std::min(size_t(got), kHdhrMaxPacket), truncated, &from, local);
    }
  }
}

void HdhrDiscovery::Handle(const uint8_t* data, size_t size, bool truncated, const void* from,
                           uint32_t localAddress) {
  const sockaddr_in& source = *static_cast<const sockaddr_in*>(from);
  Request request;
  bool answer = !truncated && source.sin_port != 0 && ParseRequest(data, size, request) &&
                (request.deviceType == kDeviceTypeTuner || request.deviceType == kWildcard) &&
                (request.deviceId == m_device.deviceId || request.deviceId == kWildcard) &&
                m_rules.Allowed(Dotted(source.sin_addr.s_addr));
  if (answer) {
    std::string base = m_device.baseUrl;
    if (base.empty())
      base = "http://" + Dotted(localAddress) + ":" + std::to_string(m_device.httpPort);
    std::vector<uint8_t> reply = Reply(m_device, base);
    iovec part = {reply.data(), reply.size()};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
    msghdr message{};
    message.msg_name = const_cast<sockaddr_in*>(&source);
    message.msg_namelen = sizeof(source);
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    // From the address the request reached, which clients take for the device's.
    message.msg_control = control;
    message.msg_controllen = sizeof(control);
    cmsghdr* c = CMSG_FIRSTHDR(&message);
    c->cmsg_level = IPPROTO_IP;
    c->cmsg_type = IP_PKTINFO;
    c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
    in_pktinfo info{};
    info.ipi_spec_dst.s_addr = localAddress;
    memcpy(CMSG_DATA(c), &info, sizeof(info));
    // A full send queue loses this answer; the client asks again.
    answer = sendmsg(m_socket, &message, MSG_DONTWAIT | MSG_NOSIGNAL) ==
             static_cast<ssize_t>(reply.size());
  }
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++(answer ? m_counts.answered : m_counts.ignored);
  }
  m_counted.notify_all();
}

std::unique_ptr<HdhrDiscovery> StartHdhrDiscovery(const GatewayOptions& options,
                                                  const AccessRules& rules,
                                                  const std::string& deviceId, int httpPort,
                                                  std::string& note) {
  note.clear();
  if (!options.discovery || IsLoopbackListen(options.address))
    return nullptr;
  const std::string off = "HDHomeRun discovery is off: ";
  if (options.allow.empty()) {
    note = off + "no --allow network, and HDHomeRun clients cannot send a token";
    return nullptr;
  }
  HdhrDevice device;
  device.deviceId = static_cast<uint32_t>(strtoul(deviceId.c_str(), nullptr, 16));
  device.tunerCount = options.tuners;
  device.httpPort = httpPort;
  device.baseUrl = options.publicUrl;
  while (!device.baseUrl.empty() && device.baseUrl.back() == '/')
    device.baseUrl.pop_back();
  in_addr listen{};
  bool anyAddress = options.address == "0.0.0.0" || options.address == "::";
  if (device.baseUrl.empty() && !anyAddress) {
    // The HTTP side is reachable only at the address it listens on.
    if (inet_pton(AF_INET, options.address.c_str(), &listen) != 1) {
      note = off + "it speaks IPv4, and serve listens on " + options.address + " only";
      return nullptr;
    }
    device.baseUrl = "http://" + options.address + ":" + std::to_string(httpPort);
  }
  if (device.baseUrl.size() > kHdhrMaxBaseUrl) {
    note = off + "--public-url is longer than " + std::to_string(kHdhrMaxBaseUrl) + " bytes";
    return nullptr;
  }
  auto discovery = std::make_unique<HdhrDiscovery>(device, rules, "0.0.0.0", options.discoveryPort);
  std::string port = "UDP port " + std::to_string(options.discoveryPort);
  if (!discovery->Listening()) {
    note = off + (discovery->PortInUse()
                      ? port +
                            " is taken by another program (an HDHomeRun app?); add the "
                            "tuner by its address instead"
                      : "cannot use " + port + " (" + discovery->Error() + ")");
    return nullptr;
  }
  note = "HDHomeRun discovery answers the --allow networks on " + port +
         " (--no-discovery turns it off)";
  return discovery;
}
