// HDHomeRun discovery on loopback: which datagrams the responder answers, what its answer says,
// and when serve starts it at all.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "access_rules.h"
#include "case_label.h"
#include "gateway.h"
#include "gateway_options.h"
#include "hdhr_discovery.h"
#include "stuck_deadline.h"

#ifdef ZARVO_HAVE_HDHOMERUN
#include <hdhomerun.h>
#endif

namespace {

using Bytes = std::vector<uint8_t>;

const uint32_t kOurId = static_cast<uint32_t>(strtoul(HdhrDeviceId("demo").c_str(), nullptr, 16));
const int kHttpPort = 8089;

Bytes U32(uint32_t value) {
  return {uint8_t(value >> 24), uint8_t(value >> 16), uint8_t(value >> 8), uint8_t(value)};
}

Bytes Tag(uint8_t tag, const Bytes& value) {
  Bytes out = {tag};
  if (value.size() <= 127) {
    out.push_back(uint8_t(value.size()));
  } else {
    out.push_back(uint8_t(0x80 | (value.size() & 0x7F)));
    out.push_back(uint8_t(value.size() >> 7));
  }
  out.insert(out.end(), value.begin(), value.end());
  return out;
}

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts)
    out.insert(out.end(), part.begin(), part.end());
  return out;
}

uint32_t Crc(const Bytes& data, size_t size) {
  return static_cast<uint32_t>(crc32(0L, data.data(), static_cast<uInt>(size)));
}

// A packet as the protocol frames it; `lengthField` < 0: the payload's true length.
Bytes Frame(uint16_t type, const Bytes& payload, int lengthField = -1, uint32_t crcFlip = 0) {
  size_t length = lengthField < 0 ? payload.size() : static_cast<size_t>(lengthField);
  Bytes out = {uint8_t(type >> 8), uint8_t(type), uint8_t(length >> 8), uint8_t(length)};
  out.insert(out.end(), payload.begin(), payload.end());
  uint32_t crc = Crc(out, out.size()) ^ crcFlip;
  for (int shift = 0; shift < 32; shift += 8)
    out.push_back(uint8_t(crc >> shift));
  return out;
}

Bytes Request(uint32_t type, uint32_t id) {
  return Frame(2, Join({Tag(1, U32(type)), Tag(2, U32(id))}));
}

// A valid request of exactly `size` bytes, padded with a tag no one knows.
Bytes PaddedRequest(size_t size) {
  Bytes head = Join({Tag(1, U32(1)), Tag(2, U32(0xFFFFFFFF))});
  size_t padding = size - 8 - head.size() - 3;  // tag and a two-byte length
  return Frame(2, Join({head, Tag(0x7E, Bytes(padding, 0xAB))}));
}

struct Answer {
  uint16_t type = 0;
  std::map<uint8_t, Bytes> tags;
  std::string from;  // the address the answer came from
  std::string Text(uint8_t tag) const {
    auto it = tags.find(tag);
    return it == tags.end() ? "" : std::string(it->second.begin(), it->second.end());
  }
};

// Reads an answer as a client would; a fault in its framing fails the test.
Answer Decode(const Bytes& packet) {
  Answer answer;
  EXPECT_GE(packet.size(), 8u);
  if (packet.size() < 8)
    return answer;
  answer.type = uint16_t((packet[0] << 8) | packet[1]);
  size_t length = size_t((packet[2] << 8) | packet[3]);
  EXPECT_EQ(length + 8, packet.size());
  uint32_t crc = uint32_t(packet[packet.size() - 4]) | uint32_t(packet[packet.size() - 3]) << 8 |
                 uint32_t(packet[packet.size() - 2]) << 16 |
                 uint32_t(packet[packet.size() - 1]) << 24;
  EXPECT_EQ(crc, Crc(packet, packet.size() - 4));
  size_t at = 4, end = packet.size() - 4;
  while (at + 2 <= end) {
    uint8_t tag = packet[at++];
    size_t valueLength = packet[at] & 0x7F;
    if (packet[at++] & 0x80)
      valueLength |= size_t(packet[at++]) << 7;
    EXPECT_LE(at + valueLength, end);
    if (at + valueLength > end)
      break;
    answer.tags[tag] = Bytes(packet.begin() + at, packet.begin() + at + valueLength);
    at += valueLength;
  }
  EXPECT_EQ(at, end) << "a tag ran past the payload";
#ifdef ZARVO_HAVE_HDHOMERUN
  // HDHomeRun's own library frames it the same.
  hdhomerun_pkt_t* pkt = hdhomerun_pkt_create();
  memcpy(pkt->end, packet.data(), packet.size());
  pkt->end += packet.size();
  uint16_t type = 0;
  EXPECT_EQ(hdhomerun_pkt_open_frame(pkt, &type), 1);
  EXPECT_EQ(type, 3);
  hdhomerun_pkt_destroy(pkt);
#endif
  return answer;
}

// A UDP socket on `address` that asks and waits for one answer.
class Client {
 public:
  explicit Client(const std::string& address) {
    m_fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, address.c_str(), &local.sin_addr);
    EXPECT_EQ(bind(m_fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)), 0);
  }
  ~Client() { close(m_fd); }
  void Send(const Bytes& packet, const std::string& address, int port) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, address.c_str(), &to.sin_addr);
    EXPECT_EQ(
        sendto(m_fd, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)),
        static_cast<ssize_t>(packet.size()));
  }
  std::optional<Answer> Receive() {
    pollfd ready = {m_fd, POLLIN, 0};
    if (poll(&ready, 1, static_cast<int>(kStuck.count() * 1000)) != 1)
      return std::nullopt;
    uint8_t buffer[4096];
    sockaddr_in from{};
    socklen_t length = sizeof(from);
    ssize_t got =
        recvfrom(m_fd, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&from), &length);
    if (got < 0)
      return std::nullopt;
    Answer answer = Decode(Bytes(buffer, buffer + got));
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &from.sin_addr, text, sizeof(text));
    answer.from = text;
    return answer;
  }

 private:
  int m_fd = -1;
};

AccessRules Admitting(const std::string& network, bool loopbackFree) {
  AddressRange range;
  EXPECT_TRUE(ParseAddressRange(network, range));
  return AccessRules({range}, loopbackFree, "0.0.0.0", "");
}

struct PacketCase {
  std::string name;
  Bytes packet;
  bool answered;
  std::string from = "127.0.0.1";  // admitted: only 127.0.0.1
  std::string to = "127.0.0.1";
};

void PrintTo(const PacketCase& c, std::ostream* out) {
  *out << c.name;
}

class HdhrPacketTest : public testing::TestWithParam<PacketCase> {};

TEST_P(HdhrPacketTest, AnsweredOnlyWhenWholeForUsAndAdmitted) {
  const PacketCase& c = GetParam();
  HdhrDevice device;
  device.deviceId = kOurId;
  device.tunerCount = 3;
  device.httpPort = kHttpPort;
  // On every loopback address, so that the answer shows which one a request reached.
  HdhrDiscovery discovery(device, Admitting("127.0.0.1/32", false), "0.0.0.0", 0);
  ASSERT_TRUE(discovery.Listening()) << discovery.Error();
  Client client(c.from);
  client.Send(c.packet, c.to, discovery.Port());
  ASSERT_TRUE(discovery.WaitHandled(1, kStuck)) << "the responder never took the datagram";
  HdhrDiscovery::Counts counts = discovery.Handled();
  EXPECT_EQ(counts.answered, c.answered ? 1u : 0u);
  EXPECT_EQ(counts.ignored, c.answered ? 0u : 1u);
  if (!c.answered)
    return;
  std::optional<Answer> answer = client.Receive();
  ASSERT_TRUE(answer) << "no answer came";
  EXPECT_EQ(answer->type, 3);
  EXPECT_EQ(answer->from, c.to);
  EXPECT_EQ(answer->tags[0x01], U32(1));
  EXPECT_EQ(answer->tags[0x02], U32(kOurId));
  EXPECT_EQ(answer->tags[0x10], Bytes{3});
  std::string base = "http://" + c.to + ":" + std::to_string(kHttpPort);
  EXPECT_EQ(answer->Text(0x2A), base);
  EXPECT_EQ(answer->Text(0x27), base + "/lineup.json");
}

// What `hdhomerun_config discover` sent, as seen on the wire.
const Bytes kSeenRequest = {0x00, 0x02, 0x00, 0x0c, 0x01, 0x04, 0xff, 0xff, 0xff, 0xff,
                            0x02, 0x04, 0xff, 0xff, 0xff, 0xff, 0x73, 0xcc, 0x7d, 0x8f};

INSTANTIATE_TEST_SUITE_P(
    Packets, HdhrPacketTest,
    testing::Values(
        PacketCase{"as_hdhomerun_config_sends_it", kSeenRequest, true},
        PacketCase{"tuner_with_our_id", Request(1, kOurId), true},
        PacketCase{"id_before_type", Frame(2, Join({Tag(2, U32(kOurId)), Tag(1, U32(1))})), true},
        PacketCase{"no_tags_matches_anything", Frame(2, {}), true},
        PacketCase{"unknown_tags_skipped",
                   Frame(2, Join({Tag(0x33, {1, 2}), Tag(1, U32(1)), Tag(0x2A, Bytes(200, 'x'))})),
                   true},
        PacketCase{"exactly_a_packet", PaddedRequest(kHdhrMaxPacket), true},
        PacketCase{"reached_another_address", kSeenRequest, true, "127.0.0.1", "127.0.0.2"},
        PacketCase{"storage_device_type", Request(5, 0xFFFFFFFF), false},
        PacketCase{"another_device_id", Request(1, kOurId ^ 0x10), false},
        PacketCase{"a_reply_type", Frame(3, Join({Tag(1, U32(1)), Tag(2, U32(kOurId))})), false},
        PacketCase{"a_getset_request", Frame(4, Tag(3, {'/', 's', 'y', 's', 0})), false},
        PacketCase{"bad_crc", Frame(2, Join({Tag(1, U32(1)), Tag(2, U32(kOurId))}), -1, 1), false},
        PacketCase{"truncated", Bytes(kSeenRequest.begin(), kSeenRequest.end() - 1), false},
        PacketCase{"length_past_the_datagram",
                   Frame(2, Join({Tag(1, U32(1)), Tag(2, U32(kOurId))}), 13), false},
        PacketCase{"tag_past_the_payload", Frame(2, Join({Tag(1, U32(1)), Bytes{0x33, 0x20, 1}})),
                   false},
        PacketCase{"two_byte_length_cut", Frame(2, Join({Tag(1, U32(1)), Bytes{0x33, 0x81}})),
                   false},
        PacketCase{"device_id_of_three_bytes", Frame(2, Tag(2, {0x09, 0x64, 0xAD})), false},
        PacketCase{"device_type_twice",
                   Frame(2, Join({Tag(1, U32(5)), Tag(1, U32(1)), Tag(2, U32(kOurId))})), false},
        PacketCase{"larger_than_a_packet", PaddedRequest(kHdhrMaxPacket + 1), false},
        PacketCase{"three_bytes", Bytes{0x00, 0x02, 0x00}, false},
        PacketCase{"from_an_address_not_admitted", kSeenRequest, false, "127.0.0.2"}),
    [](const testing::TestParamInfo<PacketCase>& info) { return CaseLabel(info.param.name); });

// Whether serve's options start a responder, what the start line says, and the base URL its
// answers carry.
struct PolicyCase {
  std::string name;
  std::string listen;
  std::vector<std::string> allow;
  std::string token;
  std::string publicUrl;
  bool discovery;
  std::string base;  // empty: no responder
  std::string note;  // a part of the note; empty: no note
};

void PrintTo(const PolicyCase& c, std::ostream* out) {
  *out << c.name;
}

class HdhrPolicyTest : public testing::TestWithParam<PolicyCase> {};

TEST_P(HdhrPolicyTest, StartsAsServesOptionsSay) {
  const PolicyCase& c = GetParam();
  GatewayOptions options;
  options.address = c.listen;
  options.allow = c.allow;
  options.token = c.token;
  options.publicUrl = c.publicUrl;
  options.discovery = c.discovery;
  options.tuners = 2;
  options.discoveryPort = 0;
  std::string note;
  std::unique_ptr<HdhrDiscovery> discovery = StartHdhrDiscovery(
      options, Admitting("127.0.0.1/32", true), HdhrDeviceId("demo"), kHttpPort, note);
  if (c.note.empty())
    EXPECT_EQ(note, "");
  else
    EXPECT_NE(note.find(c.note), std::string::npos) << note;
  ASSERT_EQ(discovery != nullptr, !c.base.empty()) << note;
  if (!discovery)
    return;
  Client client("127.0.0.1");
  client.Send(Request(1, kOurId), "127.0.0.1", discovery->Port());
  std::optional<Answer> answer = client.Receive();
  ASSERT_TRUE(answer) << "no answer came";
  EXPECT_EQ(answer->tags[0x02], U32(kOurId));
  EXPECT_EQ(answer->tags[0x10], Bytes{2});
  EXPECT_EQ(answer->Text(0x2A), c.base);
}

const std::string kLongUrl = "http://tv.home:8089/" + std::string(kHdhrMaxBaseUrl, 'p');

INSTANTIATE_TEST_SUITE_P(
    Options, HdhrPolicyTest,
    testing::Values(
        PolicyCase{"on_loopback_off", "127.0.0.1", {}, "", "", true, "", ""},
        PolicyCase{"every_address_the_one_reached",
                   "0.0.0.0",
                   {"10.0.0.0/8"},
                   "",
                   "",
                   true,
                   "http://127.0.0.1:8089",
                   "answers"},
        PolicyCase{"ipv6_any_the_one_reached",
                   "::",
                   {"10.0.0.0/8"},
                   "t",
                   "",
                   true,
                   "http://127.0.0.1:8089",
                   "answers"},
        PolicyCase{"one_address_that_one",
                   "10.9.8.7",
                   {"10.0.0.0/8"},
                   "",
                   "",
                   true,
                   "http://10.9.8.7:8089",
                   "answers"},
        PolicyCase{"public_url",
                   "0.0.0.0",
                   {"10.0.0.0/8"},
                   "",
                   "http://tv.home:8089/",
                   true,
                   "http://tv.home:8089",
                   "answers"},
        PolicyCase{"no_discovery", "0.0.0.0", {"10.0.0.0/8"}, "", "", false, "", ""},
        PolicyCase{"token_only", "0.0.0.0", {}, "t", "", true, "", "no --allow network"},
        PolicyCase{"one_ipv6_address", "fd00::5", {"fd00::/8"}, "", "", true, "", "IPv4"},
        PolicyCase{"public_url_too_long",
                   "0.0.0.0",
                   {"10.0.0.0/8"},
                   "",
                   kLongUrl,
                   true,
                   "",
                   "longer than"}),
    [](const testing::TestParamInfo<PolicyCase>& info) { return CaseLabel(info.param.name); });

// A real HDHomeRun app holding the port: serve starts, and says why no one will find it.
TEST(HdhrDiscovery, APortInUseIsANoteNotAFailure) {
  int holder = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in any{};
  any.sin_family = AF_INET;
  socklen_t length = sizeof(any);
  ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&any), sizeof(any)), 0);
  ASSERT_EQ(getsockname(holder, reinterpret_cast<sockaddr*>(&any), &length), 0);
  GatewayOptions options;
  options.address = "0.0.0.0";
  options.allow = {"10.0.0.0/8"};
  options.discoveryPort = ntohs(any.sin_port);
  std::string note;
  EXPECT_EQ(StartHdhrDiscovery(options, Admitting("10.0.0.0/8", true), HdhrDeviceId("demo"),
                               kHttpPort, note),
            nullptr);
  EXPECT_NE(note.find("UDP port " + std::to_string(options.discoveryPort) +
                      " is taken by another program"),
            std::string::npos)
      << note;
  close(holder);
}

}  // namespace
