#include "engine/storage/data_table.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "engine/storage/commit_journal.h"
#include "engine/storage/cursor_seam.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/data_session.h"
#include "engine/storage/directory_locks.h"
#include "engine/storage/tests/table_test_support.h"
#include "platform/byte_order.h"
#include "platform/file.h"
#include "platform/last_error.h"
#include "platform/system_info.h"
#include "platform/testing/child_process.h"
#include "platform/testing/fault_file_system.h"

namespace engine {
namespace {

using platform::testing::Child;
using testing::AppendRecord;
using testing::Bytes;
using testing::DefaultIndexes;
using platform::testing::Fault;
using platform::testing::FaultFileSystem;
using testing::MakeTable;
using testing::PostRecord;
using testing::RaisedCode;
using testing::ReadCount;
using testing::ReadFileBytes;
using testing::SetCount;
using testing::TableFields;
using testing::WriteFileBytes;

namespace fs = std::filesystem;

class DataTable : public testing::TableTest {
 protected:
  bool Exists(const std::string& file) const { return fs::exists(PathOf(file)); }
};

TEST_F(DataTable, CreateMakesTheFilesAndLeavesTheTableOpenOnceAndExclusive) {
  TDataDirectory& d = Open(engine_->AddSession());
  TDataTable& t = d.CreateTable("Parts", false, TableFields(true), DefaultIndexes(), {});
  EXPECT_TRUE(t.IsOpen());
  EXPECT_EQ(t.OpenCount(), 1);
  EXPECT_TRUE(t.Exclusive());
  EXPECT_EQ(d.Tables.size(), 1u);
  EXPECT_TRUE(Exists("Parts.dat") && Exists("Parts.idx") && Exists("Parts.blb"));
  d.CloseTable(&t, false, false, false, false);
  EXPECT_TRUE(d.Tables.empty());

  MakeTable(d, "Plain");
  EXPECT_TRUE(Exists("Plain.dat") && Exists("Plain.idx"));
  EXPECT_FALSE(Exists("Plain.blb"));
}

TEST_F(DataTable, OpensAreSharedAndCounted) {
  TDataDirectory& d = Open(engine_->AddSession());
  MakeTable(d, "Parts", true);
  TDataTable& a = d.OpenTable("Parts", "", false, false, false, false, false, true);
  TDataTable& b = d.OpenTable("PARTS.dat", "", false, false, false, false, false, true);
  EXPECT_EQ(&a, &b);
  EXPECT_EQ(a.OpenCount(), 2);
  EXPECT_EQ(a.GetFieldCount(), 3);
  EXPECT_EQ(a.GetBlobFieldCount(), 1);
  EXPECT_TRUE(a.BlobFile().Opened());
  ASSERT_NE(a.Locks(), nullptr);
  EXPECT_EQ(a.Locks()->GetName(), "Parts");
  // An exclusive open while others have it open is refused.
  EXPECT_EQ(RaisedCode([&] { d.OpenTable("Parts", "", true, false, false, false, false, true); }), DUVEZE_OSEACCES);
  d.CloseTable(&a, false, false, false, false);
  EXPECT_TRUE(a.IsOpen());
  d.CloseTable(&a, false, false, false, false);
  EXPECT_TRUE(d.Tables.empty());
  // Closing what the directory does not hold.
  TDataDirectory& other = Open(engine_->AddSession());
  TDataTable& o = other.OpenTable("Parts", "", false, false, false, false, false, true);
  EXPECT_EQ(RaisedCode([&] { d.CloseTable(&o, false, false, false, false); }), DUVEZE_OSENOENT);
}

TEST_F(DataTable, TablesAreKeptSortedByName) {
  TDataDirectory& d = Open(engine_->AddSession());
  for (const char* name : {"m", "B", "z", "a", "Y"}) MakeTable(d, name);
  for (const char* name : {"m", "B", "z", "a", "Y"}) d.OpenTable(name, "", false, false, false, false, false, true);
  std::vector<std::string> names;
  for (TDataTable* t : d.Tables) names.push_back(t->Name());
  EXPECT_EQ(names, (std::vector<std::string>{"a", "B", "m", "Y", "z"}));
  size_t index = 0;
  EXPECT_TRUE(d.FindTable(" y.DAT ", index));
  EXPECT_EQ(index, 3u);
  EXPECT_FALSE(d.FindTable("c", index));
  EXPECT_EQ(index, 2u);
}

TEST_F(DataTable, RecordsWrittenOutsideATransactionAreThereAfterReopening) {
  TDataDirectory& d = Open(engine_->AddSession());
  MakeTable(d, "Parts");
  TDataTable& t = d.OpenTable("Parts", "", false, false, false, false, false, true);
  for (int i = 1; i <= 100; ++i) PostRecord(t, i * 7);
  d.CloseTable(&t, false, false, false, false);
  TDataTable& again = d.OpenTable("Parts", "", false, false, false, false, false, true);
  EXPECT_EQ(again.GetRecordCount(), 100u);
  EXPECT_EQ(again.GetPhysicalRecordCount(), 100);
  for (uint32_t n = 1; n <= 100; ++n) {
    uint32_t id = 0;
    EXPECT_EQ(ReadCount(again, n, &id), static_cast<int32_t>(n * 7));
    EXPECT_EQ(id, n);
  }
  EXPECT_EQ(fs::file_size(PathOf("Parts.dat")), again.GetDataFileSize());
}

TEST_F(DataTable, OnlyAnIndexChangeStillMovesTheDataCounter) {
  TDataDirectory& d = Open(engine_->AddSession());
  MakeTable(d, "Parts");
  TDataTable& t = d.OpenTable("Parts", "", false, false, false, false, false, true);
  const Bytes before = ReadFileBytes(PathOf("Parts.dat"));
  t.WriteLock();
  t.SetIndexRootPage(0, 0);
  t.MarkHeadersChanged(false, true, false);
  t.WriteChanges(false, false, false, false, false);
  t.WriteUnlock();
  const Bytes after = ReadFileBytes(PathOf("Parts.dat"));
  EXPECT_NE(platform::LoadLE32(before.data()), platform::LoadLE32(after.data()));
}

// Remembers the file of every flush, in order.
class FlushLog : public platform::FileSystemWrapper {
 public:
  FlushLog() : FileSystemWrapper(platform::FileSystem::Posix()) { previous_ = platform::FileSystem::SetDefault(this); }
  ~FlushLog() override { platform::FileSystem::SetDefault(previous_); }
  std::unique_ptr<platform::File> Open(std::string_view path, const platform::FileOpenOptions& options) override {
    std::unique_ptr<platform::File> file = FileSystemWrapper::Open(path, options);
    if (!file) return file;
    return std::make_unique<Logged>(std::move(file), std::string(path), flushed, events);
  }
  std::vector<std::string> flushed;
  // Writes ("W name offset") and flushes ("F name") in the order made.
  std::vector<std::string> events;

 private:
  class Logged : public platform::FileWrapper {
   public:
    Logged(std::unique_ptr<platform::File> target, std::string path, std::vector<std::string>& log,
           std::vector<std::string>& events)
        : FileWrapper(std::move(target)), path_(std::move(path)), log_(log), events_(events) {}
    bool Flush() override {
      log_.push_back(fs::path(path_).filename().string());
      events_.push_back("F " + fs::path(path_).filename().string());
      return FileWrapper::Flush();
    }
    int64_t WriteAt(int64_t offset, const void* buffer, int64_t count) override {
      events_.push_back("W " + fs::path(path_).filename().string() + " " + std::to_string(offset));
      return FileWrapper::WriteAt(offset, buffer, count);
    }

   private:
    std::string path_;
    std::vector<std::string>& log_;
    std::vector<std::string>& events_;
  };
  platform::FileSystem* previous_ = nullptr;
};

// Forcing a table's files to the device (a cursor's FlushOSBuffers) forces
// the clearing of the journal of its last write after them: left on the
// device as the write made it, the journal would undo the forced write at
// the next open after a power loss; forced before them, it would leave that
// write half done.
TEST_F(DataTable, ForcingTheFilesForcesTheClearedJournalAfterThem) {
  TDataDirectory& d = Open(engine_->AddSession());
  MakeTable(d, "Parts");
  FlushLog log;
  TDataTable& t = d.OpenTable("Parts", "", false, false, false, false, false, true);
  PostRecord(t, 7);
  EXPECT_EQ(log.flushed, std::vector<std::string>{});
  t.FlushFiles();
  ASSERT_FALSE(log.flushed.empty());
  EXPECT_EQ(log.flushed.back(), "Parts.dat-journal");
  EXPECT_EQ(std::count(log.flushed.begin(), log.flushed.end(), "Parts.dat"), 1);
  d.CloseTable(&t, false, false, false, false);
}

// With forced writes, the data header that carries a write's done mark is
// written only once every other byte of the data file that write changed
// has been flushed: a device keeps the writes of one flush in any order,
// and a done mark that reached it before the records it covers would have
// the next opener clear the journal those records still need.
TEST_F(DataTable, AForcedWritesDoneMarkFollowsAFlushOfItsRecords) {
  TDataSession& session = engine_->AddSession();
  session.SetForceBufferFlush(true);
  TDataDirectory& d = Open(session);
  MakeTable(d, "Parts");
  FlushLog log;
  TDataTable& t = d.OpenTable("Parts", "", false, false, false, false, false, true);
  PostRecord(t, 7);
  std::vector<std::string> data;  // the data file's writes and flushes
  for (const std::string& e : log.events) {
    if (e == "F Parts.dat" || e.starts_with("W Parts.dat ")) data.push_back(e);
  }
  const auto header = std::find(data.rbegin(), data.rend(), "W Parts.dat 0");
  ASSERT_NE(header, data.rend()) << "no header write";
  const auto last_header = header.base() - 1;
  bool record_written = false;
  bool flushed_since = false;
  for (auto e = data.begin(); e != last_header; ++e) {
    if (*e == "F Parts.dat") flushed_since = true;
    if (e->starts_with("W Parts.dat ") && *e != "W Parts.dat 0") {
      record_written = true;
      flushed_since = false;
    }
  }
  ASSERT_TRUE(record_written) << "the post wrote no record";
  EXPECT_TRUE(flushed_since) << "the done mark went out with its records unflushed";
  d.CloseTable(&t, false, false, false, false);
}

// Another program plays the table's closing: it deletes the table's
// cleared journal, which it holds for the moment of the delete, so that
// the first `refusals` opens of the journal are refused as held, and the
// next one finds it gone.
class ClosingJournal : public platform::FileSystemWrapper {
 public:
  explicit ClosingJournal(int refusals)
      : FileSystemWrapper(platform::FileSystem::Default()), refusals_(refusals) {
    previous_ = platform::FileSystem::SetDefault(this);
  }
  ~ClosingJournal() override { platform::FileSystem::SetDefault(previous_); }
  std::unique_ptr<platform::File> Open(std::string_view path, const platform::FileOpenOptions& options) override {
    if (path.ends_with("-journal")) {
      const int open = ++opens_;
      if (open <= refusals_) {
        platform::SetLastError(EAGAIN);
        return nullptr;
      }
      if (open == refusals_ + 1) target()->Delete(path);
    }
    return target()->Open(path, options);
  }
  int Opens() const { return opens_; }

 private:
  int refusals_;
  int opens_ = 0;
  platform::FileSystem* previous_ = nullptr;
};

// An opener that finds the journal of a table another program is closing
// (the cleared journal held for its delete, then gone between the look and
// the open, or held a while longer) waits that out within the session's
// lock retries and opens the table; it never fails for it.
TEST_F(DataTable, AnOpenWaitsOutAJournalBeingDeleted) {
  TDataSession& session = engine_->AddSession();
  session.SetLockWaitTime(1);
  TDataDirectory& d = Open(session);
  MakeTable(d, "Parts");
  {
    TDataTable& t = d.OpenTable("Parts", "", false, false, false, false, false, true);
    PostRecord(t, 7);
    d.CloseTable(&t, false, false, false, false);
  }
  for (const int refusals : {1, 3}) {
    SCOPED_TRACE(refusals);
    WriteFileBytes(PathOf("Parts.dat-journal"), Bytes(64, 0));  // cleared
    ClosingJournal closing(refusals);
    uint16_t code = 0;
    try {
      TDataTable& t = d.OpenTable("Parts", "", false, false, false, false, false, true);
      EXPECT_EQ(ReadCount(t, 1), 7);
      d.CloseTable(&t, false, false, false, false);
    } catch (const EDUVEZEEngineError& error) {
      code = error.ErrorCode;
    }
    EXPECT_EQ(code, 0);
    EXPECT_GT(closing.Opens(), refusals);
    EXPECT_FALSE(Exists("Parts.dat-journal"));
  }
}

// A process with several lock owners of one table (sessions of a server,
// say): while one of them holds the table's write lock, as a live writer
// does for as long as its journal exists, no other settles the journal,
// whatever it holds itself (nothing, the table's transaction byte, the
// database transaction lock); each open is refused with the lock error
// and the files and the journal stay as they are. Once the holder lets
// go, the next opener rolls the journal back.
TEST_F(DataTable, OnlyTheWriteLockHolderSettlesAJournalAmongOwnersOfOneProcess) {
  TDataDirectory& holder = Open(engine_->AddSession());
  MakeTable(holder, "Parts");
  {
    TDataTable& t = holder.OpenTable("Parts", "", false, false, false, false, false, true);
    PostRecord(t, 7);
    holder.CloseTable(&t, false, false, false, false);
  }
  const std::string journal = TCommitJournal::NameFor(PathOf("Parts.dat"));
  const auto change = [](TDataDirectory& d) {
    TDataTable& t = d.OpenTable("Parts", "", false, false, false, false, false, true);
    t.WriteLock();
    SetCount(t, 1, 8);
    AppendRecord(t, 9);
    t.WriteChanges(false, false, false, false, false);
    t.WriteUnlock();
    d.CloseTable(&t, false, false, false, false);
  };
  // A writer that died in its write, its journal left: the first write of
  // a table file after the journal's.
  const Bytes pristine_data = ReadFileBytes(PathOf("Parts.dat"));
  const Bytes pristine_index = ReadFileBytes(PathOf("Parts.idx"));
  bool dead_write = false;
  for (int k = 1; k < 40 && !dead_write; ++k) {
    WriteFileBytes(PathOf("Parts.dat"), pristine_data);
    WriteFileBytes(PathOf("Parts.idx"), pristine_index);
    fs::remove(journal);
    const int run = testing::RunDyingAtCall(dir_.path(), platform::testing::kWriteOp, k, change);
    ASSERT_TRUE(run == testing::kDiedAtTheCall || run == testing::kRanThrough) << run;
    dead_write = run == testing::kDiedAtTheCall && JournalPending(*engine_, journal) &&
                 ReadFileBytes(PathOf("Parts.dat")) != pristine_data;
  }
  ASSERT_TRUE(dead_write);
  const Bytes data = ReadFileBytes(PathOf("Parts.dat"));
  const Bytes journal_bytes = ReadFileBytes(journal);

  TDataTableLocks& held = holder.Locks()->GetTableLocks("Parts");
  ASSERT_TRUE(held.WriteLock(false));
  TDataDirectory& plain = Open(engine_->AddSession());
  TDataDirectory& other = Open(engine_->AddSession());
  const std::vector<std::pair<const char*, std::function<void(bool)>>> owners = {
      {"holding nothing", [](bool) {}},
      {"holding the table's transaction byte",
       [&](bool take) {
         TDataTableLocks& entry = other.Locks()->GetTableLocks("Parts");
         take ? (void)entry.TransactionLock() : entry.TransactionUnlock();
       }},
      {"holding the database transaction lock",
       [&](bool take) {
         take ? other.Locks()->TransactionLockDatabase() : other.Locks()->TransactionUnlockDatabase();
       }},
  };
  for (const auto& [name, hold] : owners) {
    SCOPED_TRACE(name);
    hold(true);
    const uint16_t code =
        RaisedCode([&] { other.OpenTable("Parts", "", false, false, false, false, false, true); });
    hold(false);
    EXPECT_TRUE(code == DUVEZE_READLOCK || code == DUVEZE_WRITELOCK) << code;
    EXPECT_EQ(ReadFileBytes(PathOf("Parts.dat")), data);
    EXPECT_EQ(ReadFileBytes(journal), journal_bytes);
  }
  held.WriteUnlock(false);

  TDataTable& t = plain.OpenTable("Parts", "", false, false, false, false, false, true);
  EXPECT_EQ(ReadCount(t, 1), 7);
  EXPECT_EQ(t.GetRecordCount(), 1u);
  plain.CloseTable(&t, false, false, false, false);
  EXPECT_FALSE(JournalPending(*engine_, journal));
}

// Two programs whose engines keep their table locks apart (another lock
// file name) never meet on a table's write lock. An open by one that finds
// the other's journal in the middle of its write must not take it for a
// dead writer's: it is refused as in use with no file changed, and the
// write, let go, ends whole.
TEST_F(DataTable, AnOpenLeavesALiveWritersJournalAloneWhateverItsLockFile) {
  TDataDirectory& d = Open(engine_->AddSession());
  MakeTable(d, "Parts", true);
  {
    TDataTable& t = d.OpenTable("Parts", "", false, false, false, false, false, true);
    for (int i = 1; i <= 20; ++i) PostRecord(t, i);
    d.CloseTable(&t, false, false, false, false);
  }
  const std::string journal = TCommitJournal::NameFor(PathOf("Parts.dat"));
  Child writer([&](Child& self) {
    testing::ChildEngine engine("writer.lck");
    FaultFileSystem paused(FaultFileSystem::EndingWith("Parts.dat"));
    TDataDirectory& directory = engine->AddSession().OpenDirectory("Halcrest", dir_.path(), false, false, false);
    TDataTable& t = directory.OpenTable("Parts", "", false, false, false, false, false, true);
    t.WriteLock();
    for (uint32_t n = 1; n <= 20; ++n) SetCount(t, n, static_cast<int32_t>(100 + n));
    // Held after its first record bytes went out, the header's counter
    // before them.
    paused.Arm(Fault::Nth(platform::testing::kWriteOp, 2).Pause([&] {
      self.Ready();
      self.AwaitGo();
    }));
    t.WriteChanges(false, false, false, false, false);
    t.WriteUnlock();
    directory.CloseTable(&t, false, false, false, false);
    return paused.Fired() ? 0 : 3;
  });
  ASSERT_TRUE(writer.AwaitReady());
  ASSERT_TRUE(JournalPending(*engine_, journal));
  const std::vector<std::string> files = {"Parts.dat", "Parts.idx", "Parts.blb", "Parts.dat-journal"};
  std::vector<Bytes> held;
  for (const std::string& file : files) held.push_back(ReadFileBytes(PathOf(file)));

  TDataSession& session = engine_->AddSession();
  session.SetLockRetryCount(3);
  session.SetLockWaitTime(5);
  TDataDirectory& other = Open(session);
  EXPECT_EQ(RaisedCode([&] { other.OpenTable("Parts", "", false, false, false, false, false, true); }),
            DUVEZE_OSEACCES);
  for (size_t i = 0; i < files.size(); ++i) EXPECT_TRUE(ReadFileBytes(PathOf(files[i])) == held[i]) << files[i];

  writer.Go();
  EXPECT_EQ(writer.Wait(), 0);
  TDataTable& t = other.OpenTable("Parts", "", false, false, false, false, false, true);
  for (uint32_t n = 1; n <= 20; ++n) EXPECT_EQ(ReadCount(t, n), static_cast<int32_t>(100 + n)) << n;
  EXPECT_FALSE(JournalPending(*engine_, journal));

  // The other way round: while another program's rollback holds the
  // journal, a write of the table is refused as in use before any byte of
  // it goes out, and goes through once the byte is let go.
  held.clear();
  for (const std::string& file : files) held.push_back(ReadFileBytes(PathOf(file)));
  {
    std::unique_ptr<platform::File> rollback =
        platform::FileSystem::Posix()->Open(journal, {.creation = platform::FileCreation::kOpenAlways});
    ASSERT_TRUE(rollback && rollback->LockRange(static_cast<int64_t>(kJournalWriterByte), 1));
    EXPECT_EQ(RaisedCode([&] { PostRecord(t, 500); }), DUVEZE_OSEACCES);
    for (size_t i = 0; i < files.size(); ++i) EXPECT_TRUE(ReadFileBytes(PathOf(files[i])) == held[i]) << files[i];
  }
  PostRecord(t, 501);
  EXPECT_EQ(t.GetRecordCount(), 21u);
  other.CloseTable(&t, false, false, false, false);
}

// A data file whose write mark says a write is in progress or written (a
// writer died in its write) while no journal is left to settle it: a
// write of this table, by a program that had it open all along, is
// refused with 8961 naming the journal, and neither file changes - for a
// post outside a transaction and for a commit.
TEST_F(DataTable, AWriteOverALostJournalsMarkIsRefusedWithTheFilesUntouched) {
  struct Case {
    const char* title;
    uint32_t mark;
    bool commit;
  };
  for (const Case& c : {Case{"in progress, post", 0x80000000u | 4711, false},
                        Case{"written, post", 0x40000000u | 4711, false},
                        Case{"in progress, commit", 0x80000000u | 4711, true},
                        Case{"written, commit", 0x40000000u | 4711, true}}) {
    TDataDirectory& d = Open(engine_->AddSession());
    MakeTable(d, "Parts");
    TDataTable& t = d.OpenTable("Parts", "", false, false, false, false, false, true);
    PostRecord(t, 1);
    Bytes data = ReadFileBytes(PathOf("Parts.dat"));
    platform::StoreLE32(data.data() + 4, c.mark);
    WriteFileBytes(PathOf("Parts.dat"), data);
    const Bytes index = ReadFileBytes(PathOf("Parts.idx"));
    std::string named;
    const auto write = [&] {
      if (!c.commit) {
        PostRecord(t, 2);
        return;
      }
      d.StartTransaction(false);
      AppendRecord(t, 2);
      d.Commit(false, true, false);
    };
    try {
      write();
      ADD_FAILURE() << c.title << ": the write went through";
    } catch (const EDUVEZEEngineError& error) {
      EXPECT_EQ(error.ErrorCode, DUVEZE_HEADERCORRUPT) << c.title;
      named = error.TableName;
    }
    EXPECT_NE(named.find("Parts.dat-journal"), std::string::npos) << c.title << ": " << named;
    EXPECT_TRUE(ReadFileBytes(PathOf("Parts.dat")) == data) << c.title;
    EXPECT_TRUE(ReadFileBytes(PathOf("Parts.idx")) == index) << c.title;
    if (d.InTransaction) d.Rollback(false);
    d.CloseTable(&t, false, false, false, false);
    for (const char* leaf : {"Parts.dat", "Parts.idx", "Parts.dat-journal"}) fs::remove(PathOf(leaf));
    if (::testing::Test::HasFailure()) return;
  }
}

// A refresh that cannot drop the cache (a buffer is still pinned) fails,
// gives back the read lock it took, and does not forget the other
// process's change: once the buffer is released the next refresh drops the
// stale copy.
TEST_F(DataTable, AChangeSeenWhileABufferIsPinnedIsRefreshedLater) {
  TDataDirectory& d = Open(engine_->AddSession());
  TDataDirectory& other = Open(engine_->AddSession());
  MakeTable(d, "Parts");
  TDataTable& t = d.OpenTable("Parts", "", false, false, false, false, false, true);
  TDataTable& u = other.OpenTable("Parts", "", false, false, false, false, false, true);
  PostRecord(t, 1);
  EXPECT_TRUE(u.ReadLock());
  ASSERT_EQ(ReadCount(u, 1), 1);
  u.ReadUnlock();
  t.WriteLock();
  testing::SetCount(t, 1, 2);
  t.WriteChanges(false, false, false, false, false);
  t.WriteUnlock();

  TRecord* pinned = nullptr;
  ASSERT_TRUE(u.GetRecordBuffer(nullptr, 1, false, 0, pinned));
  EXPECT_ANY_THROW(u.ReadLock());
  EXPECT_EQ(u.Locks()->Flags(), 0);
  u.ReleaseRecordBuffer(pinned);
  EXPECT_TRUE(u.ReadLock());
  EXPECT_EQ(ReadCount(u, 1), 2);
  u.ReadUnlock();

  // The write lock, too, is given back whole when its refresh fails.
  t.WriteLock();
  testing::SetCount(t, 1, 3);
  t.WriteChanges(false, false, false, false, false);
  t.WriteUnlock();
  ASSERT_TRUE(u.GetRecordBuffer(nullptr, 1, false, 0, pinned));
  EXPECT_ANY_THROW(u.WriteLock());
  EXPECT_EQ(u.Locks()->Flags(), 0);
  u.ReleaseRecordBuffer(pinned);
  EXPECT_TRUE(u.WriteLock());
  EXPECT_EQ(ReadCount(u, 1), 3);
  u.WriteUnlock();
  EXPECT_EQ(u.Locks()->Flags(), 0);

  // And so is the table lock.
  d.Session().SetLockRetryCount(1);
  d.Session().SetLockWaitTime(1);
  PostRecord(t, 4);
  ASSERT_TRUE(u.GetRecordBuffer(nullptr, 1, false, 0, pinned));
  EXPECT_ANY_THROW(u.LockTable());
  u.ReleaseRecordBuffer(pinned);
  EXPECT_FALSE(u.TableLocked());
  EXPECT_FALSE(t.LockTable());
  t.UnlockTable();
  EXPECT_TRUE(u.LockTable());
  EXPECT_EQ(u.GetRecordCount(), 2u);
  u.UnlockTable();
}

// Creation that fails at any of the three files leaves none of them and
// no table object behind.
TEST_F(DataTable, CreationFailingAtEachFileLeavesNothing) {
  for (const char* suffix : {".dat", ".idx", ".blb"}) {
    SCOPED_TRACE(suffix);
    FaultFileSystem faults(suffix);
    TDataSession& session = engine_->AddSession();
    TDataDirectory& d = Open(session);
    faults.Arm(Fault::Every(platform::testing::kWriteOp).Error(ENOSPC));
    EXPECT_EQ(RaisedCode([&] { d.CreateTable("Parts", false, TableFields(true), DefaultIndexes(), {}); }),
              DUVEZE_WRITEERR);
    EXPECT_TRUE(d.Tables.empty());
    EXPECT_FALSE(Exists("Parts.dat") || Exists("Parts.idx") || Exists("Parts.blb"));
    faults.Disarm();
    engine_->RemoveSession(&session);
  }
  // A definition the index file refuses fails the same way.
  TDataDirectory& d = Open(engine_->AddSession());
  TTableIndexes bad = DefaultIndexes();
  bad.SecondaryCount = 1;  // an unnamed secondary index: 10010
  EXPECT_EQ(RaisedCode([&] { d.CreateTable("Parts", false, TableFields(false), bad, {}); }), DUVEZE_INDEXNAMEREQUIRED);
  bad.SecondaryCount = 31;  // more than 30 secondary indexes
  EXPECT_EQ(RaisedCode([&] { d.CreateTable("Parts", false, TableFields(false), bad, {}); }), DUVEZE_INDEXLIMIT);
  EXPECT_TRUE(d.Tables.empty());
  EXPECT_FALSE(Exists("Parts.dat") || Exists("Parts.idx"));
}

TEST_F(DataTable, AMissingIndexFileIsMadeAnewAndFlagged) {
  TDataDirectory& d = Open(engine_->AddSession());
  MakeTable(d, "Parts");
  fs::remove(PathOf("Parts.idx"));
  TDataTable& t = d.OpenTable("Parts", "", false, false, false, false, false, true);
  EXPECT_TRUE(t.IndexFileRecreated());
  EXPECT_TRUE(Exists("Parts.idx"));
  EXPECT_FALSE(Exists("Parts.ibk"));
  EXPECT_EQ(t.GetIndexDef(kPrimaryIndex)->FieldCount(), 0);  // its indexes are to be rebuilt
  d.CloseTable(&t, false, false, false, false);
  // Until they are, only an open without verification reaches the table.
  EXPECT_EQ(RaisedCode([&] { d.OpenTable("Parts", "", false, false, false, false, false, true); }),
            DUVEZE_HEADERCORRUPT);
  TDataTable& again = d.OpenTable("Parts", "", false, false, false, false, false, false);
  EXPECT_FALSE(again.IndexFileRecreated());
}

// An open that made the index file anew and then fails (here: its BLOB
// file is missing) puts the index file back as it found it, so that the
// next open makes it anew again and flags it for the rebuild.
TEST_F(DataTable, AFailedOpenPutsBackTheIndexFileItReplaced) {
  TDataDirectory& d = Open(engine_->AddSession());
  MakeTable(d, "Parts", true);
  Bytes damaged = ReadFileBytes(PathOf("Parts.idx"));
  damaged.resize(3000);
  for (const bool missing : {false, true}) {
    SCOPED_TRACE(missing);
    if (missing) {
      fs::remove(PathOf("Parts.idx"));
    } else {
      WriteFileBytes(PathOf("Parts.idx"), damaged);
    }
    fs::rename(PathOf("Parts.blb"), PathOf("Parts.away"));
    EXPECT_EQ(RaisedCode([&] { d.OpenTable("Parts", "", false, false, false, false, false, true); }),
              DUVEZE_OSENOENT);
    EXPECT_FALSE(Exists("Parts.ibk"));
    if (missing) {
      EXPECT_FALSE(Exists("Parts.idx"));
    } else {
      EXPECT_EQ(ReadFileBytes(PathOf("Parts.idx")), damaged);
    }
    fs::rename(PathOf("Parts.away"), PathOf("Parts.blb"));
    TDataTable& t = d.OpenTable("Parts", "", false, false, false, false, false, true);
    EXPECT_TRUE(t.IndexFileRecreated());
    EXPECT_EQ(Exists("Parts.ibk"), !missing);
    d.CloseTable(&t, false, false, false, false);
    fs::remove(PathOf("Parts.ibk"));
  }
}

TEST_F(DataTable, AnUnreadableIndexFileIsKeptUnderTheBackupName) {
  TDataDirectory& d = Open(engine_->AddSession());
  MakeTable(d, "Parts");
  Bytes index = ReadFileBytes(PathOf("Parts.idx"));
  index.resize(3000);  // the definitions cut short: 9217
  WriteFileBytes(PathOf("Parts.idx"), index);
  TDataTable& t = d.OpenTable("Parts", "", false, false, false, false, false, true);
  EXPECT_TRUE(t.IndexFileRecreated());
  EXPECT_EQ(ReadFileBytes(PathOf("Parts.ibk")), index);
  EXPECT_NE(ReadFileBytes(PathOf("Parts.idx")), index);
  // Rebuilding indexes backs the index file up first: the kept file is
  // never overwritten by it.
  EXPECT_EQ(RaisedCode([&] { t.BackupIndexFile(d.Path()); }), DUVEZE_OSEACCES);
  EXPECT_EQ(ReadFileBytes(PathOf("Parts.ibk")), index);
  // Nor is it by a backup brought home from another directory, which stays
  // where it is.
  fs::create_directory(PathOf("elsewhere"));
  WriteFileBytes(PathOf("elsewhere/Parts.ibk"), Bytes{7, 7});
  EXPECT_EQ(RaisedCode([&] { t.RestoreIndexBackup(PathOf("elsewhere") + "/", true, false); }), DUVEZE_OSEACCES);
  EXPECT_EQ(ReadFileBytes(PathOf("Parts.ibk")), index);
  EXPECT_EQ(ReadFileBytes(PathOf("elsewhere/Parts.ibk")), (Bytes{7, 7}));
  d.CloseTable(&t, false, false, false, false);

  // A second damaged index never overwrites the first backup: the open
  // fails and both files stay as they are.
  Bytes second = ReadFileBytes(PathOf("Parts.idx"));
  second.resize(2000);
  WriteFileBytes(PathOf("Parts.idx"), second);
  EXPECT_EQ(RaisedCode([&] { d.OpenTable("Parts", "", false, false, false, false, false, true); }), DUVEZE_READERR);
  EXPECT_EQ(ReadFileBytes(PathOf("Parts.ibk")), index);
  EXPECT_EQ(ReadFileBytes(PathOf("Parts.idx")), second);
  EXPECT_TRUE(d.Tables.empty());
}

TEST_F(DataTable, AFailedOpenLeavesNothingOpen) {
  TDataDirectory& d = Open(engine_->AddSession(), true);
  MakeTable(d, "Parts");
  Bytes data = ReadFileBytes(PathOf("Parts.dat"));
  data[8] = 7;  // a newer format: 12036
  WriteFileBytes(PathOf("Parts.dat"), data);
  EXPECT_EQ(RaisedCode([&] { d.OpenTable("Parts", "", false, false, false, false, false, true); }),
            DUVEZE_BADSIGNATURE);
  EXPECT_TRUE(d.Tables.empty());
  // Nothing holds the files: they can be replaced.
  EXPECT_EQ(engine_->DeleteFile(PathOf("Parts.idx"), false), 0);
}

TEST_F(DataTable, KeptTablesStayOpenAndCanStillBeRenamedDeletedOrHadExclusively) {
  TDataDirectory& d = Open(engine_->AddSession(), true);
  MakeTable(d, "Parts");
  MakeTable(d, "Kept");
  TDataTable& t = d.OpenTable("Parts", "", false, false, false, false, false, true);
  d.CloseTable(&t, false, false, false, false);
  ASSERT_EQ(d.Tables.size(), 1u);
  EXPECT_TRUE(t.IsOpen());
  EXPECT_EQ(t.OpenCount(), 0);
  // An exclusive open of the idle kept table reopens it with exclusive files.
  TDataTable& x = d.OpenTable("Parts", "", true, false, false, false, false, true);
  EXPECT_TRUE(x.Exclusive());
  TDataDirectory& other = Open(engine_->AddSession());
  EXPECT_EQ(RaisedCode([&] { other.OpenTable("Parts", "", false, false, false, false, false, true); }),
            DUVEZE_OSEACCES);
  d.CloseTable(&x, false, false, false, false);
  EXPECT_TRUE(d.Tables.empty());

  TDataTable& k = d.OpenTable("Kept", "", false, false, false, false, false, true);
  d.CloseTable(&k, false, false, false, false);
  d.RenameTable("Kept", d, "Moved", false);
  EXPECT_TRUE(Exists("Moved.dat") && Exists("Moved.idx"));
  EXPECT_FALSE(Exists("Kept.dat"));
  TDataTable& m = d.OpenTable("Moved", "", false, false, false, false, false, true);
  d.CloseTable(&m, false, false, false, false);
  d.DeleteTable("Moved");
  EXPECT_FALSE(Exists("Moved.dat") || Exists("Moved.idx"));
  EXPECT_TRUE(d.Tables.empty() || d.Tables.size() == 0);
}

TEST_F(DataTable, RenamingAndDeletingRefuseOpenTablesAndReadOnlyDirectories) {
  TDataDirectory& d = Open(engine_->AddSession());
  MakeTable(d, "Parts", true);
  TDataTable& t = d.OpenTable("Parts", "", false, false, false, false, false, true);
  EXPECT_EQ(RaisedCode([&] { d.RenameTable("Parts", d, "Other", false); }), DUVEZE_OSEACCES);
  EXPECT_EQ(RaisedCode([&] { d.DeleteTable("Parts"); }), DUVEZE_OSEACCES);
  d.CloseTable(&t, false, false, false, false);
  // To backups: an older backup goes first.
  WriteFileBytes(PathOf("Parts.dbk"), Bytes{1, 2, 3});
  const Bytes data = ReadFileBytes(PathOf("Parts.dat"));
  d.RenameTable("Parts", d, "Parts", true);
  EXPECT_EQ(ReadFileBytes(PathOf("Parts.dbk")), data);
  EXPECT_TRUE(Exists("Parts.ibk") && Exists("Parts.bbk"));
  EXPECT_FALSE(Exists("Parts.dat"));
  // Renaming never overwrites a table.
  MakeTable(d, "A");
  MakeTable(d, "B");
  EXPECT_EQ(RaisedCode([&] { d.RenameTable("A", d, "B", false); }), DUVEZE_OSEACCES);
  // A stray index file in the way: the data file that moved first comes back.
  WriteFileBytes(PathOf("C.idx"), Bytes{1});
  EXPECT_EQ(RaisedCode([&] { d.RenameTable("A", d, "C", false); }), DUVEZE_OSEACCES);
  EXPECT_TRUE(Exists("A.dat") && Exists("A.idx"));
  EXPECT_FALSE(Exists("C.dat"));
  d.ReadOnly = true;
  EXPECT_EQ(RaisedCode([&] { d.DeleteTable("A"); }), DUVEZE_OSEACCES);
  EXPECT_EQ(RaisedCode([&] { d.CreateTable("C", false, TableFields(false), DefaultIndexes(), {}); }),
            DUVEZE_OSEACCES);
  d.ReadOnly = false;
}

TEST_F(DataTable, TableExistsAndTemporaryNames) {
  TDataDirectory& d = Open(engine_->AddSession());
  MakeTable(d, "Parts");
  EXPECT_TRUE(d.TableExists("parts", false, false));
  EXPECT_FALSE(d.TableExists("parts", true, false));
  EXPECT_FALSE(d.TableExists("Nope", false, false));
  // Temporary names are drawn at random: nobody can tell the next one and
  // plant a file or a link under it.
  const std::regex shape("t[0-9a-f]{16}\\.dat");
  const std::string name = d.GetTempTableName();
  EXPECT_TRUE(std::regex_match(name, shape)) << name;
  MakeTable(d, name);
  const std::string next = d.GetTempTableName();
  EXPECT_TRUE(std::regex_match(next, shape)) << next;
  EXPECT_NE(next, name);
}

// A temporary table's files are made exclusively, readable by their owner
// only: a file or a link found under one of its names (put there between
// the choice of the name and the creation) fails the creation, and nothing
// is written where the link leads.
TEST_F(DataTable, ATemporaryTablesFilesAreMadeExclusivelyAndPrivately) {
  const std::string victim = PathOf("victim.txt");
  const Bytes planted{'p', 'l', 'a', 'n', 't', 'e', 'd'};
  for (const std::string* extension :
       {&engine_->TableDataTempExtension, &engine_->TableIndexTempExtension, &engine_->TableBlobTempExtension}) {
    SCOPED_TRACE(*extension);
    WriteFileBytes(victim, planted);
    TDataDirectory& d = Open(engine_->AddSession());
    const std::string name = d.GetTempTableName();
    const std::string base = name.substr(0, name.size() - engine_->TableDataExtension.size());
    fs::create_symlink(victim, PathOf(base + *extension));
    EXPECT_NE(RaisedCode([&] { d.CreateTable(name, true, TableFields(true), DefaultIndexes(), {}); }), 0);
    EXPECT_EQ(ReadFileBytes(victim), planted);
    EXPECT_TRUE(fs::is_symlink(PathOf(base + *extension)));
    EXPECT_TRUE(d.Tables.empty());
    fs::remove(PathOf(base + *extension));
  }
  TDataDirectory& d = Open(engine_->AddSession());
  const std::string name = d.GetTempTableName();
  const std::string base = name.substr(0, name.size() - engine_->TableDataExtension.size());
  TDataTable& t = d.CreateTable(name, true, TableFields(true), DefaultIndexes(), {});
  for (const std::string* extension :
       {&engine_->TableDataTempExtension, &engine_->TableIndexTempExtension, &engine_->TableBlobTempExtension}) {
    struct stat status {};
    ASSERT_EQ(lstat(PathOf(base + *extension).c_str(), &status), 0) << *extension;
    EXPECT_EQ(status.st_mode & 0777, 0600u) << *extension;
  }
  d.CloseTable(&t, false, false, false, true);
}

// A temporary table made under the name GetTempTableName just gave stays
// open from its creation to its creator's open (nobody else spells such
// names); opened otherwise than it was made, it is closed and opened anew.
// Either way what is posted reads back, and a table opened as temporary
// loses its files at its last close.
TEST_F(DataTable, ATemporaryTableMadeUnderAFreshNameIsHeldUntilItsOpen) {
  struct Case {
    const char* title;
    bool fresh;       // the name comes from GetTempTableName
    bool exclusive;   // of the open after the creation
    bool temporary;   // of that open
    bool held;        // still open between the close and the open
    bool files_left;  // after the last close
  } cases[] = {
      {"fresh, opened as made", true, true, true, true, false},
      {"fresh, opened shared", true, false, true, true, false},
      {"fresh, opened as lasting", true, true, false, true, true},
      {"own name", false, true, true, false, false},
  };
  for (const Case& c : cases) {
    TDataDirectory& d = Open(engine_->AddSession());
    const std::string name = c.fresh ? d.GetTempTableName() : std::string("Work.dat");
    TDataTable& t = d.CreateTable(name, true, TableFields(false), DefaultIndexes(), {});
    d.CloseTable(&t, false, false, false, false);
    EXPECT_EQ(d.Tables.size() == 1 && t.IsOpen(), c.held) << c.title;
    TDataTable& again = d.OpenTable(name, "", c.exclusive, c.temporary, false, false, false, true);
    PostRecord(again, 7);
    EXPECT_EQ(again.GetRecordCount(), 1u) << c.title;
    d.CloseTable(&again, false, false, false, false);
    EXPECT_TRUE(d.Tables.empty()) << c.title;
    EXPECT_EQ(Exists(name), c.files_left) << c.title;
    if (c.files_left) {
      TDataTable& kept = d.OpenTable(name, "", false, false, false, false, false, true);
      EXPECT_EQ(kept.GetRecordCount(), 1u) << c.title;
      d.CloseTable(&kept, false, false, false, false);
      d.DeleteTable(name);
    }
  }
}

// A contended record, table or semaphore lock is tried LockRetryCount + 1
// times in all before it gives up.
TEST_F(DataTable, ContendedLocksAreTriedOnceMoreThanTheRetryCount) {
  FaultFileSystem counted("Parts.dat");
  TDataDirectory& d = Open(engine_->AddSession());
  TDataDirectory& other = Open(engine_->AddSession());
  MakeTable(d, "Parts");
  TDataTable& t = d.OpenTable("Parts", "", false, false, false, false, false, true);
  TDataTable& u = other.OpenTable("Parts", "", false, false, false, false, false, true);
  other.Session().SetLockRetryCount(3);
  other.Session().SetLockWaitTime(1);
  t.LockRecord(5);
  t.ReadUnlock();
  ASSERT_TRUE(t.LockSemaphore(9));
  counted.ResetCounts();
  EXPECT_EQ(RaisedCode([&] { u.LockRecord(5); }), DUVEZE_RECLOCKFAILED);
  EXPECT_EQ(counted.Count(platform::testing::kLockOp), 4);
  counted.ResetCounts();
  EXPECT_EQ(RaisedCode([&] { u.LockTable(); }), DUVEZE_LOCKED);
  EXPECT_EQ(counted.Count(platform::testing::kLockOp), 4);
  counted.ResetCounts();
  EXPECT_FALSE(u.LockSemaphore(9));
  EXPECT_EQ(counted.Count(platform::testing::kLockOp), 4);
  EXPECT_EQ(u.Locks()->Flags(), 0);
}

// A file system on which every temporary name is taken.
class EveryNameTaken : public platform::FileSystemWrapper {
 public:
  EveryNameTaken() : FileSystemWrapper(platform::FileSystem::Posix()) {
    previous_ = platform::FileSystem::SetDefault(this);
  }
  ~EveryNameTaken() override { platform::FileSystem::SetDefault(previous_); }
  bool Stat(std::string_view path, platform::FileInfo* info) override {
    ++stats;
    static const std::regex temporary(".*[/\\\\]t[0-9a-f]{16}\\.dat");
    if (!std::regex_match(path.begin(), path.end(), temporary)) return FileSystemWrapper::Stat(path, info);
    *info = platform::FileInfo{};
    return true;
  }
  int stats = 0;

 private:
  platform::FileSystem* previous_ = nullptr;
};

TEST_F(DataTable, TheSearchForATemporaryNameEnds) {
  TDataDirectory& d = Open(engine_->AddSession());
  EveryNameTaken taken;
  EXPECT_EQ(RaisedCode([&] { d.GetTempTableName(); }), DUVEZE_OSEACCES);
  EXPECT_EQ(taken.stats, 65536);
}

TEST_F(DataTable, TemporaryNamesFromManyProcessesNeverCollide) {
  constexpr int kProcesses = 6;
  const std::string dir = dir_.path();
  std::vector<std::unique_ptr<Child>> children;
  for (int p = 0; p < kProcesses; ++p) {
    children.push_back(std::make_unique<Child>([&, p](Child& self) {
      self.AwaitGo();
      testing::ChildEngine engine;
      try {
        TDataDirectory& d = engine->AddSession().OpenDirectory("Halcrest", dir, false, false, false);
        for (int i = 0; i < 3; ++i) {
          const std::string name = d.GetTempTableName();
          TDataTable& t = d.CreateTable(name, false, TableFields(false), DefaultIndexes(), {});
          d.CloseTable(&t, false, false, false, false);
        }
      } catch (...) {
        return 3;
      }
      return 0;
    }));
  }
  for (auto& child : children) child->Go();
  for (auto& child : children) EXPECT_EQ(child->Wait(), 0);
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().extension() == ".dat") names.insert(entry.path().filename());
  }
  EXPECT_EQ(names.size(), static_cast<size_t>(kProcesses * 3));
}

TEST_F(DataTable, ProgressTextsNameTheTableAndItsFile) {
  TDataDirectory& d = Open(engine_->AddSession());
  std::vector<std::pair<std::string, uint16_t>> seen;
  d.SetProgressEvent({[](void* data, const std::string& text, uint16_t percent) {
                        static_cast<decltype(seen)*>(data)->push_back({text, percent});
                      },
                      &seen});
  d.DoRemoteProgress(d.Path() + "orders.idx", 40);
  d.DoRemoteProgress("C:\\DB\\Orders.DAT", 10);
  d.DoRemoteProgress("orders.blb", 100);
  d.DoRemoteProgress("orders.txt", 50);
  d.DoRemoteProgress("orders", 50);
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, uint16_t>>{
                      {"orders (indexes)", 40}, {"Orders (data)", 10}, {"orders (BLOBs)", 100}}));
}

TEST_F(DataTable, RecordAndTableLocks) {
  TDataDirectory& d = Open(engine_->AddSession());
  TDataDirectory& other = Open(engine_->AddSession());
  MakeTable(d, "Parts");
  TDataTable& t = d.OpenTable("Parts", "", false, false, false, false, false, true);
  TDataTable& u = other.OpenTable("Parts", "", false, false, false, false, false, true);
  d.Session().SetLockRetryCount(1);
  d.Session().SetLockWaitTime(1);
  other.Session().SetLockRetryCount(1);
  other.Session().SetLockWaitTime(1);
  EXPECT_EQ(RaisedCode([&] { t.LockRecord(0); }), DUVEZE_RECLOCKFAILED);
  t.LockRecord(5);
  t.ReadUnlock();
  EXPECT_EQ(RaisedCode([&] { t.LockRecord(5); }), DUVEZE_RECLOCKFAILED);
  EXPECT_EQ(RaisedCode([&] { u.LockRecord(5); }), DUVEZE_RECLOCKFAILED);
  u.ReadUnlock();
  EXPECT_EQ(RaisedCode([&] { t.LockTable(); }), DUVEZE_LOCKED);
  EXPECT_EQ(RaisedCode([&] { u.LockTable(); }), DUVEZE_LOCKED);
  EXPECT_EQ(RaisedCode([&] { t.UnlockRecord(6); }), DUVEZE_UNLOCKFAILED);
  t.UnlockRecord(5);
  EXPECT_FALSE(t.IsRecordLocked(5));
  u.LockRecord(5);
  u.ReadUnlock();
  u.UnlockRecord(5);
  EXPECT_FALSE(t.LockTable());
  EXPECT_TRUE(t.TableLocked());
  EXPECT_FALSE(t.LockRecord(9));  // nothing while the table lock is held
  EXPECT_EQ(RaisedCode([&] { u.LockRecord(9); }), DUVEZE_RECLOCKFAILED);
  u.ReadUnlock();
  t.UnlockTable();
  EXPECT_EQ(RaisedCode([&] { t.UnlockTable(); }), DUVEZE_UNLOCKFAILED);

  EXPECT_FALSE(t.LockSemaphore(0));
  EXPECT_FALSE(t.LockSemaphore(1025));
  EXPECT_TRUE(t.LockSemaphore(3));
  // Held already, also by this table: a second locker (another cursor of
  // the session) is refused like any other.
  EXPECT_FALSE(t.LockSemaphore(3));
  EXPECT_FALSE(u.LockSemaphore(3));
  // Not held by `u`: its unlock must not free `t`'s semaphore.
  EXPECT_FALSE(u.UnlockSemaphore(3));
  EXPECT_FALSE(u.LockSemaphore(3));
  EXPECT_TRUE(t.UnlockSemaphore(3));
  EXPECT_TRUE(u.LockSemaphore(3));
  // Closing gives back what is held.
  other.CloseTable(&u, false, false, false, false);
  EXPECT_TRUE(t.LockSemaphore(3));
}

TEST_F(DataTable, ASessionDestroyedWithDirtyRecordsOfAnExclusiveEncryptedTableWritesThem) {
  TDataSession& session = engine_->AddSession();
  TDataDirectory& d = Open(session);
  TTableProperties properties;
  properties.Encrypted = true;
  properties.Password = "secret";
  MakeTable(d, "Vault", false, properties);
  TDataTable& t = d.OpenTable("Vault", "", true, false, false, false, false, true);
  for (int i = 1; i <= 20; ++i) AppendRecord(t, i);
  engine_->RemoveSession(&session);

  TDataSession& reader = engine_->AddSession();
  reader.AddPassword("secret");
  TDataDirectory& r = Open(reader);
  TDataTable& v = r.OpenTable("Vault", "", false, false, false, false, false, true);
  EXPECT_EQ(v.GetRecordCount(), 20u);
  for (uint32_t n = 1; n <= 20; ++n) EXPECT_EQ(ReadCount(v, n), static_cast<int32_t>(n));
  TDataSession& stranger = engine_->AddSession();
  TDataDirectory& s = Open(stranger);
  EXPECT_EQ(RaisedCode([&] { s.OpenTable("Vault", "", false, false, false, false, false, true); }),
            DUVEZE_NOTSUFFTABLERIGHTS);
  // A hook that goes on without giving a password is not asked forever;
  // one that adds the right password opens the table.
  struct Asked {
    TDataSession* session;
    int calls = 0;
    bool add = false;
  } asked{&stranger};
  stranger.SetPasswordHook({[](void* data, bool& go_on) {
                              auto* a = static_cast<Asked*>(data);
                              ++a->calls;
                              go_on = true;
                              if (a->add) a->session->AddPassword(a->calls == 1 ? "wrong" : "secret");
                            },
                            &asked});
  EXPECT_EQ(RaisedCode([&] { s.OpenTable("Vault", "", false, false, false, false, false, true); }),
            DUVEZE_NOTSUFFTABLERIGHTS);
  EXPECT_EQ(asked.calls, 1);
  asked.calls = 0;
  asked.add = true;
  TDataTable& w = s.OpenTable("Vault", "", false, false, false, false, false, true);
  EXPECT_EQ(asked.calls, 2);
  EXPECT_EQ(w.GetRecordCount(), 20u);
}


// A registered cursor or statement that notes the order of its end and
// what the directory still held then.
struct RecordingMember : TDirectoryMember {
  RecordingMember(TDataDirectory& d, std::vector<std::string>& log, std::string name) : d(d), log(log), name(std::move(name)) {}
  ~RecordingMember() override { log.push_back(name + " with " + std::to_string(d.Tables.size()) + " tables"); }
  void SetCallbackData(void*) override {}
  TDataDirectory& d;
  std::vector<std::string>& log;
  std::string name;
};

TEST_F(DataTable, ADestroyedDirectoryRollsBackFirstThenFreesStatementsCursorsAndTables) {
  TDataSession& session = engine_->AddSession();
  TDataDirectory& d = Open(session);
  MakeTable(d, "Shared");
  MakeTable(d, "Own");
  TDataTable& shared = d.OpenTable("Shared", "", false, false, false, false, false, true);
  TDataTable& own = d.OpenTable("Own", "", true, false, false, false, false, true);
  PostRecord(shared, 1);
  AppendRecord(own, 1);
  own.WriteChanges(false, false, false, false, false);
  const Bytes shared_before = ReadFileBytes(PathOf("Shared.dat"));
  const Bytes own_before = ReadFileBytes(PathOf("Own.dat"));
  std::vector<std::string> log;
  d.AddCursor(new RecordingMember(d, log, "cursor"));
  d.AddStatement(new RecordingMember(d, log, "statement"));
  d.StartTransaction(false);
  AppendRecord(shared, 2);
  AppendRecord(own, 2);
  testing::SetCount(own, 1, 50);
  engine_->RemoveSession(&session);
  EXPECT_EQ(log, (std::vector<std::string>{"statement with 2 tables", "cursor with 2 tables"}));
  EXPECT_EQ(ReadFileBytes(PathOf("Shared.dat")), shared_before);
  EXPECT_EQ(ReadFileBytes(PathOf("Own.dat")), own_before);
  // Nothing is held any more.
  TDataDirectory& other = Open(engine_->AddSession());
  TDataTable& t = other.OpenTable("Own", "", true, false, false, false, false, true);
  EXPECT_NO_THROW(PostRecord(other.OpenTable("Shared", "", false, false, false, false, false, true), 3));
  EXPECT_EQ(t.GetRecordCount(), 1u);
}

TEST_F(DataTable, TablesOpenedDuringATransactionOverAllTablesJoinIt) {
  TDataDirectory& d = Open(engine_->AddSession());
  MakeTable(d, "A");
  MakeTable(d, "B");
  d.StartTransaction(false);
  TDataTable& a = d.OpenTable("A", "", false, false, false, false, false, true);
  EXPECT_TRUE(a.InTransaction());
  ASSERT_NE(a.Locks(), nullptr);
  EXPECT_NE(a.Locks()->Flags() & kTableTransactionLocked, 0);
  TDataTable& b = d.OpenTable("B", "", false, false, true, false, false, true);  // statement-owned
  EXPECT_FALSE(b.InTransaction());
  d.Rollback(false);
  EXPECT_EQ(a.Locks()->Flags(), 0);
}

TEST_F(DataTable, EmptyingAndIndexBackups) {
  TDataDirectory& d = Open(engine_->AddSession());
  MakeTable(d, "Parts", true);
  TDataTable& t = d.OpenTable("Parts", "", true, false, false, false, false, true);
  for (int i = 1; i <= 5; ++i) AppendRecord(t, i);
  t.SetIndexRootPage(0, 0);
  t.WriteChanges(false, false, false, false, false);
  const Bytes index = ReadFileBytes(PathOf("Parts.idx"));
  t.BackupIndexFile(d.Path());
  EXPECT_EQ(ReadFileBytes(PathOf("Parts.ibk")), index);
  t.SetIndexRootPage(3, 0);
  t.SetTextIndexParamsPage(0);
  t.EmptyIndexFile();
  t.WriteChanges(false, false, false, false, false);
  t.RestoreIndexBackup(d.Path(), false, true);
  EXPECT_FALSE(Exists("Parts.ibk"));
  EXPECT_EQ(ReadFileBytes(PathOf("Parts.idx")), index);
  t.Empty();
  EXPECT_EQ(t.GetRecordCount(), 0u);
  EXPECT_EQ(t.GetPhysicalRecordCount(), 0);
  t.WriteChanges(false, false, false, false, false);
  d.CloseTable(&t, false, false, false, false);
  EXPECT_EQ(fs::file_size(PathOf("Parts.dat")), 512u + 3 * 768u);
}

// A stand-in cursor layer: the buffer cache asks it, through the table,
// whether the table changed under a cursor.
struct SeamStub : TCursorSeam {
  bool BeginRead(TDataCursor*) override {
    ++begin_reads;
    return changed;
  }
  int32_t GetReadAheadCount(TDataCursor*, int32_t, uint8_t) override { return 1; }
  int32_t GetBlobReadAheadCount(TDataCursor*, int32_t, uint8_t) override { return 1; }
  void DoLogMessage(TDataCursor*, const std::string& text) override { lines.push_back(text); }
  int begin_reads = 0;
  bool changed = true;
  std::vector<std::string> lines;
};

TEST_F(DataTable, CacheMissesAskTheCursorLayer) {
  SeamStub seam;
  TCursorSeam* previous = SetCursorSeam(&seam);
  TDataDirectory& d = Open(engine_->AddSession());
  MakeTable(d, "Parts");
  TDataTable& t = d.OpenTable("Parts", "", false, false, false, false, false, true);
  PostRecord(t, 4);
  t.DiscardBuffers(false, false, false);
  auto* cursor = reinterpret_cast<TDataCursor*>(&seam);
  TRecord* record = nullptr;
  EXPECT_FALSE(t.GetRecordBuffer(cursor, 1, false, 0, record));
  EXPECT_EQ(seam.begin_reads, 1);
  seam.changed = false;
  EXPECT_TRUE(t.GetRecordBuffer(cursor, 1, false, 0, record));
  t.ReleaseRecordBuffer(record);
  // Strict change detection: the cache does not ask.
  d.Session().SetStrictChangeDetection(true);
  t.DiscardBuffers(false, false, false);
  EXPECT_TRUE(t.GetRecordBuffer(cursor, 1, false, 0, record));
  t.ReleaseRecordBuffer(record);
  EXPECT_EQ(seam.begin_reads, 2);
  SetCursorSeam(previous);
}


TEST_F(DataTable, TablesOfTheInMemoryDatabase) {
  TDataSession& session = engine_->AddSession();
  TDataDirectory& d = session.OpenDirectory("Memory", "", false, false, false);
  ASSERT_TRUE(d.IsInMemory());
  MakeTable(d, "Scratch", true);
  TDataTable& t = d.OpenTable("Scratch", "", false, false, false, false, false, true);
  for (int i = 1; i <= 10; ++i) PostRecord(t, i);
  d.StartTransaction(false);
  AppendRecord(t, 11);
  d.Rollback(false);
  d.CloseTable(&t, false, false, false, false);
  EXPECT_TRUE(d.TableExists("Scratch", false, false));
  TDataTable& again = d.OpenTable("Scratch", "", false, false, false, false, false, true);
  EXPECT_EQ(again.GetRecordCount(), 10u);
  EXPECT_EQ(ReadCount(again, 10), 10);
  d.CloseTable(&again, false, false, false, false);
  d.DeleteTable("Scratch");
  EXPECT_FALSE(d.TableExists("Scratch", false, false));
  EXPECT_FALSE(Exists("Scratch.dat"));
}

// Damaged files give an engine error or a table that opens; never a crash
// or a read outside the files' bytes (the sanitizers watch).
TEST_F(DataTable, MutatedTableFilesOpenOrFailCleanly) {
  TDataDirectory& d = Open(engine_->AddSession());
  MakeTable(d, "Parts", true);
  {
    TDataTable& t = d.OpenTable("Parts", "", false, false, false, false, false, true);
    for (int i = 1; i <= 20; ++i) PostRecord(t, i);
    d.CloseTable(&t, false, false, false, false);
  }
  const Bytes data = ReadFileBytes(PathOf("Parts.dat"));
  const Bytes index = ReadFileBytes(PathOf("Parts.idx"));
  const Bytes blob = ReadFileBytes(PathOf("Parts.blb"));
  std::mt19937 random(14);
  for (int round = 0; round < 300; ++round) {
    Bytes d2 = data, i2 = index, b2 = blob;
    Bytes& target = round % 3 == 0 ? d2 : (round % 3 == 1 ? i2 : b2);
    const size_t span = std::min<size_t>(target.size(), round % 2 ? 600 : target.size());
    for (int k = 0; k < 1 + round % 4; ++k) target[random() % span] = static_cast<uint8_t>(random());
    if (round % 17 == 0) target.resize(random() % target.size());
    WriteFileBytes(PathOf("Parts.dat"), d2);
    WriteFileBytes(PathOf("Parts.idx"), i2);
    WriteFileBytes(PathOf("Parts.blb"), b2);
    fs::remove(PathOf("Parts.ibk"));
    TDataTable* t = nullptr;
    try {
      t = &d.OpenTable("Parts", "", false, false, false, false, false, round % 2 == 0);
      for (int32_t n = 1; n <= std::min(t->GetPhysicalRecordCount(), 25); ++n) {
        ReadCount(*t, static_cast<uint32_t>(n));
      }
    } catch (const EDUVEZEEngineError&) {
    }
    if (t) d.CloseTable(t, false, false, false, false);
    ASSERT_TRUE(d.Tables.empty()) << "round " << round;
  }
}

}  // namespace
}  // namespace engine
