// The PVR function table that the host fetches through get_addon: fixed answers for what the
// add-on does not offer, everything else forwarded to g_client.
#include <stdint.h>

#include "addon.h"
#include "xbmc_pvr_types.h"
#include "zarvo_pvr_client.h"

namespace {

// The host calls only in the created state; without a client, or on any exception, the call
// answers `fallback` instead of reaching the host as a crash.
template <typename Result, typename Call>
Result Forward(Result fallback, Call call) {
  // The host sees plain functions, so nothing may be thrown past this point. The catch also covers
  // a throw while the hold is being taken, and unwinding releases the hold before the fallback is
  // returned.
  try {
    // A named local, so the hold lasts until the call below has returned. ReleaseInstances waits
    // for that count to reach zero; a temporary here would let go of the client before it is used.
    ClientCall hold;
    ZarvoPVRClient* client = hold.get();
    return client != nullptr ? call(*client) : fallback;
  } catch (...) {
    return fallback;
  }
}

// --- versions, name, capabilities

const char* GetPVRAPIVersion() noexcept {
  // The current and the minimum version are the same string, so the add-on claims this one API
  // version only. The literals have static storage, so the host may keep the pointers.
  return "1.9.0";
}
const char* GetMininumPVRAPIVersion() noexcept {
  return "1.9.0";
}
const char* GetGUIAPIVersion() noexcept {
  return "5.0.1";
}
const char* GetMininumGUIAPIVersion() noexcept {
  return "5.0.1";
}
const char* GetBackendName() noexcept {
  return "Zarvo.TV";
}
const char* GetBackendVersion() noexcept {
  return "0.5.0";
}
const char* GetConnectionString() noexcept {
  // Null, not an empty string: a caller has to test it before building a std::string from it.
  return nullptr;
}

PVR_ERROR GetAddonCapabilities(PVR_ADDON_CAPABILITIES* capabilities) noexcept {
  if (capabilities == nullptr)
    return PVR_ERROR_UNKNOWN;
  // Every flag here is a constant, so the answer needs no client. The flags have to agree with the
  // functions below: turning one on while its functions still answer "not implemented" would
  // promise the host something it cannot get.
  capabilities->supportsEpg = true;
  capabilities->supportsTv = true;
  capabilities->supportsRadio = true;
  capabilities->supportsRecordings = false;
  capabilities->supportsTimers = false;
  capabilities->supportsChannelGroups = true;
  capabilities->supportsChannelScan = false;
  // Live data goes out as bytes through OpenLiveStream and ReadLiveStream, which is why
  // GetLiveStreamURL can answer null and DemuxRead has no packets.
  capabilities->handlesInputStream = true;
  capabilities->handlesDemuxing = false;
  capabilities->supportsRecordingFolders = false;
  capabilities->supportsRecordingPlayCount = false;
  capabilities->supportsLastPlayedPosition = false;
  capabilities->supportsRecordingEdl = false;
  return PVR_ERROR_NO_ERROR;
}

bool CanPauseStream() {
  // Asked of the client on each call, with nothing cached here.
  return Forward(false, [](ZarvoPVRClient& c) { return c.IsTimeshiftEnabled(); });
}
bool CanSeekStream() {
  // Seeking depends on the same timeshift answer as pausing, so the two cannot follow different
  // rules.
  return CanPauseStream();
}

// --- channels, groups, guide

int GetChannelsAmount() {
  // -1 rather than 0 keeps a failure apart from an empty channel list.
  return Forward(-1, [](ZarvoPVRClient& c) { return c.GetChannelsAmount(); });
}
PVR_ERROR GetChannels(ADDON_HANDLE handle, bool radio) {
  return Forward(PVR_ERROR_UNKNOWN,
                 [=](ZarvoPVRClient& c) { return c.GetChannels(handle, radio); });
}
int GetChannelGroupsAmount() {
  return Forward(-1, [](ZarvoPVRClient& c) { return c.GetChannelGroupsAmount(); });
}
PVR_ERROR GetChannelGroups(ADDON_HANDLE handle, bool radio) {
  return Forward(PVR_ERROR_UNKNOWN,
                 [=](ZarvoPVRClient& c) { return c.GetChannelGroups(handle, radio); });
}
PVR_ERROR GetChannelGroupMembers(ADDON_HANDLE handle, const PVR_CHANNEL_GROUP* group) {
  // Checked before forwarding because the lambda dereferences the pointer, and a null dereference
  // is not an exception that Forward could catch.
  if (group == nullptr)
    return PVR_ERROR_UNKNOWN;
  // Only the pointer is captured, not the record. That is enough because Forward runs the lambda
  // before it returns, while the host's record is still valid.
  return Forward(PVR_ERROR_UNKNOWN,
                 [=](ZarvoPVRClient& c) { return c.GetChannelGroupMembers(handle, *group); });
}
PVR_ERROR GetEPGForChannel(ADDON_HANDLE handle, const PVR_CHANNEL* channel, time_t start,
                           time_t end) {
  if (channel == nullptr)
    return PVR_ERROR_UNKNOWN;
  return Forward(PVR_ERROR_UNKNOWN, [=](ZarvoPVRClient& c) {
    return c.GetEPGForChannel(handle, *channel, start, end);
  });
}

// --- live stream

bool OpenLiveStream(const PVR_CHANNEL* channel) {
  if (channel == nullptr)
    return false;
  return Forward(false, [=](ZarvoPVRClient& c) { return c.OpenLiveStream(*channel); });
}
void CloseLiveStream() {
  // Written out because Forward needs a fallback value and this call has no result. Once
  // destruction has taken the client away this does nothing; ReleaseInstances closes the stream
  // itself through its own reference.
  try {
    ClientCall hold;
    if (hold.get() != nullptr)
      hold.get()->CloseLiveStream();
  } catch (...) {
  }
}
int ReadLiveStream(unsigned char* buffer, unsigned int size) {
  if (buffer == nullptr)
    return 0;
  // A waiting read keeps its hold, so destruction cancels requests and closes the stream first,
  // and only then waits for the count to drop.
  return Forward(0, [=](ZarvoPVRClient& c) { return c.ReadLiveStream(buffer, size); });
}
long long SeekLiveStream(long long position, int whence) {
  // The LL suffix matters: Forward takes its result type from the fallback. With a plain -1 it
  // would be int, and a position of 5000000000 would typically come back as 705032704.
  return Forward(-1LL, [=](ZarvoPVRClient& c) { return c.SeekLiveStream(position, whence); });
}
long long PositionLiveStream() {
  return Forward(-1LL, [](ZarvoPVRClient& c) { return c.PositionLiveStream(); });
}
long long LengthLiveStream() {
  return Forward(-1LL, [](ZarvoPVRClient& c) { return c.LengthLiveStream(); });
}
bool SwitchChannel(const PVR_CHANNEL* channel) {
  if (channel == nullptr)
    return false;
  // The whole switch runs under one hold, so destruction cannot free the client partway through
  // it.
  return Forward(false, [=](ZarvoPVRClient& c) { return c.SwitchChannel(*channel); });
}

// --- not offered: recordings, timers, menu hooks, channel editing, demultiplexing

PVR_ERROR GetStreamProperties(PVR_STREAM_PROPERTIES*) noexcept {
  // This and the other fixed answers take no hold and leave their output arguments unwritten, so a
  // caller must look at the result before reading them.
  return PVR_ERROR_NOT_IMPLEMENTED;
}
PVR_ERROR GetDriveSpace(long long*, long long*) noexcept {
  return PVR_ERROR_NOT_IMPLEMENTED;
}
PVR_ERROR CallMenuHook(const PVR_MENUHOOK*, const PVR_MENUHOOK_DATA*) noexcept {
  return PVR_ERROR_NOT_IMPLEMENTED;
}
PVR_ERROR DialogChannelScan() noexcept {
  return PVR_ERROR_NOT_IMPLEMENTED;
}
PVR_ERROR DeleteChannel(const PVR_CHANNEL*) noexcept {
  return PVR_ERROR_NOT_IMPLEMENTED;
}
PVR_ERROR RenameChannel(const PVR_CHANNEL*) noexcept {
  return PVR_ERROR_NOT_IMPLEMENTED;
}
PVR_ERROR MoveChannel(const PVR_CHANNEL*) noexcept {
  return PVR_ERROR_NOT_IMPLEMENTED;
}
PVR_ERROR DialogChannelSettings(const PVR_CHANNEL*) noexcept {
  return PVR_ERROR_NOT_IMPLEMENTED;
}
PVR_ERROR DialogAddChannel(const PVR_CHANNEL*) noexcept {
  return PVR_ERROR_NOT_IMPLEMENTED;
}
int GetRecordingsAmount() noexcept {
  // The slot returns an int, so the error code goes out in place of a count; GetTimersAmount
  // answers -1 instead.
  return PVR_ERROR_NOT_IMPLEMENTED;
}
PVR_ERROR GetRecordings(ADDON_HANDLE) noexcept {
  return PVR_ERROR_NOT_IMPLEMENTED;
}
PVR_ERROR DeleteRecording(const PVR_RECORDING*) noexcept {
  return PVR_ERROR_NOT_IMPLEMENTED;
}
PVR_ERROR RenameRecording(const PVR_RECORDING*) noexcept {
  return PVR_ERROR_NOT_IMPLEMENTED;
}
PVR_ERROR SetRecordingPlayCount(const PVR_RECORDING*, int) noexcept {
  return PVR_ERROR_NOT_IMPLEMENTED;
}
PVR_ERROR SetRecordingLastPlayedPosition(const PVR_RECORDING*, int) noexcept {
  return PVR_ERROR_NOT_IMPLEMENTED;
}
int GetRecordingLastPlayedPosition(const PVR_RECORDING*) noexcept {
  return -1;
}
PVR_ERROR GetRecordingEdl(const PVR_RECORDING*, PVR_EDL_ENTRY*, int*) noexcept {
  return PVR_ERROR_NOT_IMPLEMENTED;
}
int GetTimersAmount() noexcept {
  return -1;
}
PVR_ERROR GetTimers(ADDON_HANDLE) noexcept {
  return PVR_ERROR_NOT_IMPLEMENTED;
}
PVR_ERROR AddTimer(const PVR_TIMER*) noexcept {
  return PVR_ERROR_NOT_IMPLEMENTED;
}
PVR_ERROR DeleteTimer(const PVR_TIMER*, bool) noexcept {
  return PVR_ERROR_NOT_IMPLEMENTED;
}
PVR_ERROR UpdateTimer(const PVR_TIMER*) noexcept {
  return PVR_ERROR_NOT_IMPLEMENTED;
}
// Answers -1 even while a live stream is open, as the table does not track the current channel.
int GetCurrentClientChannel() noexcept {
  return -1;
}
PVR_ERROR SignalStatus(PVR_SIGNAL_STATUS*) noexcept {
  return PVR_ERROR_NOT_IMPLEMENTED;
}
const char* GetLiveStreamURL(const PVR_CHANNEL*) noexcept {
  return nullptr;
}
bool OpenRecordedStream(const PVR_RECORDING*) noexcept {
  return false;
}
void CloseRecordedStream() noexcept {}
int ReadRecordedStream(unsigned char*, unsigned int) noexcept {
  return -1;
}
long long SeekRecordedStream(long long, int) noexcept {
  return -1;
}
long long PositionRecordedStream() noexcept {
  return -1;
}
long long LengthRecordedStream() noexcept {
  return -1;
}
void DemuxReset() noexcept {}
void DemuxAbort() noexcept {}
void DemuxFlush() noexcept {}
DemuxPacket* DemuxRead() noexcept {
  return nullptr;
}
unsigned int GetChannelSwitchDelay() noexcept {
  return 0;
}
// The client is not told of a pause, even when CanPauseStream answers true.
void PauseStream(bool) noexcept {}
bool SeekTime(int, bool, double*) noexcept {
  // The start time output stays unwritten. Live seeking goes by stream position, through
  // SeekLiveStream.
  return false;
}
void SetSpeed(int) noexcept {}
time_t GetPlayingTime() noexcept {
  // This and the two buffer times are 0 even with timeshift enabled, so they say nothing about the
  // buffer's real extent.
  return 0;
}
time_t GetBufferTimeStart() noexcept {
  return 0;
}
time_t GetBufferTimeEnd() noexcept {
  return 0;
}

// Holds only while the struct is a plain row of function pointers. A slot added to it stops the
// build until the count is changed, which is the moment to extend the initialiser in get_addon
// too.
static_assert(sizeof(PVRClient) == PVR_CLIENT_SLOT_COUNT * sizeof(void (*)()),
              "every slot of the table is filled below");

}  // namespace

// Fills the host's own table and needs no created client. The initialiser goes by position, so its
// order must match the struct's: swapping two entries of the same signature, such as DeleteChannel
// and RenameChannel, would still compile and send calls to the wrong function.
ADDON_EXPORT PVRClient* get_addon(PVRClient* table) noexcept {
  if (table == nullptr)
    return nullptr;
  *table = PVRClient{
      GetPVRAPIVersion,
      GetMininumPVRAPIVersion,
      GetGUIAPIVersion,
      GetMininumGUIAPIVersion,
      GetAddonCapabilities,
      GetStreamProperties,
      GetBackendName,
      GetBackendVersion,
      GetConnectionString,
      GetDriveSpace,
      CallMenuHook,
      GetEPGForChannel,
      GetChannelGroupsAmount,
      GetChannelGroups,
      GetChannelGroupMembers,
      DialogChannelScan,
      GetChannelsAmount,
      GetChannels,
      DeleteChannel,
      RenameChannel,
      MoveChannel,
      DialogChannelSettings,
      DialogAddChannel,
      GetRecordingsAmount,
      GetRecordings,
      DeleteRecording,
      RenameRecording,
      SetRecordingPlayCount,
      SetRecordingLastPlayedPosition,
      GetRecordingLastPlayedPosition,
      GetRecordingEdl,
      GetTimersAmount,
      GetTimers,
      AddTimer,
      DeleteTimer,
      UpdateTimer,
      OpenLiveStream,
      CloseLiveStream,
      ReadLiveStream,
      SeekLiveStream,
      PositionLiveStream,
      LengthLiveStream,
      GetCurrentClientChannel,
      SwitchChannel,
      SignalStatus,
      GetLiveStreamURL,
      OpenRecordedStream,
      CloseRecordedStream,
      ReadRecordedStream,
      SeekRecordedStream,
      PositionRecordedStream,
      LengthRecordedStream,
      DemuxReset,
      DemuxAbort,
      DemuxFlush,
      DemuxRead,
      GetChannelSwitchDelay,
      CanPauseStream,
      PauseStream,
      CanSeekStream,
      SeekTime,
      SetSpeed,
      GetPlayingTime,
      GetBufferTimeStart,
      GetBufferTimeEnd,
  };
  // The same pointer the host passed in; the table stays the host's to keep and free.
  return table;
}
