/*
 * Writes a packet stream to a file or standard output in whole packets. Write joins incoming bytes
 * with the remainder in m_partial, sends the packets that are complete and keeps the rest for the
 * next call. One timed mutex covers that state and the writing itself, so Seal, run from the
 * signal thread on a forced exit, waits for a write in progress and then shuts the output.
 */
#include "file_sink.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <chrono>

#include "interrupt.h"
#include "tool_error.h"

namespace {

bool WriteAll(int fd, const unsigned char* data, size_t size, int& error) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR)
      continue;
    // A write of 0 bytes counts as an I/O error, or the loop would spin.
    if (n <= 0) {
      error = n < 0 ? errno : EIO;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

FileSink::FileSink(const std::string& path)
    : m_fd(path == "-" ? STDOUT_FILENO
                       : open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)),
      m_owned(path != "-"),
      m_name(path == "-" ? "standard output" : path) {
  if (m_fd < 0) {
    throw ToolError(kExitFailure, "cannot write " + path + ": " + strerror(errno));
  }
  // A write in progress is finished first (for a while), and nothing follows it.
  m_forcedExit = std::make_unique<ForcedExitStep>([this] { Seal(); });
}

FileSink::~FileSink() {
  // Unregistered first: from here on no forced exit can call Seal on an object being destroyed.
  // What m_partial still holds is dropped, as it is no whole packet.
  m_forcedExit.reset();
  if (m_owned)
    close(m_fd);
}

void FileSink::Seal() {
  if (m_mutex.try_lock_for(std::chrono::milliseconds(500))) {
    m_open = false;
    m_mutex.unlock();
  }
  // Without the lock a write is stuck in a pipe nobody reads; whatever it leaves is the
  // reader's, who is gone.
}

bool FileSink::Write(const unsigned char* data, size_t size) {
  std::lock_guard<std::timed_mutex> lock(m_mutex);
  if (!m_open)
    return false;
  if (!m_partial.empty()) {
    size_t missing = std::min(size, kPacketSize - m_partial.size());
    m_partial.append(reinterpret_cast<const char*>(data), missing);
    data += missing;
    size -= missing;
    if (m_partial.size() < kPacketSize)
      return true;
    if (!WriteAll(m_fd, reinterpret_cast<const unsigned char*>(m_partial.data()), kPacketSize,
                  m_error)) {
      m_open = false;
      return false;
    }
    m_partial.clear();
  }
  // With 188-byte packets, 100 bytes held and 300 coming in, 88 complete the first packet, 188 go
  // out directly and 24 are kept.
  size_t whole = size - size % kPacketSize;
  if (whole > 0 && !WriteAll(m_fd, data, whole, m_error)) {
    m_open = false;
    return false;
  }
  m_partial.assign(reinterpret_cast<const char*>(data + whole), size - whole);
  return true;
}

bool FileSink::IsOpen() const {
  std::lock_guard<std::timed_mutex> lock(m_mutex);
  return m_open;
}

int FileSink::Error() const {
  std::lock_guard<std::timed_mutex> lock(m_mutex);
  return m_error;
}
