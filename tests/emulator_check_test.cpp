// CheckTransportStream: what it accepts, and the first problem it names.
#include <gtest/gtest.h>

#include "transport_stream_check.h"
#include "ts_generator.h"

namespace {

// Every call starts a fresh generator, so joining two results restarts counters and clocks at the
// seam, as a real change of stream would.
std::string Stream(int channel, size_t packets) {
  std::string bytes;
  GeneratedStream(channel, 2000).Append(bytes, packets);
  return bytes;
}

// The offset of the `nth` packet (from 0) on `pid`.
size_t NthPacketOf(const std::string& bytes, int pid, int nth) {
  for (size_t at = 0; at < bytes.size(); at += 188) {
    // A PID is 13 bits: the low five of byte 1, then all of byte 2. Without the cast a byte of
    // 0x80 or more could sign-extend and overwrite the upper bits.
    int found = ((bytes[at + 1] & 0x1F) << 8) | static_cast<unsigned char>(bytes[at + 2]);
    if (found == pid && nth-- == 0) {
      return at;
    }
  }
  return std::string::npos;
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

// One way to spoil a healthy stream. `damage` edits the bytes in place, and `error` is matched as
// a substring, so the rest of the message may change freely.
struct Broken {
  const char* name;
  std::function<void(std::string&)> damage;
  const char* error;  // a piece of the expected error
};

class TransportStreamDamage : public ::testing::TestWithParam<Broken> {};

TEST_P(TransportStreamDamage, IsCaughtAndNamed) {
  std::string bytes = Stream(7, 400);
  GetParam().damage(bytes);
  TransportStreamReport report = CheckTransportStream(bytes);
  EXPECT_FALSE(report.valid);
  EXPECT_NE(report.error.find(GetParam().error), std::string::npos) << report.error;
}

// At namespace scope, so the lambdas below can use it without a capture and still convert to
// `damage`.
const int kData = GeneratedStream::kDataPid;

// Most cases keep everything but one property intact: counter_gap removes a whole packet, so
// alignment holds, and cut_inside_a_packet keeps 940 bytes, a multiple of 188, so only the sync
// bytes are off. The space in "packet 10 " keeps packet 100 from matching.
INSTANTIATE_TEST_SUITE_P(
    Cases, TransportStreamDamage,
    ::testing::Values(
        Broken{"sync_byte", [](std::string& b) { b[188 * 10] = 0x48; }, "packet 10 "},
        Broken{"shifted_by_one_byte", [](std::string& b) { b.erase(188 * 3, 1); }, "sync byte"},
        Broken{"counter_gap", [](std::string& b) { b.erase(NthPacketOf(b, kData, 50), 188); },
               "continuity"},
        Broken{"repeated_packet",
               [](std::string& b) {
                 // substr copies the packet before the insert moves anything; the copy then stands
                 // right before its twin, with the same counter.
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
  // 3622 bytes: 19 packets and the first 50 bytes of the next. That tail begins with a sync byte,
  // unlike the "xyz" above, which makes the stream invalid.
  TransportStreamReport report = CheckTransportStream(bytes.substr(0, 188 * 19 + 50));
  EXPECT_TRUE(report.valid) << report.error;
  EXPECT_EQ(report.packets, 19u);
  EXPECT_EQ(report.trailingBytes, 50u);
}

}  // namespace
