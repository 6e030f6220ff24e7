/*
 * Makes a uniquely named folder under the temporary base and deletes it with its contents, from
 * the destructor or from a forced-exit step.
 */
#include "private_temp.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <filesystem>

#include "interrupt.h"
#include "tool_error.h"

namespace {

std::string TempBase() {
  const char* fromEnvironment = getenv("TMPDIR");
  // An empty TMPDIR counts as unset.
  return fromEnvironment != nullptr && *fromEnvironment != '\0' ? fromEnvironment : "/tmp";
}

}  // namespace

PrivateTempDir::PrivateTempDir() {
  std::string base = TempBase();
  std::string pattern = base + "/pvr-host-XXXXXX";
  // mkdtemp makes it owner-only.
  if (mkdtemp(pattern.data()) == nullptr) {
    throw ToolError(kExitFailure, "cannot make a temporary folder in " + base + " (" +
                                      strerror(errno) + "); set TMPDIR to a folder you can write");
  }
  m_path = pattern;
  // The step captures a copy, so it does not depend on this object's members.
  std::string path = m_path;
  m_removal = std::make_unique<ForcedExitStep>([path] {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  });
}

PrivateTempDir::~PrivateTempDir() {
  // Dropped first, so that step and destructor do not both delete the tree.
  m_removal.reset();
  std::error_code ignored;
  std::filesystem::remove_all(m_path, ignored);
}
