// The timeshift cache files in the add-on's data folder: each buffer records into segment files
// of its own beside the configured cache path ("timeshift-<tag>-<n>.ts").
#pragma once

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "in_process_host.h"

#include "stuck_deadline.h"

inline std::vector<std::string> TimeshiftCacheFiles(const InProcessHost& host) {
  std::vector<std::string> files;
  std::error_code ignored;
  const std::string folder =
      host.TranslatePath("special://userdata/addon_data/pvr.zarvo.tv/timeshift.ts");
  const std::filesystem::path dir = std::filesystem::path(folder).parent_path();
  for (const auto& entry : std::filesystem::directory_iterator(dir, ignored)) {
    const std::string name = entry.path().filename().string();
    if (name.compare(0, 10, "timeshift-") == 0 && name.size() > 3 &&
        name.compare(name.size() - 3, 3, ".ts") == 0) {
      files.push_back(entry.path().string());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

// A source that a close or a switch let go of ends in the background (within the host's read
// bound): true once at most `count` files are open.
inline bool OpenFilesAtMost(const InProcessHost& host, size_t count,
                            std::chrono::milliseconds timeout = kStuck) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (host.OpenFileCount() > count) {
    if (std::chrono::steady_clock::now() >= end)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}
