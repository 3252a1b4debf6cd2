// Record changes under failing file operations: for every read, write and
// flush k of an append, a modify and a delete, operation k fails (an I/O
// error, a full disk, a short write, a failed flush). The change raises;
// reopened once the fault is gone, the table is exactly as before and its
// indexes sound; the change then applies once.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/cursors/tests/record_test_support.h"
#include "engine/storage/blob_buffer.h"
#include "engine/storage/directory_locks.h"
#include "platform/testing/fault_file_system.h"

namespace engine::testing {
namespace {

using DiskFault = platform::testing::Fault;
using platform::testing::FaultFileSystem;
using platform::testing::kFlushOp;
using platform::testing::kReadOp;
using platform::testing::kWriteOp;

enum class Fault { ReadError, WriteError, ShortWrite, FlushError };

// The table files (not the lock file) fail the k-th read, write or flush,
// whichever the armed fault breaks.
class CountingFileSystem : public FaultFileSystem {
 public:
  CountingFileSystem() : FaultFileSystem(NotEndingWith(".lck")) {}
  void Arm(Fault fault, int k) {
    switch (fault) {
      case Fault::ReadError:
        return FaultFileSystem::Arm(DiskFault::Nth(kReadOp, k));
      case Fault::WriteError:
        return FaultFileSystem::Arm(DiskFault::Nth(kWriteOp, k).Error(ENOSPC));
      case Fault::ShortWrite:
        return FaultFileSystem::Arm(DiskFault::Nth(kWriteOp, k).Short().Error(ENOSPC));
      case Fault::FlushError:
        return FaultFileSystem::Arm(DiskFault::Nth(kFlushOp, k));
    }
  }
};

enum class Change { Append, Modify, Delete };

class EditFaults : public CursorTest, public ::testing::WithParamInterface<std::tuple<Change, Fault>> {
 protected:
  EditFaults() { blob_ = true; }

  static constexpr uint16_t kNotes = 4;

  // A BLOB value of `blocks` blocks and a bit.
  static void PutNotes(TDataCursor& cursor, std::vector<uint8_t>& record, uint32_t blocks, uint8_t seed) {
    std::vector<uint8_t> value(blocks * cursor.GetBlobBlockCapacity() + 5);
    for (size_t i = 0; i < value.size(); ++i) value[i] = static_cast<uint8_t>(seed + i);
    cursor.OpenBlob(kNotes, record.data(), false, kBlobOpenWrite, false);
    cursor.TruncateBlob(kNotes, record.data(), 0);
    cursor.PutBlob(kNotes, record.data(), 0, static_cast<uint32_t>(value.size()), value.data());
  }

  // Every index both ways, natural order and the count.
  std::vector<std::vector<int32_t>> State(TDataCursor& cursor) {
    std::vector<std::vector<int32_t>> state;
    for (uint8_t index : {uint8_t{0}, uint8_t{1}, uint8_t{2}, kNaturalOrder}) {
      cursor.SwitchIndex(index);
      state.push_back(Walk(cursor));
      state.push_back(Walk(cursor, false));
    }
    state.push_back({static_cast<int32_t>(cursor.GetTableRecordCount())});
    cursor.SwitchIndex(0);
    // Every BLOB's bytes, in key order.
    std::vector<uint8_t> record(cursor.RecordSize());
    cursor.SetToBegin();
    while (cursor.GetNextRecord(record.data()) == 0) {
      cursor.OpenBlob(kNotes, record.data(), false, 0, false);
      std::vector<uint8_t> value(cursor.GetBlobSize(kNotes, record.data()));
      cursor.GetBlob(kNotes, record.data(), 0, static_cast<uint32_t>(value.size()), value.data());
      cursor.FreeBlob(kNotes, record.data(), false);
      state.emplace_back(value.begin(), value.end());
    }
    return state;
  }

  // Makes Items afresh: keys 0..15, every fourth from key 1 with notes.
  void ResetItems() {
    directory_->DeleteTable("Items");
    MakeItems(*directory_, "Items", true);
    auto cursor = NewCursor();
    for (int32_t key = 0; key < 16; ++key) {
      auto item = Item(*cursor, key, key % 3 ? "same" : "other", key % 4);
      if (key % 4 == 1) PutNotes(*cursor, item, static_cast<uint32_t>(key % 3), static_cast<uint8_t>(key));
      cursor->AppendRecord(item.data());
    }
  }

  // State of the table through a fresh cursor.
  std::vector<std::vector<int32_t>> TableState() {
    auto cursor = NewCursor();
    return State(*cursor);
  }

  // Applies the change; the record it works on is key 5.
  void Apply(TDataCursor& cursor, Change change) {
    std::vector<uint8_t> record(cursor.RecordSize());
    if (change == Change::Append) {
      auto item = Item(cursor, 100, "appended", 9);
      PutNotes(cursor, item, 3, 1);
      cursor.AppendRecord(item.data());
      return;
    }
    cursor.SetToBegin();
    while (cursor.GetNextRecord(record.data()) == 0 && IntField(cursor, record, 1) != 5) {
    }
    if (change == Change::Delete) {
      cursor.DeleteRecord(record.data());
      return;
    }
    int32_t key = 50;
    cursor.SetFieldData(1, record.data(), &key, false);
    cursor.SetFieldData(2, record.data(), "changed", false);
    PutNotes(cursor, record, 1, 2);
    cursor.ModifyRecord(record.data());
  }
};

TEST_P(EditFaults, AFailedChangeLeavesNothingAndARetryAppliesItOnce) {
  const auto [change, fault] = GetParam();
  CountingFileSystem fs;
  ResetItems();
  const auto before = TableState();
  {
    auto cursor = NewCursor();
    Apply(*cursor, change);
  }
  const auto after = TableState();
  ASSERT_NE(before, after);
  for (int k = 1;; ++k) {
    ASSERT_LT(k, 200) << "the change never got through";
    ResetItems();
    auto cursor = NewCursor();
    fs.Arm(fault, k);
    const uint16_t code = RaisedCode([&] { Apply(*cursor, change); });
    const bool fired = fs.Fired();
    fs.Disarm();
    cursor->CloseCursor(false);
    if (!fired) {
      EXPECT_EQ(code, 0);
      EXPECT_EQ(TableState(), after);
      break;
    }
    // Raised: nothing done. Not raised (the fault hit after the change was
    // complete): done once.
    EXPECT_EQ(TableState(), code != 0 ? before : after) << "k " << k << " code " << code;
  }
  // A retry on the same cursor after a failure applies the change once.
  ResetItems();
  auto cursor = NewCursor();
  fs.Arm(fault, 1);
  const uint16_t code = RaisedCode([&] { Apply(*cursor, change); });
  fs.Disarm();
  if (code != 0) Apply(*cursor, change);
  cursor->CloseCursor(false);
  EXPECT_EQ(TableState(), after);
}

// The record-error hook answers retry once: the change runs again on the
// caller's record, which must still be as the caller gave it (its digest,
// its open BLOB handles), not what the failed attempt made of it, so the
// change applies once with its BLOB whole.
TEST_P(EditFaults, ARetryAnswerOfTheHookAppliesTheChangeOnce) {
  const auto [change, fault] = GetParam();
  CountingFileSystem fs;
  const auto reset = [&] {
    directory_->DeleteTable("Items");
    MakeItems(*directory_, "Items", true);
    auto cursor = NewCursor();
    for (int32_t key = 0; key < 8; ++key) {
      auto item = Item(*cursor, key, "same", key % 4);
      cursor->AppendRecord(item.data());
    }
  };
  reset();
  {
    auto cursor = NewCursor();
    Apply(*cursor, change);
  }
  const auto after = TableState();
  int answered = 0;
  engine_->SetRecordErrorDispatch(
      [&](uint8_t, TDataSession&, std::exception_ptr, uint8_t*, TDataCursor&, TDataDirectory&) -> uint8_t {
        fs.Disarm();
        return ++answered == 1 ? 2 : 0;
      });
  for (int k = 1;; ++k) {
    ASSERT_LT(k, 200) << "the change never got through";
    reset();
    auto cursor = NewCursor();
    answered = 0;
    fs.Arm(fault, k);
    const uint16_t code = RaisedCode([&] { Apply(*cursor, change); });
    const bool fired = fs.Fired();
    fs.Disarm();
    cursor->CloseCursor(false);
    cursor.reset();
    if (!fired) break;
    // A fault before the change itself (reading the record) is the
    // caller's, not the hook's.
    if (answered == 0 && code != 0) continue;
    EXPECT_EQ(code, 0) << "k " << k;
    EXPECT_EQ(TableState(), after) << "k " << k << " asked " << answered;
  }
  engine_->SetRecordErrorDispatch(nullptr);
}

// In a transaction, or with the table used alone, a change's writes stay
// in memory: a read that fails part-way through the change (a B-tree page,
// a BLOB block) must leave nothing of it in the cache either, or the
// commit (the close) would write half a change. The table is then as
// before, and the change applied again on the same cursor counts once.
// Nothing is written during such a change: the faults are failed reads.
class HeldEditFaults : public EditFaults {};

TEST_P(HeldEditFaults, AFailedChangeLeavesNothingForTheCommit) {
  const auto [change, fault] = GetParam();
  CountingFileSystem fs;
  const std::vector<std::string> tables = {"Items"};
  // A cursor in a transaction, or alone on the table.
  const auto open = [&](bool transaction) {
    auto cursor = std::make_unique<TDataCursor>(*directory_, false);
    cursor->SetTableName("Items");
    cursor->Exclusive = !transaction;
    cursor->OpenCursor(false);
    if (transaction) directory_->StartTransaction(false, tables);
    return cursor;
  };
  ResetItems();
  const auto before = TableState();
  {
    auto cursor = NewCursor();
    Apply(*cursor, change);
  }
  const auto after = TableState();
  for (bool transaction : {true, false}) {
    for (int k = 1;; ++k) {
      ASSERT_LT(k, 200) << "the change never got through";
      ResetItems();
      auto cursor = open(transaction);
      fs.Arm(fault, k);
      const uint16_t code = RaisedCode([&] { Apply(*cursor, change); });
      const bool fired = fs.Fired();
      fs.Disarm();
      const std::string which = std::string(transaction ? "transaction" : "exclusive") + " k " + std::to_string(k);
      if (transaction) {
        directory_->Commit(false, true, false);
      }
      cursor->CloseCursor(false);
      cursor.reset();
      if (!fired) {
        EXPECT_EQ(code, 0) << which;
        EXPECT_EQ(TableState(), after) << which;
        break;
      }
      EXPECT_EQ(TableState(), code != 0 ? before : after) << which << " code " << code;
      // Again, and then the same change once more without the fault.
      ResetItems();
      cursor = open(transaction);
      fs.Arm(fault, k);
      const uint16_t again = RaisedCode([&] { Apply(*cursor, change); });
      fs.Disarm();
      if (again != 0) Apply(*cursor, change);
      if (transaction) directory_->Commit(false, true, false);
      cursor->CloseCursor(false);
      cursor.reset();
      EXPECT_EQ(TableState(), after) << which << " retried";
    }
  }
}

// Another session changed the table, so taking a lock refreshes the
// cursor; a read of that refresh fails. The lock taken for it goes back
// with the error: a held write or record lock would shut out every other
// process.
class LockRefreshFaults : public CursorTest {};

TEST_F(LockRefreshFaults, ALockWhoseRefreshFailsIsGivenBack) {
  CountingFileSystem fs;
  auto cursor = NewCursor();
  for (int32_t key = 1; key <= 4; ++key) {
    auto item = Item(*cursor, key, "n", key);
    cursor->AppendRecord(item.data());
  }
  TDataDirectory& other = Open(engine_->AddSession());
  auto second = NewCursor(&other);
  std::vector<uint8_t> record(cursor->RecordSize());
  int raised = 0;
  for (bool record_lock : {false, true}) {
    for (int k = 1;; ++k) {
      ASSERT_LT(k, 100) << "the lock never got through";
      cursor->SetToBegin();
      ASSERT_EQ(cursor->GetNextRecord(record.data()), 0);
      const uint32_t number = cursor->GetPhysicalRecordNumber();
      auto item = Item(*second, 100 * (record_lock ? 2 : 1) + k, "x", k);
      second->AppendRecord(item.data());
      fs.Arm(Fault::ReadError, k);
      const uint16_t code = RaisedCode([&] {
        if (record_lock) {
          cursor->LockRecord(number);
        } else {
          cursor->ModifyRecord(record.data());
        }
      });
      const bool fired = fs.Fired();
      fs.Disarm();
      if (code != 0) ++raised;
      TDataTable& table = *cursor->Table();
      EXPECT_EQ(table.Locks()->Flags() & kTableWriteLocked, 0) << "k " << k;
      if (record_lock) {
        EXPECT_EQ(table.IsRecordLocked(number), code == 0) << "k " << k;
        if (code == 0) cursor->UnlockRecord(number);
      }
      cursor->EndRead();
      if (!fired) break;
    }
  }
  EXPECT_GT(raised, 0);
}

// A walk over the whole table (saving a stream) holds the read lock from
// its start, and loading a stream with record headers reads each named
// record under it; when the refresh that comes with the lock fails, the
// lock goes back with the error.
TEST_F(LockRefreshFaults, AStreamWhoseRefreshFailsLeavesNoReadLock) {
  CountingFileSystem fs;
  auto cursor = NewCursor();
  for (int32_t key = 1; key <= 4; ++key) {
    auto item = Item(*cursor, key, "n", key);
    cursor->AppendRecord(item.data());
  }
  const std::vector<uint8_t> stream = cursor->SaveToStream(1);
  TDataDirectory& other = Open(engine_->AddSession());
  auto second = NewCursor(&other);
  std::vector<uint8_t> record(cursor->RecordSize());
  int32_t key = 100;
  for (bool load : {false, true}) {
    int raised = 0;
    // Each round another record comes in, so the work grows with k: the
    // first rounds are the ones whose fault hits the refresh.
    for (int k = 1; k <= 30; ++k) {
      cursor->SetToBegin();
      ASSERT_EQ(cursor->GetNextRecord(record.data()), 0);
      auto item = Item(*second, ++key, "x", k);
      second->AppendRecord(item.data());
      fs.Arm(Fault::ReadError, k);
      const uint16_t code = RaisedCode([&] {
        if (load) {
          cursor->LoadFromStream(stream, 1);
        } else {
          cursor->SaveToStream(0);
        }
      });
      const bool fired = fs.Fired();
      fs.Disarm();
      if (code != 0) ++raised;
      EXPECT_EQ(cursor->Table()->Locks()->Flags() & kTableReadLocked, 0) << "load " << load << " k " << k;
      if (!fired) break;
    }
    EXPECT_GT(raised, 0);
  }
}

// An export that fails at any write or flush of its new file leaves the
// old file as it was and no new file beside it.
class ExportFaults : public CursorTest {};

TEST_F(ExportFaults, AFailedWriteOrFlushLeavesTheOldFile) {
  auto cursor = NewCursor();
  // More than one staging piece of lines; appended in one transaction (one
  // commit, not one per row).
  directory_->StartTransaction(false);
  for (int32_t key = 1; key <= 3000; ++key) {
    auto item = Item(*cursor, key, "name " + std::to_string(key), key * 7);
    cursor->AppendRecord(item.data());
  }
  directory_->Commit(false, true, false);
  std::vector<TFieldDefinition> columns;
  for (uint16_t n = 1; n <= cursor->FieldCount(); ++n) columns.push_back(cursor->FieldDescriptor(n)->Definition);
  const std::string path = PathOf("export.txt");
  auto read_all = [](const std::string& file) {
    std::string bytes;
    if (FILE* in = std::fopen(file.c_str(), "rb")) {
      char buffer[4096];
      for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, in)) > 0;) bytes.append(buffer, n);
      std::fclose(in);
    }
    return bytes;
  };
  auto write_old = [&] {
    FILE* out = std::fopen(path.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    std::fputs("old", out);
    std::fclose(out);
  };
  CountingFileSystem fs;
  for (Fault fault : {Fault::WriteError, Fault::ShortWrite, Fault::FlushError}) {
    int raised = 0;
    for (int k = 1;; ++k) {
      ASSERT_LT(k, 50) << "the export never got through";
      write_old();
      fs.Arm(fault, k);
      const uint16_t code = RaisedCode([&] { cursor->ExportTable(path, ',', columns, true, "", "", '.'); });
      const bool fired = fs.Fired();
      fs.Disarm();
      const std::string which = "fault " + std::to_string(static_cast<int>(fault)) + " k " + std::to_string(k);
      size_t left = 0;
      for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) left += entry.path().extension() == ".tmp";
      EXPECT_EQ(left, 0u) << which;
      if (code != 0) {
        ++raised;
        EXPECT_EQ(read_all(path), "old") << which;
        continue;
      }
      EXPECT_FALSE(fired) << which;
      const std::string text = read_all(path);
      EXPECT_EQ(text.substr(0, 3), "Key") << which;
      EXPECT_GT(text.size(), 65528u) << which;
      break;
    }
    EXPECT_GT(raised, 0);
  }
}

// A change whose record lock cannot be given back still gives back the
// table's write lock.
TEST_F(LockRefreshFaults, ARefusedRecordUnlockStillEndsTheWriteLock) {
  FaultFileSystem fs(".dat");
  directory_->Session().SetLockProtocol(lpOptimistic);
  auto cursor = NewCursor();
  auto item = Item(*cursor, 1, "n", 1);
  cursor->AppendRecord(item.data());
  std::vector<uint8_t> record(cursor->RecordSize());
  cursor->SetToBegin();
  ASSERT_EQ(cursor->GetNextRecord(record.data()), 0);
  int32_t count = 7;
  cursor->SetFieldData(3, record.data(), &count, false);
  fs.Arm(DiskFault::Nth(platform::testing::kUnlockOp, 1));
  EXPECT_NE(RaisedCode([&] { cursor->ModifyRecord(record.data()); }), 0);
  EXPECT_TRUE(fs.Fired());
  EXPECT_EQ(cursor->Table()->Locks()->Flags() & kTableWriteLocked, 0);
}

std::string SweepName(const ::testing::TestParamInfo<std::tuple<Change, Fault>>& info) {
  static const char* const changes[] = {"Append", "Modify", "Delete"};
  static const char* const faults[] = {"ReadError", "WriteError", "ShortWrite", "FlushError"};
  return std::string(changes[static_cast<int>(std::get<0>(info.param))]) +
         faults[static_cast<int>(std::get<1>(info.param))];
}

INSTANTIATE_TEST_SUITE_P(Sweeps, EditFaults,
                         ::testing::Combine(::testing::Values(Change::Append, Change::Modify, Change::Delete),
                                            ::testing::Values(Fault::ReadError, Fault::WriteError,
                                                              Fault::ShortWrite, Fault::FlushError)),
                         SweepName);
INSTANTIATE_TEST_SUITE_P(Sweeps, HeldEditFaults,
                         ::testing::Combine(::testing::Values(Change::Append, Change::Modify, Change::Delete),
                                            ::testing::Values(Fault::ReadError)),
                         SweepName);

}  // namespace
}  // namespace engine::testing
