/*
 * Answers Kodi's PVR requests by driving the XBMC 13 add-on and converting what it returns. A list
 * request puts a sink on the stack, the add-on fills it during the call, and the status code is
 * translated afterwards. Listed channels are also remembered under m_channelsMutex, and the group,
 * guide and stream-property requests draw on that memory. Opening and closing a live stream starts
 * and stops a clock under m_timesMutex, from which the real-time answer and the stream times are
 * worked out.
 */
#include "pvr_bridge_client.h"

#include <time.h>

#include "group_order.h"

namespace {

// Kodi calls in on its own threads and expects no exception back.
template <typename T, typename F>
T Guarded(T failure, F&& call) {
  // T is deduced from `failure` alone, so the value a caller passes also fixes the return type.
  try {
    return call();
  } catch (...) {
    return failure;
  }
}

template <typename F>
void Guarded(F&& call) {
  try {
    call();
  } catch (...) {
  }
}

// Only 0 down to PVR_ERROR_FAILED (-9) can be cast as they stand: -2 stays -2, while 1 or -10
// becomes PVR_ERROR_UNKNOWN.
PVR_ERROR ToKodi(bridge::PvrCode code) {
  if (code > 0 || code < PVR_ERROR_FAILED)
    return PVR_ERROR_UNKNOWN;
  return static_cast<PVR_ERROR>(code);
}

// The switch has no default, so a compiler can point out a Status added later without a case here.
// kFailure shares the final return with values outside the enum.
ADDON_STATUS ToKodi(bridge::Status status) {
  switch (status) {
    case bridge::Status::kOk:
      return ADDON_STATUS_OK;
    case bridge::Status::kLostConnection:
      return ADDON_STATUS_LOST_CONNECTION;
    case bridge::Status::kNeedRestart:
      return ADDON_STATUS_NEED_RESTART;
    case bridge::Status::kNeedSettings:
      return ADDON_STATUS_NEED_SETTINGS;
    case bridge::Status::kUnknown:
      return ADDON_STATUS_UNKNOWN;
    case bridge::Status::kFailure:
      break;
  }
  return ADDON_STATUS_PERMANENT_FAILURE;
}

// streamUrl stays empty here. A channel that has one is offered to Kodi through
// GetChannelStreamProperties instead.
bridge::Channel FromKodi(const kodi::addon::PVRChannel& channel) {
  bridge::Channel c;
  c.uniqueId = channel.GetUniqueId();
  c.isRadio = channel.GetIsRadio();
  c.number = channel.GetChannelNumber();
  c.name = channel.GetChannelName();
  c.inputFormat = channel.GetMimeType();
  c.encryptionSystem = channel.GetEncryptionSystem();
  c.iconPath = channel.GetIconPath();
  c.isHidden = channel.GetIsHidden();
  return c;
}

// "YYYY-MM-DD", as Kodi keeps a first-aired date.
std::string Date(int64_t seconds) {
  // Zero or less counts as no date and gives an empty string. The conversion is in UTC, so the
  // local time zone cannot move the day: 86400 gives "1970-01-02".
  if (seconds <= 0)
    return "";
  time_t t = static_cast<time_t>(seconds);
  struct tm parts;
  char text[16];
  if (gmtime_r(&t, &parts) == nullptr || strftime(text, sizeof text, "%Y-%m-%d", &parts) == 0)
    return "";
  return text;
}

// XBMC 13 writes 0 for an unknown series or episode number; Kodi has its own mark for it.
int SeriesNumber(int number) {
  // Used for the episode part number too: 3 stays 3, while 0 or a negative number becomes Kodi's
  // mark.
  return number > 0 ? number : EPG_TAG_INVALID_SERIES_EPISODE;
}

// Feeds two receivers from one transfer: Kodi's result set, when there is one, and the map that
// Remember later merges. Should an id come twice, Kodi is given both and the map keeps the later
// one.
class ChannelSink : public bridge::RecordSink {
 public:
  // `results` may be null: the channels are then only noted.
  ChannelSink(kodi::addon::PVRChannelsResultSet* results,
              std::map<unsigned int, bridge::Channel>& seen)
      : m_results(results), m_seen(seen) {}
  void AddChannel(const bridge::Channel& c) override {
    kodi::addon::PVRChannel channel;
    channel.SetUniqueId(c.uniqueId);
    channel.SetIsRadio(c.isRadio);
    channel.SetChannelNumber(c.number);
    channel.SetChannelName(c.name);
    channel.SetMimeType(c.inputFormat);
    channel.SetEncryptionSystem(c.encryptionSystem);
    channel.SetIconPath(c.iconPath);
    channel.SetIsHidden(c.isHidden);
    if (m_results != nullptr)
      m_results->Add(channel);
    // The whole bridge record is kept, not the Kodi channel built above, because streamUrl is not
    // copied to that one and GetChannelStreamProperties needs it later.
    m_seen[c.uniqueId] = c;
  }

 private:
  kodi::addon::PVRChannelsResultSet* m_results;
  std::map<unsigned int, bridge::Channel>& m_seen;
};

// Keeps what the add-on transfers, for the bridge to sort before Kodi sees it.
class CollectingSink : public bridge::RecordSink {
 public:
  void AddChannelGroup(const bridge::ChannelGroup& g) override { groups.push_back(g); }
  void AddGroupMember(const bridge::GroupMember& m) override { members.push_back(m); }

  std::vector<bridge::ChannelGroup> groups;
  std::vector<bridge::GroupMember> members;
};

// Passes each tag straight on to Kodi without collecting it. The result set is borrowed, so a sink
// must not outlive the request it was made for.
class EpgSink : public bridge::RecordSink {
 public:
  EpgSink(kodi::addon::PVREPGTagsResultSet& results, unsigned int channelUid)
      : m_results(results), m_channelUid(channelUid) {}
  void AddEpgTag(const bridge::EpgTag& t) override {
    kodi::addon::PVREPGTag tag;
    tag.SetUniqueBroadcastId(t.broadcastId);
    // The request names the channel; XBMC 13's tag carries a channel number only.
    tag.SetUniqueChannelId(m_channelUid);
    tag.SetTitle(t.title);
    tag.SetStartTime(static_cast<time_t>(t.startTime));
    tag.SetEndTime(static_cast<time_t>(t.endTime));
    tag.SetPlotOutline(t.plotOutline);
    tag.SetPlot(t.plot);
    tag.SetIconPath(t.iconPath);
    tag.SetGenreType(t.genreType);
    tag.SetGenreSubType(t.genreSubType);
    tag.SetGenreDescription(t.genreDescription);
    tag.SetFirstAired(Date(t.firstAired));
    tag.SetParentalRating(t.parentalRating);
    tag.SetStarRating(t.starRating);
    tag.SetSeriesNumber(SeriesNumber(t.seriesNumber));
    tag.SetEpisodeNumber(SeriesNumber(t.episodeNumber));
    tag.SetEpisodePartNumber(SeriesNumber(t.episodePartNumber));
    tag.SetEpisodeName(t.episodeName);
    m_results.Add(tag);
  }

 private:
  kodi::addon::PVREPGTagsResultSet& m_results;
  unsigned int m_channelUid;
};

}  // namespace

// The add-on is created last, because it is handed m_host and may use it while starting. A failed
// start does not throw away the object: the caller has to ask CreateStatus before using it.
PvrBridgeClient::PvrBridgeClient(const kodi::addon::IInstanceInfo& instance,
                                 const bridge::LegacyAddonPaths& paths)
    : kodi::addon::CInstancePVRClient(instance), m_host(*this) {
  // The account this add-on instance starts with; SetSetting compares against it to tell a real
  // change from a repeated value.
  m_host.GetSettingText("login", m_login);
  m_host.GetSettingText("password", m_password);
  m_addon = std::make_unique<bridge::LegacyAddon>(m_host, paths);
  // When the add-on itself refuses, Error() is empty and nothing is logged here; only CreateStatus
  // shows the refusal.
  if (!m_addon->Error().empty())
    kodi::Log(ADDON_LOG_ERROR, "cannot start the XBMC 13 add-on: %s", m_addon->Error().c_str());
}

PvrBridgeClient::~PvrBridgeClient() {
  // The add-on is ended in the destructor's body, while m_host and the other members are still
  // alive, since it borrows m_host until it is gone.
  Guarded([&] { m_addon.reset(); });
}

ADDON_STATUS PvrBridgeClient::CreateStatus() const {
  return ToKodi(m_addon->CreateStatus());
}

ADDON_STATUS PvrBridgeClient::SetSetting(const std::string& name,
                                         const kodi::addon::CSettingValue& value) {
  return Guarded(ADDON_STATUS_UNKNOWN, [&] {
    // The add-on reads the account only when it is created: Kodi makes it anew. Kodi passes
    // every setting when its dialog closes, changed or not.
    if (name == "login" || name == "password") {
      // The stored value is not updated on a change, because the instance Kodi makes anew reads
      // the account itself. Answering NEED_RESTART for an unchanged login would restart the add-on
      // each time the dialog closes.
      const std::string& had = name == "login" ? m_login : m_password;
      return value.GetString() == had ? ADDON_STATUS_OK : ADDON_STATUS_NEED_RESTART;
    }
    // The argument's type selects the SetSetting overload, so these names have to agree with the
    // kinds in KindOf: number here, switch below, and text for whatever is left.
    if (name == "streamer" || name == "timeshift_max_size")
      return ToKodi(m_addon->SetSetting(name, value.GetInt()));
    if (name == "enable_timeshift" || name == "add_favorites_group")
      return ToKodi(m_addon->SetSetting(name, value.GetBoolean()));
    return ToKodi(m_addon->SetSetting(name, value.GetString()));
  });
}

PVR_ERROR PvrBridgeClient::GetCapabilities(kodi::addon::PVRCapabilities& capabilities) {
  return Guarded(PVR_ERROR_UNKNOWN, [&] {
    bridge::Capabilities c;
    PVR_ERROR error = ToKodi(m_addon->GetCapabilities(c));
    // Kodi's object is written only after the add-on has answered without error; otherwise it
    // stays as Kodi passed it.
    if (error != PVR_ERROR_NO_ERROR)
      return error;
    capabilities.SetSupportsEPG(c.supportsEpg);
    capabilities.SetSupportsTV(c.supportsTv);
    capabilities.SetSupportsRadio(c.supportsRadio);
    capabilities.SetSupportsRecordings(c.supportsRecordings);
    capabilities.SetSupportsTimers(c.supportsTimers);
    capabilities.SetSupportsChannelGroups(c.supportsChannelGroups);
    capabilities.SetSupportsChannelScan(c.supportsChannelScan);
    capabilities.SetHandlesInputStream(c.handlesInputStream);
    capabilities.SetHandlesDemuxing(c.handlesDemuxing);
    capabilities.SetSupportsRecordingPlayCount(c.supportsRecordingPlayCount);
    capabilities.SetSupportsLastPlayedPosition(c.supportsLastPlayedPosition);
    capabilities.SetSupportsRecordingEdl(c.supportsRecordingEdl);
    return PVR_ERROR_NO_ERROR;
  });
}

PVR_ERROR PvrBridgeClient::GetBackendName(std::string& name) {
  return Guarded(PVR_ERROR_UNKNOWN, [&] {
    name = m_addon->BackendName();
    return PVR_ERROR_NO_ERROR;
  });
}

PVR_ERROR PvrBridgeClient::GetBackendVersion(std::string& version) {
  return Guarded(PVR_ERROR_UNKNOWN, [&] {
    version = m_addon->BackendVersion();
    return PVR_ERROR_NO_ERROR;
  });
}

PVR_ERROR PvrBridgeClient::GetConnectionString(std::string& connection) {
  return Guarded(PVR_ERROR_UNKNOWN, [&] {
    connection = m_addon->ConnectionString();
    // An empty string is taken to mean that the add-on has no connection string to show.
    return connection.empty() ? PVR_ERROR_NOT_IMPLEMENTED : PVR_ERROR_NO_ERROR;
  });
}

PVR_ERROR PvrBridgeClient::GetChannelsAmount(int& amount) {
  return Guarded(PVR_ERROR_UNKNOWN, [&] {
    amount = m_addon->ChannelsAmount();
    // A negative count is the add-on's sign of failure; 0 is a valid answer.
    return amount < 0 ? PVR_ERROR_SERVER_ERROR : PVR_ERROR_NO_ERROR;
  });
}

PVR_ERROR PvrBridgeClient::GetChannels(bool radio, kodi::addon::PVRChannelsResultSet& results) {
  return Guarded(PVR_ERROR_UNKNOWN, [&] {
    // The channels are gathered in a local map and merged afterwards, so m_channelsMutex is not
    // held while the add-on transfers them.
    std::map<unsigned int, bridge::Channel> seen;
    ChannelSink sink(&results, seen);
    PVR_ERROR error = ToKodi(m_addon->GetChannels(radio, sink));
    Remember(radio, seen);
    return error;
  });
}

// Entries with the same id are replaced and others stay, so the TV and radio lists share one map.
// The strings are moved out, which leaves `channels` of no further use to the caller. The flag is
// set for an empty list too, so a service without radio is not asked again by KnowChannelKinds.
void PvrBridgeClient::Remember(bool radio, std::map<unsigned int, bridge::Channel>& channels) {
  std::lock_guard<std::mutex> lock(m_channelsMutex);
  for (auto& entry : channels)
    m_channels[entry.first] = std::move(entry.second);
  (radio ? m_knowRadio : m_knowTv) = true;
}

void PvrBridgeClient::KnowChannelKinds() {
  // Kodi asks for the TV groups' members before it asks for the radio channels.
  for (bool radio : {false, true}) {
    {
      // The lock ends with this block, before the add-on is called. Remember takes the same
      // non-recursive mutex, so holding it any longer would deadlock.
      std::lock_guard<std::mutex> lock(m_channelsMutex);
      if (radio ? m_knowRadio : m_knowTv)
        continue;
    }
    std::map<unsigned int, bridge::Channel> seen;
    ChannelSink sink(nullptr, seen);
    // After a failure the flag stays off, and the next group request tries again.
    if (m_addon->GetChannels(radio, sink) == bridge::kPvrNoError)
      Remember(radio, seen);
  }
}

PVR_ERROR PvrBridgeClient::GetChannelStreamProperties(
    const kodi::addon::PVRChannel& channel,
    std::vector<kodi::addon::PVRStreamProperty>& properties) {
  return Guarded(PVR_ERROR_UNKNOWN, [&] {
    // A channel that names its own stream is played by Kodi directly, as XBMC 13 did;
    // every other one through the add-on's live-stream calls.
    bridge::Channel known = FindChannel(channel.GetUniqueId());
    // A channel that was never listed also comes back with an empty URL, so it takes the add-on's
    // path as well.
    if (known.streamUrl.empty())
      return PVR_ERROR_NOT_IMPLEMENTED;
    properties.emplace_back(PVR_STREAM_PROPERTY_STREAMURL, known.streamUrl);
    if (!known.inputFormat.empty())
      properties.emplace_back(PVR_STREAM_PROPERTY_MIMETYPE, known.inputFormat);
    return PVR_ERROR_NO_ERROR;
  });
}

PVR_ERROR PvrBridgeClient::GetSignalStatus(int, kodi::addon::PVRSignalStatus& status) {
  return Guarded(PVR_ERROR_UNKNOWN, [&] {
    // The add-on offers no signal figures; Kodi's player info still names the service.
    status.SetAdapterName(m_addon->BackendName());
    status.SetProviderName(m_addon->BackendName());
    return PVR_ERROR_NO_ERROR;
  });
}

PVR_ERROR PvrBridgeClient::GetChannelGroupsAmount(int& amount) {
  return Guarded(PVR_ERROR_UNKNOWN, [&] {
    amount = m_addon->ChannelGroupsAmount();
    return amount < 0 ? PVR_ERROR_SERVER_ERROR : PVR_ERROR_NO_ERROR;
  });
}

PVR_ERROR PvrBridgeClient::GetChannelGroups(bool radio,
                                            kodi::addon::PVRChannelGroupsResultSet& results) {
  return Guarded(PVR_ERROR_UNKNOWN, [&] {
    CollectingSink sink;
    // For TV the sink stays empty on purpose, which sends the request to GroupsHolding. For radio
    // the add-on's own radio groups win, and TV groups that hold radio channels are used only when
    // it has none. If that first call fails, no groups are derived.
    PVR_ERROR error = radio ? ToKodi(m_addon->GetChannelGroups(true, sink)) : PVR_ERROR_NO_ERROR;
    if (error == PVR_ERROR_NO_ERROR && sink.groups.empty())
      error = GroupsHolding(radio, sink.groups);
    // Kodi 20 lists groups in the order they come; Kodi 21 sorts them by name unless they carry
    // a position: the service's order (favourites first, GroupsHolding) holds in both.
    unsigned int position = 0;
    // Positions run 1, 2, 3 in the order of the list, so any sorting has to be finished before
    // this loop.
    for (const bridge::ChannelGroup& g : sink.groups) {
      kodi::addon::PVRChannelGroup group;
      group.SetGroupName(g.name);
      group.SetIsRadio(g.isRadio);
      group.SetPosition(++position);
      results.Add(group);
    }
    return error;
  });
}

PVR_ERROR PvrBridgeClient::GroupsHolding(bool radio, std::vector<bridge::ChannelGroup>& groups) {
  // XBMC 13 lets a TV group hold radio channels; Kodi keeps the two apart. A group is offered on
  // each side where it has members, with those members (Kodi 21 lists a group that has none).
  KnowChannelKinds();
  // The add-on's TV groups are the source for both sides. If a group holds TV channel 5 and radio
  // channel 12, a TV request gives it the numbers {5} and a radio request {12}, so it is offered
  // twice. With channel 5 alone it is left out on the radio side.
  CollectingSink tv;
  PVR_ERROR error = ToKodi(m_addon->GetChannelGroups(false, tv));
  std::vector<bridge::GroupChannels> holding;
  for (const bridge::ChannelGroup& group : tv.groups) {
    CollectingSink members;
    m_addon->GetChannelGroupMembers(group, members);
    bridge::GroupChannels g{group.name, {}};
    for (const bridge::GroupMember& m : members.members) {
      // A channel the add-on did not list counts as TV, numbered by its id.
      bridge::Channel channel = FindChannel(m.channelUniqueId);
      // An id stands in for a channel number of 0, so that the group still has something to be
      // ordered by.
      if (channel.isRadio == radio)
        g.numbers.push_back(channel.number != 0 ? channel.number : m.channelUniqueId);
    }
    if (!g.numbers.empty())
      holding.push_back(std::move(g));
  }
  // The add-on hands its favourites group first while its switch is on (Kodi's default too).
  bool favourites = true;
  m_host.GetSettingBool("add_favorites_group", favourites);
  // The first place is kept only if the add-on's first group survived the filter. Say it lists
  // Favourites, News and Music, and Favourites has no radio channel: on the radio side News comes
  // first in `holding`, the names differ, and News is sorted like the rest. The emptiness tests
  // must come before the front() calls, which are undefined on an empty vector.
  bridge::OrderGroupsAsService(holding, favourites && !tv.groups.empty() && !holding.empty() &&
                                            holding.front().name == tv.groups.front().name);
  // The groups now carry the requested kind, not the TV kind they were listed with. Kodi hands it
  // back in GetChannelGroupMembers, which filters by it.
  for (const bridge::GroupChannels& g : holding) {
    bridge::ChannelGroup group;
    group.name = g.name;
    group.isRadio = radio;
    groups.push_back(group);
  }
  return error;
}

PVR_ERROR PvrBridgeClient::GetChannelGroupMembers(
    const kodi::addon::PVRChannelGroup& group,
    kodi::addon::PVRChannelGroupMembersResultSet& results) {
  return Guarded(PVR_ERROR_UNKNOWN, [&] {
    bridge::ChannelGroup g;
    g.name = group.GetGroupName();
    g.isRadio = group.GetIsRadio();
    // This has to run before the filter below, which can only tell radio from TV for channels
    // already remembered.
    KnowChannelKinds();
    CollectingSink sink;
    PVR_ERROR error = ToKodi(m_addon->GetChannelGroupMembers(g, sink));
    // A channel that is not remembered takes the group's own kind and so passes. For a radio group
    // with members 12 (radio), 5 (TV) and 99 (not listed), 12 and 99 are added and 5 is skipped.
    for (const bridge::GroupMember& m : sink.members) {
      // Kodi refuses a member of the other kind.
      if (IsRadio(m.channelUniqueId, g.isRadio) != g.isRadio)
        continue;
      kodi::addon::PVRChannelGroupMember member;
      member.SetGroupName(m.groupName);
      member.SetChannelUniqueId(m.channelUniqueId);
      member.SetChannelNumber(m.channelNumber);
      results.Add(member);
    }
    return error;
  });
}

PVR_ERROR PvrBridgeClient::GetEPGForChannel(int channelUid, time_t start, time_t end,
                                            kodi::addon::PVREPGTagsResultSet& results) {
  return Guarded(PVR_ERROR_UNKNOWN, [&] {
    // Kodi passes the id as a signed int; the cast brings an id above 2147483647 back from its
    // negative form, so that it matches the map's keys.
    unsigned int uid = static_cast<unsigned int>(channelUid);
    EpgSink sink(results, uid);
    // For a channel that is not remembered, the add-on gets a record with the id alone.
    return ToKodi(m_addon->GetEpg(FindChannel(uid), start, end, sink));
  });
}

bool PvrBridgeClient::OpenLiveStream(const kodi::addon::PVRChannel& channel) {
  return Guarded(false, [&] {
    // The stream is opened before the lock is taken, so a slow open does not hold up BufferTimes
    // on another thread.
    bool opened = m_addon->OpenLiveStream(FromKodi(channel));
    std::lock_guard<std::mutex> lock(m_timesMutex);
    // Closing first makes sure that a failed open leaves no times behind from the previous
    // channel. After a successful one, the steady clock measures the span and the calendar clock
    // gives the start time Kodi shows.
    m_times.Close();
    if (opened)
      m_times.Open(bridge::LiveBufferTimes::Clock::now(), static_cast<int64_t>(time(nullptr)));
    return opened;
  });
}

void PvrBridgeClient::CloseLiveStream() {
  Guarded([&] {
    m_addon->CloseLiveStream();
    std::lock_guard<std::mutex> lock(m_timesMutex);
    m_times.Close();
  });
}

int PvrBridgeClient::ReadLiveStream(unsigned char* buffer, unsigned int size) {
  return Guarded(-1, [&] { return m_addon->ReadLiveStream(buffer, size); });
}

int64_t PvrBridgeClient::SeekLiveStream(int64_t position, int whence) {
  // The typed -1 makes the return type 64-bit. A plain -1 would make it int and cut positions
  // beyond 2 GB.
  return Guarded(int64_t{-1}, [&] { return m_addon->SeekLiveStream(position, whence); });
}

int64_t PvrBridgeClient::LengthLiveStream() {
  return Guarded(int64_t{-1}, [&] { return m_addon->LengthLiveStream(); });
}

bool PvrBridgeClient::CanPauseStream() {
  return Guarded(false, [&] { return m_addon->CanPauseStream(); });
}

bool PvrBridgeClient::CanSeekStream() {
  return Guarded(false, [&] { return m_addon->CanSeekStream(); });
}

void PvrBridgeClient::PauseStream(bool paused) {
  Guarded([&] { m_addon->PauseStream(paused); });
}

bool PvrBridgeClient::IsRealTimeStream() {
  // Kodi asks before about every packet. A stream without a buffer is always live; one with a
  // buffer while the player is near its end (Kodi would otherwise probe it as a file).
  return Guarded(true, [&] {
    // Being able to seek is taken as the sign that the add-on keeps a buffer. This test spares
    // unbuffered streams the position and length calls.
    if (!m_addon->CanSeekStream())
      return true;
    // BufferTimes returns a copy, so its lock is already released while the add-on is asked for
    // position and length.
    return BufferTimes().IsLive(m_addon->PositionLiveStream(), m_addon->LengthLiveStream(),
                                bridge::LiveBufferTimes::Clock::now());
  });
}

PVR_ERROR PvrBridgeClient::GetStreamTimes(kodi::addon::PVRStreamTimes& times) {
  return Guarded(PVR_ERROR_UNKNOWN, [&] {
    int64_t begin = m_addon->BufferTimeStart();
    int64_t end = m_addon->BufferTimeEnd();
    // Kodi takes the PTS values in microseconds, the add-on answers in seconds: begin 1000 and end
    // 1090 give a span of 90000000. If the times prove unusable below, this figure is replaced.
    int64_t span = (end - begin) * 1000000;
    // XBMC 13's add-ons answer 0 when they keep no times; a buffer then spans the time since
    // the channel was opened.
    if (begin <= 0 || end < begin) {
      // One copy serves the whole answer, so start and span belong to the same channel even if
      // another is opened meanwhile. For a channel opened 12.5 seconds ago the span becomes
      // 12500000.
      bridge::LiveBufferTimes buffer = BufferTimes();
      if (!buffer.IsOpen() || !m_addon->CanSeekStream())
        return PVR_ERROR_NOT_IMPLEMENTED;
      begin = buffer.OpenedAt();
      span = static_cast<int64_t>(buffer.Span(bridge::LiveBufferTimes::Clock::now()) * 1000000);
    }
    times.SetStartTime(static_cast<time_t>(begin));
    // PTS values count from the start time set above, so the buffer begins at 0 and its end equals
    // the span.
    times.SetPTSStart(0);
    times.SetPTSBegin(0);
    times.SetPTSEnd(span);
    return PVR_ERROR_NO_ERROR;
  });
}

bridge::LiveBufferTimes PvrBridgeClient::BufferTimes() const {
  std::lock_guard<std::mutex> lock(m_timesMutex);
  return m_times;
}

// `unknown` is the answer for an id that is not remembered, which lets the caller decide how such
// a channel is treated.
bool PvrBridgeClient::IsRadio(unsigned int uniqueId, bool unknown) const {
  std::lock_guard<std::mutex> lock(m_channelsMutex);
  auto it = m_channels.find(uniqueId);
  return it != m_channels.end() ? it->second.isRadio : unknown;
}

// Returns a copy, because a reference into the map would be used after the lock is gone, while
// Remember may be replacing the entry. A channel that is not found has only its id set: not radio,
// number 0 and no stream URL. GroupsHolding and GetChannelStreamProperties rely on these defaults.
bridge::Channel PvrBridgeClient::FindChannel(unsigned int uniqueId) const {
  std::lock_guard<std::mutex> lock(m_channelsMutex);
  auto it = m_channels.find(uniqueId);
  if (it != m_channels.end())
    return it->second;
  bridge::Channel channel;
  channel.uniqueId = uniqueId;
  return channel;
}
