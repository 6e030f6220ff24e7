// What the two halves of the bridge exchange. Kodi's headers and the XBMC 13 interface headers
// declare the same C names (PVR_ERROR, PVR_CHANNEL, ADDON_STATUS, QUEUE_INFO, ...), so no file
// includes both: the Kodi half and the XBMC half meet only through these plain types.
#pragma once

#include <stdint.h>

#include <memory>
#include <string>

namespace bridge {

// PVR error codes: XBMC 13 and Kodi 20 give them the same numbers.
using PvrCode = int;
constexpr PvrCode kPvrNoError = 0;
constexpr PvrCode kPvrUnknown = -1;
constexpr PvrCode kPvrNotImplemented = -2;
constexpr PvrCode kPvrFailed = -9;

// Add-on status, as the XBMC 13 add-on reports it.
enum class Status { kOk, kLostConnection, kNeedRestart, kNeedSettings, kUnknown, kFailure };

enum class NotificationLevel { kInfo, kWarning, kError };

struct Capabilities {
  bool supportsEpg = false;
  bool supportsTv = false;
  bool supportsRadio = false;
  bool supportsRecordings = false;
  bool supportsTimers = false;
  bool supportsChannelGroups = false;
  bool supportsChannelScan = false;
  bool handlesInputStream = false;
  bool handlesDemuxing = false;
  bool supportsRecordingFolders = false;
  bool supportsRecordingPlayCount = false;
  bool supportsLastPlayedPosition = false;
  bool supportsRecordingEdl = false;
};

struct Channel {
  unsigned int uniqueId = 0;
  bool isRadio = false;
  unsigned int number = 0;
  std::string name;
  std::string inputFormat;
  std::string streamUrl;
  unsigned int encryptionSystem = 0;
  std::string iconPath;
  bool isHidden = false;
};

struct ChannelGroup {
  std::string name;
  bool isRadio = false;
};

struct GroupMember {
  std::string groupName;
  unsigned int channelUniqueId = 0;
  unsigned int channelNumber = 0;
};

struct EpgTag {
  unsigned int broadcastId = 0;
  unsigned int channelNumber = 0;
  std::string title;
  int64_t startTime = 0;  // seconds since 1970-01-01 UTC
  int64_t endTime = 0;
  std::string plotOutline;
  std::string plot;
  std::string iconPath;
  int genreType = 0;
  int genreSubType = 0;
  std::string genreDescription;
  int64_t firstAired = 0;
  int parentalRating = 0;
  int starRating = 0;
  int seriesNumber = 0;
  int episodeNumber = 0;
  int episodePartNumber = 0;
  std::string episodeName;
};

// Takes the records of one host request; the XBMC half hands each over as the add-on
// transfers it.
class RecordSink {
 public:
  virtual ~RecordSink() = default;
  virtual void AddChannel(const Channel&) {}
  virtual void AddChannelGroup(const ChannelGroup&) {}
  virtual void AddGroupMember(const GroupMember&) {}
  virtual void AddEpgTag(const EpgTag&) {}
};

// One open file of Kodi's file layer.
class File {
 public:
  virtual ~File() = default;
  // Bytes placed; 0 when nothing is available now or on failure.
  virtual int64_t Read(void* buffer, int64_t size) = 0;
  // Bytes written, or -1.
  virtual int64_t Write(const void* buffer, int64_t size) = 0;
  virtual void Flush() = 0;
  // whence: 0 from the start, 1 from the current position, 2 from the end. Negative on failure.
  virtual int64_t Seek(int64_t offset, int whence) = 0;
  virtual int64_t Truncate(int64_t size) = 0;
  virtual int64_t GetPosition() = 0;
  virtual int64_t GetLength() = 0;
  virtual int GetChunkSize() = 0;
};

// Kodi's services, as the add-on's host helpers reach them.
class KodiServices {
 public:
  virtual ~KodiServices() = default;

  // False when Kodi has no such setting.
  virtual bool GetSettingText(const std::string& name, std::string& value) = 0;
  virtual bool GetSettingBool(const std::string& name, bool& value) = 0;
  virtual bool GetSettingInt(const std::string& name, int& value) = 0;
  virtual void QueueNotification(NotificationLevel level, const std::string& message) = 0;

  // Paths are Kodi's: local, special://, http(s)://. Null on failure.
  virtual std::unique_ptr<File> OpenFile(const std::string& path, unsigned int flags) = 0;
  virtual std::unique_ptr<File> OpenFileForWrite(const std::string& path, bool overwrite) = 0;
  virtual bool FileExists(const std::string& path) = 0;
  virtual bool DeleteFile(const std::string& path) = 0;
  virtual bool CreateDirectory(const std::string& path) = 0;
  virtual bool DirectoryExists(const std::string& path) = 0;
  virtual bool RemoveDirectory(const std::string& path) = 0;

  virtual void TriggerChannelUpdate() = 0;
  virtual void TriggerChannelGroupsUpdate() = 0;
  virtual void TriggerEpgUpdate(unsigned int channelUid) = 0;
  virtual void TriggerRecordingUpdate() = 0;
  virtual void TriggerTimerUpdate() = 0;
};

}  // namespace bridge
