// The swap of rebuilt table files into place, seen by others: writers of
// other sessions and processes while the swap runs, and programs that open
// the table after the one swapping died at any rename, folder sync or
// deletion.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/cursors/data_cursor.h"
#include "engine/cursors/maintenance/table_replacement.h"
#include "engine/cursors/tests/record_test_support.h"
#include "engine/foundation/errors/engine_error.h"
#include "engine/storage/blob_buffer.h"
#include "engine/storage/replacement_intent.h"
#include "platform/file.h"
#include "platform/testing/child_process.h"
#include "platform/testing/fault_file_system.h"
#include "platform/testing/shared_page.h"
#include "platform/testing/test_time.h"

namespace engine::testing {
namespace {

namespace fs = std::filesystem;

// Calls `pause` at the first folder sync, then syncs.
class PauseAtFirstSync : public platform::FileSystemWrapper {
 public:
  explicit PauseAtFirstSync(std::function<void()> pause)
      : FileSystemWrapper(platform::FileSystem::Default()), pause_(std::move(pause)) {
    previous_ = platform::FileSystem::SetDefault(this);
  }
  ~PauseAtFirstSync() override { platform::FileSystem::SetDefault(previous_); }
  bool SyncFolder(std::string_view folder) override {
    if (!paused_) {
      paused_ = true;
      pause_();
    }
    return FileSystemWrapper::SyncFolder(folder);
  }
  bool Paused() const { return paused_; }

 private:
  std::function<void()> pause_;
  platform::FileSystem* previous_ = nullptr;
  bool paused_ = false;
};

// Calls `before` at the first deletion of an intent record, then deletes.
class BeforeRecordDeletion : public platform::FileSystemWrapper {
 public:
  explicit BeforeRecordDeletion(std::function<void()> before)
      : FileSystemWrapper(platform::FileSystem::Default()), before_(std::move(before)) {
    previous_ = platform::FileSystem::SetDefault(this);
  }
  ~BeforeRecordDeletion() override { platform::FileSystem::SetDefault(previous_); }
  bool Delete(std::string_view path) override {
    if (!fired_ && path.ends_with(".rpl")) {
      fired_ = true;
      before_();
    }
    return FileSystemWrapper::Delete(path);
  }
  bool Fired() const { return fired_; }

 private:
  std::function<void()> before_;
  platform::FileSystem* previous_ = nullptr;
  bool fired_ = false;
};

enum class SwapKind { kOptimise, kOptimiseNoBackup, kAlter, kCopyOver };

const char* SwapKindName(SwapKind kind) {
  switch (kind) {
    case SwapKind::kOptimise: return "optimise";
    case SwapKind::kOptimiseNoBackup: return "optimise, no backup";
    case SwapKind::kAlter: return "alter";
    default: return "copy over an existing table";
  }
}

class TableSwap : public CursorTest {
 protected:
  void SetUp() override {
    CursorTest::SetUp();
    MakeItems(*directory_, "Source");
    Insert(*directory_, "Items", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    Insert(*directory_, "Source", {501, 502, 503});
    // Holes for optimise to close.
    auto cursor = NewCursor();
    std::vector<uint8_t> record(cursor->RecordSize());
    cursor->SetToBegin();
    int n = 0;
    while (cursor->GetNextRecord(record.data()) == 0) {
      if (n++ % 3 == 1) cursor->DeleteRecord(record.data());
    }
  }

  // A cursor on `table`, exclusive or not, opened or not.
  static std::unique_ptr<TDataCursor> CursorOn(TDataDirectory& directory, const std::string& table, bool exclusive,
                                               bool open) {
    auto cursor = std::make_unique<TDataCursor>(directory, false);
    cursor->SetTableName(table);
    cursor->Exclusive = exclusive;
    if (open) cursor->OpenCursor(false);
    return cursor;
  }

  static void Insert(TDataDirectory& directory, const std::string& table, const std::vector<int32_t>& keys) {
    auto cursor = CursorOn(directory, table, false, true);
    for (const int32_t key : keys) {
      std::vector<uint8_t> record = Item(*cursor, key, "row" + std::to_string(key), key * 2);
      cursor->AppendRecord(record.data());
    }
  }

  // Runs `kind` on Items through `directory`.
  static void Run(TDataDirectory& directory, SwapKind kind) {
    if (kind == SwapKind::kCopyOver) {
      CursorOn(directory, "Source", false, true)->CopyTable("", "Items", true);
      return;
    }
    auto cursor = CursorOn(directory, "Items", true, kind == SwapKind::kAlter);
    if (kind == SwapKind::kAlter) {
      TTableDefinition widened = cursor->CurrentTableDefinition();
      cursor->CloseCursor(false);
      TFieldDefinition extra = Field("Extra", 6);
      extra.SetNumber(77);
      widened.Fields.push_back(extra);
      cursor->AlterTable(std::move(widened), false);
      return;
    }
    cursor->OptimizeTable("", kind == SwapKind::kOptimiseNoBackup);
  }

  // The keys of Items in key order, and its field count.
  std::vector<int32_t> Keys(uint16_t* fields = nullptr) {
    auto cursor = NewCursor();
    if (fields) *fields = cursor->FieldCount();
    std::vector<int32_t> keys = Walk(*cursor);
    std::sort(keys.begin(), keys.end());
    return keys;
  }

  // What verification of a table reports: nothing when sound.
  std::vector<std::string> Findings(const std::string& table = "Items") {
    std::vector<std::string> lines;
    auto cursor = CursorOn(*directory_, table, true, false);
    cursor->SetLogEvent(
        [](void* data, const std::string& text) {
          if (text.starts_with("Verification of table ")) return;
          static_cast<std::vector<std::string>*>(data)->push_back(text);
        },
        &lines);
    if (!cursor->RepairTable(true, false, false, false, false) && lines.empty()) lines.push_back("not sound");
    return lines;
  }

  std::map<std::string, std::string> SaveFiles() { return SaveFolderFiles(dir_.path()); }
  void PutFiles(const std::map<std::string, std::string>& files) { PutFolderFiles(dir_.path(), files); }

  // For k = 1, 2, ...: the files put back as they are now, then a child
  // process with an engine of its own runs `operation` and dies just before
  // the k-th file call of the kinds in `ops`; then `check` looks at the
  // table from this process (which settles what the child left), and every
  // time verification finds nothing and no record is left. Ends with the
  // first run that completes; the number of runs that died.
  int DieAtEachStep(unsigned ops, const std::function<void(TDataDirectory&)>& operation,
                    const std::function<void()>& check) {
    const std::map<std::string, std::string> pristine = SaveFiles();
    const std::string dir = dir_.path();
    for (int k = 1; k < 400; ++k) {
      SCOPED_TRACE(k);
      PutFiles(pristine);
      const int code = RunDyingAtCall(dir, ops, k, operation);
      EXPECT_TRUE(code == kDiedAtTheCall || code == kRanThrough) << code;
      check();
      EXPECT_EQ(Findings(), std::vector<std::string>{});
      EXPECT_FALSE(fs::exists(PathOf("items.rpl")));
      if (code != kDiedAtTheCall) {
        PutFiles(pristine);
        return k - 1;
      }
    }
    ADD_FAILURE() << "the operation never completed";
    return 0;
  }
};

// What an insert of another session or process made of the swap.
enum InsertOutcome { kInserted = 0, kRefused = 3, kBroken = 4 };

int InsertKey(TDataDirectory& directory, int32_t key) {
  try {
    TDataCursor cursor(directory, false);
    cursor.SetTableName("Items");
    cursor.OpenCursor(false);
    std::vector<uint8_t> record(cursor.RecordSize());
    cursor.InitNewRecord(record.data());
    cursor.SetFieldData(1, record.data(), &key, false);
    cursor.AppendRecord(record.data());
  } catch (const EDUVEZEEngineError&) {
    return kRefused;
  } catch (...) {
    return kBroken;
  }
  return kInserted;
}

// Another process optimises Items over and over, kRuns times; this one
// inserts a row into it over and over meanwhile, each insert tried again
// while refused, as a user's program would. Locks wait as they do by
// default (3 ms between tries). The writer gets in between two optimises,
// not only when its try happens to fall in the instant between them: more
// rows go in than there are runs.
TEST_F(TableSwap, AWriterGetsInBetweenOptimisesRunInALoop) {
  constexpr int kRuns = 60;
  auto patient = [](TDataEngine& engine) {
    UseQuickLocks(engine, 3000);
    engine.TableReadLockWaitTime = 3;
    engine.TableWriteLockWaitTime = 3;
    engine.TableTransLockWaitTime = 3;
  };
  patient(*engine_);
  // The optimises done so far, and their end, in memory the fork shares.
  struct Progress {
    std::atomic<int> runs;
    std::atomic<bool> done;
  };
  platform::testing::SharedPage<Progress> shared;
  Progress& progress = *shared;
  const std::string dir = dir_.path();
  platform::testing::Child looper([&](platform::testing::Child& self) {
    ChildEngine engine;
    patient(*engine);
    TDataDirectory& directory = engine->AddSession().OpenDirectory("Halcrest", dir, false, false, false);
    self.Ready();
    self.AwaitGo();
    const auto give_up = std::chrono::steady_clock::now() + platform::testing::Scaled(std::chrono::minutes(2));
    while (progress.runs.load() < kRuns && std::chrono::steady_clock::now() < give_up) {
      try {
        Run(directory, SwapKind::kOptimiseNoBackup);
        ++progress.runs;
      } catch (const EDUVEZEEngineError&) {
        // Refused while the writer has the table open.
      }
    }
    progress.done = true;
    return 0;
  });
  ASSERT_TRUE(looper.AwaitReady());
  looper.Go();
  int inserted = 0;
  int refused = 0;
  std::set<int> gaps;  // the runs done before each insert, between the first and the last (for the report)
  // The looper ends itself; the bound only ends a test whose looper died.
  const auto give_up = std::chrono::steady_clock::now() + platform::testing::Scaled(std::chrono::minutes(3));
  while (!progress.done.load() && std::chrono::steady_clock::now() < give_up) {
    const int outcome = InsertKey(*directory_, 10000 + inserted);
    ASSERT_NE(outcome, kBroken);
    if (outcome == kInserted) {
      ++inserted;
      const int runs = progress.runs.load();
      if (runs > 0 && runs < kRuns) gaps.insert(runs);
    } else {
      ++refused;
    }
  }
  EXPECT_EQ(looper.Wait(), 0);
  ASSERT_EQ(progress.runs.load(), kRuns) << "the optimises did not run meanwhile";
  // Without the waiting opener's turn the writer got at most one row in
  // per optimise (in trials of 60 runs: 9 to 59 rows, in 3 to 11 of the
  // gaps); with it, 80 rows and more, in 23 gaps and more.
  EXPECT_GE(inserted, kRuns * 7 / 6) << "rows in " << gaps.size() << " of the " << kRuns - 1 << " gaps, " << refused
                                     << " tries refused";
  EXPECT_EQ(Findings(), std::vector<std::string>{});
}

// The swap paused at its first folder sync, after the old table was
// closed: another session of this process (waiting for a lock only
// briefly) and another process (waiting patiently) insert a row. Each row
// is in the table afterwards, or its insert was refused with the engine's
// error; none is lost in files set aside.
TEST_F(TableSwap, RowsInsertedWhileTheSwapRunsAreKeptOrRefused) {
  const std::map<std::string, std::string> pristine = SaveFiles();
  const std::vector<int32_t> items = Keys();
  const std::vector<int32_t> source = Walk(*CursorOn(*directory_, "Source", false, true));
  const std::string dir = dir_.path();
  for (const SwapKind kind : {SwapKind::kOptimise, SwapKind::kOptimiseNoBackup, SwapKind::kAlter,
                              SwapKind::kCopyOver}) {
    SCOPED_TRACE(SwapKindName(kind));
    PutFiles(pristine);
    TDataDirectory& other = Open(engine_->AddSession());
    int session_outcome = -1;
    // Forked before this process holds any lock: a child inherits the
    // process's table of held ranges as it is at the fork.
    platform::testing::Child process([&](platform::testing::Child& self) {
      ChildEngine engine;
      UseQuickLocks(*engine, 5000);
      TDataDirectory& directory = engine->AddSession().OpenDirectory("Halcrest", dir, false, false, false);
      self.Ready();
      self.AwaitGo();
      return InsertKey(directory, 1002);
    });
    ASSERT_TRUE(process.AwaitReady());
    PauseAtFirstSync pause([&] {
      session_outcome = InsertKey(other, 1001);
      process.Go();
      // Long enough for the insert to be made, were the table open to it.
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    });
    Run(*directory_, kind);
    ASSERT_TRUE(pause.Paused());
    const int process_outcome = process.Wait();
    EXPECT_NE(session_outcome, kBroken);
    EXPECT_TRUE(process_outcome == kInserted || process_outcome == kRefused) << process_outcome;
    std::vector<int32_t> expected = kind == SwapKind::kCopyOver ? source : items;
    if (session_outcome == kInserted) expected.push_back(1001);
    if (process_outcome == kInserted) expected.push_back(1002);
    EXPECT_EQ(Keys(), expected);
    EXPECT_EQ(Findings(), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(PathOf("items.rpl")));
    other.Session().CloseDirectory(&other, false);
  }
}

// A process dies at each rename, folder sync and deletion of the swap (and
// at the flushes before it); then this process opens the table: it is
// there without repair, verification finds nothing, and it is wholly the
// old table or wholly the new one.
TEST_F(TableSwap, AProcessDyingInTheSwapLeavesTheOldOrTheNewTable) {
  const std::map<std::string, std::string> pristine = SaveFiles();
  uint16_t old_fields = 0;
  const std::vector<int32_t> items = Keys(&old_fields);
  for (const SwapKind kind : {SwapKind::kOptimise, SwapKind::kOptimiseNoBackup, SwapKind::kAlter,
                              SwapKind::kCopyOver}) {
    SCOPED_TRACE(SwapKindName(kind));
    Run(*directory_, kind);
    uint16_t new_fields = 0;
    const std::vector<int32_t> after = Keys(&new_fields);
    PutFiles(pristine);
    int finished_ones = 0;
    const int deaths = DieAtEachStep(
        platform::testing::kFlushOp | platform::testing::kSyncFolderOp | platform::testing::kRenameOp |
            platform::testing::kDeleteOp,
        [&](TDataDirectory& directory) { Run(directory, kind); },
        [&] {
          uint16_t fields = 0;
          const std::vector<int32_t> keys = Keys(&fields);
          const bool old_table = keys == items && fields == old_fields;
          const bool new_table = keys == after && fields == new_fields;
          EXPECT_TRUE(old_table || new_table);
          if (new_table && !old_table) ++finished_ones;
        });
    EXPECT_GT(deaths, 5);
    if (kind == SwapKind::kAlter || kind == SwapKind::kCopyOver) { EXPECT_GT(finished_ones, 2); }
  }
}

// The same for an index addition or deletion (dying at any write as well):
// the table has the old indexes or the new ones, with every row.
TEST_F(TableSwap, AProcessDyingInAnIndexChangeLeavesTheOldOrTheNewIndexes) {
  const std::vector<int32_t> items = Keys();
  const int old_count = NewCursor()->GetIndexCount();
  for (const bool adding : {true, false}) {
    SCOPED_TRACE(adding ? "addition" : "deletion");
    const int new_count = adding ? old_count + 1 : old_count - 1;
    int changed = 0;
    const int deaths = DieAtEachStep(
        platform::testing::kFileSteps,
        [&](TDataDirectory& directory) {
          auto cursor = CursorOn(directory, "Items", true, true);
          if (adding) {
            TIndexDefinition both;
            both.SetName("ByBoth");
            both.SetFieldNumber(0, 3);
            both.SetFieldNumber(1, 1);
            cursor->AddSecondaryIndex(both, false);
          } else {
            cursor->DeleteIndex("ByName");
          }
          cursor->CloseCursor(false);
        },
        [&] {
          const int count = NewCursor()->GetIndexCount();
          EXPECT_TRUE(count == old_count || count == new_count) << count;
          if (count == new_count) ++changed;
          EXPECT_EQ(Keys(), items);
        });
    EXPECT_GT(deaths, 5);
    EXPECT_GT(changed, 0);
  }
}

// The same for a restore: the table's rows are the old ones or the
// restored ones.
TEST_F(TableSwap, AProcessDyingInARestoreLeavesTheOldOrTheRestoredTable) {
  const std::string backup = PathOf("items.bak");
  ASSERT_TRUE(directory_->Backup(backup, "", 0, {"Items"}, false, false));
  const std::vector<int32_t> restored = Keys();
  Insert(*directory_, "Items", {71, 72, 73});
  // A file that differs from the backup's in size and content.
  auto cursor = NewCursor();
  std::vector<uint8_t> record(cursor->RecordSize());
  cursor->SetToBegin();
  ASSERT_EQ(cursor->GetNextRecord(record.data()), 0);
  cursor->DeleteRecord(record.data());
  cursor.reset();
  const std::vector<int32_t> current = Keys();
  ASSERT_NE(current, restored);
  int restores = 0;
  const int deaths = DieAtEachStep(
      platform::testing::kFlushOp | platform::testing::kSyncFolderOp | platform::testing::kRenameOp |
          platform::testing::kMoveOverOp | platform::testing::kDeleteOp,
      [&](TDataDirectory& directory) {
        if (!directory.Restore(backup, {"Items"}, false, false)) throw std::runtime_error("not restored");
      },
      [&] {
        const std::vector<int32_t> keys = Keys();
        EXPECT_TRUE(keys == current || keys == restored);
        if (keys == restored) ++restores;
      });
  EXPECT_GT(deaths, 5);
  EXPECT_GT(restores, 1);
}

// The same for a repair that rebuilds the indexes: the table keeps every
// row.
TEST_F(TableSwap, AProcessDyingInARepairLeavesASoundTable) {
  const std::vector<int32_t> items = Keys();
  const int deaths = DieAtEachStep(
      platform::testing::kFileSteps,
      [&](TDataDirectory& directory) {
        CursorOn(directory, "Items", true, false)->RepairTable(false, false, false, false, true);
      },
      [&] { EXPECT_EQ(Keys(), items); });
  EXPECT_GT(deaths, 5);
}

// A restore over a table whose swap a dead program left half done (the
// table's files aside, the new ones under a work name) settles that swap
// first: the restore's own record must not take the place of the one that
// knows where the table's files are. Here every folder sync fails, so the
// restore fails; the table is reachable afterwards all the same.
TEST_F(TableSwap, ARestoreOverAHalfDoneSwapSettlesItFirst) {
  const std::string backup = PathOf("items.bak");
  ASSERT_TRUE(directory_->Backup(backup, "", 0, {"Items"}, false, false));
  const std::vector<int32_t> items = Keys();
  TReplacementIntent intent;
  std::vector<TFileMove> in_place;
  for (const std::string extension : {".dat", ".idx", ".blb"}) {
    if (!fs::exists(PathOf("Items" + extension))) continue;
    fs::copy_file(PathOf("Items" + extension), PathOf("W" + extension));
    intent.Moves.push_back({"Items" + extension, "1_1_1" + extension});
    intent.Leaving.push_back("1_1_1" + extension);
    in_place.insert(in_place.begin(), {"W" + extension, "Items" + extension});
    fs::rename(PathOf("Items" + extension), PathOf("1_1_1" + extension));
  }
  intent.Moves.insert(intent.Moves.end(), in_place.begin(), in_place.end());
  const std::vector<uint8_t> record = EncodeReplacementIntent(intent);
  std::ofstream(PathOf("items.rpl"), std::ios::binary) << std::string(record.begin(), record.end());
  {
    platform::testing::FaultFileSystem faults;
    platform::testing::Fault fault = platform::testing::Fault::Nth(platform::testing::kSyncFolderOp, 1);
    fault.onward = true;
    faults.Arm(fault);
    try {
      EXPECT_FALSE(directory_->Restore(backup, {"Items"}, false, false));
    } catch (const EDUVEZEEngineError&) {
      // Failed either way.
    }
  }
  EXPECT_EQ(Keys(), items);
  EXPECT_FALSE(fs::exists(PathOf("items.rpl")));
  EXPECT_FALSE(fs::exists(PathOf("1_1_1.dat")));
}

// A repair guards the table with its backups until its changes are
// written, and its files are closed before the guard goes. Another program
// that opens the table in between must wait: were it to settle the record,
// it would put the backups (the table as the repair found it) back over the
// repaired table.
TEST_F(TableSwap, NoOpenerSettlesARepairBetweenItsCloseAndItsGuardGoing) {
  UseQuickLocks(*engine_);
  TDataDirectory& other = Open(engine_->AddSession());
  bool opened = false;
  {
    BeforeRecordDeletion hook([&] {
      try {
        auto cursor = CursorOn(other, "Items", false, true);
        opened = true;
      } catch (const EDUVEZEEngineError&) {
        // Refused while the repair holds the table: what it should be.
      }
    });
    CursorOn(*directory_, "Items", true, false)->RepairTable(false, false, false, false, true);
    ASSERT_TRUE(hook.Fired());
  }
  EXPECT_FALSE(opened);
  // The repair's backups stay where it made them, the guard is gone.
  EXPECT_TRUE(fs::exists(PathOf("Items.dbk")));
  EXPECT_TRUE(fs::exists(PathOf("Items.ibk")));
  EXPECT_FALSE(fs::exists(PathOf("items.rpl")));
  EXPECT_TRUE(Findings().empty());
}

// The same for a copy into a table that does not exist yet: the table is
// not there, or it is the whole copy.
TEST_F(TableSwap, AProcessDyingInACopyLeavesNoTableOrTheWholeCopy) {
  const std::vector<int32_t> source = Walk(*CursorOn(*directory_, "Source", false, true));
  int copies = 0;
  const int deaths = DieAtEachStep(
      platform::testing::kFileSteps,
      [&](TDataDirectory& directory) { CursorOn(directory, "Source", false, true)->CopyTable("", "Fresh", true); },
      [&] {
        if (!directory_->TableExists("Fresh", false, false)) return;
        ++copies;
        EXPECT_EQ(Findings("Fresh"), std::vector<std::string>{});
        EXPECT_EQ(Walk(*CursorOn(*directory_, "Fresh", false, true)), source);
      });
  EXPECT_GT(deaths, 5);
  EXPECT_GT(copies, 0);
}

// Items with a BLOB field (field 4) and BLOBs in some rows.
class EmptySwap : public TableSwap {
 protected:
  EmptySwap() { blob_ = true; }

  void SetUp() override {
    TableSwap::SetUp();
    auto cursor = NewCursor();
    const uint32_t capacity = cursor->GetBlobBlockCapacity();
    for (int32_t key = 21; key < 27; ++key) {
      std::vector<uint8_t> record = Item(*cursor, key, "noted" + std::to_string(key), key);
      std::vector<uint8_t> value(capacity * (key % 3 + 1) + 5, static_cast<uint8_t>(key));
      cursor->OpenBlob(4, record.data(), false, kBlobOpenWrite, false);
      cursor->PutBlob(4, record.data(), 0, static_cast<uint32_t>(value.size()), value.data());
      cursor->AppendRecord(record.data());
    }
  }

  // The BLOB sizes of the rows in key order.
  std::vector<uint32_t> BlobSizes() {
    auto cursor = NewCursor();
    std::vector<uint32_t> sizes;
    std::vector<uint8_t> record(cursor->RecordSize());
    cursor->SetToBegin();
    while (cursor->GetNextRecord(record.data()) == 0) {
      cursor->OpenBlob(4, record.data(), false, 0, false);
      sizes.push_back(cursor->GetBlobSize(4, record.data()));
      cursor->FreeBlob(4, record.data(), false);
    }
    return sizes;
  }
};

// A process dies at each file call (writes, cuts, flushes, renames,
// deletions) of an EMPTY TABLE; then this process opens the table: it opens
// without repair, verification finds nothing, and it holds every old row
// with its BLOB or none; its indexes take a row either way.
TEST_F(EmptySwap, AProcessDyingWhileEmptyingLeavesTheOldOrAnEmptyTable) {
  const std::vector<int32_t> items = Keys();
  const std::vector<uint32_t> sizes = BlobSizes();
  ASSERT_GT(items.size(), 6u);
  int emptied = 0;
  const int deaths = DieAtEachStep(
      platform::testing::kFileSteps | platform::testing::kTruncateOp,
      [&](TDataDirectory& directory) { CursorOn(directory, "Items", true, true)->EmptyTable(); },
      [&] {
        const std::vector<int32_t> keys = Keys();
        EXPECT_TRUE(keys == items || keys.empty()) << keys.size();
        if (keys.empty()) {
          ++emptied;
        } else {
          EXPECT_EQ(BlobSizes(), sizes);
        }
        Insert(*directory_, "Items", {901});
        auto cursor = NewCursor();
        for (const uint8_t index : {uint8_t{1}, uint8_t{2}}) {
          cursor->SwitchIndex(index);
          EXPECT_EQ(Walk(*cursor).size(), keys.size() + 1) << int{index};
        }
      });
  EXPECT_GT(deaths, 5);
  EXPECT_GT(emptied, 1);
  // A run that completes leaves the table's files and nothing beside them.
  std::vector<std::string> before;
  for (const auto& [name, bytes] : SaveFiles()) before.push_back(name);
  CursorOn(*directory_, "Items", true, true)->EmptyTable();
  std::vector<std::string> after;
  for (const auto& [name, bytes] : SaveFiles()) after.push_back(name);
  EXPECT_EQ(after, before);
  EXPECT_TRUE(Keys().empty());
}

// A name of the form of another table's work file is kept for the
// engine's work tables: a table of the user's made or renamed so would be
// taken for a dead program's work table and removed by the next opener of
// the other table. Such a create or rename is refused, nothing is made and
// the renamed table keeps its name; names that only look alike are tables
// like any other.
TEST_F(EmptySwap, ANameOfAWorkFilesFormIsKeptForWorkTables) {
  TTableDefinition definition = CursorOn(*directory_, "Items", false, true)->CurrentTableDefinition();
  const auto refused = [](const std::function<void()>& step) {
    try {
      step();
    } catch (const EDUVEZEEngineError& error) {
      return error.ErrorCode == DUVEZE_OSEACCES;
    }
    return false;
  };
  for (const std::string name : {"Items.~wk0123456789abcdef", "Items.~wk0123456789abcdef.dat", "Other.~wk00000000000000ff"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(refused([&] {
      TDataCursor maker(*directory_, false);
      maker.SetTableName(name);
      maker.Exclusive = true;
      TTableDefinition copy = definition;
      maker.CreateTable(copy, false);
    }));
    EXPECT_TRUE(refused([&] {
      TDataCursor renamer(*directory_, false);
      renamer.SetTableName("Items");
      renamer.RenameTable(name);
    }));
  }
  for (const std::string name : {"Items.~wk0123456789ABCDEF", "Items.~wk0123456789abcde", "Items.wk0123456789abcdef"}) {
    SCOPED_TRACE(name);
    TDataCursor maker(*directory_, false);
    maker.SetTableName(name);
    maker.Exclusive = true;
    TTableDefinition copy = definition;
    EXPECT_NO_THROW(maker.CreateTable(copy, false));
  }
  std::vector<std::string> files;
  for (const auto& entry : fs::directory_iterator(dir_.path())) files.push_back(entry.path().filename().string());
  for (const std::string& file : files) EXPECT_EQ(file.find(".~wk0123456789abcdef"), std::string::npos) << file;
  EXPECT_EQ(Findings(), std::vector<std::string>{});
}

// The next program to open a table removes the work files a program that
// died left of it: run through a directory opened afresh, as another
// program would, after a process died at each step of an operation that
// makes such files, a write leaves the tables' own files and the
// operations' backups, nothing more. Files that only look like work files
// of the table stay. A work file whose maker is alive (it holds the table's
// write lock) stays while it is alive, and goes at the next open after.
TEST_F(EmptySwap, WorkFilesOfADeadProgramGoAtTheNextOpenAndALiveOnesStay) {
  const std::string backup = PathOf("items.bak");
  ASSERT_TRUE(directory_->Backup(backup, "", 0, {"Items"}, false, false));
  // Not work files of Items: a letter that is no hexadecimal digit, an
  // extension that is no table's, another table's.
  for (const std::string name : {"Items.~wk0123456789abcdeg.dat", "Items.~wk0123456789abcdef.txt",
                                 "Itemsx.~wk0123456789abcdef.dat", "Items.dat.~rst1_0"}) {
    std::ofstream(PathOf(name)) << "user's";
  }
  std::set<std::string> kept;
  for (const auto& [name, bytes] : SaveFiles()) kept.insert(name);
  for (const std::string extension : {".dbk", ".ibk", ".bbk"}) kept.insert("Items" + extension);
  // The folder's files that are neither kept nor the lock file.
  auto extra = [&] {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_.path())) {
      const std::string name = entry.path().filename().string();
      if (name != "duveze.lck" && !kept.contains(name)) names.push_back(name);
    }
    return names;
  };
  // A write to Items through a directory opened afresh.
  int32_t next_key = 5000;
  auto write_afresh = [&] {
    TDataDirectory& next = Open(engine_->AddSession());
    Insert(next, "Items", {next_key++});
    TDataSession& session = next.Session();
    session.CloseDirectory(&next, false);
    engine_->RemoveSession(&session);
  };

  struct TCase {
    const char* name;
    std::function<void(TDataDirectory&)> operation;
  };
  const std::vector<TCase> cases = {
      {"optimise", [](TDataDirectory& directory) { Run(directory, SwapKind::kOptimise); }},
      {"alter", [](TDataDirectory& directory) { Run(directory, SwapKind::kAlter); }},
      {"restore",
       [&](TDataDirectory& directory) {
         if (!directory.Restore(backup, {"Items"}, false, false)) throw std::runtime_error("not restored");
       }},
      {"empty", [](TDataDirectory& directory) { CursorOn(directory, "Items", true, true)->EmptyTable(); }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    int left = 0;
    const int deaths = DieAtEachStep(
        platform::testing::kFlushOp | platform::testing::kSyncFolderOp | platform::testing::kRenameOp |
            platform::testing::kMoveOverOp | platform::testing::kDeleteOp,
        c.operation, [&] {
          if (!extra().empty()) ++left;
          write_afresh();
          EXPECT_EQ(extra(), std::vector<std::string>{});
        });
    EXPECT_GT(deaths, 3);
    EXPECT_GT(left, 0);  // the dying left work files at some step
  }

  // A live maker: another process holds the table's write lock, as a swap
  // or an EMPTY does, with its work file beside the table.
  const std::string live = "Items.~wk00000000000000aa.dat";
  const std::string dir = dir_.path();
  platform::testing::Child maker([&](platform::testing::Child& self) {
    ChildEngine engine;
    TDataDirectory& directory = engine->AddSession().OpenDirectory("Halcrest", dir, false, false, false);
    TReplacementHold hold(directory, "Items");
    std::ofstream(fs::path(dir) / live) << "being written";
    self.Ready();
    self.AwaitGo();
    return 0;
  });
  ASSERT_TRUE(maker.AwaitReady());
  auto open_exclusively_afresh = [&] {
    TDataDirectory& next = Open(engine_->AddSession());
    CursorOn(next, "Items", true, true).reset();
    TDataSession& session = next.Session();
    session.CloseDirectory(&next, false);
    engine_->RemoveSession(&session);
  };
  open_exclusively_afresh();
  EXPECT_TRUE(fs::exists(PathOf(live)));
  maker.Go();
  EXPECT_EQ(maker.Wait(), 0);
  open_exclusively_afresh();
  EXPECT_FALSE(fs::exists(PathOf(live)));
  EXPECT_EQ(extra(), std::vector<std::string>{});
}

}  // namespace
}  // namespace engine::testing
