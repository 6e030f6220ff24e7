// The in-process host's local files: a file opened for writing is never reached through a
// link planted at its path, and is readable by its owner alone.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "buffer_test.h"

namespace {

namespace fs = std::filesystem;

class HostFileTest : public BufferTest {
 protected:
  std::string Dir() const { return host.UserdataDir() + "/addon_data/pvr.zarvo.tv"; }
};

TEST_F(HostFileTest, WritesNeverFollowAPlantedLinkAndMakeOwnerOnlyFiles) {
  struct Case {
    const char* name;
    bool overwrite;
    bool plantLink;
    bool opens;
    const char* contentAfter;  // of the path, once "new" was written
  };
  const Case cases[] = {
      {"fresh file", true, false, true, "new"},
      {"existing file, overwrite", true, false, true, "new"},
      {"planted link, overwrite", true, true, true, "new"},
      {"existing file, append", false, false, true, "oldnew"},
      {"planted link, append", false, true, false, ""},
  };
  const std::string target = host.UserdataDir() + "/precious";
  const std::string path = Dir() + "/timeshift-test.ts";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFileText(target, "precious");
    fs::remove(path);
    if (c.plantLink) {
      fs::create_symlink(target, path);
    } else if (std::string(c.name).find("existing") == 0) {
      WriteFileText(path, "old");
    }
    void* file = helper.OpenFileForWrite(path.c_str(), c.overwrite);
    EXPECT_EQ(file != nullptr, c.opens);
    if (file != nullptr) {
      EXPECT_EQ(helper.WriteFile(file, "new", 3), 3);
      helper.CloseFile(file);
      EXPECT_FALSE(fs::is_symlink(path));
      EXPECT_EQ(FileText(path), c.contentAfter);
      struct stat st;
      ASSERT_EQ(lstat(path.c_str(), &st), 0);
      if (c.overwrite) {
        EXPECT_EQ(st.st_mode & 0777, 0600u);
      }
    }
    EXPECT_EQ(FileText(target), "precious");
  }
}

}  // namespace
