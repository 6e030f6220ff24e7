// Which timeshift segments each instance keeps, in one small file beside them, so that the next
// instance removes the segments of one that died (a crash, a kill): the host's file layer
// cannot list a folder. Instances of this process are told apart by a list in memory, those of
// other processes by their process id.
#pragma once

#include <stdint.h>

#include <string>

class CHelper_libXBMC_addon;

class TimeshiftIndex {
 public:
  // `stem`: the cache path without its extension; segment files and the index lie beside it.
  TimeshiftIndex(CHelper_libXBMC_addon* addonHelper, const std::string& stem,
                 const std::string& tag);

  static std::string SegmentPath(const std::string& stem, const std::string& tag, uint64_t index);

  // Deletes the segments of every instance in the index that no longer runs, and enters this
  // one as running.
  void RemoveOrphans();
  // This instance keeps segments `first` to `last` (and may make the next few).
  void Update(uint64_t first, uint64_t last);
  // This instance is gone: its entry goes.
  void Remove();

 private:
  CHelper_libXBMC_addon* m_addonHelper;
  std::string m_stem;
  std::string m_tag;
  std::string m_path;
  // What the index holds for this instance, so that an unchanged range is not written again.
  uint64_t m_first = 0;
  uint64_t m_last = 0;
};
