// Each channel's watchable clip, made with ffmpeg on first use and kept in a cache folder for
// the next run. A clip is made under a temporary name and renamed into place, so processes that
// make the same clip at once each end with a whole file. When ffmpeg is missing or fails, it
// says so once in the log and hands out no clip from then on (the stream falls back to the
// synthetic one).
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "av_clip.h"
#include "clip_recipe.h"
#include "request_log.h"
#include "stop_signal.h"

class ClipCache {
 public:
  // An empty `folder` is DefaultClipFolder(); `ffmpeg` is the command that makes clips.
  ClipCache(const std::string& folder, std::string ffmpeg, RequestLog& log, const StopSignal& stop);

  // Null when there is none to be had (said in the log) or the stand-in is stopping.
  std::shared_ptr<const AvClip> Get(int channelId, const std::string& name, int bitrateKbps);
  const std::string& Folder() const { return m_folder; }

 private:
  struct Entry {
    std::mutex mutex;  // held while the clip is being made: others asking for it wait
    bool settled = false;
    std::shared_ptr<const AvClip> clip;
  };

  std::shared_ptr<Entry> EntryFor(const std::string& file);
  bool GivenUp();
  void GiveUp(const std::string& why);
  std::shared_ptr<const AvClip> Load(const std::string& path);
  // Null, given up, on failure; null, not given up, when stopped.
  std::shared_ptr<const AvClip> Make(const ClipRecipe& recipe, const std::string& path);

  const std::string m_folder;
  const std::string m_ffmpeg;
  RequestLog& m_log;
  const StopSignal& m_stop;
  std::mutex m_mutex;
  std::map<std::string, std::shared_ptr<Entry>> m_entries;
  bool m_givenUp = false;
  std::atomic<bool> m_saidNoFonts{false};
};

// ZARVO_EMULATOR_CACHE when set, else $XDG_CACHE_HOME/zarvo-emulator, else
// ~/.cache/zarvo-emulator.
std::string DefaultClipFolder();
