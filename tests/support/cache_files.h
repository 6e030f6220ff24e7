// The timeshift cache files in the add-on's data folder: each buffer records into segment files
// of its own beside the configured cache path ("timeshift-<tag>-<n>.ts").
#pragma once

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "in_process_host.h"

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
