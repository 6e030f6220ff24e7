#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "host_file.h"

namespace {

class LocalFile : public HostFile {
 public:
  explicit LocalFile(int fd) : m_fd(fd) {}
  ~LocalFile() override { close(m_fd); }

  unsigned int Read(void* buffer, int64_t size) override {
    if (size <= 0)
      return 0;
    ssize_t n;
    do {
      n = read(m_fd, buffer, static_cast<size_t>(size));
    } while (n < 0 && errno == EINTR);
    return n > 0 ? static_cast<unsigned int>(n) : 0;
  }

  int Write(const void* buffer, int64_t size) override {
    const char* bytes = static_cast<const char*>(buffer);
    int64_t done = 0;
    while (done < size) {
      ssize_t n = write(m_fd, bytes + done, static_cast<size_t>(size - done));
      if (n < 0 && errno == EINTR)
        continue;
      if (n <= 0)
        return done > 0 ? static_cast<int>(done) : -1;
      done += n;
    }
    return static_cast<int>(done);
  }

  int64_t Seek(int64_t offset, int whence) override {
    static const int kWhence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
    if (whence < 0 || whence > 2)
      return -1;
    return lseek(m_fd, offset, kWhence[whence]);
  }

  int64_t GetPosition() override { return lseek(m_fd, 0, SEEK_CUR); }

  int64_t GetLength() override {
    struct stat st;
    return fstat(m_fd, &st) == 0 ? st.st_size : -1;
  }

 private:
  int m_fd;
};

std::unique_ptr<HostFile> Wrap(int fd) {
  if (fd < 0)
    return nullptr;
  return std::make_unique<LocalFile>(fd);
}

}  // namespace

std::unique_ptr<HostFile> OpenLocalFile(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode))
    return nullptr;
  return Wrap(open(path.c_str(), O_RDONLY | O_CLOEXEC));
}

std::unique_ptr<HostFile> OpenLocalFileForWrite(const std::string& path, bool overwrite) {
  // Never through a link planted at the path, and readable by this user alone. An overwrite
  // makes a fresh file: whatever was there (a link included, not its target) goes first, and
  // one planted in between makes the open fail instead of being written through.
  const int kOwnerOnly = 0600;
  if (overwrite) {
    if (unlink(path.c_str()) != 0 && errno != ENOENT)
      return nullptr;
    return Wrap(
        open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kOwnerOnly));
  }
  return Wrap(
      open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, kOwnerOnly));
}

bool IsHttpUrl(const std::string& path) {
  return path.compare(0, 7, "http://") == 0 || path.compare(0, 8, "https://") == 0;
}
