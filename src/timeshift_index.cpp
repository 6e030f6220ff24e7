#include "timeshift_index.h"

#include <errno.h>
#include <inttypes.h>
#include <stdio.h>
#include <string.h>

#include <mutex>
#include <set>
#include <sstream>
#include <vector>

#ifdef _WIN32
#include <process.h>
#else
#include <signal.h>
#include <unistd.h>
#endif

#include "libXBMC_addon.h"

namespace {

// Far more than any real index (a line per instance); a larger file is not ours.
const size_t kMostIndexBytes = 64 << 10;
// A kept range wider than this is not one this add-on wrote.
const uint64_t kMostSegments = 1 << 16;
const uint64_t kSegmentsAhead = 16;

struct Entry {
  long long pid;
  std::string tag;
  uint64_t first;
  uint64_t last;
};

// Instances of this process that still run, by tag; the index is rewritten under this lock.
std::mutex g_indexMutex;
std::set<std::string> g_running;

long long ProcessId() {
#ifdef _WIN32
  return _getpid();
#else
  return getpid();
#endif
}

bool IsRunning(const Entry& entry) {
  if (entry.pid == ProcessId())
    return g_running.count(entry.tag) > 0;
#ifdef _WIN32
  // No cheap check: another process's entry is left alone.
  return true;
#else
  return entry.pid > 0 && (kill(static_cast<pid_t>(entry.pid), 0) == 0 || errno == EPERM);
#endif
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
  while (std::getline(lines, line)) {
    Entry entry;
    char tag[32] = {};
    if (sscanf(line.c_str(), "%lld %16s %" SCNu64 " %" SCNu64, &entry.pid, tag, &entry.first,
               &entry.last) != 4)
      continue;
    entry.tag = tag;
    if (IsTag(entry.tag) && entry.first <= entry.last && entry.last - entry.first < kMostSegments)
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
    char line[96];
    snprintf(line, sizeof(line), "%lld %s %" PRIu64 " %" PRIu64 "\n", entry.pid, entry.tag.c_str(),
             entry.first, entry.last);
    text += line;
  }
  void* file = helper->OpenFileForWrite(path.c_str(), true);
  if (file == nullptr)
    return;
  helper->WriteFile(file, text.data(), static_cast<int64_t>(text.size()));
  helper->CloseFile(file);
}

}  // namespace

TimeshiftIndex::TimeshiftIndex(CHelper_libXBMC_addon* addonHelper, const std::string& stem,
                               const std::string& tag)
    : m_addonHelper(addonHelper), m_stem(stem), m_tag(tag), m_path(stem + "-index.txt") {}

std::string TimeshiftIndex::SegmentPath(const std::string& stem, const std::string& tag,
                                        uint64_t index) {
  return stem + "-" + tag + "-" + std::to_string(index) + ".ts";
}

void TimeshiftIndex::RemoveOrphans() {
  std::lock_guard<std::mutex> lock(g_indexMutex);
  std::vector<Entry> kept;
  for (const Entry& entry : ReadEntries(m_addonHelper, m_path)) {
    if (IsRunning(entry)) {
      kept.push_back(entry);
      continue;
    }
    for (uint64_t index = entry.first; index <= entry.last; ++index)
      m_addonHelper->DeleteFile(SegmentPath(m_stem, entry.tag, index).c_str());
  }
  g_running.insert(m_tag);
  m_first = 0;
  m_last = kSegmentsAhead;
  kept.push_back(Entry{ProcessId(), m_tag, m_first, m_last});
  WriteEntries(m_addonHelper, m_path, kept);
}

void TimeshiftIndex::Update(uint64_t first, uint64_t last) {
  std::lock_guard<std::mutex> lock(g_indexMutex);
  // Entered with room for the next segments, so that a new one (a channel switch starts one)
  // writes nothing here; a range entered wider than kept only deletes files that are not there.
  if (first == m_first && last <= m_last)
    return;
  m_first = first;
  m_last = last + kSegmentsAhead;
  std::vector<Entry> entries = ReadEntries(m_addonHelper, m_path);
  bool found = false;
  for (Entry& entry : entries) {
    if (entry.tag == m_tag) {
      entry = Entry{ProcessId(), m_tag, m_first, m_last};
      found = true;
    }
  }
  if (!found)
    entries.push_back(Entry{ProcessId(), m_tag, m_first, m_last});
  WriteEntries(m_addonHelper, m_path, entries);
}

void TimeshiftIndex::Remove() {
  std::lock_guard<std::mutex> lock(g_indexMutex);
  g_running.erase(m_tag);
  std::vector<Entry> entries = ReadEntries(m_addonHelper, m_path);
  std::vector<Entry> kept;
  for (const Entry& entry : entries) {
    if (entry.tag != m_tag)
      kept.push_back(entry);
  }
  WriteEntries(m_addonHelper, m_path, kept);
}
