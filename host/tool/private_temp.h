// The host's userdata and the add-on's timeshift cache live in a folder of pvr-host's own under
// $TMPDIR (else /tmp), owner-only, removed when pvr-host ends, also on a forced exit.
#pragma once

#include <memory>
#include <string>

class ForcedExitStep;

class PrivateTempDir {
 public:
  // Throws ToolError when no such folder can be made there.
  PrivateTempDir();
  ~PrivateTempDir();
  PrivateTempDir(const PrivateTempDir&) = delete;
  PrivateTempDir& operator=(const PrivateTempDir&) = delete;

  const std::string& Path() const { return m_path; }

 private:
  std::string m_path;
  std::unique_ptr<ForcedExitStep> m_removal;
};
