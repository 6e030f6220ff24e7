// ParseAvClip and ClipLoop on a clip cut from the synthetic stream (it has a PCR and a PTS per
// data packet): what a pass moves on, how a paced loop keeps time, what cannot loop.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "av_clip.h"
#include "clip_loop.h"
#include "mul_div.h"
#include "transport_stream_check.h"
#include "ts_generator.h"

namespace {

// Cuts a short clip from GeneratedStream, parses it with ParseAvClip, runs it through ClipLoop and
// reads the clocks back from the output. ClocksOf collects these from the clip and from the looped
// bytes alike, so the tests can compare them entry by entry: with n entries in the clip, entry i
// must equal entry i % n moved on by i / n passes. PTS values count at 90 kHz and PCR values at 27
// MHz, so a pass is multiplied by 300 for the latter. The last test checks MulDiv64 by itself.
const size_t kClipPackets = 300;  // 0.23 s at 2 Mbit/s
const uint64_t kPass90k = 27000;  // 0.3 s: more than the clip's content spans

std::string Synthetic(int channel, size_t packets) {
  std::string bytes;
  GeneratedStream(channel, 2000).Append(bytes, packets);
  return bytes;
}

std::shared_ptr<const AvClip> Clip() {
  auto clip = std::make_shared<AvClip>();
  std::string error;
  // EXPECT, as a function that returns a value cannot use ASSERT. The parsed clip is handed out as
  // const, so loops can share it without changing it.
  EXPECT_TRUE(ParseAvClip(Synthetic(7, kClipPackets), kPass90k, clip.get(), &error)) << error;
  return clip;
}

struct Clocks {
  std::vector<uint64_t> pcrs;      // 27 MHz
  // Counts all packets, null and lead-in ones included, because each takes up the same time when
  // sent. Entry i belongs to entry i of the PCRs.
  std::vector<uint64_t> pcrSlots;  // packet index of each
  std::vector<uint64_t> pts;       // 90 kHz
  size_t clipPackets = 0;          // neither null nor lead-in
};

Clocks ClocksOf(const std::string& bytes) {
  Clocks clocks;
  for (size_t i = 0; i * 188 < bytes.size(); ++i) {
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data()) + i * 188;
    // An adaptation field without payload. Such packets are left out, so that only the clip's own
    // ones are counted and compared.
    bool leadIn = (p[3] & 0x30) == 0x20;
    if (ts::Pid(p) == ts::kNullPid || leadIn) {
      continue;
    }
    ++clocks.clipPackets;
    size_t payload = 4;
    if (ts::HasAdaptation(p)) {
      // A PCR needs its flag and a field of at least seven bytes: one of flags and six of clock.
      if (p[4] >= 7 && (p[5] & 0x10)) {
        clocks.pcrs.push_back(ts::ReadPcr(p + 6));
        clocks.pcrSlots.push_back(i);
      }
      // The payload follows the four header bytes, the length byte and the field itself: a length
      // of 7 puts it at byte 12.
      payload = 5 + p[4];
    }
    if (ts::Pid(p) == GeneratedStream::kDataPid) {
      // The timestamp lies nine bytes into the PES header. This relies on each data packet
      // starting a PES packet, as the generated stream's do.
      clocks.pts.push_back(ts::ReadTimestamp(p + payload + 9));
    }
  }
  return clocks;
}

TEST(AvClip, ReadsDueTimesAndFirstCountersOfAStream) {
  std::shared_ptr<const AvClip> clip = Clip();
  ASSERT_EQ(clip->Count(), kClipPackets);
  EXPECT_EQ(clip->packets.front().due27, 0u);
  for (size_t i = 1; i < clip->Count(); ++i) {
    ASSERT_LE(clip->packets[i - 1].due27, clip->packets[i].due27) << i;
  }
  ASSERT_EQ(clip->firstCounters.size(), 3u);
  EXPECT_EQ(clip->firstCounters[0].first, 0);
  EXPECT_EQ(clip->firstCounters[1].first, GeneratedStream::kPmtPid);
  EXPECT_EQ(clip->firstCounters[2].first, GeneratedStream::kDataPid);
  // 300 packets in 0.3 s, with a quarter of headroom.
  EXPECT_EQ(clip->leastBitsPerSecond, kClipPackets * 1504 * 10 / 3 * 5 / 4);
}

TEST(AvClip, RefusesWhatCannotLoop) {
  std::string stream = Synthetic(7, kClipPackets);
  std::string tablesOnly = stream.substr(0, 188) + stream.substr(188, 188);  // PAT and PMT
  struct Case {
    const char* name;
    std::string bytes;
    // Chosen so that the intended check is the one that refuses. The restarted clock gets a triple
    // pass, and the error comes at packet 302, the first data packet after the second copy's PAT
    // and PMT. The 9000 of the last case is 0.1 s, less than the 0.23 s of content.
    uint64_t pass90k;
    const char* error;
  } cases[] = {
      {"empty", "", kPass90k, "not whole 188-byte packets"},
      {"cut short", stream.substr(0, 188 * 10 + 5), kPass90k, "not whole 188-byte packets"},
      {"no sync byte", std::string(188, 'x'), kPass90k, "packet 0 is broken"},
      {"tables only", tablesOnly, kPass90k, "it has no PCR"},
      {"clock restarts", stream + stream, kPass90k * 3, "its PCR goes back at packet 302"},
      {"pass too short", stream, 9000, "its PCR spans more than one pass"},
  };
  for (const Case& c : cases) {
    AvClip clip;
    std::string error;
    EXPECT_FALSE(ParseAvClip(c.bytes, c.pass90k, &clip, &error)) << c.name;
    EXPECT_EQ(error, c.error) << c.name;
  }
}

TEST(ClipLoop, EachPassMovesClocksOnByOnePassAndCountsOn) {
  std::shared_ptr<const AvClip> clip = Clip();
  Clocks original = ClocksOf(clip->bytes);
  ClipLoop loop(clip, 0);
  std::string out;
  // Three lead-in packets, three whole passes and 40 packets of a fourth, so the step between
  // passes is crossed three times.
  ASSERT_TRUE(loop.Append(out, 3 + kClipPackets * 3 + 40));
  EXPECT_EQ(loop.DueMicroseconds(), -1) << "unpaced";

  TransportStreamReport report = CheckTransportStream(out);
  EXPECT_TRUE(report.valid) << report.error;
  EXPECT_EQ(report.channels, std::vector<int>{7});
  Clocks looped = ClocksOf(out);
  ASSERT_EQ(looped.clipPackets, kClipPackets * 3 + 40) << "back to back, no null packets";
  ASSERT_GT(looped.pts.size(), original.pts.size() * 3);
  for (size_t i = 0; i < looped.pts.size(); ++i) {
    // Whole passes before this entry. The first PTS of the second pass must be the clip's first
    // plus 27000.
    size_t pass = i / original.pts.size();
    ASSERT_EQ(looped.pts[i], original.pts[i % original.pts.size()] + pass * kPass90k) << i;
  }
  for (size_t i = 0; i < looped.pcrs.size(); ++i) {
    size_t pass = i / original.pcrs.size();
    ASSERT_EQ(looped.pcrs[i], original.pcrs[i % original.pcrs.size()] + pass * kPass90k * 300) << i;
  }
}

TEST(ClipLoop, PacedEachPacketLeavesWhenDueAndThePcrSaysWhen) {
  std::shared_ptr<const AvClip> clip = Clip();
  Clocks original = ClocksOf(clip->bytes);
  const uint64_t bitsPerSecond = 4000000;
  // Rounded down to whole packets: 16000000 / 1504 gives 10638, so the due time below is 3999888
  // microseconds, just short of four seconds.
  const uint64_t fourSeconds = 4 * bitsPerSecond / 1504;
  ClipLoop loop(clip, bitsPerSecond);
  std::string out;
  ASSERT_TRUE(loop.Append(out, fourSeconds));
  EXPECT_EQ(loop.DueMicroseconds(),
            static_cast<int64_t>(fourSeconds * 1504 * 1000000 / bitsPerSecond));
  EXPECT_TRUE(CheckTransportStream(out).valid);

  Clocks looped = ClocksOf(out);
  // Four seconds of a 0.3 s pass: 13 passes and a third, not faster, not slower.
  EXPECT_GE(looped.clipPackets, kClipPackets * 13);
  // At most 4200 of the 10638 slots hold clip packets. The others keep the output at its rate
  // while the next one is not yet due.
  EXPECT_LE(looped.clipPackets, kClipPackets * 14);
  ASSERT_FALSE(looped.pcrs.empty());
  for (size_t i = 0; i < looped.pcrs.size(); ++i) {
    // When the slot goes out at this rate, in 27 MHz ticks. One packet takes 1504 * 27 / 4 = 10152
    // ticks, so slot 100 leaves at 1015200.
    uint64_t sentAt27 = looped.pcrSlots[i] * 1504 * 27000000 / bitsPerSecond;
    EXPECT_EQ(looped.pcrs[i], clip->firstDue27 + sentAt27) << "the PCR tells when it left";
    size_t pass = i / original.pcrs.size();
    uint64_t due = original.pcrs[i % original.pcrs.size()] + pass * kPass90k * 300;
    ASSERT_GE(looped.pcrs[i], due) << "never before its time, packet " << looped.pcrSlots[i];
    // A hundredth of a second is 270000 ticks, or about 26 packets at this rate.
    ASSERT_LE(looped.pcrs[i], due + 27000000 / 100) << "nor 10 ms late";
  }
}

TEST(ClipLoop, ARateTooLowForTheClipIsRaisedToWhatItNeeds) {
  std::shared_ptr<const AvClip> clip = Clip();
  // 1000 bits per second is far below the 1880000 the clip needs. At the raised rate, 1000 packets
  // take 800000 microseconds.
  ClipLoop loop(clip, 1000);
  std::string out;
  loop.Append(out, 1000);
  EXPECT_EQ(loop.DueMicroseconds(),
            static_cast<int64_t>(uint64_t{1000} * 1504 * 1000000 / clip->leastBitsPerSecond));
}

// Clocks of a stream that has run for long: products past 64 bits whose quotient still fits,
// worked out on every target (32-bit ones have no 128-bit type to lean on).
TEST(ClipLoop, ClockScalingStaysExactPastA64BitProduct) {
  // The factor 40608000000 is 1504 bits times 27000000 ticks, the product used for packet times
  // above. In the row with 2^63 times 2, the low 64 bits of the product are all zero, so plain
  // 64-bit arithmetic would give 0 and not 2^62.
  struct Case {
    uint64_t a, b, c, expected;
  } cases[] = {
      {UINT64_MAX, UINT64_MAX, UINT64_MAX, UINT64_MAX},
      {UINT64_MAX, 3, 7, 7905747460161236406u},
      {1000000000000000u, 40608000000u, 4000000, 10152000000000000000u},
      {(uint64_t{1} << 40) + 7, 40608000000u, 2000000, 22324484090506032u},
      {uint64_t{1} << 63, 2, 4, uint64_t{1} << 62},
      {1000, 40608000000u, 2000000, 20304000},  // the plain path
  };
  for (const Case& c : cases)
    EXPECT_EQ(MulDiv64(c.a, c.b, c.c), c.expected) << c.a << " * " << c.b << " / " << c.c;
}

}  // namespace
