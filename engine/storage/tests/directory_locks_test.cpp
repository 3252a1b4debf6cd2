#include "engine/storage/directory_locks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/storage/data_directory.h"
#include "engine/storage/data_session.h"
#include "engine/storage/lock_file_content.h"
#include "engine/storage/lock_wait.h"
#include "platform/testing/fault_file_system.h"
#include "engine/storage/tests/storage_test_support.h"
#include "platform/byte_order.h"
#include "platform/testing/child_process.h"
#include "platform/testing/temp_dir.h"
#include "platform/testing/test_time.h"
#include "engine/storage/tests/table_files_fixture.h"

namespace engine {
namespace {

using platform::testing::Child;
using platform::testing::TempDir;
using testing::RaisedCode;
using testing::StartedEngine;
using testing::Bytes;

using testing::ReadFileBytes;
using testing::WriteFileBytes;

void Touch(const std::string& path) { std::ofstream(path) << "x"; }

// Content bytes built from the layout: counter, L, short strings.
Bytes Content(uint32_t counter, const std::vector<std::string>& names) {
  Bytes list;
  for (const std::string& name : names) {
    list.push_back(static_cast<uint8_t>(name.size()));
    list.insert(list.end(), name.begin(), name.end());
  }
  const uint32_t length = static_cast<uint32_t>(4 + list.size());
  Bytes out = {static_cast<uint8_t>(counter),        static_cast<uint8_t>(counter >> 8),
               static_cast<uint8_t>(counter >> 16),  static_cast<uint8_t>(counter >> 24),
               static_cast<uint8_t>(length),         static_cast<uint8_t>(length >> 8),
               static_cast<uint8_t>(length >> 16),   static_cast<uint8_t>(length >> 24)};
  out.insert(out.end(), list.begin(), list.end());
  return out;
}

class DirectoryLocks : public ::testing::Test {
 protected:
  TDataDirectory& Open(TDataSession& session) { return session.OpenDirectory("Halcrest", dir_.path(), false, false, false); }
  std::string LockPath() const { return dir_ / "duveze.lck"; }

  StartedEngine engine_;
  TempDir dir_;
};

TEST_F(DirectoryLocks, ANewLockFileHoldsCounterOneAndNoNames) {
  TDataDirectory& d = Open(engine_->AddSession());
  EXPECT_FALSE(d.ReadOnly);
  EXPECT_EQ(ReadFileBytes(LockPath()), (Bytes{0x01, 0, 0, 0, 0x04, 0, 0, 0}));
  EXPECT_EQ(d.Locks()->EntryCount(), 0u);
  EXPECT_EQ(d.Locks()->CachedCounter(), 1u);
}

TEST_F(DirectoryLocks, TablesGetSlotsInTheOrderTheyAppear) {
  Touch(dir_ / "Computers.dat");
  TDataDirectory& d = Open(engine_->AddSession());
  EXPECT_EQ(ReadFileBytes(LockPath()), Content(1, {"Computers"}));

  TDataTableLocks& software = d.Locks()->GetTableLocks("Software");
  EXPECT_EQ(software.Slot(), 2u);
  EXPECT_EQ(ReadFileBytes(LockPath()), (Bytes{0x02, 0, 0, 0, 0x17, 0, 0, 0, 9, 'C', 'o', 'm', 'p', 'u', 't', 'e', 'r',
                                          's', 8, 'S', 'o', 'f', 't', 'w', 'a', 'r', 'e'}));
  // Names compare without regard to case: no second slot, no rewrite.
  EXPECT_EQ(d.Locks()->GetTableLocks("COMPUTERS").Slot(), 1u);
  EXPECT_EQ(&d.Locks()->GetTableLocks("software"), &software);
  EXPECT_EQ(ReadFileBytes(LockPath()), Content(2, {"Computers", "Software"}));
}

TEST_F(DirectoryLocks, AnotherSessionFindsTheSlotsAlreadyGiven) {
  TDataDirectory& a = Open(engine_->AddSession());
  TDataDirectory& b = Open(engine_->AddSession());
  EXPECT_EQ(a.Locks()->GetTableLocks("T1").Slot(), 1u);
  EXPECT_EQ(b.Locks()->GetTableLocks("T2").Slot(), 2u);  // reads T1 first
  EXPECT_EQ(a.Locks()->GetTableLocks("t2").Slot(), 2u);
  EXPECT_EQ(b.Locks()->GetTableLocks("t1").Slot(), 1u);
  EXPECT_EQ(ReadFileBytes(LockPath()), Content(3, {"T1", "T2"}));
}

TEST_F(DirectoryLocks, AnUnchangedCounterReadsNoNames) {
  platform::testing::FaultFileSystem fs("duveze.lck");
  TDataDirectory& a = Open(engine_->AddSession());
  a.Locks()->GetTableLocks("Computers");
  TDataDirectory& b = Open(engine_->AddSession());
  b.Locks()->GetTableLocks("Computers");
  fs.ResetCounts();
  EXPECT_EQ(b.Locks()->GetTableLocks("Computers").Slot(), 1u);
  EXPECT_EQ(fs.Count(platform::testing::kReadOp), 1);
  EXPECT_EQ(fs.BytesRead(), 8);
}

TEST_F(DirectoryLocks, TheCounterWrapsToOne) {
  WriteFileBytes(LockPath(), Content(2147483647, {"A"}));
  TDataDirectory& d = Open(engine_->AddSession());
  EXPECT_EQ(d.Locks()->CachedCounter(), 2147483647u);
  d.Locks()->GetTableLocks("B");
  EXPECT_EQ(ReadFileBytes(LockPath()), Content(1, {"A", "B"}));
}

TEST_F(DirectoryLocks, AtMost4096Slots) {
  std::vector<std::string> names;
  for (int i = 1; i <= 4095; ++i) names.push_back("T" + std::to_string(i));
  WriteFileBytes(LockPath(), Content(7, names));
  TDataDirectory& d = Open(engine_->AddSession());
  ASSERT_FALSE(d.ReadOnly);
  EXPECT_EQ(d.Locks()->GetTableLocks("Last").Slot(), 4096u);
  const Bytes full = ReadFileBytes(LockPath());
  EXPECT_EQ(RaisedCode([&] { d.Locks()->GetTableLocks("One too many"); }), DUVEZE_DATABASEFULL);
  EXPECT_EQ(engine_->ErrorContext().DatabaseName, dir_.path());
  EXPECT_EQ(ReadFileBytes(LockPath()), full);
  EXPECT_EQ(d.Locks()->EntryCount(), 4096u);
}

TEST_F(DirectoryLocks, TheFirstFillStopsAt4096Tables) {
  for (int i = 1; i <= 4097; ++i) Touch(dir_ / ("T" + std::to_string(i) + ".dat"));
  TDataDirectory& d = Open(engine_->AddSession());
  ASSERT_FALSE(d.ReadOnly);
  ASSERT_EQ(d.Locks()->EntryCount(), 4096u);
  std::vector<std::string> names;
  d.GetTableNames(names);
  std::set<std::string> given;
  for (size_t i = 0; i < d.Locks()->EntryCount(); ++i) given.insert(d.Locks()->Entry(i).GetName());
  size_t refused = 0;
  for (const std::string& name : names) {
    if (!given.count(name)) {
      ++refused;
      EXPECT_EQ(RaisedCode([&] { d.Locks()->GetTableLocks(name); }), DUVEZE_DATABASEFULL);
    }
  }
  EXPECT_EQ(refused, 1u);
}

TEST_F(DirectoryLocks, AFailedWriteGivesNoSlot) {
  platform::testing::FaultFileSystem fs("duveze.lck");
  TDataDirectory& d = Open(engine_->AddSession());
  TDataDirectory& other = Open(engine_->AddSession());
  fs.Arm(platform::testing::Fault::Every(platform::testing::kWriteOp).Short(3).Error(ENOSPC));  // the disk is full after 3 bytes
  EXPECT_EQ(RaisedCode([&] { d.Locks()->GetTableLocks("Lost"); }), DUVEZE_WRITEERR);
  EXPECT_EQ(d.Locks()->EntryCount(), 0u);
  EXPECT_EQ(d.Locks()->CachedCounter(), 1u);
  fs.Disarm();
  EXPECT_EQ(d.Locks()->GetTableLocks("Kept").Slot(), 1u);
  EXPECT_EQ(other.Locks()->GetTableLocks("Kept").Slot(), 1u);
  EXPECT_EQ(ReadFileBytes(LockPath()), Content(2, {"Kept"}));
}

// Content that cannot be trusted leaves the directory read-only and without
// locks; an empty file, or one a creator left with counter 0, is filled.
TEST_F(DirectoryLocks, UnsoundContentMakesTheDirectoryReadOnly) {
  struct Case {
    const char* what;
    Bytes bytes;
    bool read_only;
  };
  Bytes long_name = Content(5, {"AB"});
  long_name[8] = 3;  // the name reaches past L
  Bytes large_l = Content(5, {"AB"});
  large_l[4] = 12;  // L = 12 in an 11-byte file
  Bytes tiny_l = Content(5, {});
  tiny_l[4] = 3;
  std::vector<std::string> many(4097, "x");
  Bytes trailing = Content(5, {"AB"});
  trailing.insert(trailing.end(), {9, 9, 9});  // beyond 4 + L: meaningless
  Bytes zero_counter = Content(0, {"garbage"});
  const Case cases[] = {
      {"empty", {}, false},
      {"counter 0", zero_counter, false},
      {"sound", Content(5, {"AB"}), false},
      {"bytes beyond the content", trailing, false},
      {"truncated counter", {1, 0}, true},
      {"truncated length", {1, 0, 0, 0, 4, 0}, true},
      {"name past L", long_name, true},
      {"L beyond the file", large_l, true},
      {"L below 4", tiny_l, true},
      {"4,097 names", Content(5, many), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFileBytes(LockPath(), c.bytes);
    TDataSession& session = engine_->AddSession();
    TDataDirectory& d = Open(session);
    EXPECT_EQ(d.ReadOnly, c.read_only);
    EXPECT_EQ(d.Locks()->LockNothing(), c.read_only);
    if (!c.read_only) {
      const uint32_t slot = d.Locks()->GetTableLocks("New").Slot();
      EXPECT_EQ(slot, d.Locks()->EntryCount());
    }
    engine_->RemoveSession(&session);
  }
}

// A damaged L never sizes an allocation, even in a (sparse) file that long.
TEST_F(DirectoryLocks, ALengthBeyondAnyNameListIsRefused) {
  Bytes bytes = Content(5, {"AB"});
  platform::StoreLE32(&bytes[4], 0xFFFFFFF0u);
  WriteFileBytes(LockPath(), bytes);
  std::filesystem::resize_file(LockPath(), uint64_t{5} << 30);
  platform::testing::FaultFileSystem fs("duveze.lck");
  TDataDirectory& d = Open(engine_->AddSession());
  EXPECT_TRUE(d.ReadOnly);
  EXPECT_LT(fs.BytesRead(), 1024);
}

TEST_F(DirectoryLocks, MutatedLockFilesOpenSoundOrReadOnly) {
  std::mt19937 random(12);
  const Bytes sound = Content(41, {"Computers", "Software", "Hardware", "Users"});
  for (int round = 0; round < 100; ++round) {
    Bytes bytes = sound;
    const int flips = 1 + static_cast<int>(random() % 4);
    for (int i = 0; i < flips; ++i) bytes[random() % bytes.size()] = static_cast<uint8_t>(random());
    if (random() % 4 == 0) bytes.resize(random() % bytes.size());
    WriteFileBytes(LockPath(), bytes);
    TDataSession& session = engine_->AddSession();
    TDataDirectory& d = Open(session);
    if (!d.ReadOnly) {
      TDataDirectoryLocks& locks = *d.Locks();
      for (size_t i = 0; i < locks.EntryCount(); ++i) EXPECT_EQ(locks.Entry(i).Slot(), i + 1);
      TDataTableLocks& added = locks.GetTableLocks("Added");
      EXPECT_TRUE(added.ReadLock());
      added.ReadUnlock();
    }
    engine_->RemoveSession(&session);
  }
}

// A directory in which the lock file cannot be made (a read-only share, say)
// is read-only at once: with no file there is nothing to wait for.
class NoLockFileCreation : public platform::FileSystemWrapper {
 public:
  NoLockFileCreation() : FileSystemWrapper(platform::FileSystem::Posix()) {
    previous_ = platform::FileSystem::SetDefault(this);
  }
  ~NoLockFileCreation() override { platform::FileSystem::SetDefault(previous_); }
  std::unique_ptr<platform::File> Open(std::string_view path, const platform::FileOpenOptions& options) override {
    if (!path.ends_with("duveze.lck")) return FileSystemWrapper::Open(path, options);
    ++opens;
    if (options.creation != platform::FileCreation::kOpenExisting) {
      platform::SetLastError(EACCES);
      return nullptr;
    }
    return FileSystemWrapper::Open(path, options);
  }
  bool Stat(std::string_view path, platform::FileInfo* info) override {
    if (path.ends_with("duveze.lck")) ++looks;
    return FileSystemWrapper::Stat(path, info);
  }
  int opens = 0;
  int looks = 0;

 private:
  platform::FileSystem* previous_ = nullptr;
};

TEST_F(DirectoryLocks, ALockFileThatCannotBeMadeIsNotWaitedFor) {
  NoLockFileCreation fs;
  TDataDirectory& d = Open(engine_->AddSession());
  EXPECT_TRUE(d.ReadOnly);
  EXPECT_TRUE(d.Locks()->LockNothing());
  EXPECT_FALSE(std::filesystem::exists(LockPath()));
  // One look, one try to make it, one look to find it still missing.
  EXPECT_LE(fs.opens + fs.looks, 3);
}

TEST_F(DirectoryLocks, WithoutLocksEveryLockSucceeds) {
  WriteFileBytes(LockPath(), {1, 0});
  TDataDirectory& d = Open(engine_->AddSession());
  TDataDirectory& other = Open(engine_->AddSession());
  ASSERT_TRUE(d.Locks()->LockNothing());
  TDataTableLocks& mine = d.Locks()->GetTableLocks("T");
  TDataTableLocks& theirs = other.Locks()->GetTableLocks("T");
  EXPECT_TRUE(mine.WriteLock(true));
  EXPECT_TRUE(theirs.WriteLock(true));
  EXPECT_EQ(theirs.Flags(), kTableWriteLocked | kTableTransactionLocked);
  d.Locks()->WriteLockDatabase();
  other.Locks()->WriteLockDatabase();
  d.Locks()->TransactionLockDatabase();
  other.Locks()->TransactionLockDatabase();
  d.Locks()->WriteLockFile();
  other.Locks()->WriteLockFile();
  uint16_t byte = 0;
  EXPECT_TRUE(d.Locks()->LockRandomByte(byte, 0, 0, 0));
  mine.WriteUnlock(true);
  EXPECT_EQ(mine.Flags(), 0);
  EXPECT_EQ(ReadFileBytes(LockPath()), (Bytes{1, 0}));  // never written
}

TEST_F(DirectoryLocks, EntryFlagsDecideWhatIsTaken) {
  TDataDirectory& d = Open(engine_->AddSession());
  TDataDirectory& other = Open(engine_->AddSession());
  TDataTableLocks& t = d.Locks()->GetTableLocks("T");
  TDataTableLocks& them = other.Locks()->GetTableLocks("T");

  EXPECT_TRUE(t.WriteLock(false));
  EXPECT_FALSE(t.WriteLock(false));  // held already
  EXPECT_FALSE(t.ReadLock());        // the write lock covers reading
  EXPECT_EQ(t.Flags(), kTableWriteLocked);
  t.WriteUnlock(false);
  EXPECT_EQ(t.Flags(), 0);

  // A write lock taken over the entry's own read byte spares that byte and
  // still keeps everybody else out.
  EXPECT_TRUE(t.ReadLock());
  EXPECT_TRUE(t.WriteLock(true));
  EXPECT_EQ(t.Flags(), kTableReadLocked | kTableWriteLocked | kTableTransactionLocked);
  EXPECT_EQ(RaisedCode([&] { them.ReadLock(); }), DUVEZE_READLOCK);
  EXPECT_EQ(RaisedCode([&] { them.TransactionLock(); }), DUVEZE_TRANSLOCK);
  EXPECT_EQ(them.Flags(), 0);
  t.WriteUnlock(true);
  EXPECT_EQ(t.Flags(), kTableReadLocked);
  EXPECT_EQ(RaisedCode([&] { them.WriteLock(true); }), DUVEZE_WRITELOCK);
  EXPECT_EQ(them.Flags(), 0);  // the transaction byte taken with it went back
  EXPECT_TRUE(them.TransactionLock());
  EXPECT_TRUE(them.ReadLock() == false);  // a flag is set: a read lock takes nothing
  them.TransactionUnlock();
  EXPECT_TRUE(them.ReadLock());
  them.ReadUnlock();
  t.ReadUnlock();
  EXPECT_TRUE(them.WriteLock(true));
  them.WriteUnlock(true);
  const TEngineErrorContext context = engine_->ErrorContext();
  EXPECT_EQ(context.TableName, "T");
  EXPECT_EQ(context.DatabaseName, dir_.path());
}

// Refused table locks name the table and the database; a refused
// transaction lock, whether of one table or of all, names the database.
TEST_F(DirectoryLocks, RefusalsNameWhatWasRefused) {
  TDataDirectory& d = Open(engine_->AddSession());
  TDataDirectory& other = Open(engine_->AddSession());
  TDataTableLocks& t = d.Locks()->GetTableLocks("T");
  ASSERT_TRUE(other.Locks()->GetTableLocks("T").WriteLock(true));
  struct Case {
    std::function<void()> ask;
    uint16_t code;
    const char* table;
  };
  const Case cases[] = {
      {[&] { t.ReadLock(); }, DUVEZE_READLOCK, "T"},
      {[&] { t.WriteLock(false); }, DUVEZE_WRITELOCK, "T"},
      {[&] { t.TransactionLock(); }, DUVEZE_TRANSLOCK, ""},
      {[&] { d.Locks()->TransactionLockDatabase(); }, DUVEZE_TRANSLOCK, ""},
      {[&] { d.Locks()->WriteLockDatabase(); }, DUVEZE_TRANSLOCK, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(RaisedCode(c.ask), c.code);
    const TEngineErrorContext context = engine_->ErrorContext();
    EXPECT_EQ(context.TableName, c.table);
    EXPECT_EQ(context.DatabaseName, dir_.path());
  }
}

// A write lock taken while the entry held its read byte keeps the whole
// region when the read lock goes first: no byte of it is free for another
// reader until the write lock goes.
TEST_F(DirectoryLocks, AWriteLockKeepsTheReadByteItSpared) {
  TDataDirectory& d = Open(engine_->AddSession());
  TDataDirectory& other = Open(engine_->AddSession());
  TDataTableLocks& t = d.Locks()->GetTableLocks("T");
  other.Locks()->GetTableLocks("T");
  const uint64_t start = engine_->LockRegions().ReadRegionStart(t.Slot());
  // Counts the bytes of T's region another session could take; meant for a
  // region that is (nearly) all held, where refusals cost no system call.
  auto free_bytes = [&] {
    int free = 0;
    for (uint64_t at = start; at < start + kLockRegionSize; ++at) {
      if (!other.Locks()->LockRange(0, 0, at, 1)) continue;
      ++free;
      other.Locks()->UnlockRange(at, 1);
    }
    return free;
  };
  auto region_free = [&] {
    if (!other.Locks()->LockRange(0, 0, start, kLockRegionSize)) return false;
    other.Locks()->UnlockRange(start, kLockRegionSize);
    return true;
  };
  ASSERT_TRUE(t.ReadLock());
  ASSERT_TRUE(t.WriteLock(true));
  t.ReadUnlock();
  EXPECT_EQ(t.Flags(), kTableWriteLocked | kTableTransactionLocked);
  EXPECT_EQ(free_bytes(), 0);
  EXPECT_FALSE(t.ReadLock());  // the write lock covers reading
  t.WriteUnlock(true);
  EXPECT_EQ(t.Flags(), 0);
  EXPECT_TRUE(region_free());
  // The usual order still gives everything back.
  ASSERT_TRUE(t.ReadLock());
  ASSERT_TRUE(t.WriteLock(false));
  t.WriteUnlock(false);
  EXPECT_EQ(t.Flags(), kTableReadLocked);
  EXPECT_FALSE(region_free());
  t.ReadUnlock();
  EXPECT_TRUE(region_free());
}

// The sessions of one process share one system handle on the lock file, so a
// directory that goes while holding locks must give them back itself.
TEST_F(DirectoryLocks, AFreedDirectoryGivesBackItsLocks) {
  TDataDirectory& stays = Open(engine_->AddSession());
  TDataTableLocks& t = stays.Locks()->GetTableLocks("T");
  TDataTableLocks& u = stays.Locks()->GetTableLocks("U");
  for (int round = 0; round < 2; ++round) {
    TDataSession& leaving = engine_->AddSession();
    TDataDirectory& d = Open(leaving);
    if (round == 0) {
      d.Locks()->GetTableLocks("T").ReadLock();
      d.Locks()->GetTableLocks("T").WriteLock(true);
      d.Locks()->GetTableLocks("U").TransactionLock();
    } else {
      d.Locks()->WriteLockDatabase();
      d.Locks()->TransactionLockDatabase();
    }
    EXPECT_EQ(RaisedCode([&] { t.ReadLock(); }), DUVEZE_READLOCK);
    engine_->RemoveSession(&leaving);
    EXPECT_TRUE(t.WriteLock(true));
    EXPECT_TRUE(u.WriteLock(true));
    t.WriteUnlock(true);
    u.WriteUnlock(true);
    stays.Locks()->WriteLockDatabase();
    stays.Locks()->TransactionLockDatabase();
    stays.Locks()->TransactionUnlockDatabase();
    stays.Locks()->WriteUnlockDatabase();
  }
}

TEST_F(DirectoryLocks, TheOwnRegionRefusesAfterItsRetries) {
  TDataDirectory& d = Open(engine_->AddSession());
  TDataDirectory& other = Open(engine_->AddSession());
  d.Locks()->SetLockFileTiming(1, 2);
  other.Locks()->SetLockFileTiming(1, 2);
  other.Locks()->WriteLockFile();
  EXPECT_EQ(RaisedCode([&] { d.Locks()->ReadLockFile(); }), DUVEZE_LOCKREADLOCK);
  EXPECT_EQ(RaisedCode([&] { d.Locks()->WriteLockFile(); }), DUVEZE_LOCKWRITELOCK);
  EXPECT_EQ(RaisedCode([&] { d.Locks()->GetTableLocks("T"); }), DUVEZE_LOCKWRITELOCK);
  EXPECT_EQ(engine_->ErrorContext().DatabaseName, dir_.path());
  other.Locks()->WriteUnlockFile();
  EXPECT_EQ(RaisedCode([&] { d.Locks()->WriteUnlockFile(); }), DUVEZE_LOCKWRITEUNLOCK);  // not held
  d.Locks()->ReadLockFile();
  other.Locks()->ReadLockFile();  // readers share the region
  EXPECT_EQ(RaisedCode([&] { other.Locks()->WriteLockFile(); }), DUVEZE_LOCKWRITELOCK);
  d.Locks()->ReadUnlockFile();
  other.Locks()->ReadUnlockFile();
  EXPECT_EQ(RaisedCode([&] { other.Locks()->ReadUnlockFile(); }), DUVEZE_LOCKREADUNLOCK);
}

// A thread's stop request ends its wait for the own region long before the
// retries run out, with the same error; a directory opened meanwhile says
// the region was refused instead of opening read-only without locks. The
// request is the thread's own: without it the wait runs its course.
TEST_F(DirectoryLocks, AStopRequestEndsALockWaitAndTheOpenSaysSo) {
  TDataDirectory& d = Open(engine_->AddSession());
  TDataDirectory& other = Open(engine_->AddSession());
  d.Locks()->SetLockFileTiming(600, 1000);  // a wait of 10 minutes
  other.Locks()->WriteLockFile();
  std::atomic<bool> stop{true};
  {
    const LockWaitStopScope scope(&stop);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(RaisedCode([&] { d.Locks()->WriteLockFile(); }), DUVEZE_LOCKWRITELOCK);
    EXPECT_EQ(RaisedCode([&] { Open(engine_->AddSession()); }), DUVEZE_LOCKWRITELOCK);
    EXPECT_LT(std::chrono::steady_clock::now() - start, platform::testing::Scaled(platform::testing::kEventDeadline));
  }
  d.Locks()->SetLockFileTiming(1, 2);
  EXPECT_EQ(RaisedCode([&] { d.Locks()->WriteLockFile(); }), DUVEZE_LOCKWRITELOCK);
  other.Locks()->WriteUnlockFile();
  d.Locks()->WriteLockFile();
  d.Locks()->WriteUnlockFile();
}

// A file system that keeps no byte locks (an NFS mount without its lock
// service) refuses every lock with its own error: there is no holder to wait
// for, so the directory opens at once, read-only and without locks, as it
// does on any medium it cannot lock.
TEST_F(DirectoryLocks, AFileSystemWithoutByteLocksOpensReadOnlyAtOnce) {
  WriteFileBytes(LockPath(), Content(2, {"T1"}));
  platform::testing::FaultFileSystem fs("duveze.lck");
  fs.Arm(platform::testing::Fault::Every(platform::testing::kLockOp).Error(ENOLCK));
  TDataDirectory* d = nullptr;
  EXPECT_EQ(RaisedCode([&] { d = &Open(engine_->AddSession()); }), 0);
  ASSERT_NE(d, nullptr);
  EXPECT_TRUE(d->ReadOnly);
  EXPECT_TRUE(d->Locks()->LockNothing());
}

// Several processes open a fresh directory at once and each adds tables in
// its own order: they must agree on every slot, and the file must list each
// table once.
TEST_F(DirectoryLocks, ProcessesCreatingTheLockFileAtOnceAgreeOnEverySlot) {
  constexpr int kProcesses = 5;
  const std::vector<std::string> shared = {"Computers", "Software", "Hardware", "Users", "Groups", "Events"};
  const std::string dir = dir_.path();
  std::vector<std::unique_ptr<Child>> children;
  for (int p = 0; p < kProcesses; ++p) {
    children.push_back(std::make_unique<Child>([&, p](Child& self) {
      self.AwaitGo();
      auto engine = std::make_unique<TDataEngine>();
      UseDataSessions(*engine);
      engine->Startup("duveze.lck");
      SetDataEngine(engine.get());
      try {
        TDataSession& session = engine->AddSession();
        TDataDirectory& d = session.OpenDirectory("Halcrest", dir, false, false, false);
        if (d.ReadOnly) return 2;
        std::vector<std::string> names = shared;
        std::mt19937 random(static_cast<unsigned>(p));
        std::shuffle(names.begin(), names.end(), random);
        names.push_back("Own" + std::to_string(p));
        std::ofstream out(dir + "/result" + std::to_string(p) + ".txt");
        for (const std::string& name : names) out << name << ' ' << d.Locks()->GetTableLocks(name).Slot() << '\n';
      } catch (...) {
        return 3;
      }
      return 0;
    }));
  }
  for (auto& child : children) child->Go();
  for (auto& child : children) EXPECT_EQ(child->Wait(), 0);

  const Bytes bytes = ReadFileBytes(LockPath());
  ASSERT_GE(bytes.size(), 8u);
  std::vector<std::string> names;
  ASSERT_TRUE(ParseLockFileNames(std::span<const uint8_t>(bytes).subspan(8, bytes[4] - 4u), names));
  EXPECT_EQ(names.size(), shared.size() + kProcesses);
  for (int p = 0; p < kProcesses; ++p) {
    std::ifstream in(dir + "/result" + std::to_string(p) + ".txt");
    std::string name;
    size_t slot = 0;
    int lines = 0;
    while (in >> name >> slot) {
      ++lines;
      ASSERT_GE(slot, 1u);
      ASSERT_LE(slot, names.size());
      EXPECT_EQ(names[slot - 1], name) << "process " << p;
    }
    EXPECT_EQ(lines, static_cast<int>(shared.size()) + 1);
  }
}

TEST_F(DirectoryLocks, AKilledHoldersLocksAreFree) {
  const std::string dir = dir_.path();
  Child holder([&](Child& self) {
    auto engine = std::make_unique<TDataEngine>();
    UseDataSessions(*engine);
    engine->Startup("duveze.lck");
    SetDataEngine(engine.get());
    TDataSession& session = engine->AddSession();
    TDataDirectory& d = session.OpenDirectory("Halcrest", dir, false, false, false);
    TDataTableLocks& t = d.Locks()->GetTableLocks("T");
    t.WriteLock(true);
    self.Ready();
    self.AwaitGo();
    return 0;
  });
  ASSERT_TRUE(holder.AwaitReady());
  TDataDirectory& d = Open(engine_->AddSession());
  ASSERT_FALSE(d.ReadOnly);
  TDataTableLocks& t = d.Locks()->GetTableLocks("T");
  EXPECT_EQ(t.Slot(), 1u);
  EXPECT_EQ(RaisedCode([&] { t.ReadLock(); }), DUVEZE_READLOCK);
  EXPECT_EQ(RaisedCode([&] { t.TransactionLock(); }), DUVEZE_TRANSLOCK);
  EXPECT_EQ(holder.Kill(), 128 + SIGKILL);
  EXPECT_TRUE(t.WriteLock(true));
  t.WriteUnlock(true);
}

}  // namespace
}  // namespace engine
