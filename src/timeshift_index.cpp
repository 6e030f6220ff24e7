#include "timeshift_index.h"

#include <inttypes.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <sstream>
#include <vector>

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

#include "instance_lock.h"
#include "libXBMC_addon.h"

namespace {

// Far more than any real index (a line per instance); a larger file is not ours.
const size_t kMostIndexBytes = 64 << 10;
// A line as this add-on writes it is under 80 bytes; a longer one is not ours.
const size_t kMostLineBytes = 128;
const size_t kMostEntries = 64;
// A kept range wider than this is not one this add-on wrote.
const uint64_t kMostSegments = 1 << 16;
const uint64_t kSegmentsAhead = 16;
// Names of the cache folder looked at per open.
const size_t kMostFolderNames = 1 << 16;
const char kSegmentSuffix[] = ".ts";
// Marks an entry whose instance holds its lock file; the others (earlier versions, hosts without
// local files) cannot be told dead and are left alone.
const char kLockedMark[] = "L";

struct Entry {
  long long pid;
  std::string tag;
  uint64_t first;
  uint64_t last;
  bool locked;
};

// The index is rewritten under this lock.
std::mutex g_indexMutex;

long long ProcessId() {
#ifdef _WIN32
  return _getpid();
#else
  return getpid();
#endif
}

std::string BaseName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Only tags as the cache makes them: the index is a file anyone could have changed.
bool IsTag(const std::string& tag) {
  if (tag.size() != 16)
    return false;
  for (char c : tag) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
      return false;
  }
  return true;
}

std::vector<Entry> ReadEntries(CHelper_libXBMC_addon* helper, const std::string& path) {
  std::vector<Entry> entries;
  void* file = helper->OpenFile(path.c_str(), 0);
  if (file == nullptr)
    return entries;
  std::string text;
  char piece[4096];
  while (text.size() < kMostIndexBytes) {
    const unsigned int got = helper->ReadFile(file, piece, sizeof(piece));
    if (got == 0 || got > sizeof(piece))
      break;
    text.append(piece, got);
  }
  helper->CloseFile(file);
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line) && entries.size() < kMostEntries) {
    if (line.size() > kMostLineBytes)
      continue;
    Entry entry;
    char tag[32] = {};
    char mark[8] = {};
    const int fields = sscanf(line.c_str(), "%lld %16s %" SCNu64 " %" SCNu64 " %7s", &entry.pid,
                              tag, &entry.first, &entry.last, mark);
    if (fields < 4)
      continue;
    entry.tag = tag;
    entry.locked = fields == 5 && strcmp(mark, kLockedMark) == 0;
    const bool seen = std::any_of(entries.begin(), entries.end(),
                                  [&](const Entry& e) { return e.tag == entry.tag; });
    if (!seen && IsTag(entry.tag) && entry.first <= entry.last &&
        entry.last - entry.first < kMostSegments)
      entries.push_back(entry);
  }
  return entries;
}

void WriteEntries(CHelper_libXBMC_addon* helper, const std::string& path,
                  const std::vector<Entry>& entries) {
  if (entries.empty()) {
    helper->DeleteFile(path.c_str());
    return;
  }
  std::string text;
  for (const Entry& entry : entries) {
    char line[kMostLineBytes];
    snprintf(line, sizeof(line), "%lld %s %" PRIu64 " %" PRIu64 "%s%s\n", entry.pid,
             entry.tag.c_str(), entry.first, entry.last, entry.locked ? " " : "",
             entry.locked ? kLockedMark : "");
    text += line;
  }
  void* file = helper->OpenFileForWrite(path.c_str(), true);
  if (file == nullptr)
    return;
  helper->WriteFile(file, text.data(), static_cast<int64_t>(text.size()));
  helper->CloseFile(file);
}

uint64_t Ahead(uint64_t last) {
  return last > UINT64_MAX - kSegmentsAhead ? UINT64_MAX : last + kSegmentsAhead;
}

}  // namespace

TimeshiftIndex::TimeshiftIndex(CHelper_libXBMC_addon* addonHelper, const std::string& stem,
                               const std::string& tag)
    : m_addonHelper(addonHelper), m_stem(stem), m_tag(tag), m_path(stem + "-index.txt") {}

TimeshiftIndex::~TimeshiftIndex() = default;

std::string TimeshiftIndex::SegmentPath(const std::string& stem, const std::string& tag,
                                        uint64_t index) {
  return stem + "-" + tag + "-" + std::to_string(index) + kSegmentSuffix;
}

std::string TimeshiftIndex::LockPath(const std::string& stem, const std::string& tag) {
  return stem + "-" + tag + ".lock";
}

void TimeshiftIndex::RemoveOrphans() {
  std::lock_guard<std::mutex> lock(g_indexMutex);
  // Held before the entry is written: an entry is never seen without its lock.
  m_lock = std::make_unique<InstanceLock>(m_addonHelper, LockPath(m_stem, m_tag));
  if (!m_lock->Held())
    m_addonHelper->DeleteFile(LockPath(m_stem, m_tag).c_str());
  const std::string& folder = m_lock->Folder();
  const std::string base = BaseName(m_stem);

  std::vector<Entry> entries = ReadEntries(m_addonHelper, m_path);
  std::vector<Entry> dead;
  std::vector<Entry> kept;
  for (const Entry& entry : entries) {
    if (entry.tag == m_tag)
      continue;
    const bool isDead =
        entry.locked && !folder.empty() &&
        InstanceLock::Probe(folder, base + "-" + entry.tag + ".lock") == InstanceLock::State::kDead;
    (isDead ? dead : kept).push_back(entry);
  }

  // Only files that are there are deleted, whatever range an entry claims.
  std::vector<std::string> prefixes;
  for (const Entry& entry : dead)
    prefixes.push_back(base + "-" + entry.tag + "-");
  std::map<std::string, std::vector<uint64_t>> onDisk;
  if (!dead.empty())
    onDisk = InstanceLock::ListNumbered(folder, prefixes, kSegmentSuffix, kMostFolderNames);
  size_t budget = kMostDeletionsPerOpen;
  for (Entry& entry : dead) {
    std::vector<uint64_t>& numbers = onDisk[base + "-" + entry.tag + "-"];
    std::sort(numbers.begin(), numbers.end());
    bool finished = true;
    for (uint64_t number : numbers) {
      if (number < entry.first || number > entry.last)
        continue;
      if (budget == 0) {
        // The next open goes on from here.
        entry.first = number;
        finished = false;
        break;
      }
      --budget;
      m_addonHelper->DeleteFile(SegmentPath(m_stem, entry.tag, number).c_str());
    }
    if (finished && budget > 0) {
      --budget;
      m_addonHelper->DeleteFile(LockPath(m_stem, entry.tag).c_str());
    } else {
      kept.push_back(entry);
    }
  }

  m_first = 0;
  m_last = kSegmentsAhead;
  kept.push_back(Entry{ProcessId(), m_tag, m_first, m_last, m_lock->Held()});
  WriteEntries(m_addonHelper, m_path, kept);
}

void TimeshiftIndex::Update(uint64_t first, uint64_t last) {
  std::lock_guard<std::mutex> lock(g_indexMutex);
  // Entered with room for the next segments, so that a new one (a channel switch starts one)
  // writes nothing here; a range entered wider than kept only deletes files that are not there.
  if (first == m_first && last <= m_last)
    return;
  m_first = first;
  m_last = Ahead(last);
  const bool locked = m_lock != nullptr && m_lock->Held();
  std::vector<Entry> entries = ReadEntries(m_addonHelper, m_path);
  bool found = false;
  for (Entry& entry : entries) {
    if (entry.tag == m_tag) {
      entry = Entry{ProcessId(), m_tag, m_first, m_last, locked};
      found = true;
    }
  }
  if (!found)
    entries.push_back(Entry{ProcessId(), m_tag, m_first, m_last, locked});
  WriteEntries(m_addonHelper, m_path, entries);
}

void TimeshiftIndex::Remove() {
  std::lock_guard<std::mutex> lock(g_indexMutex);
  std::vector<Entry> entries = ReadEntries(m_addonHelper, m_path);
  std::vector<Entry> kept;
  for (const Entry& entry : entries) {
    if (entry.tag != m_tag)
      kept.push_back(entry);
  }
  WriteEntries(m_addonHelper, m_path, kept);
  if (m_lock != nullptr) {
    // The entry is gone first: no one judges this instance by a lock file that is going.
    m_addonHelper->DeleteFile(LockPath(m_stem, m_tag).c_str());
    m_lock.reset();
  }
}
