// The XBMC 13 add-on as the bridge runs it: its library loaded through the project's host
// side (the host handle, the helper libraries under XBMC's file names, the 65-slot table),
// created with Kodi's services behind the helpers, and driven in plain types.
#pragma once

#include <stdint.h>

#include <memory>
#include <string>

#include "bridge_types.h"

namespace bridge {

struct LegacyAddonPaths {
  std::string library;    // the XBMC 13 add-on library
  std::string helperDir;  // holds library.xbmc.addon/ and library.xbmc.pvr/
  std::string userPath;   // the add-on's data folder, as Kodi names it
  std::string clientPath;
};

class LegacyAddon {
 public:
  // Loads the library and creates the add-on; `services` is borrowed and must outlive this.
  // Only one may exist at a time: the add-on keeps process-wide state.
  LegacyAddon(KodiServices& services, const LegacyAddonPaths& paths);
  // Destroys the add-on and unloads its library.
  ~LegacyAddon();
  LegacyAddon(const LegacyAddon&) = delete;
  LegacyAddon& operator=(const LegacyAddon&) = delete;

  // kOk once the add-on is created; otherwise the add-on is not running and Error() says why
  // (empty when the add-on itself refused, e.g. a rejected login).
  Status CreateStatus() const { return m_status; }
  const std::string& Error() const { return m_error; }
  bool IsRunning() const { return m_status == Status::kOk; }

  Status SetSetting(const std::string& name, const std::string& value);
  Status SetSetting(const std::string& name, bool value);
  Status SetSetting(const std::string& name, int value);

  PvrCode GetCapabilities(Capabilities& capabilities);
  std::string BackendName();
  std::string BackendVersion();
  std::string ConnectionString();

  int ChannelsAmount();
  PvrCode GetChannels(bool radio, RecordSink& sink);
  int ChannelGroupsAmount();
  PvrCode GetChannelGroups(bool radio, RecordSink& sink);
  PvrCode GetChannelGroupMembers(const ChannelGroup& group, RecordSink& sink);
  PvrCode GetEpg(const Channel& channel, int64_t start, int64_t end, RecordSink& sink);

  bool OpenLiveStream(const Channel& channel);
  void CloseLiveStream();
  int ReadLiveStream(unsigned char* buffer, unsigned int size);
  int64_t SeekLiveStream(int64_t position, int whence);
  int64_t PositionLiveStream();
  int64_t LengthLiveStream();
  bool CanPauseStream();
  void PauseStream(bool paused);
  bool CanSeekStream();
  int64_t BufferTimeStart();
  int64_t BufferTimeEnd();

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
  Status m_status = Status::kFailure;
  std::string m_error;
};

}  // namespace bridge
