// The PVR function table behind get_addon: its slots, the fixed answers, the capabilities, and
// what the forwarded operations answer when there is no client or no stream.
#include <stddef.h>

#include <functional>
#include <string>
#include <vector>

#include "addon_fixture.h"

namespace {

// Pointer answers land here. A null pointer becomes the word "null", since building a std::string
// from it would be undefined, and so the tables can expect null like any other answer.
std::string Text(const char* text) {
  return text != nullptr ? text : "null";
}
// Numbers, bools, times and the PVR error codes convert to long long and land here, so false is
// expected as "0" and PVR_ERROR_NOT_IMPLEMENTED as "-2".
std::string Text(long long value) {
  return std::to_string(value);
}

// One row per operation. The call takes the table as its argument and turns its answer into text,
// so functions with different signatures and return types can share one array and one loop.
struct Answer {
  const char* label;
  std::function<std::string(PVRClient&)> call;
  const char* expected;
};

using EntryPointsTest = AddonFixture;

// The table is filled with 0xAB first, so a slot that GetAddon skips keeps that pattern and is
// told apart from one it set to null. Both are failures.
TEST_F(EntryPointsTest, GetAddonFillsAllSixtyFiveSlotsAndAnswersTheTable) {
  PVRClient table;
  memset(&table, 0xAB, sizeof(table));
  EXPECT_EQ(m_addon.GetAddon(&table), &table);
  void* const* slots = reinterpret_cast<void* const*>(&table);
  // A pointer made of the same 0xAB bytes is what a skipped slot looks like, whatever the pointer
  // width of the target.
  void* untouched;
  memset(&untouched, 0xAB, sizeof(untouched));
  // This must stop the test when it fails, because the loop below reads 65 pointers from the
  // table. With 8-byte pointers that is 520 bytes.
  ASSERT_EQ(sizeof(table), 65 * sizeof(void*));
  for (int i = 0; i < 65; ++i) {
    EXPECT_NE(slots[i], nullptr) << "slot " << i + 1;
    EXPECT_NE(slots[i], untouched) << "slot " << i + 1;
  }
  // Slots 6 and 16 stand apart from the groups their names suggest.
  EXPECT_EQ(offsetof(PVRClient, GetStreamProperties), 5 * sizeof(void*));
  // Offsets count from 0 and slots from 1, so offset 15 is slot 16. The two calls that follow go
  // through these members to show that a working function sits there.
  EXPECT_EQ(offsetof(PVRClient, DialogChannelScan), 15 * sizeof(void*));
  EXPECT_EQ(table.GetStreamProperties(nullptr), PVR_ERROR_NOT_IMPLEMENTED);
  EXPECT_EQ(table.DialogChannelScan(), PVR_ERROR_NOT_IMPLEMENTED);
}

TEST_F(EntryPointsTest, OperationsNotOfferedGiveTheirFixedAnswers) {
  // The expected texts show how each operation declines: "-2" is the not-implemented error, while
  // others answer "-1", "0" or a null pointer according to what they return. Void functions use
  // the comma operator to give "none", which proves only that the call came back. Null arguments
  // are passed on purpose, so none of these functions may dereference what it is given.
  const Answer answers[] = {
      {"GetPVRAPIVersion", [](PVRClient& t) { return Text(t.GetPVRAPIVersion()); }, "1.9.0"},
      {"GetMininumPVRAPIVersion", [](PVRClient& t) { return Text(t.GetMininumPVRAPIVersion()); },
       "1.9.0"},
      {"GetGUIAPIVersion", [](PVRClient& t) { return Text(t.GetGUIAPIVersion()); }, "5.0.1"},
      {"GetMininumGUIAPIVersion", [](PVRClient& t) { return Text(t.GetMininumGUIAPIVersion()); },
       "5.0.1"},
      {"GetBackendName", [](PVRClient& t) { return Text(t.GetBackendName()); }, "Zarvo.TV"},
      {"GetBackendVersion", [](PVRClient& t) { return Text(t.GetBackendVersion()); }, "0.5.0"},
      {"GetConnectionString", [](PVRClient& t) { return Text(t.GetConnectionString()); }, "null"},
      {"GetLiveStreamURL", [](PVRClient& t) { return Text(t.GetLiveStreamURL(nullptr)); }, "null"},
      {"GetStreamProperties", [](PVRClient& t) { return Text(t.GetStreamProperties(nullptr)); },
       "-2"},
      {"GetDriveSpace", [](PVRClient& t) { return Text(t.GetDriveSpace(nullptr, nullptr)); }, "-2"},
      {"CallMenuHook", [](PVRClient& t) { return Text(t.CallMenuHook(nullptr, nullptr)); }, "-2"},
      {"DialogChannelScan", [](PVRClient& t) { return Text(t.DialogChannelScan()); }, "-2"},
      {"DeleteChannel", [](PVRClient& t) { return Text(t.DeleteChannel(nullptr)); }, "-2"},
      {"RenameChannel", [](PVRClient& t) { return Text(t.RenameChannel(nullptr)); }, "-2"},
      {"MoveChannel", [](PVRClient& t) { return Text(t.MoveChannel(nullptr)); }, "-2"},
      {"DialogChannelSettings", [](PVRClient& t) { return Text(t.DialogChannelSettings(nullptr)); },
       "-2"},
      {"DialogAddChannel", [](PVRClient& t) { return Text(t.DialogAddChannel(nullptr)); }, "-2"},
      {"GetRecordingsAmount", [](PVRClient& t) { return Text(t.GetRecordingsAmount()); }, "-2"},
      {"GetRecordings", [](PVRClient& t) { return Text(t.GetRecordings(nullptr)); }, "-2"},
      {"DeleteRecording", [](PVRClient& t) { return Text(t.DeleteRecording(nullptr)); }, "-2"},
      {"RenameRecording", [](PVRClient& t) { return Text(t.RenameRecording(nullptr)); }, "-2"},
      {"SetRecordingPlayCount",
       [](PVRClient& t) { return Text(t.SetRecordingPlayCount(nullptr, 3)); }, "-2"},
      {"SetRecordingLastPlayedPosition",
       [](PVRClient& t) { return Text(t.SetRecordingLastPlayedPosition(nullptr, 3)); }, "-2"},
      {"GetRecordingEdl",
       [](PVRClient& t) { return Text(t.GetRecordingEdl(nullptr, nullptr, nullptr)); }, "-2"},
      {"GetTimers", [](PVRClient& t) { return Text(t.GetTimers(nullptr)); }, "-2"},
      {"AddTimer", [](PVRClient& t) { return Text(t.AddTimer(nullptr)); }, "-2"},
      {"DeleteTimer", [](PVRClient& t) { return Text(t.DeleteTimer(nullptr, true)); }, "-2"},
      {"UpdateTimer", [](PVRClient& t) { return Text(t.UpdateTimer(nullptr)); }, "-2"},
      {"SignalStatus", [](PVRClient& t) { return Text(t.SignalStatus(nullptr)); }, "-2"},
      {"GetRecordingLastPlayedPosition",
       [](PVRClient& t) { return Text(t.GetRecordingLastPlayedPosition(nullptr)); }, "-1"},
      {"GetTimersAmount", [](PVRClient& t) { return Text(t.GetTimersAmount()); }, "-1"},
      {"GetCurrentClientChannel", [](PVRClient& t) { return Text(t.GetCurrentClientChannel()); },
       "-1"},
      {"ReadRecordedStream", [](PVRClient& t) { return Text(t.ReadRecordedStream(nullptr, 100)); },
       "-1"},
      {"SeekRecordedStream", [](PVRClient& t) { return Text(t.SeekRecordedStream(10, 0)); }, "-1"},
      {"PositionRecordedStream", [](PVRClient& t) { return Text(t.PositionRecordedStream()); },
       "-1"},
      {"LengthRecordedStream", [](PVRClient& t) { return Text(t.LengthRecordedStream()); }, "-1"},
      {"OpenRecordedStream", [](PVRClient& t) { return Text(t.OpenRecordedStream(nullptr)); }, "0"},
      {"SeekTime", [](PVRClient& t) { return Text(t.SeekTime(5, true, nullptr)); }, "0"},
      {"GetChannelSwitchDelay", [](PVRClient& t) { return Text(t.GetChannelSwitchDelay()); }, "0"},
      {"GetPlayingTime", [](PVRClient& t) { return Text(t.GetPlayingTime()); }, "0"},
      {"GetBufferTimeStart", [](PVRClient& t) { return Text(t.GetBufferTimeStart()); }, "0"},
      {"GetBufferTimeEnd", [](PVRClient& t) { return Text(t.GetBufferTimeEnd()); }, "0"},
      {"DemuxRead",
       [](PVRClient& t) { return Text(t.DemuxRead() == nullptr ? nullptr : "packet"); }, "null"},
      {"CloseRecordedStream", [](PVRClient& t) { return t.CloseRecordedStream(), "none"; }, "none"},
      {"DemuxReset", [](PVRClient& t) { return t.DemuxReset(), "none"; }, "none"},
      {"DemuxAbort", [](PVRClient& t) { return t.DemuxAbort(), "none"; }, "none"},
      {"DemuxFlush", [](PVRClient& t) { return t.DemuxFlush(), "none"; }, "none"},
      {"PauseStream", [](PVRClient& t) { return t.PauseStream(true), "none"; }, "none"},
      {"SetSpeed", [](PVRClient& t) { return t.SetSpeed(2), "none"; }, "none"},
  };
  // The same with and without a client: nothing here reaches it, the service or the host.
  for (bool created : {false, true}) {
    SCOPED_TRACE(created ? "created" : "not created");
    // The pass without a client has to come first, because nothing in the loop takes the client
    // away again once Create has made it.
    if (created) {
      ASSERT_EQ(Create(), ADDON_STATUS_OK);
    }
    // Both counts are taken after Create, which may use the service itself. Comparing before with
    // after leaves only the calls of the table to account for.
    const size_t requests = m_server.Requests().size();
    const size_t opens = m_host.CallCount(HostCall::OpenFile);
    for (const Answer& a : answers)
      EXPECT_EQ(a.call(m_pvr), a.expected) << a.label;
    EXPECT_EQ(m_server.Requests().size(), requests);
    EXPECT_EQ(m_host.CallCount(HostCall::OpenFile), opens);
  }
}

// The record is 13 one-byte flags in a 16-byte buffer, which leaves three guard bytes. The 0x55
// fill is neither 0 nor 1, so both a flag that was not written and a write past the end show up.
TEST_F(EntryPointsTest, CapabilitiesAreThirteenFlagsInRecordOrderAndNothingBeyond) {
  // Raw bytes, as the host reads them: 13 flags, and the byte after them left alone.
  unsigned char bytes[16];
  memset(bytes, 0x55, sizeof(bytes));
  EXPECT_EQ(m_pvr.GetAddonCapabilities(reinterpret_cast<PVR_ADDON_CAPABILITIES*>(bytes)),
            PVR_ERROR_NO_ERROR);
  // Flags 1, 2, 3, 6 and 8 are on. The order is that of the record's members, so a flag moved by
  // one place fails even when the number of flags set is right.
  const bool expected[13] = {true, true,  true,  false, false, true, false,
                             true, false, false, false, false, false};
  for (int i = 0; i < 13; ++i)
    EXPECT_EQ(bytes[i], expected[i] ? 1 : 0) << "flag " << i + 1;
  for (size_t i = 13; i < sizeof(bytes); ++i)
    EXPECT_EQ(bytes[i], 0x55) << "byte " << i << " is not the add-on's to write";
}

// The switch goes on, off and on again within one client, so an answer remembered from Create or
// from the first change would fail. ADDON_STATUS_OK from each change means that the host is not
// asked to restart the add-on for it.
TEST_F(EntryPointsTest, PauseAndSeekFollowTheTimeshiftSwitch) {
  ASSERT_EQ(Create(), ADDON_STATUS_OK);
  for (bool on : {true, false, true}) {
    EXPECT_EQ(SetBool("enable_timeshift", on), ADDON_STATUS_OK);
    EXPECT_EQ(m_pvr.CanPauseStream(), on);
    EXPECT_EQ(m_pvr.CanSeekStream(), on);
  }
}

// Each case runs first with no client and then, if it is a stream operation, with a client but no
// open stream. The lambdas hold the locals above by reference, so they can only be called inside
// this test.
TEST_F(EntryPointsTest, ForwardedOperationsAnswerSafelyWithoutClientOrStream) {
  ADDON_HANDLE_STRUCT handle = {};
  PVR_CHANNEL_GROUP group = {};
  PVR_CHANNEL channel = Channel(1);
  unsigned char bytes[64];
  ServeChannel(1, 3);
  struct Case {
    const char* label;
    std::function<std::string()> call;
    const char* withoutClient;
    const char* withoutStream;  // null: not a stream operation
  } cases[] = {
      {"GetChannelsAmount", [&] { return Text(m_pvr.GetChannelsAmount()); }, "-1", nullptr},
      {"GetChannels", [&] { return Text(m_pvr.GetChannels(&handle, false)); }, "-1", nullptr},
      {"GetChannelGroupsAmount", [&] { return Text(m_pvr.GetChannelGroupsAmount()); }, "-1",
       nullptr},
      {"GetChannelGroups", [&] { return Text(m_pvr.GetChannelGroups(&handle, true)); }, "-1",
       nullptr},
      {"GetChannelGroupMembers",
       [&] { return Text(m_pvr.GetChannelGroupMembers(&handle, &group)); }, "-1", nullptr},
      {"GetEPGForChannel", [&] { return Text(m_pvr.GetEPGForChannel(&handle, &channel, 0, 3600)); },
       "-1", nullptr},
      {"CanPauseStream", [&] { return Text(m_pvr.CanPauseStream()); }, "0", nullptr},
      {"CanSeekStream", [&] { return Text(m_pvr.CanSeekStream()); }, "0", nullptr},
      {"OpenLiveStream", [&] { return Text(m_pvr.OpenLiveStream(&channel)); }, "0", nullptr},
      {"CloseLiveStream", [&] { return m_pvr.CloseLiveStream(), "none"; }, "none", "none"},
      {"ReadLiveStream", [&] { return Text(m_pvr.ReadLiveStream(bytes, sizeof(bytes))); }, "0",
       "0"},
      {"SeekLiveStream", [&] { return Text(m_pvr.SeekLiveStream(0, 0)); }, "-1", "-1"},
      {"PositionLiveStream", [&] { return Text(m_pvr.PositionLiveStream()); }, "-1", "-1"},
      {"LengthLiveStream", [&] { return Text(m_pvr.LengthLiveStream()); }, "-1", "-1"},
      {"SwitchChannel", [&] { return Text(m_pvr.SwitchChannel(&channel)); }, "0", "0"},
  };
  // This loop must run before Create. Catalogue and guide operations answer "-1" here, while
  // opening, reading and switching answer "0", so the host sees an error or a refusal and never a
  // crash.
  for (const Case& c : cases)
    EXPECT_EQ(c.call(), c.withoutClient) << c.label << " (no client)";
  // Without a client there is nothing that could talk to the service, so not one request may have
  // arrived, not even for OpenLiveStream.
  EXPECT_TRUE(m_server.Requests().empty());

  ASSERT_EQ(Create(), ADDON_STATUS_OK);
  // Create's own requests are dropped here, so that the empty list expected at the end speaks only
  // for the stream operations.
  m_server.ClearRequests();
  // Rows with a null expectation are skipped because a client could answer them by asking the
  // service, which would spoil the check for no requests. CloseLiveStream is the first row left,
  // so closing with nothing open is covered too.
  for (const Case& c : cases) {
    if (c.withoutStream != nullptr) {
      EXPECT_EQ(c.call(), c.withoutStream) << c.label << " (no stream)";
    }
  }
  // A switch without a stream does not even ask for a URL.
  EXPECT_TRUE(m_server.Requests().empty());
  EXPECT_EQ(m_host.CallCount(HostCall::OpenFile), 0u);
}

}  // namespace
