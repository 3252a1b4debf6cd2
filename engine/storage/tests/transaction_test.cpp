// Transactions of a directory, and writers and readers of one table in
// several processes, sessions and threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/storage/commit_journal.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/data_session.h"
#include "engine/storage/data_table.h"
#include "engine/storage/directory_locks.h"
#include "platform/testing/fault_file_system.h"
#include "engine/storage/tests/table_test_support.h"
#include "platform/file.h"
#include "platform/testing/child_process.h"

namespace engine {
namespace {

using platform::testing::Child;
using testing::AppendRecord;
using testing::Bytes;
using testing::ChildEngine;
using platform::testing::Fault;
using platform::testing::FaultFileSystem;
using platform::testing::kUnlockOp;
using testing::MakeTable;
using testing::PostRecord;
using testing::RaisedCode;
using testing::ReadCount;
using testing::ReadFileBytes;
using testing::SetCount;

namespace fs = std::filesystem;

// Waits long enough for the other side to let go.
void UsePatientLocks(TDataEngine& engine) { testing::UseQuickLocks(engine, 20000); }

TDataTable& OpenShared(TDataDirectory& d, const std::string& name) {
  return d.OpenTable(name, "", false, false, false, false, false, true);
}

class Transactions : public testing::TableTest {
 protected:
  Bytes FileBytes(const std::string& file) const { return ReadFileBytes(PathOf(file)); }
};

TEST_F(Transactions, RollbackLeavesTheFilesAsTheyWere) {
  TDataDirectory& d = Open(engine_->AddSession());
  MakeTable(d, "Parts", true);
  TDataTable& t = OpenShared(d, "Parts");
  for (int i = 1; i <= 10; ++i) PostRecord(t, i);
  const Bytes data = FileBytes("Parts.dat");
  const Bytes index = FileBytes("Parts.idx");
  const Bytes blob = FileBytes("Parts.blb");

  d.StartTransaction(false);
  EXPECT_TRUE(d.InTransaction);
  EXPECT_TRUE(t.InTransaction());
  d.StartTransaction(false);  // a second start does nothing
  for (int i = 0; i < 300; ++i) AppendRecord(t, 1000 + i);  // more than the cache holds
  SetCount(t, 3, -3);
  t.SetIndexRootPage(0, 7);
  t.WriteChanges(false, true, true, true, true);  // inside: marks only
  EXPECT_EQ(FileBytes("Parts.dat"), data);
  d.Rollback(false);
  EXPECT_FALSE(d.InTransaction);
  EXPECT_FALSE(t.InTransaction());
  EXPECT_EQ(t.GetRecordCount(), 10u);
  EXPECT_EQ(ReadCount(t, 3), 3);
  EXPECT_EQ(t.GetIndexRootPage(0), 0u);
  d.CloseTable(&t, false, false, false, false);
  EXPECT_EQ(FileBytes("Parts.dat"), data);
  EXPECT_EQ(FileBytes("Parts.idx"), index);
  EXPECT_EQ(FileBytes("Parts.blb"), blob);
}

TEST_F(Transactions, ACommitWritesEverythingAndIntermediateCommitsKeepTheTransaction) {
  TDataDirectory& d = Open(engine_->AddSession());
  MakeTable(d, "A");
  MakeTable(d, "B");
  TDataTable& a = OpenShared(d, "A");
  TDataTable& b = OpenShared(d, "B");
  d.StartTransaction(false);
  AppendRecord(a, 1);
  d.Commit(false, false, false);
  EXPECT_TRUE(d.InTransaction);
  EXPECT_TRUE(a.InTransaction());
  EXPECT_NE(a.Locks()->Flags() & kTableTransactionLocked, 0);
  AppendRecord(b, 2);
  d.Commit(true, true, false);
  EXPECT_FALSE(d.InTransaction);
  EXPECT_EQ(a.Locks()->Flags(), 0);
  // Another session sees both.
  TDataDirectory& other = Open(engine_->AddSession());
  TDataTable& oa = OpenShared(other, "A");
  TDataTable& ob = OpenShared(other, "B");
  EXPECT_EQ(ReadCount(oa, 1), 1);
  EXPECT_EQ(ReadCount(ob, 1), 2);
  d.CloseTable(&a, false, false, false, false);
  d.CloseTable(&b, false, false, false, false);
}

TEST_F(Transactions, TableListsOpenWhatTheyNameAndCloseItAfterwards) {
  TDataDirectory& d = Open(engine_->AddSession());
  MakeTable(d, "A");
  MakeTable(d, "B");
  MakeTable(d, "C");
  TDataTable& b = OpenShared(d, "B");
  const std::vector<std::string> names = {"C", "b.dat", "C"};
  d.StartTransaction(false, names);
  EXPECT_TRUE(d.TableListTransaction);
  ASSERT_EQ(d.TransactionTables.size(), 3u);  // C twice
  ASSERT_EQ(d.Tables.size(), 2u);
  TDataTable& c = *d.Tables[1];
  EXPECT_EQ(c.OpenCount(), 0);
  EXPECT_TRUE(c.InTransaction());
  EXPECT_NE(c.Locks()->Flags() & kTableTransactionLocked, 0);
  // Ascending slot order: B's slot (2) before C's (3).
  EXPECT_EQ(d.TransactionTables.front(), &b);
  AppendRecord(c, 5);
  AppendRecord(b, 6);
  d.Commit(false, true, false);
  EXPECT_EQ(d.Tables.size(), 1u);  // C only the transaction held
  EXPECT_EQ(b.Locks()->Flags(), 0);
  TDataTable& c2 = OpenShared(d, "C");
  EXPECT_EQ(ReadCount(c2, 1), 5);
  EXPECT_EQ(ReadCount(b, 1), 6);
}

// A rollback that cannot drop a table's changes (a buffer still pinned)
// fails with the table and the directory still in the transaction, where
// nothing of it is written; rolling back again drops the changes and gives
// back the transaction locks, so that another session can write.
TEST_F(Transactions, ARollbackThatFailsKeepsTheChangesOffTheDiskUntilItIsRepeated) {
  TDataDirectory& d = Open(engine_->AddSession());
  TDataDirectory& other = Open(engine_->AddSession());
  other.Session().SetLockRetryCount(1);
  other.Session().SetLockWaitTime(1);
  MakeTable(d, "A");
  TDataTable& a = OpenShared(d, "A");
  TDataTable& o = OpenShared(other, "A");
  PostRecord(a, 1);
  for (const std::vector<std::string>& names : {std::vector<std::string>{}, std::vector<std::string>{"A"}}) {
    SCOPED_TRACE(names.size());
    const Bytes before = FileBytes("A.dat");
    d.StartTransaction(false, names);
    const uint32_t count = a.GetRecordCount();
    SetCount(a, 1, 99);
    AppendRecord(a, 2);
    TRecord* pinned = nullptr;
    ASSERT_TRUE(a.GetRecordBuffer(nullptr, 1, false, 0, pinned));
    EXPECT_ANY_THROW(d.Rollback(false));
    a.ReleaseRecordBuffer(pinned);
    EXPECT_TRUE(d.InTransaction);
    EXPECT_TRUE(a.InTransaction());
    a.WriteChanges(true, false, true, false, false);
    EXPECT_EQ(FileBytes("A.dat"), before);
    d.Rollback(false);
    EXPECT_FALSE(d.InTransaction);
    EXPECT_FALSE(a.InTransaction());
    EXPECT_EQ(a.Locks()->Flags(), 0);
    EXPECT_EQ(ReadCount(a, 1), 1);
    a.WriteChanges(true, false, true, false, false);
    EXPECT_EQ(FileBytes("A.dat"), before);
    PostRecord(o, 7);
    EXPECT_EQ(o.GetRecordCount(), count + 1);
  }
}

// A start that fails at a later table leaves the earlier ones out of the
// transaction even when their rollback cannot drop their cache (a buffer
// still pinned): they have no changes yet, and a table left in a
// transaction its directory does not run would never write again.
TEST_F(Transactions, AFailedStartLeavesNoTableInTheTransaction) {
  TDataDirectory& d = Open(engine_->AddSession());
  TDataDirectory& other = Open(engine_->AddSession());
  MakeTable(d, "A");
  MakeTable(d, "B");
  TDataTable& a = OpenShared(d, "A");
  OpenShared(d, "B");
  TDataTable& oa = OpenShared(other, "A");
  PostRecord(a, 1);
  const std::vector<std::string> b_only = {"B"};
  other.StartTransaction(false, b_only);
  TRecord* pinned = nullptr;
  ASSERT_TRUE(a.GetRecordBuffer(nullptr, 1, false, 0, pinned));
  const std::vector<std::string> both = {"A", "B"};
  EXPECT_EQ(RaisedCode([&] { d.StartTransaction(false, both); }), DUVEZE_TRANSLOCK);
  a.ReleaseRecordBuffer(pinned);
  other.Rollback(false);
  EXPECT_FALSE(d.InTransaction);
  EXPECT_FALSE(a.InTransaction());
  EXPECT_EQ(a.Locks()->Flags(), 0);
  PostRecord(a, 2);
  oa.ReadLock();
  EXPECT_EQ(oa.GetRecordCount(), 2u);
  oa.ReadUnlock();
}

// The tables a failed start opened for its list only are closed again, as a
// final commit closes them: their files are free for an exclusive open.
TEST_F(Transactions, AFailedStartClosesTheTablesItOpened) {
  TDataDirectory& d = Open(engine_->AddSession());
  TDataDirectory& other = Open(engine_->AddSession());
  MakeTable(d, "A");
  MakeTable(d, "B");
  OpenShared(other, "B");
  const std::vector<std::string> b_only = {"B"};
  other.StartTransaction(false, b_only);
  const std::vector<std::string> both = {"A", "B"};
  EXPECT_EQ(RaisedCode([&] { d.StartTransaction(false, both); }), DUVEZE_TRANSLOCK);
  EXPECT_TRUE(d.Tables.empty());
  TDataTable& a = other.OpenTable("A", "", true, false, false, false, false, true);
  EXPECT_TRUE(a.Exclusive());
  other.Rollback(false);
}

// The records a transaction kept locked go after its changes are written;
// when the system refuses one of those unlocks the commit fails, but an
// intermediate commit leaves the table in the transaction and a final one
// still gives back the table's transaction byte, so that other writers are
// not shut out for good.
TEST_F(Transactions, ARefusedRecordUnlockAtCommitLeavesTheTransactionWhole) {
  FaultFileSystem refusals("A.dat");  // refuses the unlocks of A's lock bytes
  TDataDirectory& d = Open(engine_->AddSession());
  TDataDirectory& other = Open(engine_->AddSession());
  other.Session().SetLockRetryCount(1);
  other.Session().SetLockWaitTime(1);
  MakeTable(d, "A");
  TDataTable& a = OpenShared(d, "A");
  TDataTable& o = OpenShared(other, "A");
  const std::vector<std::string> names = {"A"};

  d.StartTransaction(false, names);
  a.LockRecord(4);
  a.UnlockRecord(4);
  AppendRecord(a, 1);
  refusals.Arm(Fault::Every(kUnlockOp));
  EXPECT_EQ(RaisedCode([&] { d.Commit(false, false, false); }), DUVEZE_UNLOCKFAILED);
  refusals.Disarm();
  EXPECT_TRUE(d.InTransaction);
  EXPECT_TRUE(a.InTransaction());
  d.Commit(false, true, false);
  EXPECT_EQ(a.Locks()->Flags(), 0);

  d.StartTransaction(false, names);
  a.LockRecord(5);
  a.UnlockRecord(5);
  AppendRecord(a, 2);
  refusals.Arm(Fault::Every(kUnlockOp));
  EXPECT_EQ(RaisedCode([&] { d.Commit(false, true, false); }), DUVEZE_UNLOCKFAILED);
  refusals.Disarm();
  EXPECT_FALSE(a.InTransaction());
  EXPECT_EQ(a.Locks()->Flags(), 0);
  d.Rollback(false);
  EXPECT_FALSE(d.InTransaction);
  PostRecord(o, 3);
  EXPECT_EQ(o.GetRecordCount(), 3u);

  // One refusal does not keep the other records the transaction held.
  d.StartTransaction(false, names);
  for (uint32_t n : {6u, 7u}) {
    a.LockRecord(n);
    a.UnlockRecord(n);
  }
  refusals.Arm(Fault::Nth(kUnlockOp, 1));
  EXPECT_EQ(RaisedCode([&] { d.Commit(false, true, false); }), DUVEZE_UNLOCKFAILED);
  EXPECT_TRUE(refusals.Fired());
  refusals.Disarm();
  EXPECT_FALSE(a.IsRecordHeldForTransaction(7));
  o.Session().SetLockRetryCount(0);
  EXPECT_NO_THROW(o.LockRecord(7));
  d.Rollback(false);
}

// A record unlock the system refuses is reported, and the record is no
// longer counted as held (a refusal means it was not): it can be locked
// again, and the table locked whole.
TEST_F(Transactions, ARefusedRecordUnlockForgetsTheRecord) {
  FaultFileSystem refusals("A.dat");
  TDataDirectory& d = Open(engine_->AddSession());
  d.Session().SetLockRetryCount(0);
  MakeTable(d, "A");
  TDataTable& a = OpenShared(d, "A");
  a.LockRecord(3);
  // The range is given back, then the unlock reported refused.
  refusals.Arm(Fault::Nth(kUnlockOp, 1).After());
  EXPECT_EQ(RaisedCode([&] { a.UnlockRecord(3); }), DUVEZE_UNLOCKFAILED);
  EXPECT_FALSE(a.IsRecordLocked(3));
  EXPECT_NO_THROW(a.LockTable());
  EXPECT_NO_THROW(a.UnlockTable());
  EXPECT_NO_THROW(a.LockRecord(3));
  EXPECT_NO_THROW(a.UnlockRecord(3));
}

TEST_F(Transactions, AnIdleTableInATransactionCannotBeHadExclusively) {
  TDataDirectory& d = Open(engine_->AddSession());
  MakeTable(d, "A");
  TDataTable& a = OpenShared(d, "A");
  d.StartTransaction(false);
  d.CloseTable(&a, false, false, false, false);
  ASSERT_EQ(d.Tables.size(), 1u);  // held by the transaction
  EXPECT_EQ(RaisedCode([&] { d.OpenTable("A", "", true, false, false, false, false, true); }), DUVEZE_OSEACCES);
  TDataTable& again = OpenShared(d, "A");
  EXPECT_EQ(&again, &a);
  d.Rollback(false);
  d.CloseTable(&a, false, false, false, false);
  EXPECT_TRUE(d.Tables.empty());
}

TEST_F(Transactions, ARecordUnlockedInsideATransactionStaysLockedUntilItEnds) {
  TDataDirectory& d = Open(engine_->AddSession());
  TDataDirectory& other = Open(engine_->AddSession());
  d.Session().SetLockRetryCount(1);
  d.Session().SetLockWaitTime(1);
  other.Session().SetLockRetryCount(1);
  other.Session().SetLockWaitTime(1);
  MakeTable(d, "A");
  TDataTable& a = OpenShared(d, "A");
  TDataTable& o = OpenShared(other, "A");
  d.StartTransaction(false);
  a.LockRecord(4);
  a.UnlockRecord(4);
  EXPECT_FALSE(a.IsRecordLocked(4));
  EXPECT_TRUE(a.IsRecordHeldForTransaction(4));
  EXPECT_EQ(RaisedCode([&] { o.LockRecord(4); }), DUVEZE_RECLOCKFAILED);
  a.LockRecord(4);  // taken again without another byte lock
  a.UnlockRecord(4);
  d.Commit(false, true, false);
  EXPECT_FALSE(a.IsRecordHeldForTransaction(4));
  o.LockRecord(4);
  o.UnlockRecord(4);
}

// A table that stays out of this directory's transaction over all tables
// (statement-owned) writes under its write lock without giving back any part
// of the database transaction lock.
TEST_F(Transactions, AWriterOutsideTheDirectorysTransactionLeavesItsLockWhole) {
  TDataDirectory& d = Open(engine_->AddSession());
  TDataDirectory& other = Open(engine_->AddSession());
  MakeTable(d, "A");
  MakeTable(d, "B");
  TDataTable& a = OpenShared(d, "A");
  d.StartTransaction(false);
  TDataTable& b = d.OpenTable("B", "", false, false, true, false, false, true);
  ASSERT_FALSE(b.InTransaction());
  b.WriteLock();
  AppendRecord(b, 1);
  b.WriteChanges(false, false, false, false, false);
  EXPECT_NO_THROW(b.WriteUnlock());
  TDataTable& ob = OpenShared(other, "B");
  EXPECT_EQ(RaisedCode([&] { ob.WriteLock(); }), DUVEZE_WRITELOCK);
  d.Commit(false, true, false);
  EXPECT_NO_THROW(ob.WriteLock());
  EXPECT_NE(ob.Locks()->Flags() & kTableWriteLocked, 0);
  ob.WriteUnlock();
  EXPECT_EQ(ob.GetRecordCount(), 1u);
  d.CloseTable(&a, false, false, false, false);
}

// A failed commit leaves the table in the transaction, so the rollback
// drops its changes: nothing of them reaches the disk later, and its locks
// are free for another process.
// Two directory objects of one process on one path (of two sessions, or of
// one session under two names) exclude each other as two processes do:
// while one holds a transaction over a table, the other's write of it is
// refused (the write lock's error, after its retries) and writes nothing;
// once the transaction is
// committed the write goes through and finds the transaction's row.
TEST_F(Transactions, TwoDirectoryObjectsOnOnePathExcludeEachOther) {
  struct Case {
    const char* what;
    bool same_session;
    bool table_list;
  };
  const Case cases[] = {
      {"two sessions, a transaction over all tables", false, false},
      {"two sessions, a transaction over a list", false, true},
      {"one session under two names, a transaction over all tables", true, false},
      {"one session under two names, a transaction over a list", true, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = "T" + std::to_string(++n);
    TDataSession& session = engine_->AddSession();
    TDataDirectory& first = Open(session);
    TDataDirectory& second = c.same_session ? session.OpenDirectory("Other", dir_.path(), false, false, true)
                                            : Open(engine_->AddSession());
    ASSERT_NE(&first, &second);
    MakeTable(first, name);
    TDataTable& a = OpenShared(first, name);
    TDataTable& b = OpenShared(second, name);
    PostRecord(a, 1);
    if (c.table_list) {
      first.StartTransaction(false, std::vector<std::string>{name});
    } else {
      first.StartTransaction(false);
    }
    AppendRecord(a, 2);
    EXPECT_EQ(RaisedCode([&] { PostRecord(b, 3); }), DUVEZE_WRITELOCK);
    first.Commit(false, true, false);
    PostRecord(b, 4);
    EXPECT_EQ(b.GetRecordCount(), 3u);
    first.CloseTable(&a, false, false, false, false);
    second.CloseTable(&b, false, false, false, false);
  }
}

// The folder steps of the default file system, in order: the deletion of
// a commit record ("delete") and every folder sync ("sync").
class TFolderStepLog : public platform::FileSystemWrapper {
 public:
  TFolderStepLog() : FileSystemWrapper(platform::FileSystem::Default()) { previous_ = platform::FileSystem::SetDefault(this); }
  ~TFolderStepLog() override { platform::FileSystem::SetDefault(previous_); }
  TFolderStepLog(const TFolderStepLog&) = delete;
  TFolderStepLog& operator=(const TFolderStepLog&) = delete;

  bool Delete(std::string_view path) override {
    const bool done = FileSystemWrapper::Delete(path);
    if (done && fs::path(path).filename().string().starts_with(kCommitRecordPrefix)) steps.push_back("delete");
    return done;
  }
  bool SyncFolder(std::string_view folder) override {
    steps.push_back("sync");
    return FileSystemWrapper::SyncFolder(folder);
  }

  std::vector<std::string> steps;

 private:
  platform::FileSystem* previous_ = nullptr;
};

// Tables A and B, made, opened shared and given a record each in a
// transaction left open.
std::vector<TDataTable*> AppendToTwoTablesInATransaction(TDataDirectory& d) {
  std::vector<TDataTable*> tables;
  for (const char* name : {"A", "B"}) {
    MakeTable(d, name);
    tables.push_back(&OpenShared(d, name));
  }
  d.StartTransaction(false);
  for (TDataTable* table : tables) AppendRecord(*table, 1);
  return tables;
}

// A forced commit over two tables is done once its record is deleted: that
// deletion reaches the device before the commit returns, or a power loss
// would bring the record back and the tables' journals would undo it.
TEST_F(Transactions, AForcedCommitOverTwoTablesForcesItsRecordsDeletion) {
  TDataDirectory& d = Open(engine_->AddSession());
  const std::vector<TDataTable*> tables = AppendToTwoTablesInATransaction(d);
  std::vector<std::string> steps;
  {
    TFolderStepLog log;
    d.Commit(true, true, false);
    steps = log.steps;
  }
  const auto deleted = std::find(steps.begin(), steps.end(), "delete");
  ASSERT_NE(deleted, steps.end());
  EXPECT_NE(std::find(deleted, steps.end(), "sync"), steps.end());
  for (TDataTable* table : tables) d.CloseTable(table, false, false, false, false);
}

// The folder sync after a commit record's deletion refused once: the
// record is gone, so the commit is done; the failure passes on, and nothing
// is put back.
class TRecordSyncRefused : public platform::FileSystemWrapper {
 public:
  TRecordSyncRefused() : FileSystemWrapper(platform::FileSystem::Default()) {
    previous_ = platform::FileSystem::SetDefault(this);
  }
  ~TRecordSyncRefused() override { platform::FileSystem::SetDefault(previous_); }
  TRecordSyncRefused(const TRecordSyncRefused&) = delete;
  TRecordSyncRefused& operator=(const TRecordSyncRefused&) = delete;

  bool Delete(std::string_view path) override {
    const bool done = FileSystemWrapper::Delete(path);
    if (done && fs::path(path).filename().string().starts_with(kCommitRecordPrefix)) deleted_ = true;
    return done;
  }
  bool SyncFolder(std::string_view folder) override {
    if (deleted_ && !refused) {
      refused = true;
      errno = EIO;
      return false;
    }
    return FileSystemWrapper::SyncFolder(folder);
  }

  bool refused = false;

 private:
  bool deleted_ = false;
  platform::FileSystem* previous_ = nullptr;
};

TEST_F(Transactions, ACommitWhoseRecordIsDeletedStandsThoughItsFolderSyncFails) {
  TDataDirectory& d = Open(engine_->AddSession());
  const std::vector<TDataTable*> tables = AppendToTwoTablesInATransaction(d);
  {
    TRecordSyncRefused refusing;
    EXPECT_NE(RaisedCode([&] { d.Commit(true, true, false); }), 0);
    EXPECT_TRUE(refusing.refused);
  }
  const std::string dir = dir_.path();
  Child reader([&](Child&) {
    ChildEngine engine;
    try {
      TDataDirectory& cd = engine->AddSession().OpenDirectory("Halcrest", dir, false, false, false);
      for (const char* name : {"A", "B"}) {
        if (OpenShared(cd, name).GetRecordCount() != 1) return 2;
      }
      return 0;
    } catch (...) {
      return 3;
    }
  });
  EXPECT_EQ(reader.Wait(), 0);
}

TEST_F(Transactions, AFullDiskDuringACommitThenRollbackLeavesThatTableUntouched) {
  FaultFileSystem faults("A.dat");
  TDataDirectory& d = Open(engine_->AddSession());
  MakeTable(d, "A");
  MakeTable(d, "B");
  TDataTable& a = OpenShared(d, "A");
  TDataTable& b = OpenShared(d, "B");
  PostRecord(a, 1);
  const Bytes before = FileBytes("A.dat");
  d.StartTransaction(false);
  SetCount(a, 1, 99);
  AppendRecord(a, 2);
  AppendRecord(b, 3);
  // B commits first (last to first), then A's first write fails.
  faults.Arm(Fault::Every(platform::testing::kWriteOp).Error(ENOSPC));
  EXPECT_EQ(RaisedCode([&] { d.Commit(false, true, false); }), DUVEZE_WRITEERR);
  faults.Disarm();
  EXPECT_TRUE(d.InTransaction);
  EXPECT_TRUE(a.InTransaction());
  d.Rollback(false);
  EXPECT_EQ(ReadCount(a, 1), 1);
  a.WriteChanges(true, false, true, false, false);
  d.CloseTable(&a, false, false, false, false);
  d.CloseTable(&b, false, false, false, false);
  EXPECT_EQ(FileBytes("A.dat"), before);

  const std::string dir = dir_.path();
  Child writer([&](Child&) {
    ChildEngine engine;
    try {
      TDataDirectory& cd = engine->AddSession().OpenDirectory("Halcrest", dir, false, false, false);
      TDataTable& t = OpenShared(cd, "A");
      PostRecord(t, 7);
      return t.GetRecordCount() == 2 ? 0 : 2;
    } catch (...) {
      return 3;
    }
  });
  EXPECT_EQ(writer.Wait(), 0);
}

TEST_F(Transactions, AWriterWaitsForAnotherProcesssTransaction) {
  TDataDirectory& d = Open(engine_->AddSession());
  MakeTable(d, "A");
  const std::string dir = dir_.path();
  Child holder([&](Child& self) {
    ChildEngine engine;
    try {
      TDataDirectory& cd = engine->AddSession().OpenDirectory("Halcrest", dir, false, false, false);
      TDataTable& t = OpenShared(cd, "A");
      cd.StartTransaction(false);
      AppendRecord(t, 42);
      self.Ready();
      self.AwaitGo();
      cd.Commit(false, true, false);
      self.Ready();
      self.AwaitGo();
    } catch (...) {
      return 3;
    }
    return 0;
  });
  ASSERT_TRUE(holder.AwaitReady());
  TDataTable& a = OpenShared(d, "A");
  EXPECT_EQ(RaisedCode([&] { a.WriteLock(); }), DUVEZE_WRITELOCK);
  // Readers are not kept out by a transaction.
  a.ReadLock();
  EXPECT_EQ(a.GetRecordCount(), 0u);
  a.ReadUnlock();
  holder.Go();
  ASSERT_TRUE(holder.AwaitReady());
  EXPECT_TRUE(a.WriteLock());  // refreshed: the commit changed the table
  EXPECT_EQ(a.GetRecordCount(), 1u);
  EXPECT_EQ(ReadCount(a, 1), 42);
  a.WriteUnlock();
  holder.Go();
  EXPECT_EQ(holder.Wait(), 0);
}

// Two tables hold 100 between them; another process moves one unit at a
// time in all-tables transactions. A reader holding both read locks always
// finds 100.
TEST_F(Transactions, AReaderNeverSeesHalfACommit) {
  UsePatientLocks(*engine_);
  TDataDirectory& d = Open(engine_->AddSession());
  MakeTable(d, "A");
  MakeTable(d, "B");
  {
    TDataTable& a = OpenShared(d, "A");
    TDataTable& b = OpenShared(d, "B");
    PostRecord(a, 100);
    PostRecord(b, 0);
    d.CloseTable(&a, false, false, false, false);
    d.CloseTable(&b, false, false, false, false);
  }
  constexpr int kMoves = 150;
  const std::string dir = dir_.path();
  Child mover([&](Child& self) {
    ChildEngine engine;
    UsePatientLocks(*engine);
    try {
      TDataDirectory& cd = engine->AddSession().OpenDirectory("Halcrest", dir, false, false, false);
      TDataTable& a = OpenShared(cd, "A");
      TDataTable& b = OpenShared(cd, "B");
      self.AwaitGo();
      for (int i = 0; i < kMoves; ++i) {
        cd.StartTransaction(false);
        SetCount(a, 1, ReadCount(a, 1) - 1);
        SetCount(b, 1, ReadCount(b, 1) + 1);
        cd.Commit(false, true, false);
      }
    } catch (...) {
      return 3;
    }
    return 0;
  });
  TDataTable& a = OpenShared(d, "A");
  TDataTable& b = OpenShared(d, "B");
  mover.Go();
  int reads = 0;
  int last_b = 0;
  while (last_b < kMoves) {
    a.ReadLock();
    b.ReadLock();
    const int in_a = ReadCount(a, 1);
    last_b = ReadCount(b, 1);
    b.ReadUnlock();
    a.ReadUnlock();
    ASSERT_EQ(in_a + last_b, 100) << "after " << reads << " reads";
    ++reads;
  }
  EXPECT_EQ(mover.Wait(), 0);
}

// --- Writers appending under the write lock ------------------------------------------------

constexpr int kAppendsPerWriter = 150;

void Append(TDataDirectory& directory) {
  TDataTable& t = OpenShared(directory, "Log");
  for (int i = 0; i < kAppendsPerWriter; ++i) PostRecord(t, i);
  directory.CloseTable(&t, false, false, false, false);
}

class Writers : public Transactions {
 protected:
  void SetUp() override {
    UsePatientLocks(*engine_);
    MakeTable(Open(engine_->AddSession()), "Log");
  }
  // Every record there once, RecordIDs unique, the header's counts and the
  // file's size agree, and the headers verify.
  void CheckLog(uint32_t expected) {
    TDataDirectory& d = Open(engine_->AddSession());
    TDataTable& t = OpenShared(d, "Log");
    EXPECT_EQ(t.GetRecordCount(), expected);
    EXPECT_EQ(static_cast<uint32_t>(t.GetPhysicalRecordCount()), expected);
    EXPECT_EQ(fs::file_size(PathOf("Log.dat")), t.GetDataFileSize());
    std::set<uint32_t> ids;
    for (uint32_t n = 1; n <= expected; ++n) {
      uint32_t id = 0;
      ReadCount(t, n, &id);
      ids.insert(id);
    }
    EXPECT_EQ(ids.size(), expected);
    EXPECT_EQ(*ids.rbegin(), expected);
    EXPECT_NO_THROW(t.VerifyHeaders());
  }
};

TEST_F(Writers, TwoProcesses) {
  const std::string dir = dir_.path();
  std::vector<std::unique_ptr<Child>> children;
  for (int p = 0; p < 2; ++p) {
    children.push_back(std::make_unique<Child>([&](Child& self) {
      self.AwaitGo();
      ChildEngine engine;
      UsePatientLocks(*engine);
      try {
        Append(engine->AddSession().OpenDirectory("Halcrest", dir, false, false, false));
      } catch (...) {
        return 3;
      }
      return 0;
    }));
  }
  for (auto& child : children) child->Go();
  for (auto& child : children) EXPECT_EQ(child->Wait(), 0);
  CheckLog(2 * kAppendsPerWriter);
}

TEST_F(Writers, TwoSessionsOfOneProcess) {
  TDataDirectory& first = Open(engine_->AddSession());
  TDataDirectory& second = Open(engine_->AddSession());
  TDataTable& a = OpenShared(first, "Log");
  TDataTable& b = OpenShared(second, "Log");
  for (int i = 0; i < kAppendsPerWriter; ++i) {
    PostRecord(a, i);
    PostRecord(b, i);
  }
  first.CloseTable(&a, false, false, false, false);
  second.CloseTable(&b, false, false, false, false);
  CheckLog(2 * kAppendsPerWriter);
}

TEST_F(Writers, TwoThreads) {
  TDataDirectory& first = Open(engine_->AddSession());
  TDataDirectory& second = Open(engine_->AddSession());
  std::atomic<int> failures{0};
  auto run = [&](TDataDirectory& directory) {
    try {
      Append(directory);
    } catch (...) {
      ++failures;
    }
  };
  std::thread one(run, std::ref(first));
  std::thread two(run, std::ref(second));
  one.join();
  two.join();
  EXPECT_EQ(failures.load(), 0);
  CheckLog(2 * kAppendsPerWriter);
}

// Calls `After` after each read and write of the data file of "A".
class TDataFileOfAWatch : public platform::FileSystemWrapper {
 public:
  TDataFileOfAWatch() : FileSystemWrapper(platform::FileSystem::Default()) {
    previous_ = platform::FileSystem::SetDefault(this);
  }
  ~TDataFileOfAWatch() override { platform::FileSystem::SetDefault(previous_); }
  std::unique_ptr<platform::File> Open(std::string_view path, const platform::FileOpenOptions& options) override {
    auto file = FileSystemWrapper::Open(path, options);
    if (!file || !path.ends_with("A.dat")) return file;
    return std::make_unique<TFile>(std::move(file), *this);
  }
  std::function<void(int64_t offset, int64_t count, bool write)> After;

 private:
  class TFile : public platform::FileWrapper {
   public:
    TFile(std::unique_ptr<platform::File> file, TDataFileOfAWatch& owner) : FileWrapper(std::move(file)), owner_(owner) {}
    int64_t ReadAt(int64_t offset, void* buffer, int64_t count) override {
      const int64_t read = FileWrapper::ReadAt(offset, buffer, count);
      if (owner_.After) owner_.After(offset, count, false);
      return read;
    }
    int64_t WriteAt(int64_t offset, const void* buffer, int64_t count) override {
      const int64_t written = FileWrapper::WriteAt(offset, buffer, count);
      if (owner_.After) owner_.After(offset, count, true);
      return written;
    }

   private:
    TDataFileOfAWatch& owner_;
  };
  platform::FileSystem* previous_ = nullptr;
};

TEST_F(Transactions, ATableLockTakenWhileAnotherProcessInsertsReadsTheWholeHeader) {
  TDataFileOfAWatch watch;
  TDataDirectory& d = Open(engine_->AddSession());
  MakeTable(d, "A");
  TDataTable& r = OpenShared(d, "A");
  PostRecord(r, 1);
  ASSERT_EQ(r.GetRecordCount(), 1u);
  const std::string dir = dir_.path();
  // The writer stops right after its first write: the change counter and
  // the write mark, which it writes before the rest of the header.
  Child writer([&](Child& self) {
    ChildEngine engine;
    TDataFileOfAWatch child_watch;
    bool paused = false;
    child_watch.After = [&](int64_t offset, int64_t count, bool write) {
      if (write && offset == 0 && count == 8 && !paused) {
        paused = true;
        self.Ready();
        self.AwaitGo();
      }
    };
    TDataDirectory& cd = engine->AddSession().OpenDirectory("Halcrest", dir, false, false, false);
    PostRecord(OpenShared(cd, "A"), 2);
    return 0;
  });
  ASSERT_TRUE(writer.AwaitReady());
  // The table lock must not read the header while the writer stands there.
  // If it does, the writer finishes at that read (journal gone before it is
  // looked for), and the reader keeps the new counter beside the old
  // record count. Else the writer is let go after a while, and the lock's
  // refresh waits for the whole insert.
  std::atomic<bool> released{false};
  int writer_status = -1;
  auto release = [&] {
    if (released.exchange(true)) return;
    writer.Go();
    writer_status = writer.Wait();
  };
  watch.After = [&](int64_t offset, int64_t, bool write) {
    if (!write && offset == 0) release();
  };
  testing::UseQuickLocks(*engine_, 5000);
  std::thread later([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    release();
  });
  const int code = RaisedCode([&] { r.LockTable(); });
  later.join();
  watch.After = nullptr;
  EXPECT_EQ(writer_status, 0);
  ASSERT_EQ(code, 0);
  EXPECT_EQ(r.GetRecordCount(), 2u);
  r.UnlockTable();
  d.CloseTable(&r, false, false, false, false);
}

}  // namespace
}  // namespace engine
