#include "instance_lock.h"

#include <errno.h>
#include <stdlib.h>

#include "libXBMC_addon.h"

#ifdef __linux__
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

std::string BaseName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

#ifdef __linux__

bool SameFile(int fd, const std::string& procPath) {
  struct stat mine;
  struct stat theirs;
  return fstat(fd, &mine) == 0 && stat(procPath.c_str(), &theirs) == 0 &&
         mine.st_dev == theirs.st_dev && mine.st_ino == theirs.st_ino;
}

// Opens our own descriptor on the file the host holds open under the name `name`, and answers
// its real path; -1 when no descriptor of this process has that name. The name carries the
// instance's random tag, so no other file of the process has it.
int OpenAsTheHostHasIt(const std::string& name, std::string* realPath) {
  DIR* fds = opendir("/proc/self/fd");
  if (fds == nullptr)
    return -1;
  const std::string ending = "/" + name;
  int found = -1;
  while (struct dirent64* entry = readdir64(fds)) {
    if (entry->d_name[0] == '.')
      continue;
    const std::string link = std::string("/proc/self/fd/") + entry->d_name;
    char target[4096];
    const ssize_t length = readlink(link.c_str(), target, sizeof(target) - 1);
    if (length <= 0 || static_cast<size_t>(length) <= ending.size())
      continue;
    const std::string path(target, static_cast<size_t>(length));
    if (path[0] != '/' || path.compare(path.size() - ending.size(), ending.size(), ending) != 0)
      continue;
    // By its path, not through the link: the folder found must be one this process can open.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
      continue;
    if (!SameFile(fd, link)) {
      close(fd);
      continue;
    }
    found = fd;
    *realPath = path;
    break;
  }
  closedir(fds);
  return found;
}

#endif

}  // namespace

InstanceLock::InstanceLock(CHelper_libXBMC_addon* addonHelper, const std::string& lockPath) {
#ifdef __linux__
  void* file = addonHelper->OpenFileForWrite(lockPath.c_str(), true);
  if (file == nullptr)
    return;
  std::string realPath;
  const int fd = OpenAsTheHostHasIt(BaseName(lockPath), &realPath);
  addonHelper->CloseFile(file);
  if (fd < 0)
    return;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return;
  }
  m_fd = fd;
  m_folder = realPath.substr(0, realPath.size() - BaseName(lockPath).size() - 1);
  if (m_folder.empty())
    m_folder = "/";
#else
  (void)addonHelper;
  (void)lockPath;
#endif
}

InstanceLock::~InstanceLock() {
#ifdef __linux__
  if (m_fd >= 0)
    close(m_fd);
#endif
}

InstanceLock::State InstanceLock::Probe(const std::string& folder, const std::string& name) {
#ifdef __linux__
  if (folder.empty() || name.empty() || name.find('/') != std::string::npos)
    return State::kUnknown;
  // A link planted in its place is no lock of an instance.
  const int fd = open((folder + "/" + name).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0)
    return errno == ENOENT ? State::kDead : State::kUnknown;
  State state = State::kUnknown;
  if (flock(fd, LOCK_EX | LOCK_NB) == 0)
    state = State::kDead;
  else if (errno == EWOULDBLOCK)
    state = State::kRunning;
  close(fd);
  return state;
#else
  (void)folder;
  (void)name;
  return State::kUnknown;
#endif
}

std::map<std::string, std::vector<uint64_t>> InstanceLock::ListNumbered(
    const std::string& folder, const std::vector<std::string>& prefixes, const std::string& suffix,
    size_t most) {
  std::map<std::string, std::vector<uint64_t>> found;
#ifdef __linux__
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr)
    return found;
  size_t seen = 0;
  while (seen < most) {
    // The 64-bit form: a 32-bit build's plain readdir() ends early on a folder whose entries
    // carry 64-bit offsets (a 64-bit kernel without the compat calls, as under qemu-user).
    struct dirent64* entry = readdir64(dir);
    if (entry == nullptr)
      break;
    ++seen;
    const std::string name = entry->d_name;
    if (name.size() <= suffix.size() ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
      continue;
    for (const std::string& prefix : prefixes) {
      if (name.compare(0, prefix.size(), prefix) != 0)
        continue;
      const std::string digits =
          name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
      // Only numbers as the cache writes them: no sign, no leading zero, no overflow.
      if (digits.empty() || digits.size() > 20 || (digits[0] == '0' && digits.size() > 1) ||
          digits.find_first_not_of("0123456789") != std::string::npos)
        continue;
      errno = 0;
      const unsigned long long number = strtoull(digits.c_str(), nullptr, 10);
      if (errno == 0)
        found[prefix].push_back(number);
    }
  }
  closedir(dir);
#else
  (void)folder;
  (void)prefixes;
  (void)suffix;
  (void)most;
#endif
  return found;
}
