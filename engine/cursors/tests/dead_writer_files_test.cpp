// A table whose writer died in the middle of a commit, its journal still
// pending, whose files are then renamed, deleted, made anew or replaced
// before any program opened it: the half-written files never pass for a
// table (the write is rolled back before they move), and the dead write's
// journal never stays behind to act on other files under the name.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/cursors/data_cursor.h"
#include "engine/cursors/tests/record_test_support.h"
#include "engine/storage/blob_buffer.h"
#include "engine/storage/commit_journal.h"
#include "platform/testing/child_process.h"
#include "platform/testing/fault_file_system.h"

namespace engine::testing {
namespace {

namespace fs = std::filesystem;

constexpr uint16_t kItemNotes = 4;

// Key and Count of each row, in key order.
using Rows = std::vector<std::pair<int32_t, int32_t>>;

const Rows kBefore = {{1, 10}, {2, 20}, {3, 30}, {4, 40}, {5, 50}, {6, 60}};
const Rows kAfter = {{1, 10}, {2, 222}, {4, 40}, {5, 50}, {6, 60}, {7, 70}};  // the dead write's commit
const Rows kSource = {{501, 5010}, {502, 5020}, {503, 5030}};

class DeadWriterFiles : public CursorTest {
 protected:
  DeadWriterFiles() { blob_ = true; }

  void SetUp() override {
    CursorTest::SetUp();
    MakeItems(*directory_, "Source", true);
    Fill("Items", kBefore);
    Fill("Source", kSource);
    ASSERT_TRUE(directory_->Backup(PathOf("items.qbk"), "", 0, {"Items"}, false, false));
  }

  std::unique_ptr<TDataCursor> On(const std::string& table, bool exclusive = false) {
    auto cursor = std::make_unique<TDataCursor>(*directory_, false);
    cursor->SetTableName(table);
    cursor->Exclusive = exclusive;
    return cursor;
  }

  static void Append(TDataCursor& cursor, int32_t key, int32_t count) {
    std::vector<uint8_t> record = Item(cursor, key, "row" + std::to_string(key), count);
    const std::string notes(300, static_cast<char>('a' + key % 26));
    cursor.OpenBlob(kItemNotes, record.data(), false, kBlobOpenWrite, false);
    cursor.PutBlob(kItemNotes, record.data(), 0, static_cast<uint32_t>(notes.size()), notes.data());
    cursor.AppendRecord(record.data());
  }

  void Fill(const std::string& table, const Rows& rows) {
    auto cursor = On(table);
    cursor->OpenCursor(false);
    for (const auto& [key, count] : rows) Append(*cursor, key, count);
  }

  Rows RowsOf(const std::string& table) {
    auto cursor = On(table);
    cursor->OpenCursor(false);
    return RowsAt(*cursor);
  }


 public:
  static Rows RowsAt(TDataCursor& cursor) {
    Rows rows;
    std::vector<uint8_t> record(cursor.RecordSize());
    cursor.SetToBegin();
    while (cursor.GetNextRecord(record.data()) == 0) {
      rows.emplace_back(IntField(cursor, record, 1), IntField(cursor, record, 3));
    }
    return rows;
  }

 protected:

  // The journals in the folder that would still undo something.
  std::vector<std::string> PendingJournals() {
    std::vector<std::string> pending;
    for (const auto& entry : fs::directory_iterator(dir_.path())) {
      const std::string name = entry.path().filename().string();
      if (name.ends_with(kJournalSuffix) && JournalPending(*engine_, entry.path().string())) pending.push_back(name);
    }
    return pending;
  }

  // For k = 1, 2, ...: the files put back as they are now, then a child
  // process makes CommitChanges and dies at its k-th write; `after_death`
  // gets the files of each death that left a journal to roll back. Ends
  // with the first run that completes, the files put back; the number of
  // such deaths.
  int ForEachDeadWrite(const std::function<void(const std::map<std::string, std::string>&)>& after_death);

  // `body` in a session of its own: what it leaves open never holds the
  // files of the next; an engine error fails the test.
  void InOwnSession(const std::function<void()>& body) {
    TDataSession& session = engine_->AddSession();
    directory_ = &Open(session);
    try {
      body();
    } catch (const std::exception& error) {
      ADD_FAILURE() << error.what();
    }
    engine_->RemoveSession(&session);
  }

  // `table` holds one of `allowed` and verifies clean; once it was read,
  // no journal is left to undo anything.
  void ExpectWhole(const std::string& table, const std::vector<Rows>& allowed) {
    const Rows rows = RowsOf(table);
    EXPECT_EQ(PendingJournals(), std::vector<std::string>{});
    EXPECT_TRUE(std::find(allowed.begin(), allowed.end(), rows) != allowed.end())
        << "rows " << ::testing::PrintToString(rows);
    bool sound = false;
    EXPECT_EQ(VerifyFindings(*directory_, table, sound), std::vector<std::string>{});
    EXPECT_TRUE(sound);
  }

  std::map<std::string, std::string> SaveFiles() { return SaveFolderFiles(dir_.path()); }
  void PutFiles(const std::map<std::string, std::string>& files) { PutFolderFiles(dir_.path(), files); }
};

// The dead writer's commit: a row changed, one deleted, one added with its
// BLOB.
void CommitChanges(TDataDirectory& directory) {
  TDataCursor cursor(directory, false);
  cursor.SetTableName("Items");
  cursor.OpenCursor(false);
  directory.StartTransaction(false, std::vector<std::string>{"Items"});
  std::vector<uint8_t> record(cursor.RecordSize());
  for (const int32_t key : {2, 3}) {
    cursor.SetToBegin();
    while (cursor.GetNextRecord(record.data()) == 0) {
      int32_t found = 0;
      bool null = true;
      cursor.GetFieldData(1, record.data(), null, &found);
      if (found != key) continue;
      if (key == 3) {
        cursor.DeleteRecord(record.data());
      } else {
        const int32_t count = 222;
        cursor.SetFieldData(3, record.data(), &count, false);
        cursor.ModifyRecord(record.data());
      }
      break;
    }
  }
  std::vector<uint8_t> added = ItemRecord(cursor, 7, "row7", 70);
  const std::string notes(900, 'z');
  cursor.OpenBlob(kItemNotes, added.data(), false, kBlobOpenWrite, false);
  cursor.PutBlob(kItemNotes, added.data(), 0, static_cast<uint32_t>(notes.size()), notes.data());
  cursor.AppendRecord(added.data());
  directory.Commit(false, true, false);
}

int DeadWriterFiles::ForEachDeadWrite(
    const std::function<void(const std::map<std::string, std::string>&)>& after_death) {
  const std::map<std::string, std::string> pristine = SaveFiles();
  const std::string dir = dir_.path();
  int deaths = 0;
  for (int k = 1; k < 200; ++k) {
    SCOPED_TRACE("killed at write " + std::to_string(k));
    PutFiles(pristine);
    const int code = RunDyingAtCall(dir, platform::testing::kWriteOp, k, CommitChanges);
    EXPECT_TRUE(code == kDiedAtTheCall || code == kRanThrough) << code;
    if (code != kDiedAtTheCall) break;
    if (PendingJournals().empty()) continue;
    ++deaths;
    after_death(SaveFiles());
  }
  PutFiles(pristine);
  return deaths;
}

// What is done to the table's files after the writer died, the table the
// result is read from, and the rows it may hold.
struct FilesCase {
  const char* name;
  std::function<void()> run;
  const char* table;
  std::vector<Rows> allowed;
};

TEST_F(DeadWriterFiles, FilesMovedOrReplacedAfterAWriterDiedHoldAWholeTable) {
  const std::vector<FilesCase> cases = {
      {"renamed", [this] { On("Items")->RenameTable("Moved"); }, "Moved", {kBefore, kAfter}},
      {"deleted and made anew",
       [this] {
         On("Items")->DeleteTable();
         MakeItems(*directory_, "Items", true);
         Fill("Items", {{99, 990}});
       },
       "Items",
       {{{99, 990}}}},
      {"made anew over it",
       [this] {
         auto cursor = On("Items", true);
         TTableDefinition definition;
         {
           auto source = On("Source", true);
           source->OpenCursor(false);
           definition = source->CurrentTableDefinition();
         }
         cursor->CreateTable(definition, true);
         Fill("Items", {{99, 990}});
       },
       "Items",
       {{{99, 990}}}},
      {"copied over",
       [this] {
         auto source = On("Source");
         source->OpenCursor(false);
         source->CopyTable("", "Items", true);
       },
       "Items",
       {kSource}},
      {"restored",
       [this] {
         std::vector<std::string> log;
         directory_->SetLogEvent(
             {[](void* data, const std::string& text) { static_cast<std::vector<std::string>*>(data)->push_back(text); },
              &log});
         const bool restored = directory_->Restore(PathOf("items.qbk"), {"Items"}, false, true);
         directory_->SetLogEvent({});
         EXPECT_TRUE(restored) << ::testing::PrintToString(log);
       },
       "Items",
       {kBefore}},
      {"optimised", [this] { On("Items", true)->OptimizeTable("", false); }, "Items",
       {kBefore, kAfter}},
  };
  EXPECT_GT(ForEachDeadWrite([&](const std::map<std::string, std::string>& dead) {
              for (const FilesCase& c : cases) {
                SCOPED_TRACE(c.name);
                PutFiles(dead);
                InOwnSession([&] {
                  c.run();
                  ExpectWhole(c.table, c.allowed);
                });
              }
            }),
            0);
}

// Items read by a child process that may not write the folder (its lock
// file read-only), waiting for locks and journals `retries` times
// `wait_ms`; `ready` is told once the folder is open. 0: it read rows
// `allowed` holds, 1: other rows, 2: an engine error other than
// `refusal` (none: any), 3: that error with another message than
// `message`, 4: the folder was writable, 5: refused as `refusal` says.
int ReadWithoutWriteAccess(const std::string& dir, uint8_t retries, uint16_t wait_ms, const std::vector<Rows>& allowed,
                           int refusal, const std::string& message, const std::function<void()>& ready) {
  platform::testing::Child reader([&](platform::testing::Child&) {
    ChildEngine engine;
    try {
      TDataSession& session = engine->AddSession();
      session.SetLockRetryCount(retries);
      session.SetLockWaitTime(wait_ms);
      TDataDirectory& directory = session.OpenDirectory("Halcrest", dir, false, false, false);
      if (!directory.ReadOnly) return 4;
      if (ready) ready();
      TDataCursor cursor(directory, false);
      cursor.SetTableName("Items");
      cursor.OpenCursor(false);
      const Rows rows = DeadWriterFiles::RowsAt(cursor);
      return std::find(allowed.begin(), allowed.end(), rows) != allowed.end() ? 0 : 1;
    } catch (const EDUVEZEEngineError& error) {
      if (error.ErrorCode != refusal) return 2;
      return std::string(error.what()).find(message) == std::string::npos ? 3 : 5;
    }
  });
  return reader.Wait();
}

// A program that may not write the folder finds a journal pending: it can
// neither roll it back nor tell a live writer's from a dead one's, so it
// waits for it to go as for a lock. One that outlasts its waits (a dead
// writer's) is reported as waiting for a program with write access, and
// nothing is read; the next such program rolls it back. One that goes
// while it waits (here rolled back by such a program) lets it read the
// whole table.
TEST_F(DeadWriterFiles, AReaderWithoutWriteAccessWaitsForThePendingJournal) {
  const std::string lock_file = PathOf("duveze.lck");
  const std::string waits =
      "Items.dat-journal: the journal of an unfinished write waits for a program with write access to the folder";
  const char* codes = "0: it read, 1: wrong rows, 2: another error, 3: another message, 4: the folder was writable, "
                      "5: refused";
  bool waited = false;
  EXPECT_GT(ForEachDeadWrite([&](const std::map<std::string, std::string>& dead) {
              ASSERT_EQ(chmod(lock_file.c_str(), 0444), 0);
              EXPECT_EQ(ReadWithoutWriteAccess(dir_.path(), 2, 5, {}, DUVEZE_OSEACCES, waits, nullptr), 5) << codes;
              ASSERT_EQ(chmod(lock_file.c_str(), 0644), 0);
              EXPECT_FALSE(PendingJournals().empty());
              if (!waited) {
                // The journal goes while the reader waits: rolled back
                // here once the reader has its folder open.
                waited = true;
                int fds[2];
                ASSERT_EQ(pipe(fds), 0);
                ASSERT_EQ(chmod(lock_file.c_str(), 0444), 0);
                platform::testing::Child roll_back([&](platform::testing::Child&) {
                  close(fds[1]);
                  char byte = 0;
                  if (read(fds[0], &byte, 1) != 1) return 9;
                  if (chmod(lock_file.c_str(), 0644) != 0) return 8;
                  ChildEngine engine;
                  OpenItemsIn(engine, dir_.path());
                  return 0;
                });
                close(fds[0]);
                EXPECT_EQ(ReadWithoutWriteAccess(dir_.path(), 250, 20, {kBefore, kAfter}, 0, "",
                                                 [&] { (void)!write(fds[1], "g", 1); }),
                          0)
                    << codes;
                close(fds[1]);
                EXPECT_EQ(roll_back.Wait(), 0);
                ASSERT_EQ(chmod(lock_file.c_str(), 0644), 0);
                EXPECT_EQ(PendingJournals(), std::vector<std::string>{});
                PutFiles(dead);
              }
              InOwnSession([&] { ExpectWhole("Items", {kBefore, kAfter}); });
            }),
            0);
  EXPECT_TRUE(waited);
}

// A killed writer leaves its journal cleared, under the spelling its table
// had: here the table made anew as "Items" where "items" was. The next
// writer journals under the spelling that openers look for, so its own
// death is rolled back too.
TEST_F(DeadWriterFiles, AJournalLeftUnderAnotherSpellingDoesNotHideTheNextOne) {
  std::ofstream(PathOf("items.dat-journal"), std::ios::binary) << std::string(8, '\0');
  EXPECT_GT(ForEachDeadWrite([&](const std::map<std::string, std::string>&) {
              InOwnSession([&] { ExpectWhole("Items", {kBefore, kAfter}); });
            }),
            0);
}

}  // namespace
}  // namespace engine::testing
