// Writes of changes under failing file operations: for every write k of a
// commit (and of a table used alone writing its changes), write k fails,
// falls short as on a full disk, or flush k fails. The write raises and
// the table files are byte for byte as at the last successful write; a
// rollback then leaves every table, read afresh and by a second session,
// as before the changes (rows, each index's order, BLOBs) with nothing for
// verification to report; a new commit instead writes the changes whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "engine/cursors/tests/record_test_support.h"
#include "engine/storage/blob_buffer.h"
#include "engine/storage/tests/table_files_fixture.h"
#include "platform/byte_order.h"
#include "platform/file.h"
#include "platform/last_error.h"
#include "platform/testing/fault_file_system.h"

namespace engine::testing {
namespace {

using DiskFault = platform::testing::Fault;
using platform::testing::FaultFileSystem;
using platform::testing::kFlushOp;
using platform::testing::kWriteOp;

enum class CommitFault { WriteError, ShortWrite, FlushError };

// The table files (not the lock file) fail the k-th write or flush of the
// armed kind; with `from_k_on`, that one and every later one.
class CommitFaultFiles : public FaultFileSystem {
 public:
  CommitFaultFiles() : FaultFileSystem(NotEndingWith(".lck")) {}
  void Arm(CommitFault fault, int k, bool from_k_on = false) {
    DiskFault armed =
        fault == CommitFault::FlushError ? DiskFault::Nth(kFlushOp, k) : DiskFault::Nth(kWriteOp, k).Error(ENOSPC);
    if (fault == CommitFault::ShortWrite) armed.Short();
    if (from_k_on) armed.Onward();
    FaultFileSystem::Arm(armed);
  }
};

// How the changes are held and written: a transaction over the listed
// tables, one over all tables, or a table used alone (no transaction; its
// changes stay in memory until it writes them).
enum class Holder { TableList, AllTables, Alone };

using CommitCase = std::tuple<Holder, int /* tables */, CommitFault>;

class CommitFaults : public CursorTest, public ::testing::WithParamInterface<CommitCase> {
 protected:
  CommitFaults() { blob_ = true; }

  static constexpr uint16_t kNotes = 4;

  std::vector<std::string> Names(int tables) const {
    return tables == 1 ? std::vector<std::string>{"Items"} : std::vector<std::string>{"Items", "Others"};
  }

  std::unique_ptr<TDataCursor> CursorOn(TDataDirectory& directory, const std::string& name, bool exclusive = false) {
    auto cursor = std::make_unique<TDataCursor>(directory, false);
    cursor->SetTableName(name);
    cursor->Exclusive = exclusive;
    cursor->OpenCursor(false);
    return cursor;
  }

  static void PutNotes(TDataCursor& cursor, std::vector<uint8_t>& record, uint32_t blocks, uint8_t seed) {
    std::vector<uint8_t> value(blocks * cursor.GetBlobBlockCapacity() + 7);
    for (size_t i = 0; i < value.size(); ++i) value[i] = static_cast<uint8_t>(seed + i * 3);
    cursor.OpenBlob(kNotes, record.data(), false, kBlobOpenWrite, false);
    cursor.TruncateBlob(kNotes, record.data(), 0);
    cursor.PutBlob(kNotes, record.data(), 0, static_cast<uint32_t>(value.size()), value.data());
  }

  // The keys in each index's order and in natural order, the count, and
  // each BLOB's bytes by key.
  std::vector<std::vector<int32_t>> State(TDataCursor& cursor) {
    std::vector<std::vector<int32_t>> state;
    for (uint8_t index : {uint8_t{0}, uint8_t{1}, uint8_t{2}, kNaturalOrder}) {
      cursor.SwitchIndex(index);
      state.push_back(Walk(cursor));
    }
    state.push_back({static_cast<int32_t>(cursor.GetTableRecordCount())});
    cursor.SwitchIndex(0);
    std::vector<uint8_t> record(cursor.RecordSize());
    cursor.SetToBegin();
    while (cursor.GetNextRecord(record.data()) == 0) {
      cursor.OpenBlob(kNotes, record.data(), false, 0, false);
      std::vector<uint8_t> bytes(cursor.GetBlobSize(kNotes, record.data()));
      cursor.GetBlob(kNotes, record.data(), 0, static_cast<uint32_t>(bytes.size()), bytes.data());
      cursor.FreeBlob(kNotes, record.data(), false);
      state.push_back({IntField(cursor, record, 1)});
      state.back().insert(state.back().end(), bytes.begin(), bytes.end());
    }
    return state;
  }

  // Every table's state, through fresh cursors of `directory`.
  std::map<std::string, std::vector<std::vector<int32_t>>> States(TDataDirectory& directory, int tables) {
    std::map<std::string, std::vector<std::vector<int32_t>>> states;
    for (const std::string& name : Names(tables)) {
      auto cursor = CursorOn(directory, name);
      states[name] = State(*cursor);
    }
    return states;
  }

  std::map<std::string, Bytes> Files(int tables) {
    std::map<std::string, Bytes> files;
    for (const std::string& name : Names(tables)) {
      for (const char* extension : {".dat", ".idx", ".blb"}) files[name + extension] = ReadFileBytes(PathOf(name + extension));
    }
    return files;
  }

  // True when verification of each table reports nothing.
  bool Verified(int tables) {
    for (const std::string& name : Names(tables)) {
      bool sound = false;
      const std::vector<std::string> lines = VerifyFindings(*directory_, name, sound);
      EXPECT_TRUE(lines.empty()) << name << ": " << (lines.empty() ? "" : lines.front());
      if (!sound || !lines.empty()) return false;
    }
    return true;
  }

  // Makes the tables afresh: keys 0..23, every third with notes of 0 to 2
  // blocks.
  void Reset(int tables) {
    for (const std::string& name : Names(tables)) {
      if (directory_->TableExists(name, false, false)) directory_->DeleteTable(name);
      MakeItems(*directory_, name, true);
      auto cursor = CursorOn(*directory_, name);
      for (int32_t key = 0; key < 24; ++key) {
        auto item = Item(*cursor, key, key % 3 ? "same" : "other" + std::to_string(key), key % 5);
        if (key % 3 == 1) PutNotes(*cursor, item, static_cast<uint32_t>(key % 3 + key % 2), static_cast<uint8_t>(key));
        cursor->AppendRecord(item.data());
      }
    }
  }

  // Deletes key 4, changes key 7 (key, name, count, notes) and key 10's
  // notes, inserts key 100 with notes of three blocks.
  void Change(TDataCursor& cursor) {
    std::vector<uint8_t> record(cursor.RecordSize());
    const auto find = [&](int32_t key) {
      cursor.SwitchIndex(0);
      cursor.SetToBegin();
      while (cursor.GetNextRecord(record.data()) == 0) {
        if (IntField(cursor, record, 1) == key) return;
      }
      FAIL() << "no key " << key;
    };
    find(4);
    cursor.DeleteRecord(record.data());
    find(7);
    int32_t key = 70;
    int32_t count = 9;
    cursor.SetFieldData(1, record.data(), &key, false);
    cursor.SetFieldData(2, record.data(), "changed", false);
    cursor.SetFieldData(3, record.data(), &count, false);
    PutNotes(cursor, record, 2, 9);
    cursor.ModifyRecord(record.data());
    find(10);
    PutNotes(cursor, record, 1, 77);
    cursor.ModifyRecord(record.data());
    auto item = Item(cursor, 100, "appended", 1);
    PutNotes(cursor, item, 3, 1);
    cursor.AppendRecord(item.data());
  }

  // The open cursors of one round of changes.
  struct Round {
    std::vector<std::unique_ptr<TDataCursor>> cursors;
  };

  // Starts the holder and makes the changes, not yet written.
  Round Begin(Holder holder, int tables) {
    Round round;
    for (const std::string& name : Names(tables)) {
      round.cursors.push_back(CursorOn(*directory_, name, holder == Holder::Alone));
    }
    if (holder == Holder::TableList) directory_->StartTransaction(false, Names(tables));
    if (holder == Holder::AllTables) directory_->StartTransaction(false);
    for (auto& cursor : round.cursors) Change(*cursor);
    return round;
  }

  // Writes the round's changes: the commit, or each table's own write
  // (flushed when the session forces every write to disk).
  void Write(Holder holder, Round& round, bool force_flush) {
    if (holder == Holder::Alone) {
      TDataSession& session = directory_->Session();
      session.SetForceBufferFlush(force_flush);
      struct TReset {
        TDataSession& session;
        ~TReset() { session.SetForceBufferFlush(false); }
      } reset{session};
      for (auto& cursor : round.cursors) cursor->FlushBuffers(true, true, true, true);
    } else {
      directory_->Commit(force_flush, true, false);
    }
  }

  // Ends the round: a rollback drops the changes; else they stand (a table
  // used alone writes what it holds at close).
  void End(Holder holder, Round& round, bool rollback) {
    if (holder != Holder::Alone && directory_->InTransaction) {
      if (rollback) {
        directory_->Rollback(false);
      } else {
        directory_->Commit(false, true, false);
      }
    }
    for (auto& cursor : round.cursors) cursor->CloseCursor(rollback);
    round.cursors.clear();
  }
};

TEST_P(CommitFaults, AFailedWriteLeavesTheFilesAsAtTheLastCommit) {
  const auto [holder, tables, fault] = GetParam();
  // A table used alone flushes only when asked to: its force flag is the
  // one that calls the flush.
  const bool force_flush = fault == CommitFault::FlushError;
  CommitFaultFiles fs;
  Reset(tables);
  const auto before = States(*directory_, tables);
  {
    Round round = Begin(holder, tables);
    Write(holder, round, force_flush);
    End(holder, round, false);
  }
  const auto after = States(*directory_, tables);
  ASSERT_NE(before, after);
  TDataDirectory& second = Open(engine_->AddSession());
  int failures = 0;
  for (int k = 1;; ++k) {
    ASSERT_LT(k, 300) << "the write never got through";
    // Once rolled back, once written again by a new attempt (a table used
    // alone only writes again: its close writes what it holds).
    const std::vector<bool> modes = holder == Holder::Alone ? std::vector<bool>{true} : std::vector<bool>{false, true};
    for (const bool retry : modes) {
      const std::string which = "k " + std::to_string(k) + (retry ? " retried" : " rolled back");
      Reset(tables);
      const auto files = Files(tables);
      Round round = Begin(holder, tables);
      fs.Arm(fault, k);
      const uint16_t code = RaisedCode([&] { Write(holder, round, force_flush); });
      const bool fired = fs.Fired();
      fs.Disarm();
      if (!fired) {
        EXPECT_EQ(code, 0) << which;
        End(holder, round, false);
        EXPECT_EQ(States(*directory_, tables), after) << which;
        EXPECT_GT(failures, 0);
        return;
      }
      if (code == 0 && tables > 1) {
        // The fault hit the data files' done marks, after the commit record
        // went: the commit was done and stands (the next opener clears the
        // journals it kept).
        End(holder, round, false);
        EXPECT_EQ(States(*directory_, tables), after) << which;
        continue;
      }
      ASSERT_EQ(code, DUVEZE_WRITEERR) << which;
      ++failures;
      EXPECT_EQ(Files(tables), files) << which;
      if (holder != Holder::Alone) { EXPECT_TRUE(directory_->InTransaction) << which; }
      if (retry) {
        Write(holder, round, force_flush);
        End(holder, round, false);
        EXPECT_EQ(States(*directory_, tables), after) << which;
        EXPECT_EQ(States(second, tables), after) << which;
      } else {
        End(holder, round, true);
        EXPECT_EQ(States(*directory_, tables), before) << which;
        EXPECT_EQ(States(second, tables), before) << which;
      }
      EXPECT_TRUE(Verified(tables)) << which;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Holders, CommitFaults,
    ::testing::Values(CommitCase{Holder::TableList, 1, CommitFault::WriteError},
                      CommitCase{Holder::TableList, 1, CommitFault::ShortWrite},
                      CommitCase{Holder::TableList, 2, CommitFault::WriteError},
                      CommitCase{Holder::AllTables, 2, CommitFault::ShortWrite},
                      CommitCase{Holder::AllTables, 2, CommitFault::FlushError},
                      CommitCase{Holder::TableList, 2, CommitFault::FlushError},
                      CommitCase{Holder::Alone, 1, CommitFault::WriteError},
                      CommitCase{Holder::Alone, 1, CommitFault::ShortWrite},
                      CommitCase{Holder::Alone, 1, CommitFault::FlushError}));

// When the files cannot be put back either (the device refuses every write
// from the failing one on), the commit says the table needs repair rather
// than reporting the write error alone.
TEST_F(CommitFaults, AFailedRestoreAsksForRepair) {
  CommitFaultFiles fs;
  Reset(2);
  Round round = Begin(Holder::TableList, 2);
  fs.Arm(CommitFault::WriteError, 3, true);
  EXPECT_EQ(RaisedCode([&] { Write(Holder::TableList, round, false); }), DUVEZE_HEADERCORRUPT);
  fs.Disarm();
  EXPECT_TRUE(directory_->InTransaction);
  End(Holder::TableList, round, true);
}

// The journal's clearing (its magic zeroed, the write's last step) fails,
// and then, while the write is put back from the journal, the `fail_at`-th
// write of a table file fails too: the put back stops part-way, as it
// would for a program that died there.
class ClearThenPutBackFails : public platform::FileSystemWrapper {
 public:
  explicit ClearThenPutBackFails(int fail_at)
      : FileSystemWrapper(platform::FileSystem::Posix()), state_(std::make_shared<State>()) {
    state_->fail_at = fail_at;
    previous_ = platform::FileSystem::SetDefault(this);
  }
  ~ClearThenPutBackFails() override {
    state_->armed = false;
    platform::FileSystem::SetDefault(previous_);
  }
  bool Fired() const { return state_->put_back_failed; }
  // Breaks the calls from now on (files opened before it are watched too).
  void Arm() { state_->armed = true; }

  std::unique_ptr<platform::File> Open(std::string_view path, const platform::FileOpenOptions& options) override {
    std::unique_ptr<platform::File> file = FileSystemWrapper::Open(path, options);
    if (!file || path.ends_with(".lck")) return file;
    return std::make_unique<Watched>(std::move(file), state_, path.ends_with("-journal"));
  }

 private:
  // Shared with the handles, which may outlive the file system.
  struct State {
    int fail_at = 0;
    bool armed = false;
    int writes_after = 0;
    bool clear_failed = false;
    bool put_back_failed = false;
  };

  class Watched : public platform::FileWrapper {
   public:
    Watched(std::unique_ptr<platform::File> target, std::shared_ptr<State> state, bool journal)
        : FileWrapper(std::move(target)), state_(std::move(state)), journal_(journal) {}
    int64_t WriteAt(int64_t offset, const void* buffer, int64_t count) override {
      State& state = *state_;
      if (!state.armed) return FileWrapper::WriteAt(offset, buffer, count);
      const auto* bytes = static_cast<const uint8_t*>(buffer);
      if (journal_ && offset == 0 && count == 8 && std::all_of(bytes, bytes + 8, [](uint8_t b) { return b == 0; }) &&
          !state.clear_failed) {
        state.clear_failed = true;
        platform::SetLastError(EIO);
        return -1;
      }
      if (!journal_ && state.clear_failed && !state.put_back_failed && ++state.writes_after == state.fail_at) {
        state.put_back_failed = true;
        platform::SetLastError(EIO);
        return -1;
      }
      return FileWrapper::WriteAt(offset, buffer, count);
    }

   private:
    std::shared_ptr<State> state_;
    bool journal_;
  };

  std::shared_ptr<State> state_;
  platform::FileSystem* previous_ = nullptr;
};

// A write whose done mark went out, but whose journal could not be cleared,
// is put back; should that stop part-way, the journal left behind still
// undoes all of it: the data file's mark says in progress again (a done
// mark would tell the next opener that the write finished, and it would
// clear the journal over half put-back files).
TEST_F(CommitFaults, AWritePutBackAfterItsDoneMarkIsRolledBackWholeLater) {
  for (const int fail_at : {2, 4, 6}) {
    SCOPED_TRACE("put back fails at write " + std::to_string(fail_at));
    ClearThenPutBackFails fs(fail_at);
    Reset(1);
    const auto before = States(*directory_, 1);
    uint16_t code = 0;
    bool fired = false;
    {
      Round round = Begin(Holder::TableList, 1);
      fs.Arm();
      code = RaisedCode([&] { Write(Holder::TableList, round, true); });
      fired = fs.Fired();
      directory_->Rollback(false);
      for (auto& cursor : round.cursors) cursor->CloseCursor(true);
      round.cursors.clear();
    }
    ASSERT_TRUE(fired);
    EXPECT_EQ(code, DUVEZE_HEADERCORRUPT);
    // The journal stays; its write's mark on the data file is not done.
    const Bytes journal = ReadFileBytes(PathOf("Items.dat-journal"));
    const Bytes data = ReadFileBytes(PathOf("Items.dat"));
    ASSERT_GE(journal.size(), 16u);
    ASSERT_GE(data.size(), 8u);
    const uint32_t mark = platform::LoadLE32(data.data() + 4);
    const uint32_t salt = platform::LoadLE32(journal.data() + 12);
    EXPECT_FALSE(mark != 0 && (mark & 0xC0000000u) == 0 && (mark & 0x3FFFFFFFu) == (salt & 0x3FFFFFFFu))
        << "the data file says the write finished";
    // The next opener rolls the journal back: the rows before the write.
    TDataDirectory& next = Open(engine_->AddSession());
    EXPECT_EQ(States(next, 1), before);
    EXPECT_TRUE(Verified(1));
  }
}

}  // namespace
}  // namespace engine::testing
