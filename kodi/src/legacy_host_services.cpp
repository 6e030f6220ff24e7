/*
 * Stands between the C-style calls of the XBMC 13 add-on's helpers and the bridge's plain types.
 * Settings, notifications and file requests go through to KodiServices; an opened file stays in a
 * table here, and the add-on holds only an opaque handle that later file calls look up. Records
 * travel the other way: HandleFor puts a sink's address into a handle, the add-on passes that
 * handle along with each record, and the Transfer methods copy the record into a bridge struct and
 * give it to that sink.
 */
#include "legacy_host_services.h"

#include <string.h>

#include <string>

namespace bridge {

namespace {

// Which type stands behind the untyped pointer given to GetSetting: a char buffer, a bool or an
// int.
enum class Kind { kText, kSwitch, kNumber };

// The add-on's settings and the form it reads each in; Kodi keeps them under the same keys.
Kind KindOf(const std::string& name, bool* known) {
  *known = true;
  if (name == "login" || name == "password")
    return Kind::kText;
  if (name == "enable_timeshift" || name == "add_favorites_group")
    return Kind::kSwitch;
  if (name == "streamer" || name == "timeshift_max_size")
    return Kind::kNumber;
  *known = false;
  // The kind returned here has no meaning; a caller must look at `known` first.
  return Kind::kText;
}

// The add-on's text buffers for settings are 1024 bytes.
const size_t kSettingTextSize = 1024;

template <size_t N>
std::string Text(const char (&field)[N]) {
  return std::string(field, strnlen(field, N));
}

// A null pointer becomes an empty string, because building a std::string from null is undefined.
std::string Text(const char* text) {
  return text != nullptr ? std::string(text) : std::string();
}

// The cast back from void* holds only because HandleFor stores exactly a RecordSink*. Storing a
// pointer to a derived sink type there would skip the base-class adjustment this cast relies on.
RecordSink* SinkOf(const ADDON_HANDLE handle) {
  return handle != nullptr ? static_cast<RecordSink*>(handle->dataAddress) : nullptr;
}

NotificationLevel LevelOf(int level) {
  switch (level) {
    case QUEUE_WARNING:
      return NotificationLevel::kWarning;
    case QUEUE_ERROR:
      return NotificationLevel::kError;
    default:
      return NotificationLevel::kInfo;
  }
}

}  // namespace

LegacyHostServices::~LegacyHostServices() = default;

// The handle carries only the address of `sink`, so the sink has to live until the table call that
// uses the handle has returned.
ADDON_HANDLE_STRUCT LegacyHostServices::HandleFor(RecordSink& sink) {
  ADDON_HANDLE_STRUCT handle{};
  handle.dataAddress = &sink;
  return handle;
}

// The caller must pass a `value` that fits the name: 1024 chars for text, a bool for a switch, an
// int for a number. Nothing here can check it. A name outside KindOf's list leaves `value`
// untouched.
bool LegacyHostServices::GetSetting(const char* name, void* value) {
  bool known = false;
  Kind kind = KindOf(name, &known);
  if (!known)
    return false;
  switch (kind) {
    case Kind::kText: {
      std::string text;
      if (!m_kodi.GetSettingText(name, text))
        return false;
      char* out = static_cast<char*>(value);
      // One byte is kept for the terminator: a text of 1500 bytes is cut to 1023 and the zero goes
      // to out[1023]. The cut counts bytes, so it can fall inside a multi-byte character.
      size_t n = std::min(text.size(), kSettingTextSize - 1);
      memcpy(out, text.data(), n);
      out[n] = '\0';
      return true;
    }
    case Kind::kSwitch:
      return m_kodi.GetSettingBool(name, *static_cast<bool*>(value));
    case Kind::kNumber:
      return m_kodi.GetSettingInt(name, *static_cast<int*>(value));
  }
  return false;
}

void LegacyHostServices::QueueNotification(int level, const char* message) {
  m_kodi.QueueNotification(LevelOf(level), message);
}

size_t LegacyHostServices::OpenFileCount() const {
  return m_files.Count();
}

// Ownership moves from Kodi's unique_ptr into the table; the pointer returned is the key for the
// calls below and must be given back through CloseFile.
void* LegacyHostServices::OpenFile(const char* path, unsigned int flags) {
  return m_files.Adopt(m_kodi.OpenFile(path, flags));
}

void* LegacyHostServices::OpenFileForWrite(const char* path, bool overwrite) {
  return m_files.Adopt(m_kodi.OpenFileForWrite(path, overwrite));
}

// The shared_ptr keeps the file alive until the read returns, even if the table lets go of it
// meanwhile. An unknown handle gives -1, apart from the 0 that File::Read gives when nothing is
// available.
int64_t LegacyHostServices::ReadFile(void* file, void* buffer, int64_t size) {
  std::shared_ptr<File> f = m_files.Find(file);
  return f ? f->Read(buffer, size) : -1;
}

int LegacyHostServices::WriteFile(void* file, const void* buffer, int64_t size) {
  std::shared_ptr<File> f = m_files.Find(file);
  return f ? static_cast<int>(f->Write(buffer, size)) : -1;
}

void LegacyHostServices::FlushFile(void* file) {
  if (std::shared_ptr<File> f = m_files.Find(file))
    f->Flush();
}

int64_t LegacyHostServices::SeekFile(void* file, int64_t position, int whence) {
  std::shared_ptr<File> f = m_files.Find(file);
  return f ? f->Seek(position, whence) : -1;
}

int64_t LegacyHostServices::GetFilePosition(void* file) {
  std::shared_ptr<File> f = m_files.Find(file);
  return f ? f->GetPosition() : -1;
}

int64_t LegacyHostServices::GetFileLength(void* file) {
  std::shared_ptr<File> f = m_files.Find(file);
  return f ? f->GetLength() : -1;
}

void LegacyHostServices::CloseFile(void* file) {
  m_files.Close(file);
}

// An unknown handle gives 0 here, not the -1 of the calls above.
int LegacyHostServices::GetFileChunkSize(void* file) {
  std::shared_ptr<File> f = m_files.Find(file);
  return f ? f->GetChunkSize() : 0;
}

// The cache hint is not passed on, as KodiServices has no parameter for it.
bool LegacyHostServices::FileExists(const char* path, bool) {
  return m_kodi.FileExists(path);
}

bool LegacyHostServices::DeleteFile(const char* path) {
  return m_kodi.DeleteFile(path);
}

bool LegacyHostServices::CreateDirectory(const char* path) {
  return m_kodi.CreateDirectory(path);
}

bool LegacyHostServices::DirectoryExists(const char* path) {
  return m_kodi.DirectoryExists(path);
}

bool LegacyHostServices::RemoveDirectory(const char* path) {
  return m_kodi.RemoveDirectory(path);
}

// The record is copied into strings of its own, so the sink never holds pointers into the add-on's
// memory. Without a sink the record is dropped. The other Transfer methods follow the same
// pattern.
void LegacyHostServices::TransferChannelEntry(const ADDON_HANDLE handle,
                                              const PVR_CHANNEL& channel) {
  RecordSink* sink = SinkOf(handle);
  if (sink == nullptr)
    return;
  Channel c;
  c.uniqueId = channel.uniqueId;
  c.isRadio = channel.isRadio;
  c.number = channel.channelNumber;
  c.name = Text(channel.channelName);
  c.inputFormat = Text(channel.inputFormat);
  c.streamUrl = Text(channel.streamUrl);
  c.encryptionSystem = channel.encryptionSystem;
  c.iconPath = Text(channel.iconPath);
  c.isHidden = channel.isHidden;
  sink->AddChannel(c);
}

void LegacyHostServices::TransferChannelGroup(const ADDON_HANDLE handle,
                                              const PVR_CHANNEL_GROUP& group) {
  RecordSink* sink = SinkOf(handle);
  if (sink == nullptr)
    return;
  ChannelGroup g;
  g.name = Text(group.groupName);
  g.isRadio = group.isRadio;
  sink->AddChannelGroup(g);
}

void LegacyHostServices::TransferChannelGroupMember(const ADDON_HANDLE handle,
                                                    const PVR_CHANNEL_GROUP_MEMBER& member) {
  RecordSink* sink = SinkOf(handle);
  if (sink == nullptr)
    return;
  GroupMember m;
  m.groupName = Text(member.groupName);
  m.channelUniqueId = member.channelUniqueId;
  m.channelNumber = member.channelNumber;
  sink->AddGroupMember(m);
}

void LegacyHostServices::TransferEpgEntry(const ADDON_HANDLE handle, const EPG_TAG& tag) {
  RecordSink* sink = SinkOf(handle);
  if (sink == nullptr)
    return;
  EpgTag t;
  t.broadcastId = tag.broadcastId;
  t.channelNumber = tag.channelNumber;
  t.title = Text(tag.title);
  t.startTime = tag.startTime;
  t.endTime = tag.endTime;
  t.plotOutline = Text(tag.plotOutline);
  t.plot = Text(tag.plot);
  t.iconPath = Text(tag.iconPath);
  t.genreType = tag.genreType;
  t.genreSubType = tag.genreSubType;
  t.genreDescription = Text(tag.genreDescription);
  t.firstAired = tag.firstAired;
  t.parentalRating = tag.parentalRating;
  t.starRating = tag.starRating;
  t.seriesNumber = tag.seriesNumber;
  t.episodeNumber = tag.episodeNumber;
  t.episodePartNumber = tag.episodePartNumber;
  t.episodeName = Text(tag.episodeName);
  sink->AddEpgTag(t);
}

}  // namespace bridge
