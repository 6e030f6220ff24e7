/*
 * Runs the XBMC 13 add-on and translates between its C structs and the bridge's plain types. The
 * constructor claims a process-wide flag, loads the library, creates the add-on with the host
 * handle and then has its function table filled. Later calls go through that table, and they first
 * check IsRunning, because the table holds nothing usable until creation has succeeded. List
 * requests wrap the caller's RecordSink in a handle, and the records come back through
 * LegacyHostServices while the request is still running. The destructor undoes this in reverse and
 * frees the flag last.
 */
#include "legacy_addon.h"

#include <string.h>

#include <atomic>

#include "addon_library.h"
#include "legacy_host_services.h"
#include "xbmc_host.h"

namespace bridge {

namespace {

// The add-on keeps its state in process-wide instances, and dlopen hands out one copy of it.
std::atomic<bool> g_addonInUse{false};

// N is deduced from the array, so the copy cannot outgrow the field, and the text always ends in a
// NUL. A 10-byte field given a 12-character text keeps the first 9 characters.
template <size_t N>
void CopyText(char (&field)[N], const std::string& text) {
  size_t n = std::min(text.size(), N - 1);
  memcpy(field, text.data(), n);
  field[n] = '\0';
}

// Builds the struct the add-on expects from the bridge's channel. Clearing it first means that no
// field or text tail reaches the add-on uninitialised.
PVR_CHANNEL ToXbmc(const Channel& c) {
  PVR_CHANNEL channel;
  memset(&channel, 0, sizeof channel);
  channel.uniqueId = c.uniqueId;
  channel.isRadio = c.isRadio;
  channel.channelNumber = c.number;
  CopyText(channel.channelName, c.name);
  CopyText(channel.inputFormat, c.inputFormat);
  CopyText(channel.streamUrl, c.streamUrl);
  channel.encryptionSystem = c.encryptionSystem;
  CopyText(channel.iconPath, c.iconPath);
  channel.isHidden = c.isHidden;
  return channel;
}

// Both settings codes lead to the same answer, kNeedSettings. A code not listed here becomes
// kFailure, so an unexpected value can never make IsRunning true.
Status FromXbmc(ADDON_STATUS status) {
  switch (status) {
    case ADDON_STATUS_OK:
      return Status::kOk;
    case ADDON_STATUS_LOST_CONNECTION:
      return Status::kLostConnection;
    case ADDON_STATUS_NEED_RESTART:
      return Status::kNeedRestart;
    case ADDON_STATUS_NEED_SETTINGS:
    case ADDON_STATUS_NEED_SAVEDSETTINGS:
      return Status::kNeedSettings;
    case ADDON_STATUS_UNKNOWN:
      return Status::kUnknown;
    default:
      return Status::kFailure;
  }
}

// The add-on returns C strings; a null one becomes an empty string, since std::string must not be
// built from null.
std::string Text(const char* text) {
  return text != nullptr ? std::string(text) : std::string();
}

}  // namespace

// Everything that has to live as long as the add-on. Members are built in declaration order and
// destroyed in reverse: services must exist before host takes a reference to it, and library goes
// away before the host and services it was created with. Keep that order when adding members.
struct LegacyAddon::Impl {
  Impl(KodiServices& kodi, const LegacyAddonPaths& paths)
      : paths(paths), services(kodi), host(paths.helperDir, services), library(paths.library) {
    // The parameter hides the member of the same name, hence this->. The pointers must refer to
    // the copy kept in this object, as the caller's strings may be gone after construction.
    properties.userPath = this->paths.userPath.c_str();
    properties.clientPath = this->paths.clientPath.c_str();
  }

  LegacyAddonPaths paths;
  LegacyHostServices services;
  XbmcHost host;
  AddonLibrary library;
  PVR_PROPERTIES properties{};
  PVRClient table{};
  bool created = false;
};

LegacyAddon::LegacyAddon(KodiServices& services, const LegacyAddonPaths& paths) {
  // exchange sets the flag and returns its old value in one step, so of two threads only one can
  // see false. The loser leaves m_impl null, which tells its destructor not to clear a flag it
  // does not own.
  if (g_addonInUse.exchange(true)) {
    m_error = "the XBMC 13 add-on is already running in this process";
    return;
  }
  m_impl = std::make_unique<Impl>(services, paths);
  // m_impl stays set after a failed load, so the destructor still releases the flag. m_status
  // keeps its initial kFailure, which makes the other methods return their fallback values.
  if (!m_impl->library.IsLoaded()) {
    m_error = m_impl->library.Error();
    return;
  }
  // The cache folder the add-on writes its timeshift file into.
  services.CreateDirectory(paths.userPath);
  // The handle and the properties are both part of Impl, so the pointers given to the add-on stay
  // valid until the destructor resets it.
  m_status = FromXbmc(m_impl->library.Create(m_impl->host.Handle(), &m_impl->properties));
  if (m_status != Status::kOk)
    return;
  // Records that Destroy is owed. An add-on that refused creation is unloaded without a Destroy
  // call.
  m_impl->created = true;
  m_impl->library.GetAddon(&m_impl->table);
}

LegacyAddon::~LegacyAddon() {
  if (!m_impl)
    return;
  // Destroy runs while the host and services still exist, so the add-on can still reach them as it
  // shuts down. The flag is cleared after the reset, so a new instance cannot load the library
  // while this one is being taken down.
  if (m_impl->created)
    m_impl->library.Destroy();
  m_impl.reset();
  g_addonInUse = false;
}

// With no add-on running there is nothing to tell, and kOk is returned. Otherwise the value goes
// over as a NUL-terminated copy of at most 1023 characters: 1500 characters arrive as the first
// 1023.
Status LegacyAddon::SetSetting(const std::string& name, const std::string& value) {
  if (!IsRunning())
    return Status::kOk;
  char text[1024];
  size_t n = std::min(value.size(), sizeof text - 1);
  memcpy(text, value.data(), n);
  text[n] = '\0';
  return FromXbmc(m_impl->library.SetSetting(name.c_str(), text));
}

// The add-on takes an untyped pointer, so the overload chosen decides what it points to. It refers
// to the parameter and is valid only during the call.
Status LegacyAddon::SetSetting(const std::string& name, bool value) {
  return IsRunning() ? FromXbmc(m_impl->library.SetSetting(name.c_str(), &value)) : Status::kOk;
}

Status LegacyAddon::SetSetting(const std::string& name, int value) {
  return IsRunning() ? FromXbmc(m_impl->library.SetSetting(name.c_str(), &value)) : Status::kOk;
}

// The fields are copied whatever code the add-on returns. Because x is cleared first, a capability
// the add-on does not set reads as false.
PvrCode LegacyAddon::GetCapabilities(Capabilities& c) {
  if (!IsRunning())
    return kPvrFailed;
  PVR_ADDON_CAPABILITIES x;
  memset(&x, 0, sizeof x);
  PvrCode code = m_impl->table.GetAddonCapabilities(&x);
  c.supportsEpg = x.supportsEpg;
  c.supportsTv = x.supportsTv;
  c.supportsRadio = x.supportsRadio;
  c.supportsRecordings = x.supportsRecordings;
  c.supportsTimers = x.supportsTimers;
  c.supportsChannelGroups = x.supportsChannelGroups;
  c.supportsChannelScan = x.supportsChannelScan;
  c.handlesInputStream = x.handlesInputStream;
  c.handlesDemuxing = x.handlesDemuxing;
  c.supportsRecordingFolders = x.supportsRecordingFolders;
  c.supportsRecordingPlayCount = x.supportsRecordingPlayCount;
  c.supportsLastPlayedPosition = x.supportsLastPlayedPosition;
  c.supportsRecordingEdl = x.supportsRecordingEdl;
  return code;
}

std::string LegacyAddon::BackendName() {
  return IsRunning() ? Text(m_impl->table.GetBackendName()) : std::string();
}

std::string LegacyAddon::BackendVersion() {
  return IsRunning() ? Text(m_impl->table.GetBackendVersion()) : std::string();
}

std::string LegacyAddon::ConnectionString() {
  return IsRunning() ? Text(m_impl->table.GetConnectionString()) : std::string();
}

int LegacyAddon::ChannelsAmount() {
  return IsRunning() ? m_impl->table.GetChannelsAmount() : -1;
}

// The handle sits on this stack frame and points to the caller's sink, so both are valid only
// until the table call returns. The same holds for the group, member and guide requests below.
PvrCode LegacyAddon::GetChannels(bool radio, RecordSink& sink) {
  if (!IsRunning())
    return kPvrFailed;
  ADDON_HANDLE_STRUCT handle = LegacyHostServices::HandleFor(sink);
  return m_impl->table.GetChannels(&handle, radio);
}

int LegacyAddon::ChannelGroupsAmount() {
  return IsRunning() ? m_impl->table.GetChannelGroupsAmount() : -1;
}

PvrCode LegacyAddon::GetChannelGroups(bool radio, RecordSink& sink) {
  if (!IsRunning())
    return kPvrFailed;
  ADDON_HANDLE_STRUCT handle = LegacyHostServices::HandleFor(sink);
  return m_impl->table.GetChannelGroups(&handle, radio);
}

// The add-on gets the group by name and radio flag, with the name cut to the size of its field.
PvrCode LegacyAddon::GetChannelGroupMembers(const ChannelGroup& group, RecordSink& sink) {
  if (!IsRunning())
    return kPvrFailed;
  PVR_CHANNEL_GROUP g;
  memset(&g, 0, sizeof g);
  CopyText(g.groupName, group.name);
  g.isRadio = group.isRadio;
  ADDON_HANDLE_STRUCT handle = LegacyHostServices::HandleFor(sink);
  return m_impl->table.GetChannelGroupMembers(&handle, &g);
}

PvrCode LegacyAddon::GetEpg(const Channel& channel, int64_t start, int64_t end, RecordSink& sink) {
  if (!IsRunning())
    return kPvrFailed;
  PVR_CHANNEL c = ToXbmc(channel);
  ADDON_HANDLE_STRUCT handle = LegacyHostServices::HandleFor(sink);
  return m_impl->table.GetEPGForChannel(&handle, &c, static_cast<time_t>(start),
                                        static_cast<time_t>(end));
}

bool LegacyAddon::OpenLiveStream(const Channel& channel) {
  if (!IsRunning())
    return false;
  PVR_CHANNEL c = ToXbmc(channel);
  return m_impl->table.OpenLiveStream(&c);
}

void LegacyAddon::CloseLiveStream() {
  if (IsRunning())
    m_impl->table.CloseLiveStream();
}

// -1 stands for no running add-on, as it does for seek, position and length, so it cannot be
// mistaken for an empty read of 0 bytes.
int LegacyAddon::ReadLiveStream(unsigned char* buffer, unsigned int size) {
  return IsRunning() ? m_impl->table.ReadLiveStream(buffer, size) : -1;
}

int64_t LegacyAddon::SeekLiveStream(int64_t position, int whence) {
  return IsRunning() ? m_impl->table.SeekLiveStream(position, whence) : -1;
}

int64_t LegacyAddon::PositionLiveStream() {
  return IsRunning() ? m_impl->table.PositionLiveStream() : -1;
}

int64_t LegacyAddon::LengthLiveStream() {
  return IsRunning() ? m_impl->table.LengthLiveStream() : -1;
}

bool LegacyAddon::CanPauseStream() {
  return IsRunning() && m_impl->table.CanPauseStream();
}

void LegacyAddon::PauseStream(bool paused) {
  if (IsRunning())
    m_impl->table.PauseStream(paused);
}

bool LegacyAddon::CanSeekStream() {
  return IsRunning() && m_impl->table.CanSeekStream();
}

// Without a running add-on both buffer times are 0, unlike the -1 of the stream positions.
int64_t LegacyAddon::BufferTimeStart() {
  return IsRunning() ? m_impl->table.GetBufferTimeStart() : 0;
}

int64_t LegacyAddon::BufferTimeEnd() {
  return IsRunning() ? m_impl->table.GetBufferTimeEnd() : 0;
}

}  // namespace bridge
