// The PVR records and the function table exchanged between the host and a PVR add-on
// (PVR API "1.9.0"), laid out as XBMC 13 reads them: the records packed (no padding at all),
// times as time_t. The add-on clears, fills and passes them by pointer; the host copies them
// during the call.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <time.h>

#include "xbmc_addon_types.h"

extern "C" {

// Size of the whole array, terminator included, so a text holds at most 1023 bytes. The arrays sit
// inline in the records, so changing this number moves every later field: inputFormat starts at 9
// + 1024 = 1033.
#define PVR_ADDON_TEXT_LENGTH 1024
#define PVR_ADDON_INPUT_FORMAT_LENGTH 32

// Success is zero and every failure is negative, so compare a result with PVR_ERROR_NO_ERROR;
// tested as a boolean, a failure would read as true. The numbers cross the binary boundary and
// must keep their values.
enum PVR_ERROR {
  PVR_ERROR_NO_ERROR = 0,
  PVR_ERROR_UNKNOWN = -1,
  PVR_ERROR_NOT_IMPLEMENTED = -2,
  PVR_ERROR_SERVER_ERROR = -3,
  PVR_ERROR_SERVER_TIMEOUT = -4,
  PVR_ERROR_REJECTED = -5,
  PVR_ERROR_ALREADY_PRESENT = -6,
  PVR_ERROR_INVALID_PARAMETERS = -7,
  PVR_ERROR_RECORDING_RUNNING = -8,
  PVR_ERROR_FAILED = -9
};

// Identifies the host request that records are transferred for; passed back unchanged.
struct ADDON_HANDLE_STRUCT {
  // Declared before the pack(push, 1) below, so this record keeps natural alignment: on 64-bit, 8
  // + 8 + 4 = 20 bytes are padded to 24. Moving it into the packed region would shrink it to 20
  // and trip the size check.
  void* callerAddress;
  void* dataAddress;
  int dataIdentifier;
};
// The handle is itself a pointer, so "const ADDON_HANDLE" in the callbacks makes the pointer
// constant, not the record it points to.
typedef ADDON_HANDLE_STRUCT* ADDON_HANDLE;

// The host's properties handed to ADDON_Create (the add-on does not use them).
struct PVR_PROPERTIES {
  const char* userPath;
  const char* clientPath;
};

#pragma pack(push, 1)

// Thirteen one-byte flags, in this order.
struct PVR_ADDON_CAPABILITIES {
  bool supportsEpg;
  bool supportsTv;
  bool supportsRadio;
  bool supportsRecordings;
  bool supportsTimers;
  bool supportsChannelGroups;
  bool supportsChannelScan;
  bool handlesInputStream;
  bool handlesDemuxing;
  bool supportsRecordingFolders;
  bool supportsRecordingPlayCount;
  bool supportsLastPlayedPosition;
  bool supportsRecordingEdl;
};

// Packing leaves the fields after isRadio unaligned, channelNumber at offset 5 for example. Read
// and write them through the record; a plain uint32_t pointer to such a field loses the packing
// information and may fault on processors that require alignment.
struct PVR_CHANNEL {
  uint32_t uniqueId;
  bool isRadio;
  uint32_t channelNumber;
  char channelName[PVR_ADDON_TEXT_LENGTH];
  char inputFormat[PVR_ADDON_INPUT_FORMAT_LENGTH];
  char streamUrl[PVR_ADDON_TEXT_LENGTH];
  uint32_t encryptionSystem;
  char iconPath[PVR_ADDON_TEXT_LENGTH];
  bool isHidden;
};

// The group has no numeric id. Member records refer to it by groupName, so both must carry the
// same text, including the same cut if a name is too long for the array.
struct PVR_CHANNEL_GROUP {
  char groupName[PVR_ADDON_TEXT_LENGTH];
  bool isRadio;
};

// One record links one channel to one group, so a channel in three groups needs three records. Its
// fields fall on 4-byte boundaries by themselves: 1024 + 4 + 4 = 1032.
struct PVR_CHANNEL_GROUP_MEMBER {
  char groupName[PVR_ADDON_TEXT_LENGTH];
  uint32_t channelUniqueId;
  uint32_t channelNumber;
};

// Texts are borrowed pointers, valid during the transfer call only.
struct EPG_TAG {
  uint32_t broadcastId;
  // Pointers and time_t change width with the platform, which is why this record has separate
  // 64-bit and 32-bit checks below. Packed, this pointer sits at offset 4 even where pointers take
  // 8 bytes.
  const char* title;
  uint32_t channelNumber;
  time_t startTime;  // seconds since 1970-01-01 UTC
  time_t endTime;
  const char* plotOutline;
  const char* plot;
  const char* iconPath;
  int genreType;
  int genreSubType;
  const char* genreDescription;
  time_t firstAired;
  int parentalRating;
  int starRating;
  // A single byte with no padding after it, so seriesNumber follows at offset 89 on 64-bit and the
  // remaining fields stay unaligned.
  bool notify;
  int seriesNumber;
  int episodeNumber;
  int episodePartNumber;
  const char* episodeName;
};

#pragma pack(pop)

// Records of services the add-on does not offer; only passed by pointer.
struct PVR_STREAM_PROPERTIES;
// Incomplete types are enough to declare the slots that take pointers to them. Code that reads a
// field, takes sizeof or creates such a record needs the full definition first.
struct PVR_MENUHOOK;
struct PVR_MENUHOOK_DATA;
struct PVR_RECORDING;
struct PVR_TIMER;
struct PVR_EDL_ENTRY;
struct PVR_SIGNAL_STATUS;
struct DemuxPacket;

// The 65-slot function table that get_addon fills, in slot order.
struct PVRClient {
  // The host finds a function by its position, not its name, so inserting, removing or reordering
  // a slot shifts the calls after it. Counting from zero, GetEPGForChannel is slot 11, at byte 88
  // with 8-byte pointers.
  const char* (*GetPVRAPIVersion)(void);
  const char* (*GetMininumPVRAPIVersion)(void);
  const char* (*GetGUIAPIVersion)(void);
  const char* (*GetMininumGUIAPIVersion)(void);
  PVR_ERROR (*GetAddonCapabilities)(PVR_ADDON_CAPABILITIES* capabilities);
  PVR_ERROR (*GetStreamProperties)(PVR_STREAM_PROPERTIES* properties);
  const char* (*GetBackendName)(void);
  const char* (*GetBackendVersion)(void);
  const char* (*GetConnectionString)(void);
  PVR_ERROR (*GetDriveSpace)(long long* total, long long* used);
  PVR_ERROR (*CallMenuHook)(const PVR_MENUHOOK* hook, const PVR_MENUHOOK_DATA* data);
  // The return value carries only the status. The entries themselves go back through
  // TransferEpgEntry, one call per entry, with the handle received here.
  PVR_ERROR (*GetEPGForChannel)(ADDON_HANDLE h, const PVR_CHANNEL* c, time_t from, time_t to);
  // The amount slots return a plain int instead of filling an output, unlike the slots that return
  // PVR_ERROR.
  int (*GetChannelGroupsAmount)(void);
  PVR_ERROR (*GetChannelGroups)(ADDON_HANDLE handle, bool radio);
  PVR_ERROR (*GetChannelGroupMembers)(ADDON_HANDLE handle, const PVR_CHANNEL_GROUP* group);
  PVR_ERROR (*DialogChannelScan)(void);
  int (*GetChannelsAmount)(void);
  // Works like the EPG request: each channel is passed to TransferChannelEntry with this handle,
  // and radio tells which of the two kinds is being asked for.
  PVR_ERROR (*GetChannels)(ADDON_HANDLE handle, bool radio);
  PVR_ERROR (*DeleteChannel)(const PVR_CHANNEL* channel);
  PVR_ERROR (*RenameChannel)(const PVR_CHANNEL* channel);
  PVR_ERROR (*MoveChannel)(const PVR_CHANNEL* channel);
  PVR_ERROR (*DialogChannelSettings)(const PVR_CHANNEL* channel);
  PVR_ERROR (*DialogAddChannel)(const PVR_CHANNEL* channel);
  int (*GetRecordingsAmount)(void);
  PVR_ERROR (*GetRecordings)(ADDON_HANDLE handle);
  PVR_ERROR (*DeleteRecording)(const PVR_RECORDING* recording);
  PVR_ERROR (*RenameRecording)(const PVR_RECORDING* recording);
  PVR_ERROR (*SetRecordingPlayCount)(const PVR_RECORDING* recording, int count);
  PVR_ERROR (*SetRecordingLastPlayedPosition)(const PVR_RECORDING* recording, int position);
  int (*GetRecordingLastPlayedPosition)(const PVR_RECORDING* recording);
  PVR_ERROR (*GetRecordingEdl)(const PVR_RECORDING* recording, PVR_EDL_ENTRY* entries, int* size);
  int (*GetTimersAmount)(void);
  PVR_ERROR (*GetTimers)(ADDON_HANDLE handle);
  PVR_ERROR (*AddTimer)(const PVR_TIMER* timer);
  PVR_ERROR (*DeleteTimer)(const PVR_TIMER* timer, bool force);
  PVR_ERROR (*UpdateTimer)(const PVR_TIMER* timer);
  bool (*OpenLiveStream)(const PVR_CHANNEL* channel);
  void (*CloseLiveStream)(void);
  int (*ReadLiveStream)(unsigned char* buffer, unsigned int size);
  long long (*SeekLiveStream)(long long position, int whence);
  long long (*PositionLiveStream)(void);
  long long (*LengthLiveStream)(void);
  int (*GetCurrentClientChannel)(void);
  bool (*SwitchChannel)(const PVR_CHANNEL* channel);
  PVR_ERROR (*SignalStatus)(PVR_SIGNAL_STATUS* status);
  const char* (*GetLiveStreamURL)(const PVR_CHANNEL* channel);
  bool (*OpenRecordedStream)(const PVR_RECORDING* recording);
  void (*CloseRecordedStream)(void);
  int (*ReadRecordedStream)(unsigned char* buffer, unsigned int size);
  long long (*SeekRecordedStream)(long long position, int whence);
  long long (*PositionRecordedStream)(void);
  long long (*LengthRecordedStream)(void);
  void (*DemuxReset)(void);
  void (*DemuxAbort)(void);
  void (*DemuxFlush)(void);
  DemuxPacket* (*DemuxRead)(void);
  unsigned int (*GetChannelSwitchDelay)(void);
  bool (*CanPauseStream)(void);
  void (*PauseStream)(bool paused);
  bool (*CanSeekStream)(void);
  bool (*SeekTime)(int time, bool backwards, double* startPts);
  void (*SetSpeed)(int speed);
  time_t (*GetPlayingTime)(void);
  time_t (*GetBufferTimeStart)(void);
  time_t (*GetBufferTimeEnd)(void);
};

// Must change together with the table; the size check below compares the two. It catches an added
// or dropped slot, but not two swapped ones.
#define PVR_CLIENT_SLOT_COUNT 65

// Services of the PVR helper library, in XBMC's member order. Every entry gets the host's data
// first.
struct XbmcPvrCallbacks {
  // The record is passed by pointer and copied during the call, so the caller may reuse one local
  // record for the next entry.
  void (*TransferEpgEntry)(void* host, const ADDON_HANDLE handle, const EPG_TAG* tag);
  void (*TransferChannelEntry)(void* host, const ADDON_HANDLE handle, const PVR_CHANNEL* channel);
  void (*TransferTimerEntry)(void* host, const ADDON_HANDLE handle, const PVR_TIMER* timer);
  void (*TransferRecordingEntry)(void* host, const ADDON_HANDLE handle,
                                 const PVR_RECORDING* recording);
  void (*AddMenuHook)(void* host, PVR_MENUHOOK* hook);
  void (*Recording)(void* host, const char* name, const char* fileName, bool on);
  void (*TriggerChannelUpdate)(void* host);
  void (*TriggerTimerUpdate)(void* host);
  void (*TriggerRecordingUpdate)(void* host);
  void (*TriggerChannelGroupsUpdate)(void* host);
  void (*TriggerEpgUpdate)(void* host, unsigned int channelUid);
  // Takes back packets obtained from AllocateDemuxPacket; they belong to the host's allocator, so
  // do not release them with free or delete.
  void (*FreeDemuxPacket)(void* host, DemuxPacket* packet);
  DemuxPacket* (*AllocateDemuxPacket)(void* host, int size);
  // The group transfers come after the demux entries, not beside the other transfers. Keep them
  // here, since this table is also read by position.
  void (*TransferChannelGroup)(void* host, const ADDON_HANDLE handle,
                               const PVR_CHANNEL_GROUP* group);
  void (*TransferChannelGroupMember)(void* host, const ADDON_HANDLE handle,
                                     const PVR_CHANNEL_GROUP_MEMBER* member);
};

}  // extern "C"

// The host reads these records by offset: any drift here is a crash or garbage in XBMC.
static_assert(sizeof(PVR_ADDON_CAPABILITIES) == 13, "capability record");
// The last flag at 12 and a total of 13 show that each bool takes one byte. Swapping two earlier
// flags would still compile, so their order must be kept by hand.
static_assert(offsetof(PVR_ADDON_CAPABILITIES, supportsRecordingEdl) == 12, "capability record");
// 4 + 1 + 4 + 1024 + 32 + 1024 + 4 + 1024 + 1 = 3118.
static_assert(sizeof(PVR_CHANNEL) == 3118, "PVR_CHANNEL size");
static_assert(offsetof(PVR_CHANNEL, isRadio) == 4, "PVR_CHANNEL");
static_assert(offsetof(PVR_CHANNEL, channelNumber) == 5, "PVR_CHANNEL");
static_assert(offsetof(PVR_CHANNEL, channelName) == 9, "PVR_CHANNEL");
static_assert(offsetof(PVR_CHANNEL, inputFormat) == 1033, "PVR_CHANNEL");
static_assert(offsetof(PVR_CHANNEL, streamUrl) == 1065, "PVR_CHANNEL");
static_assert(offsetof(PVR_CHANNEL, encryptionSystem) == 2089, "PVR_CHANNEL");
static_assert(offsetof(PVR_CHANNEL, iconPath) == 2093, "PVR_CHANNEL");
static_assert(offsetof(PVR_CHANNEL, isHidden) == 3117, "PVR_CHANNEL");
static_assert(sizeof(PVR_CHANNEL_GROUP) == 1025, "PVR_CHANNEL_GROUP size");
static_assert(offsetof(PVR_CHANNEL_GROUP, isRadio) == 1024, "PVR_CHANNEL_GROUP");
static_assert(sizeof(PVR_CHANNEL_GROUP_MEMBER) == 1032, "PVR_CHANNEL_GROUP_MEMBER size");
static_assert(offsetof(PVR_CHANNEL_GROUP_MEMBER, channelUniqueId) == 1024, "member record");
static_assert(offsetof(PVR_CHANNEL_GROUP_MEMBER, channelNumber) == 1028, "member record");
// Every slot is one function pointer, so the table takes 65 * 8 = 520 bytes on 64-bit and 260 on
// 32-bit.
static_assert(sizeof(PVRClient) == PVR_CLIENT_SLOT_COUNT * sizeof(void*), "function table");

#if defined(__LP64__) || defined(_WIN64)
static_assert(sizeof(time_t) == 8, "XBMC's 64-bit builds use a 64-bit time_t");
// Six pointers (48), three times (24), nine 4-byte numbers (36) and one bool make 109.
static_assert(sizeof(EPG_TAG) == 109, "EPG_TAG size");
static_assert(offsetof(EPG_TAG, title) == 4, "EPG_TAG");
static_assert(offsetof(EPG_TAG, channelNumber) == 12, "EPG_TAG");
static_assert(offsetof(EPG_TAG, startTime) == 16, "EPG_TAG");
static_assert(offsetof(EPG_TAG, endTime) == 24, "EPG_TAG");
static_assert(offsetof(EPG_TAG, plotOutline) == 32, "EPG_TAG");
static_assert(offsetof(EPG_TAG, plot) == 40, "EPG_TAG");
static_assert(offsetof(EPG_TAG, iconPath) == 48, "EPG_TAG");
static_assert(offsetof(EPG_TAG, genreType) == 56, "EPG_TAG");
static_assert(offsetof(EPG_TAG, genreSubType) == 60, "EPG_TAG");
static_assert(offsetof(EPG_TAG, genreDescription) == 64, "EPG_TAG");
static_assert(offsetof(EPG_TAG, firstAired) == 72, "EPG_TAG");
static_assert(offsetof(EPG_TAG, parentalRating) == 80, "EPG_TAG");
static_assert(offsetof(EPG_TAG, starRating) == 84, "EPG_TAG");
static_assert(offsetof(EPG_TAG, notify) == 88, "EPG_TAG");
static_assert(offsetof(EPG_TAG, seriesNumber) == 89, "EPG_TAG");
static_assert(offsetof(EPG_TAG, episodeNumber) == 93, "EPG_TAG");
static_assert(offsetof(EPG_TAG, episodePartNumber) == 97, "EPG_TAG");
static_assert(offsetof(EPG_TAG, episodeName) == 101, "EPG_TAG");
static_assert(sizeof(PVR_PROPERTIES) == 16, "PVR_PROPERTIES");
static_assert(sizeof(ADDON_HANDLE_STRUCT) == 24, "ADDON_HANDLE_STRUCT");
static_assert(offsetof(ADDON_HANDLE_STRUCT, dataIdentifier) == 16, "ADDON_HANDLE_STRUCT");
static_assert(sizeof(XbmcHostHandle) == 80, "host handle");
static_assert(offsetof(XbmcHostHandle, RegisterPvrLib) == 64, "host handle");
#elif defined(__i386__) || defined(__arm__)
// The same rules on 32-bit Linux, where XBMC 13 has 4-byte pointers and time_t.
static_assert(sizeof(time_t) == 4, "XBMC's 32-bit builds use a 32-bit time_t");
// With 4-byte pointers and times the sum becomes 24 + 12 + 36 + 1 = 73.
static_assert(sizeof(EPG_TAG) == 73, "EPG_TAG size");
// startTime follows three 4-byte fields, and episodeName takes the last four bytes, 69 to 72.
static_assert(offsetof(EPG_TAG, startTime) == 12 && offsetof(EPG_TAG, episodeName) == 69,
              "EPG_TAG");
#endif
