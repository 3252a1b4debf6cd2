// Byte-range locks with Windows semantics, checked with real processes.
//
// A forked child starts with a copy of the parent's table of held ranges, so
// every cross-process case forks before the parent locks anything, or lets
// the child hold the lock: a refusal then can only come from the kernel.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <functional>
#include <latch>
#include <memory>
#include <thread>
#include <vector>

#include "platform/file.h"
#include "platform/last_error.h"
#include "platform/testing/child_process.h"
#include "platform/testing/temp_dir.h"

namespace platform {
namespace {

using testing::Child;

std::unique_ptr<File> OpenFile(const std::string& path, FileAccess access = FileAccess::kReadWrite) {
  FileOpenOptions options;
  options.access = access;
  options.share = FileShare::kShared;
  options.creation = FileCreation::kOpenAlways;
  return FileSystem::Posix()->Open(path, options);
}

struct Range {
  int64_t offset;
  int64_t length;
  bool free;  // lockable while the reference ranges are held
};

// Ranges around a held [100, 109] and a held [2^63 - 2, 2^63 - 2].
constexpr int64_t kNearEnd = kMaxLockEnd - 1;
const Range kAroundHeld[] = {
    {95, 5, true},           {95, 6, false},           {100, 10, false},       {104, 1, false},
    {109, 1, false},         {109, 100, false},        {110, 1, true},         {0, kMaxLockEnd, false},
    {kNearEnd - 1, 1, true}, {kNearEnd - 1, 2, false}, {kMaxLockEnd, 1, true},
};

void LockReferenceRanges(File* file) {
  ASSERT_TRUE(file->LockRange(100, 10));
  ASSERT_TRUE(file->LockRange(kNearEnd, 1));
}

// Tries each range on `file` and releases the ones it got.
void ExpectAroundHeld(File* file, const char* who) {
  for (const Range& r : kAroundHeld) {
    SetLastError(0);
    bool locked = file->LockRange(r.offset, r.length);
    EXPECT_EQ(locked, r.free) << who << " [" << r.offset << ", +" << r.length << ")";
    if (locked) {
      EXPECT_TRUE(file->UnlockRange(r.offset, r.length));
    } else {
      EXPECT_EQ(LastError(), EAGAIN) << who << " [" << r.offset << ", +" << r.length << ")";
    }
  }
}

TEST(RangeLock, HeldInAnotherProcessUntilTheHolderIsKilled) {
  testing::TempDir dir;
  const std::string path = dir / "shared.dat";
  Child holder([&](Child& self) {
    auto file = OpenFile(path);
    if (!file || !file->LockRange(100, 10) || !file->LockRange(kNearEnd, 1)) return 1;
    self.Ready();
    self.AwaitGo();
    return 0;
  });
  ASSERT_TRUE(holder.AwaitReady());
  auto file = OpenFile(path);
  ASSERT_TRUE(file);
  ExpectAroundHeld(file.get(), "other process");

  // SIGKILL closes the holder's descriptors: its locks go with it, at once.
  EXPECT_EQ(holder.Kill(), 128 + SIGKILL);
  EXPECT_TRUE(file->LockRange(100, 10));
  EXPECT_TRUE(file->LockRange(kNearEnd, 1));
}

TEST(RangeLock, OverlapsAreRefusedToOtherHandlesAndToTheSameHandle) {
  testing::TempDir dir;
  const std::string path = dir / "f.dat";
  auto holder = OpenFile(path);
  auto other = OpenFile(path);
  ASSERT_TRUE(holder && other);
  LockReferenceRanges(holder.get());
  ExpectAroundHeld(other.get(), "second handle");
  ExpectAroundHeld(holder.get(), "same handle");

  // Closing a handle drops its ranges, from the table and the kernel alike.
  holder.reset();
  EXPECT_TRUE(other->LockRange(100, 10));
  EXPECT_TRUE(other->LockRange(kNearEnd, 1));
}

TEST(RangeLock, UnlockReleasesExactlyAHeldRangeOfThisHandle) {
  testing::TempDir dir;
  const std::string path = dir / "f.dat";
  auto a = OpenFile(path);
  auto b = OpenFile(path);
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(a->LockRange(100, 10));
  ASSERT_TRUE(a->LockRange(110, 10));  // adjacent: the kernel merges them, the table does not

  struct Case {
    File* file;
    int64_t offset, length;
  } refused[] = {{b.get(), 100, 10}, {a.get(), 100, 5}, {a.get(), 105, 5}, {a.get(), 100, 11},
                 {a.get(), 100, 20}, {a.get(), 0, 1},   {a.get(), -1, 1},  {a.get(), 100, 0}};
  for (const Case& c : refused) {
    SetLastError(0);
    EXPECT_FALSE(c.file->UnlockRange(c.offset, c.length)) << c.offset << ", +" << c.length;
    EXPECT_EQ(LastError(), EINVAL);
  }
  EXPECT_FALSE(b->LockRange(100, 1));  // still held after the refused unlocks
  EXPECT_FALSE(b->LockRange(119, 1));

  ASSERT_TRUE(a->UnlockRange(100, 10));
  EXPECT_FALSE(a->UnlockRange(100, 10));
  EXPECT_TRUE(b->LockRange(100, 10));
  EXPECT_FALSE(b->LockRange(110, 1));  // its neighbour survived the split
}

TEST(RangeLock, BoundsUpToTheLastValidOffset) {
  testing::TempDir dir;
  auto file = OpenFile(dir / "f.dat");
  ASSERT_TRUE(file);
  struct Case {
    int64_t offset, length;
    bool valid;
  } cases[] = {
      {kMaxLockEnd, 1, true},  {kNearEnd, 2, true},
      {0, kMaxLockEnd, true},  {1, kMaxLockEnd, true},
      {kNearEnd, 3, false},    {kMaxLockEnd, 2, false},
      {2, kMaxLockEnd, false}, {kMaxLockEnd, kMaxLockEnd, false},
      {-1, 1, false},          {0, 0, false},
      {0, -5, false},          {INT64_MIN, 2, false},
  };
  for (const Case& c : cases) {
    SetLastError(0);
    bool locked = file->LockRange(c.offset, c.length);
    EXPECT_EQ(locked, c.valid) << c.offset << ", +" << c.length;
    if (locked) {
      EXPECT_TRUE(file->UnlockRange(c.offset, c.length));
    } else {
      EXPECT_EQ(LastError(), EINVAL) << c.offset << ", +" << c.length;
    }
  }
}

TEST(RangeLock, SurvivesTheCloseOfAnyOtherDescriptorOfTheFile) {
  testing::TempDir dir;
  const std::string path = dir / "f.dat";
  std::ofstream(path) << "data";
  Child prober([&](Child& self) {
    self.AwaitGo();
    auto file = OpenFile(path);
    if (!file) return 2;
    if (file->LockRange(5, 1)) return 1;
    return LastError() == EAGAIN ? 0 : 3;
  });
  auto holder = OpenFile(path);
  ASSERT_TRUE(holder);
  ASSERT_TRUE(holder->LockRange(0, 10));
  // A classic POSIX record lock would be gone after either of these.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  close(fd);
  OpenFile(path, FileAccess::kRead).reset();
  prober.Go();
  EXPECT_EQ(prober.Wait(), 0);
}

// A read-only table is opened read-only, and a user who may not write the
// file cannot get a description that may: its locks still exclude every
// other handle's, read-only or not, in any order.
TEST(RangeLock, ReadOnlyHandlesExcludeEachOtherAcrossProcesses) {
  testing::TempDir dir;
  const std::string path = dir / "f.dat";
  std::ofstream(path) << "data";
  struct Case {
    FileAccess holder, other;
  } cases[] = {{FileAccess::kRead, FileAccess::kRead},
               {FileAccess::kRead, FileAccess::kReadWrite},
               {FileAccess::kReadWrite, FileAccess::kRead}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "holder " << (c.holder == FileAccess::kRead ? "read" : "read/write")
                                      << ", other " << (c.other == FileAccess::kRead ? "read" : "read/write"));
    // Read-only unless a handle must write it.
    const bool read_only = c.holder == FileAccess::kRead && c.other == FileAccess::kRead;
    ASSERT_TRUE(FileSystem::Posix()->SetReadOnly(path, read_only));
    if (read_only && geteuid() != 0) {
      // What makes the case: nobody here may open the file for writing, so
      // no description of it can take a write lock (root may, and would
      // hide the case; the unprivileged test pass runs it).
      int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
      EXPECT_LT(fd, 0);
      if (fd >= 0) close(fd);
    }
    Child holder([&](Child& self) {
      auto file = OpenFile(path, c.holder);
      if (!file || !file->LockRange(0, 4)) return 1;
      self.Ready();
      self.AwaitGo();
      return 0;
    });
    ASSERT_TRUE(holder.AwaitReady());
    auto file = OpenFile(path, c.other);
    ASSERT_TRUE(file);
    SetLastError(0);
    EXPECT_FALSE(file->LockRange(3, 1));
    EXPECT_EQ(LastError(), EAGAIN);
    EXPECT_TRUE(file->LockRange(4, 1));
    holder.Go();
    EXPECT_EQ(holder.Wait(), 0);
    EXPECT_TRUE(file->LockRange(0, 4));  // the refused try left nothing behind
  }
}

// Processes with read-only handles on a read-only file try one range at once:
// never more than one of them gets it.
TEST(RangeLock, ReadOnlyHandlesRacingAcrossProcessesNeverBothWin) {
  testing::TempDir dir;
  const std::string path = dir / "f.dat";
  std::ofstream(path) << "data";
  ASSERT_TRUE(FileSystem::Posix()->SetReadOnly(path, true));
  constexpr int kProcesses = 4;
  for (int round = 0; round < 12; ++round) {
    std::vector<std::unique_ptr<Child>> racers;
    for (int i = 0; i < kProcesses; ++i) {
      racers.push_back(std::make_unique<Child>([&, i](Child& self) {
        auto file = OpenFile(path, FileAccess::kRead);
        if (!file) return 2;
        self.Ready();
        self.AwaitGo();
        bool won = file->LockRange(i, kProcesses);  // all share byte kProcesses - 1
        if (!won && LastError() != EAGAIN) return 3;
        self.Ready();
        self.AwaitGo();  // holds until every racer has tried
        return won ? 1 : 0;
      }));
    }
    for (auto& racer : racers) ASSERT_TRUE(racer->AwaitReady());
    for (auto& racer : racers) racer->Go();
    for (auto& racer : racers) ASSERT_TRUE(racer->AwaitReady());
    int winners = 0;
    for (auto& racer : racers) {
      racer->Go();
      int result = racer->Wait();
      ASSERT_LE(result, 1) << "round " << round;
      winners += result;
    }
    ASSERT_LE(winners, 1) << "round " << round;
  }
}

TEST(RangeLock, RacingThreadsOnOneHandleGetOneWinner) {
  testing::TempDir dir;
  auto file = OpenFile(dir / "f.dat");
  ASSERT_TRUE(file);
  constexpr int kThreads = 8;
  for (int round = 0; round < 20; ++round) {
    std::latch start(kThreads);
    std::atomic<int> winners{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        start.arrive_and_wait();
        if (file->LockRange(i, kThreads)) winners.fetch_add(1);  // all share byte kThreads - 1
      });
    }
    for (std::thread& t : threads) t.join();
    ASSERT_EQ(winners.load(), 1) << "round " << round;
    int released = 0;
    for (int i = 0; i < kThreads; ++i) released += file->UnlockRange(i, kThreads) ? 1 : 0;
    ASSERT_EQ(released, 1);
  }
}

}  // namespace
}  // namespace platform
