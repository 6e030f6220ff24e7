// Which timeshift segments each instance keeps, in one small file beside them, so that the next
// instance removes the segments of one that died (a crash, a kill): the host's file layer
// cannot list a folder. Whether an instance still runs is told by the lock it holds on a file of
// its own (InstanceLock), never by a process id.
#pragma once

#include <stdint.h>

#include <memory>
#include <string>

class CHelper_libXBMC_addon;
class InstanceLock;

class TimeshiftIndex {
 public:
  // At most this many files of dead instances are deleted by one open; the rest stay in the
  // index for the next one.
  static const size_t kMostDeletionsPerOpen = 256;

  // `stem`: the cache path without its extension; segment files and the index lie beside it.
  TimeshiftIndex(CHelper_libXBMC_addon* addonHelper, const std::string& stem,
                 const std::string& tag);
  ~TimeshiftIndex();

  static std::string SegmentPath(const std::string& stem, const std::string& tag, uint64_t index);
  static std::string LockPath(const std::string& stem, const std::string& tag);

  // Takes this instance's lock, deletes the segments of instances in the index that no longer
  // run, and enters this one as running.
  void RemoveOrphans();
  // This instance keeps segments `first` to `last` (and may make the next few).
  void Update(uint64_t first, uint64_t last);
  // This instance is gone: its entry and its lock go.
  void Remove();

 private:
  CHelper_libXBMC_addon* m_addonHelper;
  std::string m_stem;
  std::string m_tag;
  std::string m_path;
  std::unique_ptr<InstanceLock> m_lock;
  // What the index holds for this instance, so that an unchanged range is not written again.
  uint64_t m_first = 0;
  uint64_t m_last = 0;
};
