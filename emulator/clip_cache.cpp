/*
 * Finds a channel's clip in three places in turn: the entry in memory, the file in the cache
 * folder, and a fresh run of ffmpeg. Each file name has its own entry, whose mutex is held through
 * loading and making, so different clips can be made at once but the same one only once. m_mutex
 * guards the map and the given-up flag; it may be taken while an entry's mutex is held, but not
 * the other way round, which rules out a deadlock.
 */
#include "clip_cache.h"

#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "child_process.h"

namespace fs = std::filesystem;

namespace {

// Making a clip takes well under a second on an idle machine; this bounds a stuck ffmpeg.
const std::chrono::seconds kMakeTimeout(30);
// A temporary file this old was left by a process that died while making it.
const std::chrono::hours kAbandoned(1);
const char* const kFallback =
    ": streams fall back to the synthetic stream, without picture or sound";

// False only when the file cannot be opened. An empty file reads as an empty string, which
// ParseAvClip turns down.
bool ReadWhole(const std::string& path, std::string* bytes) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    return false;
  }
  std::ostringstream text;
  text << file.rdbuf();
  *bytes = text.str();
  return true;
}

// The last line ffmpeg wrote, which says what went wrong.
std::string LastLine(const std::string& path) {
  std::string text;
  ReadWhole(path, &text);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
    text.pop_back();
  }
  // Without a line break rfind gives npos, and npos + 1 is 0, so the whole text is the line. A
  // missing file gives an empty one.
  std::string line = text.substr(text.rfind('\n') + 1);
  return line.size() > 200 ? line.substr(0, 200) + "..." : line;
}

// The ".tmp" test also catches the error logs, whose names extend the temporary one. A file
// another process is still writing is far younger than the limit, as a run is cut off after
// kMakeTimeout.
void RemoveAbandoned(const std::string& folder) {
  std::error_code error;
  auto now = fs::file_time_type::clock::now();
  for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
    std::error_code ignored;
    bool temporary = entry.path().filename().string().find(".tmp") != std::string::npos;
    if (temporary && now - entry.last_write_time(ignored) > kAbandoned) {
      fs::remove(entry.path(), ignored);
    }
  }
}

// The pid keeps processes apart and the serial keeps calls within one process apart. The name
// stays in the folder of `path`, so the later rename does not cross file systems.
std::string TemporaryName(const std::string& path) {
  static std::atomic<unsigned> serial{0};
  return path + ".tmp" + std::to_string(getpid()) + "-" + std::to_string(serial++);
}

// Why a run of ffmpeg that was not stopped gave no clip: `unusable` says what was wrong with
// its file, `said` is the last line it wrote.
std::string WhyNoClip(const std::string& ffmpeg, const ChildOutcome& outcome,
                      const std::string& unusable, const std::string& said, int channelId) {
  std::string clip = "the clip for channel " + std::to_string(channelId);
  switch (outcome.end) {
    case ChildOutcome::End::kNotStarted:
      return "cannot run " + ffmpeg + " (" + outcome.error +
             "; Debian's ffmpeg makes the channels' clips)";
    case ChildOutcome::End::kTimedOut:
      return ffmpeg + " took longer than " + std::to_string(kMakeTimeout.count()) + " s to make " +
             clip;
    default:
      break;
  }
  if (outcome.exitCode == 0) {
    // substr(4) drops "the ", giving "made no usable clip for channel 5".
    return ffmpeg + " made no usable " + clip.substr(4) + " (" + unusable + ")";
  }
  std::string status = outcome.exitCode < 0 ? "its exit status was lost"
                                            : "exit code " + std::to_string(outcome.exitCode);
  return ffmpeg + " could not make " + clip + " (" + status + (said.empty() ? "" : ": " + said) +
         ")";
}

}  // namespace

// Variables that are set but empty count as unset, and a relative XDG_CACHE_HOME is passed over.
// The last resort carries the user id so that users do not share a folder in /tmp.
std::string DefaultClipFolder() {
  const char* chosen = std::getenv("ZARVO_EMULATOR_CACHE");
  if (chosen && *chosen) {
    return chosen;
  }
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  if (xdg && *xdg == '/') {
    return std::string(xdg) + "/zarvo-emulator";
  }
  const char* home = std::getenv("HOME");
  if (home && *home) {
    return std::string(home) + "/.cache/zarvo-emulator";
  }
  return "/tmp/zarvo-emulator-" + std::to_string(getuid());
}

// The log and the stop signal are kept by reference and must outlive the cache.
ClipCache::ClipCache(const std::string& folder, std::string ffmpeg, RequestLog& log,
                     const StopSignal& stop)
    : m_folder(folder.empty() ? DefaultClipFolder() : folder),
      m_ffmpeg(std::move(ffmpeg)),
      m_log(log),
      m_stop(stop) {}

std::shared_ptr<const AvClip> ClipCache::Get(int channelId, const std::string& name,
                                             int bitrateKbps) {
  // The file name holds a hash of the ffmpeg arguments, so a changed recipe leads to a new entry
  // and a new file instead of an outdated clip.
  ClipRecipe recipe = MakeClipRecipe(channelId, name, bitrateKbps);
  std::shared_ptr<Entry> entry = EntryFor(recipe.FileName());
  std::lock_guard<std::mutex> lock(entry->mutex);
  // After giving up, clips already in memory are still handed out; for others this is null,
  // without a look at the disk.
  if (entry->settled || GivenUp()) {
    return entry->clip;
  }
  std::string path = m_folder + "/" + recipe.FileName();
  std::shared_ptr<const AvClip> clip = Load(path);
  if (!clip) {
    clip = Make(recipe, path);
  }
  // A null clip settles the entry only when ffmpeg was given up. After a stop it stays open, and a
  // later call would try again.
  entry->settled = clip != nullptr || GivenUp();
  entry->clip = clip;
  return clip;
}

std::shared_ptr<ClipCache::Entry> ClipCache::EntryFor(const std::string& file) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // A new key starts as a null pointer. The entry is shared so that the caller can go on using it
  // after m_mutex is released.
  std::shared_ptr<Entry>& entry = m_entries[file];
  if (!entry) {
    entry = std::make_shared<Entry>();
  }
  return entry;
}

bool ClipCache::GivenUp() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_givenUp;
}

// Only the first reason is logged. The lock is dropped before logging, so threads asking GivenUp
// do not wait for the log.
void ClipCache::GiveUp(const std::string& why) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_givenUp) {
      return;
    }
    m_givenUp = true;
  }
  m_log.Error(why + kFallback);
}

// A file that is there but unusable (cut short by a full disk, say) is made again.
std::shared_ptr<const AvClip> ClipCache::Load(const std::string& path) {
  std::string bytes;
  if (!ReadWhole(path, &bytes)) {
    return nullptr;
  }
  auto clip = std::make_shared<AvClip>();
  std::string error;
  if (!ParseAvClip(std::move(bytes), ClipRecipe::kPass90k, clip.get(), &error)) {
    std::error_code ignored;
    fs::remove(path, ignored);
    return nullptr;
  }
  return clip;
}

std::shared_ptr<const AvClip> ClipCache::Make(const ClipRecipe& recipe, const std::string& path) {
  std::error_code error;
  fs::create_directories(m_folder, error);
  if (error) {
    GiveUp("cannot make the clip cache folder " + m_folder + " (" + error.message() + ")");
    return nullptr;
  }
  RemoveAbandoned(m_folder);
  // exchange returns the old value, so of several threads arriving together just one logs this.
  if (!recipe.drawsText && !m_saidNoFonts.exchange(true)) {
    m_log.Error("no DejaVu fonts (Debian's fonts-dejavu-core): pictures carry no channel number");
  }
  std::string temporary = TemporaryName(path);
  std::string errorFile = temporary + ".log";
  ChildOutcome outcome =
      RunChild(recipe.FfmpegArguments(m_ffmpeg, temporary), errorFile, kMakeTimeout, m_stop);
  std::string said = LastLine(errorFile);
  fs::remove(errorFile, error);
  auto clip = std::make_shared<AvClip>();
  std::string bytes;
  // Stays as the reason if the file cannot be read; ParseAvClip replaces it when the content is at
  // fault.
  std::string unusable = "it wrote no file";
  bool ran = outcome.end == ChildOutcome::End::kExited && outcome.exitCode == 0;
  if (ran && ReadWhole(temporary, &bytes) &&
      ParseAvClip(std::move(bytes), ClipRecipe::kPass90k, clip.get(), &unusable)) {
    // An empty reason is what the next test takes as success.
    unusable.clear();
  }
  if (!ran || !unusable.empty()) {
    fs::remove(temporary, error);
    // Being stopped says nothing about ffmpeg, so it must not turn clips off for good.
    if (outcome.end != ChildOutcome::End::kStopped) {
      GiveUp(WhyNoClip(m_ffmpeg, outcome, unusable, said, recipe.channelId));
    }
    return nullptr;
  }
  // Another process may have renamed the same clip into place meanwhile: either file is whole.
  fs::rename(temporary, path, error);
  // A failed rename costs only the cached file: the clip is already in memory and is returned all
  // the same.
  if (error) {
    fs::remove(temporary, error);
  }
  return clip;
}
