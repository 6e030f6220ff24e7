// The open files a host hands out as opaque handles. Each is held shared, so that a close on one
// thread never frees a file that a call on another thread is still using: it goes once that call
// returns. The in-process host and the Kodi bridge's host services both keep theirs here.
#pragma once

#include <stddef.h>

#include <map>
#include <memory>
#include <mutex>
#include <utility>

template <class File>
class FileTable {
 public:
  // The handle for `file`; null for no file.
  void* Adopt(std::unique_ptr<File> file) {
    if (file == nullptr)
      return nullptr;
    void* handle = file.get();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_files[handle] = std::move(file);
    return handle;
  }

  // Null for a handle that is not open.
  std::shared_ptr<File> Find(void* handle) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_files.find(handle);
    return it != m_files.end() ? it->second : nullptr;
  }

  // Takes the file out of the table; false for a handle that is not open.
  bool Close(void* handle) {
    std::shared_ptr<File> closing;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      auto it = m_files.find(handle);
      if (it == m_files.end())
        return false;
      closing = std::move(it->second);
      m_files.erase(it);
    }
    // Released outside the lock: ending an HTTP transfer may take a moment.
    return true;
  }

  size_t Count() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_files.size();
  }

  void Clear() {
    std::map<void*, std::shared_ptr<File>> files;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      files.swap(m_files);
    }
  }

 private:
  mutable std::mutex m_mutex;
  std::map<void*, std::shared_ptr<File>> m_files;
};
