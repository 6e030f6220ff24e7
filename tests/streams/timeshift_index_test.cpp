// The index of timeshift segments is a file anyone could have written: whatever it says, an open
// returns, deletes only files of instances that are gone, and never more than a budget of them.
// Whether an instance is gone is told by the lock on its own file, whatever its process id says.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "buffer_test.h"
#include "cache_files.h"
#include "timeshift_buffer.h"
#include "timeshift_index.h"

namespace {

namespace fs = std::filesystem;

const char kDeadTag[] = "00000000000000d1";
const char kLiveTag[] = "00000000000000a1";

// A lock held the way a living instance holds it: a descriptor of its own, flock'ed.
class HeldLock {
 public:
  explicit HeldLock(const std::string& path) {
    m_fd = open(path.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    if (m_fd >= 0 && flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
      close(m_fd);
      m_fd = -1;
    }
  }
  ~HeldLock() {
    if (m_fd >= 0)
      close(m_fd);
  }
  bool Held() const { return m_fd >= 0; }

 private:
  int m_fd = -1;
};

class TimeshiftIndexTest : public BufferTest {
 protected:
  void SetUp() override {
    BufferTest::SetUp();
    fs::create_directories(Folder());
  }

  std::string Folder() const { return fs::path(LocalCachePath()).parent_path().string(); }
  std::string IndexFile() const { return Folder() + "/timeshift-index.txt"; }
  std::string Segment(const std::string& tag, uint64_t n) const {
    return Folder() + "/timeshift-" + tag + "-" + std::to_string(n) + ".ts";
  }
  std::string Lock(const std::string& tag) const {
    return Folder() + "/timeshift-" + tag + ".lock";
  }
  void MakeSegments(const std::string& tag, uint64_t first, uint64_t count) {
    for (uint64_t n = first; n - first < count; ++n)
      WriteFileText(Segment(tag, n), "old bytes");
  }
  size_t SegmentsOf(const std::string& tag) const {
    size_t count = 0;
    for (const std::string& file : TimeshiftCacheFiles(host))
      count += file.find("timeshift-" + tag + "-") != std::string::npos;
    return count;
  }
  // One open and close of a buffer, which reads the index on its way in.
  void OpenOnce(uint32_t seed) {
    TimeshiftBuffer buffer(&helper, ServeBytes("/s" + std::to_string(seed), seed, 1000, true),
                           kCachePath);
    EXPECT_EQ(ReadUpTo(buffer, 1000), StreamBytes(seed, 0, 1000));
  }
};

// Lines a hostile or broken writer could leave: each open returns, no wider than the folder.
TEST_F(TimeshiftIndexTest, AnyIndexLineLetsTheOpenReturnAndDeletesOnlyFilesThatAreThere) {
  const std::string top = std::to_string(UINT64_MAX);
  const std::string belowTop = std::to_string(UINT64_MAX - 1);
  std::string wide;
  for (int i = 0; i < 100; ++i)
    wide += "1 " + std::string(kDeadTag) + " 0 65535 L\n";
  struct Case {
    const char* name;
    std::string index;
    uint64_t firstOnDisk;  // the dead instance's segments: two from here
    bool deleted;
  } cases[] = {
      {"range_ending_at_the_top",
       "1 " + std::string(kDeadTag) + " " + belowTop + " " + top + " L\n", UINT64_MAX - 1, true},
      {"hundred_widest_lines", wide, 7, true},
      {"one_line_of_64_KiB",
       "1 " + std::string(kDeadTag) + " 0 1 L " + std::string(64 << 10, '9') + "\n", 0, false},
      {"range_wider_than_any_kept", "1 " + std::string(kDeadTag) + " 0 65536 L\n", 0, false},
      {"first_after_last", "1 " + std::string(kDeadTag) + " 5 1 L\n", 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFileText(IndexFile(), c.index);
    WriteFileText(Lock(kDeadTag), "");
    MakeSegments(kDeadTag, c.firstOnDisk, 2);
    const size_t deletes = Calls(HostCall::DeleteFile);
    OpenOnce(3);
    // Two segments and the lock at most, besides the buffer's own files and the index.
    EXPECT_LE(Calls(HostCall::DeleteFile) - deletes, 3u + 3u);
    EXPECT_EQ(SegmentsOf(kDeadTag), c.deleted ? 0u : 2u);
    EXPECT_EQ(fs::exists(Lock(kDeadTag)), !c.deleted);
    for (const std::string& file : TimeshiftCacheFiles(host))
      fs::remove(file);
    fs::remove(Lock(kDeadTag));
    fs::remove(IndexFile());
  }
}

// Alive or gone by the lock alone: a process id of this process, or of none here (another pid
// namespace sharing the folder), says nothing.
TEST_F(TimeshiftIndexTest, OnlyInstancesWhoseLockIsFreeAreGone) {
  const std::string self = std::to_string(getpid());
  struct Case {
    const char* name;
    std::string pid;
    bool lockFile;
    bool lockHeld;
    bool marked;
    bool gone;
  } cases[] = {
      {"own_pid_lock_held", self, true, true, true, false},
      {"pid_of_no_process_here_lock_held", "2147483646", true, true, true, false},
      {"own_pid_lock_free", self, true, false, true, true},
      {"pid_of_no_process_here_lock_free", "2147483646", true, false, true, true},
      {"lock_file_gone", self, false, false, true, true},
      // Written without a lock (an earlier version): nothing tells it is gone, so it stays.
      {"unmarked_entry", "2147483646", false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFileText(IndexFile(), c.pid + " " + kLiveTag + " 0 3" + (c.marked ? " L" : "") + "\n");
    MakeSegments(kLiveTag, 0, 4);
    if (c.lockFile)
      WriteFileText(Lock(kLiveTag), "");
    {
      std::unique_ptr<HeldLock> held;
      if (c.lockHeld) {
        held = std::make_unique<HeldLock>(Lock(kLiveTag));
        ASSERT_TRUE(held->Held());
      }
      OpenOnce(4);
      EXPECT_EQ(SegmentsOf(kLiveTag), c.gone ? 0u : 4u);
      // An entry that stays is still in the index for the next open to look at.
      EXPECT_EQ(FileText(IndexFile()).find(kLiveTag) != std::string::npos, !c.gone);
    }
    for (const std::string& file : TimeshiftCacheFiles(host))
      fs::remove(file);
    fs::remove(Lock(kLiveTag));
    fs::remove(IndexFile());
  }
}

// Many files of a dead instance are deleted over several opens, a budget at a time.
TEST_F(TimeshiftIndexTest, ADeadInstancesFilesGoWithinABudgetPerOpen) {
  const uint64_t kFiles = TimeshiftIndex::kMostDeletionsPerOpen + 40;
  WriteFileText(IndexFile(),
                std::string("1 ") + kDeadTag + " 0 " + std::to_string(kFiles) + " L\n");
  WriteFileText(Lock(kDeadTag), "");
  MakeSegments(kDeadTag, 0, kFiles);
  OpenOnce(5);
  EXPECT_EQ(SegmentsOf(kDeadTag), kFiles - TimeshiftIndex::kMostDeletionsPerOpen);
  EXPECT_TRUE(fs::exists(Lock(kDeadTag)));
  OpenOnce(6);
  EXPECT_EQ(SegmentsOf(kDeadTag), 0u);
  EXPECT_FALSE(fs::exists(Lock(kDeadTag)));
  // Each buffer took its own entry and lock away with it.
  EXPECT_FALSE(fs::exists(IndexFile()));
  EXPECT_TRUE(TimeshiftCacheFiles(host).empty());
}

// A lock file that is a link is nobody's lock: the entry stays, and what the link points to is
// untouched.
TEST_F(TimeshiftIndexTest, ALinkInPlaceOfALockFileIsLeftAlone) {
  const std::string target = Folder() + "/elsewhere.txt";
  WriteFileText(target, "keep");
  fs::create_symlink(target, Lock(kDeadTag));
  WriteFileText(IndexFile(), std::string("1 ") + kDeadTag + " 0 1 L\n");
  MakeSegments(kDeadTag, 0, 2);
  OpenOnce(7);
  EXPECT_EQ(SegmentsOf(kDeadTag), 2u);
  EXPECT_EQ(FileText(target), "keep");
}

}  // namespace
