// CheckTransportStream: what it accepts, and the first problem it names.
#include <gtest/gtest.h>

#include "mpeg_crc.h"
#include "transport_stream_check.h"
#include "ts_generator.h"

namespace {

// Feeds CheckTransportStream streams that are whole, spliced, cut short or damaged, and compares
// its verdict, channel list and error text with what is expected. Stream takes packets from a
// fresh GeneratedStream, while SdtPacket builds a packet by hand with a valid CRC. The damage
// cases start from one generated stream and change it in place, using NthPacketOf to find the
// packet to hit. That lookup needs the bytes still aligned to 188, so it runs before the edit.
std::string Stream(int channel, size_t packets) {
  std::string bytes;
  GeneratedStream(channel, 2000).Append(bytes, packets);
  return bytes;
}

// The offset of the `nth` packet (from 0) on `pid`.
size_t NthPacketOf(const std::string& bytes, int pid, int nth) {
  // Steps by whole packets from offset 0, so a byte inserted or removed earlier would make the PID
  // reads meaningless.
  for (size_t at = 0; at < bytes.size(); at += 188) {
    // A PID has 13 bits: the low five of byte 1, then byte 2. Without the unsigned cast, a second
    // byte of 0x80 or more would be sign-extended and spoil the upper bits.
    int found = ((bytes[at + 1] & 0x1F) << 8) | static_cast<unsigned char>(bytes[at + 2]);
    // The count goes down on matching packets only, since && skips nth-- otherwise. With nth 2 the
    // first two matches lower it to 0 and the third is returned.
    if (found == pid && nth-- == 0) {
      return at;
    }
  }
  return std::string::npos;
}

// An SDT packet with one service, as the watchable streams carry it.
std::string SdtPacket(const std::string& provider, const std::string& name, int counter) {
  // The length byte counts what follows it: three fixed bytes (0x01 and the two length bytes) plus
  // both texts. For the 17-byte provider and the name "5 A" it is 3 + 17 + 3 = 23.
  std::string descriptor = {0x48, static_cast<char>(3 + provider.size() + name.size()), 0x01};
  descriptor += static_cast<char>(provider.size()) + provider;
  descriptor += static_cast<char>(name.size()) + name;
  std::string section = {0x42,
                         0,
                         0,
                         0x00,
                         0x01,
                         static_cast<char>(0xC1),
                         0,
                         0,
                         0x00,
                         0x01,
                         static_cast<char>(0xFF),
                         0x00,
                         0x05,
                         static_cast<char>(0xFC),
                         static_cast<char>(0x80),
                         static_cast<char>(descriptor.size())};
  section += descriptor;
  section[1] = static_cast<char>(0xF0);
  // The length covers everything after its own field, including the four CRC bytes still to be
  // added. With "5 A" the section is 16 + 25 = 41 bytes here, so it becomes 42. It has to be set
  // before the CRC is taken, which covers it too.
  section[2] = static_cast<char>(section.size() + 4 - 3);
  uint32_t crc = MpegCrc32(reinterpret_cast<const uint8_t*>(section.data()), section.size());
  // The CRC goes in with its highest byte first.
  for (int shift = 24; shift >= 0; shift -= 8) {
    section += static_cast<char>(crc >> shift);
  }
  // Payload start on PID 0x11, payload only, and a zero pointer so that the section begins at byte
  // 5. The counter shares its byte with the 0x10 flag and must stay within 0 to 15.
  std::string packet = {0x47, 0x40, 0x11, static_cast<char>(0x10 | counter), 0x00};
  packet += section;
  // Padding fills the packet up to 188 bytes. The section has to fit in the 183 bytes after the
  // header and pointer, as resize would cut off the rest.
  packet.resize(188, static_cast<char>(0xFF));
  return packet;
}

TEST(TransportStreamCheck, TheSdtNamesTheChannelOfAWatchableStream) {
  const std::string standIn = "Zarvo.TV stand-in";
  struct Case {
    std::string provider;
    // In the first case the literal is split after \x15, because a hex escape takes in all hex
    // digits that follow and would swallow the 5.
    std::string name;
    std::vector<int> channels;
  } cases[] = {
      {standIn,
       "\x15"
       "5 Россия 24",
       {5}},  // UTF-8, as its first byte says
      {standIn, "1002 Europa Plus", {1002}},
      {"Other TV", "5 News", {}},  // not the stand-in's
      {standIn, "News", {}},       // no channel number
  };
  for (const Case& c : cases) {
    TransportStreamReport report = CheckTransportStream(SdtPacket(c.provider, c.name, 0));
    EXPECT_TRUE(report.valid) << report.error;
    EXPECT_EQ(report.channels, c.channels) << c.name;
  }
  // Three packets with counters 0, 1 and 2, so continuity holds. The repeated "5 A" adds no second
  // entry: 5, 5, 7 is reported as 5, 7.
  TransportStreamReport report = CheckTransportStream(
      SdtPacket(standIn, "5 A", 0) + SdtPacket(standIn, "5 A", 1) + SdtPacket(standIn, "7 B", 2));
  EXPECT_EQ(report.channels, (std::vector<int>{5, 7}));
  std::string damaged = SdtPacket(standIn, "5 A", 0);
  // Byte 30 lies in the provider text, where the flip turns a dot into a slash. The packet keeps
  // its structure, so only the CRC can tell.
  damaged[30] ^= 1;
  EXPECT_EQ(CheckTransportStream(damaged).error,
            "packet 0 (offset 0): table 66 on PID 17 has a bad CRC");
}

TEST(TransportStreamCheck, GeneratedStreamIsValid) {
  TransportStreamReport report = CheckTransportStream(Stream(5, 1000));
  EXPECT_TRUE(report.valid) << report.error;
  EXPECT_EQ(report.packets, 1000u);
  EXPECT_EQ(report.trailingBytes, 0u);
  EXPECT_EQ(report.channels, std::vector<int>{5});
}

TEST(TransportStreamCheck, AChannelSwitchShowsBothChannels) {
  TransportStreamReport report =
      CheckTransportStream(Stream(5, 300) + Stream(1001, 300) + Stream(5, 10));
  EXPECT_TRUE(report.valid) << report.error;
  EXPECT_EQ(report.channels, (std::vector<int>{5, 1001, 5}));
}

// One way to spoil a good stream. The damage edits the bytes in place, and the error is matched as
// a substring, so it need not hold the whole message.
struct Broken {
  const char* name;
  std::function<void(std::string&)> damage;
  const char* error;  // a piece of the expected error
};

// Its name, so that CTest lists no raw bytes beside it.
void PrintTo(const Broken& c, std::ostream* os) {
  *os << c.name;
}

class TransportStreamDamage : public ::testing::TestWithParam<Broken> {};

TEST_P(TransportStreamDamage, IsCaughtAndNamed) {
  // Long enough to hold the packets that the cases ask for by number, such as the 51st data packet
  // and the third PAT.
  std::string bytes = Stream(7, 400);
  GetParam().damage(bytes);
  TransportStreamReport report = CheckTransportStream(bytes);
  EXPECT_FALSE(report.valid);
  EXPECT_NE(report.error.find(GetParam().error), std::string::npos) << report.error;
}

// At namespace scope, so that the lambdas below can use it without a capture.
const int kData = GeneratedStream::kDataPid;

// The last argument turns each case's name into part of the test's name, so names must be unique
// and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, TransportStreamDamage,
    ::testing::Values(
        Broken{"sync_byte", [](std::string& b) { b[188 * 10] = 0x48; }, "packet 10 "},
        Broken{"shifted_by_one_byte", [](std::string& b) { b.erase(188 * 3, 1); }, "sync byte"},
        Broken{"counter_gap", [](std::string& b) { b.erase(NthPacketOf(b, kData, 50), 188); },
               "continuity"},
        Broken{"repeated_packet",
               [](std::string& b) {
                 // The offset is taken once, before the insert. The copy then stands right before
                 // its twin with the same counter.
                 size_t at = NthPacketOf(b, kData, 50);
                 b.insert(at, b.substr(at, 188));
               },
               "continuity"},
        Broken{"pat_crc", [](std::string& b) { b[NthPacketOf(b, 0, 2) + 20] ^= 1; }, "bad CRC"},
        Broken{"pmt_crc",
               [](std::string& b) { b[NthPacketOf(b, GeneratedStream::kPmtPid, 1) + 12] ^= 1; },
               "bad CRC"},
        Broken{"cut_inside_a_packet", [](std::string& b) { b = b.substr(100, 188 * 5); },
               "sync byte"},
        Broken{"empty", [](std::string& b) { b.clear(); }, "no data"},
        Broken{"bad_tail", [](std::string& b) { b += "xyz"; }, "cut-off"}),
    [](const ::testing::TestParamInfo<Broken>& info) { return std::string(info.param.name); });

TEST(TransportStreamCheck, ACutOffLastPacketIsReportedNotCounted) {
  std::string bytes = Stream(3, 20);
  // 19 whole packets and the first 50 bytes of the next. The rest begins like a packet and is
  // accepted, unlike the "xyz" of the bad_tail case.
  TransportStreamReport report = CheckTransportStream(bytes.substr(0, 188 * 19 + 50));
  EXPECT_TRUE(report.valid) << report.error;
  EXPECT_EQ(report.packets, 19u);
  EXPECT_EQ(report.trailingBytes, 50u);
}

}  // namespace
