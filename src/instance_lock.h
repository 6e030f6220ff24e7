// Whether an instance that left files in the cache folder still runs, told by a lock each living
// instance holds on a file of its own (flock). A process id says nothing across pid namespaces
// (containers sharing a userdata folder) and is reused; a lock goes with the process that held
// it, whatever killed it. The host's file layer can neither lock nor list, so both go through
// the real folder, found from a descriptor the host opened on a file in it.
#pragma once

#include <stdint.h>

#include <map>
#include <string>
#include <vector>

class CHelper_libXBMC_addon;

class InstanceLock {
 public:
  // Makes the host file `lockPath` and locks it for this object's life. Held() is false when
  // the host's file has no local descriptor to lock (a host without one, another system).
  InstanceLock(CHelper_libXBMC_addon* addonHelper, const std::string& lockPath);
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  bool Held() const { return m_fd >= 0; }
  // The real folder of the lock file; empty unless held.
  const std::string& Folder() const { return m_folder; }

  enum class State { kRunning, kDead, kUnknown };
  // Of the lock file `name` in `folder`: running while someone holds its lock, dead once no one
  // does or it is gone, unknown when it cannot be looked at (then it counts as running).
  static State Probe(const std::string& folder, const std::string& name);

  // The numbers N of the files `prefix`N`suffix` in `folder`, by prefix, for the prefixes given;
  // at most `most` names of the folder are looked at.
  static std::map<std::string, std::vector<uint64_t>> ListNumbered(
      const std::string& folder, const std::vector<std::string>& prefixes,
      const std::string& suffix, size_t most);

 private:
  int m_fd = -1;
  std::string m_folder;
};
