// The fault-injecting file system the fault tests of every folder rely on:
// which call it breaks, how, and what it leaves on disk. A fault that fires
// one call early or late, or not at all, would let those tests pass without
// reaching the step they mean to break.
#include "platform/testing/fault_file_system.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/last_error.h"
#include "platform/testing/child_process.h"
#include "platform/testing/temp_dir.h"

namespace platform::testing {
namespace {

std::unique_ptr<File> Create(const std::string& path) {
  FileOpenOptions options;
  options.creation = FileCreation::kCreateAlways;
  return FileSystem::Default()->Open(path, options);
}

std::string Contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The at-th call of the armed kinds breaks, alone or with every later one;
// calls of other kinds and of unwatched files neither break nor count.
TEST(FaultFileSystem, BreaksTheNthCallOfTheArmedKinds) {
  TempDir dir;
  FaultFileSystem fs(".dat");
  auto watched = Create(dir / "a.dat");
  auto other = Create(dir / "a.lck");
  ASSERT_TRUE(watched && other);
  const char byte = 'x';
  struct Case {
    const char* what;
    bool onward;
    const char* broken;  // per write of the watched file: 1 broken, 0 passed
  };
  const Case cases[] = {{"third only", false, "00100"}, {"third onward", true, "00111"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fault fault = Fault::Nth(kWriteOp, 3).Error(ENOSPC);
    if (c.onward) fault.Onward();
    fs.Arm(fault);
    std::string broken;
    for (int i = 0; i < 5; ++i) {
      EXPECT_TRUE(watched->Flush());  // not armed: never counted towards the third
      EXPECT_EQ(other->WriteAt(i, &byte, 1), 1);
      SetLastError(0);
      const int64_t written = watched->WriteAt(i, &byte, 1);
      broken += written == 1 ? '0' : '1';
      if (written != 1) {
        EXPECT_EQ(written, -1);
        EXPECT_EQ(LastError(), ENOSPC);
      }
    }
    EXPECT_EQ(broken, c.broken);
    EXPECT_TRUE(fs.Fired());
    fs.Disarm();
    EXPECT_TRUE(fs.Fired());
    EXPECT_EQ(watched->WriteAt(0, &byte, 1), 1);
  }
  // The watched file's writes and flushes, broken ones included.
  EXPECT_EQ(fs.Count(kWriteOp), 2 * 6);
  EXPECT_EQ(fs.Count(kFlushOp), 2 * 5);
  EXPECT_EQ(fs.Count(kWriteOp | kFlushOp), 2 * 11);
  fs.ResetCounts();
  EXPECT_EQ(fs.Count(kWriteOp), 0);
}

// A short write stores what it says, returns that many, and lets a write no
// longer than that through whole, uncounted; a write of nothing always
// passes. A fault with a filter counts only the writes it accepts.
TEST(FaultFileSystem, ShortWritesStoreTheBytesTheyReport) {
  TempDir dir;
  FaultFileSystem fs;
  const std::string path = dir / "f.dat";
  auto file = Create(path);
  ASSERT_TRUE(file);
  const std::string data = "0123456789";

  fs.Arm(Fault::Every(kWriteOp).Short().Error(ENOSPC));
  EXPECT_EQ(file->WriteAt(0, data.data(), 0), 0);
  EXPECT_FALSE(fs.Fired());
  SetLastError(0);
  EXPECT_EQ(file->WriteAt(0, data.data(), 10), 5);
  EXPECT_EQ(LastError(), ENOSPC);
  EXPECT_EQ(Contents(path), "01234");
  EXPECT_EQ(file->WriteAt(5, data.data(), 1), 0);
  EXPECT_EQ(Contents(path), "01234");

  fs.ResetCounts();
  fs.Arm(Fault::Nth(kWriteOp, 2).Short(3));
  EXPECT_EQ(file->WriteAt(0, "abc", 3), 3);  // fits: passes whole, not counted
  EXPECT_EQ(file->WriteAt(0, "ABCDEF", 6), 6);
  EXPECT_FALSE(fs.Fired());
  EXPECT_EQ(file->WriteAt(0, "uvwxyz", 6), 3);
  EXPECT_TRUE(fs.Fired());
  EXPECT_EQ(Contents(path), "uvwDEF");

  fs.Arm(Fault::Every(kWriteOp).When([](int64_t offset, int64_t) { return offset == 2; }));
  EXPECT_EQ(file->WriteAt(0, "k", 1), 1);
  EXPECT_EQ(file->WriteAt(2, "k", 1), -1);
  EXPECT_EQ(Contents(path), "kvwDEF");
  fs.Disarm();

  // Only whole writes are logged.
  const std::vector<FaultFileSystem::Write> writes = fs.Writes();
  ASSERT_EQ(writes.size(), 3u);
  EXPECT_EQ(writes[0].count, 3);
  EXPECT_EQ(writes[1].count, 6);
  EXPECT_EQ(writes[2].count, 1);
}

// After: the call is made, then reported failed. Calls of the file system
// itself are watched by the path they name, the target of a move.
TEST(FaultFileSystem, AfterMakesTheCallAndFileSystemCallsAreWatchedByPath) {
  TempDir dir;
  FaultFileSystem fs(".dat");
  const std::string path = dir / "f.dat";
  auto file = Create(path);
  ASSERT_TRUE(file);
  ASSERT_TRUE(file->LockRange(0, 1));
  fs.Arm(Fault::Nth(kUnlockOp, 1).After());
  EXPECT_FALSE(file->UnlockRange(0, 1));
  EXPECT_TRUE(file->LockRange(0, 1));  // the range was given back

  fs.Arm(Fault::Every(kWriteOp).After());
  EXPECT_EQ(file->WriteAt(0, "ab", 2), -1);
  EXPECT_EQ(Contents(path), "ab");

  std::ofstream(dir / "g.tmp") << "g";
  std::ofstream(dir / "h.tmp") << "h";
  fs.Arm(Fault::Every(kRenameOp));
  EXPECT_TRUE(fs.Rename(dir / "g.tmp", dir / "g2.tmp"));  // unwatched target
  EXPECT_FALSE(fs.Rename(dir / "h.tmp", dir / "h.dat"));
  EXPECT_EQ(Contents(dir / "h.tmp"), "h");
  EXPECT_EQ(fs.Count(kRenameOp), 1);
}

// A handle the code under test keeps after the file system died stays
// usable and no longer fails; the previous default file system is back.
TEST(FaultFileSystem, AHandleOutlivingTheFileSystemStopsFailing) {
  TempDir dir;
  FileSystem* before = FileSystem::Default();
  std::unique_ptr<File> file;
  {
    FaultFileSystem fs;
    EXPECT_EQ(FileSystem::Default(), &fs);
    file = Create(dir / "f.dat");
    ASSERT_TRUE(file);
    fs.Arm(Fault::Every(kWriteOp | kFlushOp | kReadOp));
    EXPECT_EQ(file->WriteAt(0, "a", 1), -1);
  }
  EXPECT_EQ(FileSystem::Default(), before);
  EXPECT_EQ(file->WriteAt(0, "a", 1), 1);
  EXPECT_TRUE(file->Flush());
  char c = 0;
  EXPECT_EQ(file->ReadAt(0, &c, 1), 1);
  EXPECT_EQ(c, 'a');
}

// Die ends the process before the call is made: the k-th write never
// lands, the ones before it did.
TEST(FaultFileSystem, DieEndsTheProcessBeforeTheCall) {
  TempDir dir;
  const std::string path = dir / "f.dat";
  Child child([&](Child&) {
    FaultFileSystem fs;
    auto file = Create(path);
    if (!file) return 3;
    fs.Arm(Fault::Nth(kWriteOp, 2).Die());
    file->WriteAt(0, "a", 1);
    file->WriteAt(1, "b", 1);
    return 4;  // still alive
  });
  EXPECT_EQ(child.Wait(), 0);
  EXPECT_EQ(Contents(path), "a");
}

}  // namespace
}  // namespace platform::testing
