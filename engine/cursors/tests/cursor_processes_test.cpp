// Cursors of several processes (and sessions) on one table in one
// directory: counters incremented under both lock protocols, unique keys
// appended at once, deletes and appends side by side, locks of a killed
// process, and a record another process deleted.
#include <gtest/gtest.h>
#include <signal.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/cursors/tests/record_test_support.h"
#include "engine/storage/blob_buffer.h"
#include "platform/testing/child_process.h"

namespace engine::testing {
namespace {

using platform::testing::Child;

// The totals checked below come from these: 8 processes with 200 increments make a Count of 1600,
// and 8 with 100 BLOB bytes make 800 bytes.
constexpr int kProcesses = 8;
constexpr int kIncrements = 200;
constexpr int kBlobIncrements = 100;

// The directory in a child's engine, in a session of `protocol` that
// waits long for every lock.
TDataDirectory& PatientDirectory(ChildEngine& engine, const std::string& dir, TLockProtocol protocol) {
  UseQuickLocks(*engine, 20000);
  TDataSession& session = engine->AddSession();
  session.SetLockRetryCount(255);  // the most a session keeps
  session.SetLockWaitTime(2);
  session.SetLockProtocol(protocol);
  return session.OpenDirectory("Halcrest", dir, false, false, false);
}

// Adds 1 to the Count of the only record, retrying on a lock refused or a
// record changed meanwhile.
void Increment(TDataCursor& cursor, bool pessimistic) {
  std::vector<uint8_t> record(cursor.RecordSize());
  for (;;) {
    try {
      cursor.SetToBegin();
      if (cursor.GetNextRecord(record.data()) != 0) std::abort();
      // The first read takes no lock, so the record may change before this one locks it. A stale
      // image is refused here under the pessimistic protocol; under the optimistic one the check
      // is left to ModifyRecord.
      if (pessimistic) cursor.GetCurrentRecord(record.data(), true);
      int32_t count = 0;
      bool null = true;
      cursor.GetFieldData(3, record.data(), null, &count);
      ++count;
      cursor.SetFieldData(3, record.data(), &count, false);
      cursor.ModifyRecord(record.data());
      return;
    } catch (const EDUVEZEEngineError& error) {
      // These two codes mean that another writer got in between, and the try can be repeated.
      // Anything else leaves the function and ends the child with code 3.
      if (error.ErrorCode != DUVEZE_KEYORRECDELETED && error.ErrorCode != DUVEZE_RECLOCKFAILED) throw;
      // Gives up the edit before the next round reads the record anew.
      cursor.CancelRecord();
    }
  }
}

class CursorProcesses : public CursorTest,
                        public ::testing::WithParamInterface<TLockProtocol> {};

TEST_P(CursorProcesses, CountersAddUpExactly) {
  {
    auto cursor = NewCursor();
    auto item = Item(*cursor, 1, "counter", 0);
    cursor->AppendRecord(item.data());
  }
  const std::string dir = dir_.path();
  const TLockProtocol protocol = GetParam();
  std::vector<std::unique_ptr<Child>> children;
  for (int p = 0; p < kProcesses; ++p) {
    children.push_back(std::make_unique<Child>([&](Child& self) {
      // Holds each child until all of them exist, so that they compete for the record and do not
      // run one after another.
      self.AwaitGo();
      // Made inside the child, so each process has its own sessions, buffers and locks and meets
      // the others through the files alone.
      ChildEngine engine;
      try {
        TDataDirectory& directory = PatientDirectory(engine, dir, protocol);
        TDataCursor cursor(directory, false);
        cursor.SetTableName("Items");
        cursor.OpenCursor(false);
        for (int i = 0; i < kIncrements; ++i) Increment(cursor, protocol == lpPessimistic);
      } catch (...) {
        return 3;
      }
      return 0;
    }));
  }
  // All children are released before the first Wait; releasing and waiting in one loop would run
  // them singly, with no competition.
  for (auto& child : children) child->Go();
  for (auto& child : children) EXPECT_EQ(child->Wait(), 0);
  auto cursor = NewCursor();
  std::vector<uint8_t> record(cursor->RecordSize());
  cursor->SetToBegin();
  ASSERT_EQ(cursor->GetNextRecord(record.data()), 0);
  // A lost update would leave the Count below 1600, and an increment applied twice would push it
  // above.
  EXPECT_EQ(IntField(*cursor, record, 3), kProcesses * kIncrements);
}

INSTANTIATE_TEST_SUITE_P(Protocols, CursorProcesses, ::testing::Values(lpPessimistic, lpOptimistic),
                         [](const auto& info) { return info.param == lpPessimistic ? "Pessimistic" : "Optimistic"; });

class CursorSharing : public CursorTest {};

// Optimistic writers each add one byte to one BLOB: a stale BLOB reference
// is refused (8708), so no byte is lost and the chain stays readable.
TEST_F(CursorSharing, OptimisticBlobCounterKeepsEveryByte) {
  MakeItems(*directory_, "Notes", true);
  // Shared by the parent and the children. The cursor refers to the directory it was opened in, so
  // it must be destroyed before that directory's engine is.
  auto open = [](TDataDirectory& directory) {
    auto cursor = std::make_unique<TDataCursor>(directory, false);
    cursor->SetTableName("Notes");
    cursor->OpenCursor(false);
    return cursor;
  };
  {
    auto cursor = open(*directory_);
    auto item = Item(*cursor, 1, "blob", 0);
    cursor->AppendRecord(item.data());
  }
  const std::string dir = dir_.path();
  std::vector<std::unique_ptr<Child>> children;
  for (int p = 0; p < kProcesses; ++p) {
    children.push_back(std::make_unique<Child>([&, p](Child& self) {
      self.AwaitGo();
      ChildEngine engine;
      try {
        auto cursor = open(PatientDirectory(engine, dir, lpOptimistic));
        std::vector<uint8_t> record(cursor->RecordSize());
        for (int i = 0; i < kBlobIncrements; ++i) {
          // Repeats one append until it is stored, so the outer loop counts successes and not
          // tries. The exit codes tell the failures apart: 4 for a missing record, 5 for an
          // unexpected engine error, 3 for any other exception.
          for (;;) {
            try {
              cursor->SetToBegin();
              if (cursor->GetNextRecord(record.data()) != 0) return 4;
              cursor->OpenBlob(4, record.data(), false, kBlobOpenWrite, false);
              const uint8_t byte = static_cast<uint8_t>(p);
              // The offset is the present size of the BLOB, so the byte goes on the end. It holds
              // the writer's number, which lets the parent count the bytes of each writer
              // afterwards.
              cursor->PutBlob(4, record.data(), cursor->GetBlobSize(4, record.data()), 1, &byte);
              cursor->ModifyRecord(record.data());
              break;
            } catch (const EDUVEZEEngineError& error) {
              if (error.ErrorCode != DUVEZE_KEYORRECDELETED && error.ErrorCode != DUVEZE_RECLOCKFAILED) return 5;
              // Drops the BLOB opened from the stale record, so the next round opens it again
              // through the reference it has just read.
              cursor->FreeAllBlobs();
            }
          }
        }
      } catch (...) {
        return 3;
      }
      return 0;
    }));
  }
  for (auto& child : children) child->Go();
  for (auto& child : children) EXPECT_EQ(child->Wait(), 0);
  auto cursor = open(*directory_);
  std::vector<uint8_t> record(cursor->RecordSize());
  cursor->SetToBegin();
  ASSERT_EQ(cursor->GetNextRecord(record.data()), 0);
  cursor->OpenBlob(4, record.data(), false, 0, false);
  std::vector<uint8_t> value(cursor->GetBlobSize(4, record.data()));
  ASSERT_EQ(value.size(), static_cast<size_t>(kProcesses * kBlobIncrements));
  cursor->GetBlob(4, record.data(), 0, static_cast<uint32_t>(value.size()), value.data());
  // The right length alone would not show that one writer's byte had replaced another's: 800 bytes
  // could still hide 99 of one and 101 of the other. The tally per writer does show it.
  std::vector<int> per_writer(kProcesses);
  for (uint8_t byte : value) {
    ASSERT_LT(byte, kProcesses);
    ++per_writer[byte];
  }
  for (int count : per_writer) EXPECT_EQ(count, kBlobIncrements);
}

TEST_F(CursorSharing, OneUniqueKeyAppendedByAllHasOneWinner) {
  const std::string dir = dir_.path();
  std::vector<std::unique_ptr<Child>> children;
  for (int p = 0; p < kProcesses; ++p) {
    children.push_back(std::make_unique<Child>([&](Child& self) {
      self.AwaitGo();
      ChildEngine engine;
      TDataDirectory& directory = PatientDirectory(engine, dir, lpPessimistic);
      TDataCursor cursor(directory, false);
      cursor.SetTableName("Items");
      cursor.OpenCursor(false);
      auto item = Item(cursor, 42, "only", 0);
      // RaisedCode gives 0 when nothing was raised. The child passes on 0 for the append that won,
      // 1 for a key violation and 3 for any other error, which the parent does not accept.
      const uint16_t code = RaisedCode([&] { cursor.AppendRecord(item.data()); });
      return code == 0 ? 0 : code == DUVEZE_KEYVIOL ? 1 : 3;
    }));
  }
  for (auto& child : children) child->Go();
  int winners = 0;
  for (auto& child : children) {
    const int code = child->Wait();
    EXPECT_TRUE(code == 0 || code == 1) << code;
    winners += code == 0;
  }
  EXPECT_EQ(winners, 1);
  auto cursor = NewCursor();
  // The losers must leave nothing behind in the index either: the walk meets key 42 once.
  EXPECT_EQ(Walk(*cursor), std::vector<int32_t>{42});
}

TEST_F(CursorSharing, DeletesAndAppendsNeverShareASlot) {
  {
    auto cursor = NewCursor();
    for (int32_t key = 0; key < 100; ++key) {
      auto item = Item(*cursor, key, "start", key);
      cursor->AppendRecord(item.data());
    }
  }
  const std::string dir = dir_.path();
  std::vector<std::unique_ptr<Child>> children;
  for (int p = 0; p < 4; ++p) {
    children.push_back(std::make_unique<Child>([&, p](Child& self) {
      self.AwaitGo();
      ChildEngine engine;
      try {
        TDataDirectory& directory = PatientDirectory(engine, dir, lpOptimistic);
        TDataCursor cursor(directory, false);
        cursor.SetTableName("Items");
        cursor.OpenCursor(false);
        std::vector<uint8_t> record(cursor.RecordSize());
        for (int i = 0; i < 25; ++i) {
          // Delete key p * 25 + i, append key 1000 + p * 25 + i.
          const int32_t key = p * 25 + i;
          for (;;) {
            try {
              cursor.SetToBegin();
              // The loop stops at the key or at the end of the table. At the end the buffer does
              // not hold the key, and the test after the loop tells the two apart.
              while (cursor.GetNextRecord(record.data()) == 0 && IntField(cursor, record, 1) != key) {
              }
              if (IntField(cursor, record, 1) != key) return 4;
              cursor.DeleteRecord(record.data());
              break;
            } catch (const EDUVEZEEngineError& error) {
              if (error.ErrorCode != DUVEZE_KEYORRECDELETED && error.ErrorCode != DUVEZE_RECLOCKFAILED) return 5;
            }
          }
          // Outside the retry loop, so a repeated delete cannot append twice. It also comes after
          // the delete: each child has freed a slot before it needs one.
          auto item = Item(cursor, 1000 + key, "new", key);
          cursor.AppendRecord(item.data());
        }
      } catch (...) {
        return 3;
      }
      return 0;
    }));
  }
  for (auto& child : children) child->Go();
  for (auto& child : children) EXPECT_EQ(child->Wait(), 0);
  auto cursor = NewCursor();
  std::vector<int32_t> expected;
  for (int32_t key = 1000; key < 1100; ++key) expected.push_back(key);
  EXPECT_EQ(Walk(*cursor), expected);
  // Natural order goes by slot, and which append got which freed slot depends on timing, so the
  // keys are sorted before they are compared. If two appends had shared a slot, one key would be
  // missing.
  cursor->SwitchIndex(kNaturalOrder);
  std::vector<int32_t> natural = Walk(*cursor);
  std::sort(natural.begin(), natural.end());
  EXPECT_EQ(natural, expected);
  EXPECT_EQ(cursor->GetTableRecordCount(), 100u);
  // The table has not grown past its first 100 slots. Deletes are at no moment fewer than appends,
  // so each append finds a free slot to reuse.
  EXPECT_EQ(cursor->GetPhysicalRecordCount(), 100u);
}

TEST_F(CursorSharing, AKilledHolderFreesItsRecordTableAndSemaphoreLocks) {
  {
    auto cursor = NewCursor();
    auto item = Item(*cursor, 1, "one", 1);
    cursor->AppendRecord(item.data());
  }
  const std::string dir = dir_.path();
  // One round for each kind of lock: 0 the record, 1 the table, 2 the semaphore. Each round has
  // its own holder process.
  for (int what = 0; what < 3; ++what) {
    Child holder([&](Child& self) {
      ChildEngine engine;
      TDataSession& session = engine->AddSession();
      TDataDirectory& directory = session.OpenDirectory("Halcrest", dir, false, false, false);
      TDataCursor cursor(directory, false);
      cursor.SetTableName("Items");
      cursor.OpenCursor(false);
      if (what == 0) cursor.LockRecord(1);
      if (what == 1) cursor.LockTable();
      if (what == 2 && !cursor.LockSemaphore(7)) return 3;
      // Sent once the lock is held, so the parent's attempt cannot come too early. Go is never
      // given, which keeps the holder waiting with its lock until it is killed.
      self.Ready();
      self.AwaitGo();
      return 0;
    });
    ASSERT_TRUE(holder.AwaitReady());
    auto cursor = NewCursor();
    // One short retry, so that the expected refusal comes quickly. The holder is still alive at
    // this point and will not let go.
    directory_->Session().SetLockRetryCount(1);
    directory_->Session().SetLockWaitTime(1);
    if (what == 0) {
      EXPECT_EQ(RaisedCode([&] { cursor->LockRecord(1); }), DUVEZE_RECLOCKFAILED);
    } else if (what == 1) {
      EXPECT_EQ(RaisedCode([&] { cursor->LockTable(); }), DUVEZE_LOCKED);
    } else {
      EXPECT_FALSE(cursor->LockSemaphore(7));
    }
    // SIGKILL is 9, so the code is 137. The holder's destructors do not run, which means that its
    // locks must go with the process and not through an unlock call.
    EXPECT_EQ(holder.Kill(), 128 + SIGKILL);
    if (what == 0) {
      // The attempt refused above must now raise nothing. The lock is given back so that the next
      // round starts with none held.
      EXPECT_EQ(RaisedCode([&] { cursor->LockRecord(1); }), 0);
      cursor->UnlockRecord(1);
    }
    if (what == 1) {
      EXPECT_EQ(RaisedCode([&] { cursor->LockTable(); }), 0);
      cursor->UnlockTable();
    }
    if (what == 2) {
      EXPECT_TRUE(cursor->LockSemaphore(7));
      EXPECT_TRUE(cursor->UnlockSemaphore(7));
      // The first unlock returned it, so a second finds nothing held and answers false.
      EXPECT_FALSE(cursor->UnlockSemaphore(7));
    }
  }
}

TEST_F(CursorSharing, TwoSessionsOfOneProcessExcludeEachOther) {
  auto first = NewCursor();
  TDataDirectory& other = Open(engine_->AddSession());
  auto second = NewCursor(&other);
  auto item = Item(*first, 1, "one", 1);
  first->AppendRecord(item.data());
  // Set for the second session alone, the one whose attempts are meant to be refused.
  other.Session().SetLockRetryCount(1);
  other.Session().SetLockWaitTime(1);
  first->LockRecord(1);
  EXPECT_EQ(RaisedCode([&] { second->LockRecord(1); }), DUVEZE_RECLOCKFAILED);
  first->UnlockRecord(1);
  first->LockTable();
  EXPECT_EQ(RaisedCode([&] { second->LockTable(); }), DUVEZE_LOCKED);
  first->UnlockTable();
  EXPECT_TRUE(first->LockSemaphore(3));
  EXPECT_FALSE(second->LockSemaphore(3));
  // A session cannot release a semaphore that another one holds. The first session's own unlock
  // succeeds afterwards, so the failed try has not disturbed it.
  EXPECT_FALSE(second->UnlockSemaphore(3));
  EXPECT_TRUE(first->UnlockSemaphore(3));
  // Numbers 0 and 1025 are refused even though nobody holds them, with a plain false and no error.
  EXPECT_FALSE(first->LockSemaphore(0));
  EXPECT_FALSE(first->LockSemaphore(1025));
}

TEST_F(CursorSharing, TheRecordUnderTheCursorDeletedElsewhereIsSteppedOverEitherWay) {
  // Index and natural order, strict and lax change detection; forward from
  // the first record, backward from the last: the next move lands on the
  // neighbour of the deleted one.
  for (uint8_t order : {uint8_t{0}, kNaturalOrder}) {
    for (bool strict : {false, true}) {
      for (bool forward : {true, false}) {
        directory_->Session().SetStrictChangeDetection(strict);
        // Each of the eight rounds needs keys 1 to 4 in a new table, as the round before it
        // deleted one of them. The cursors of that round are already destroyed, so nothing holds
        // the table open.
        directory_->DeleteTable("Items");
        MakeItems(*directory_, "Items");
        auto cursor = NewCursor();
        for (int32_t key = 1; key <= 4; ++key) {
          auto item = Item(*cursor, key, "n", key);
          cursor->AppendRecord(item.data());
        }
        cursor->SwitchIndex(order);
        std::vector<uint8_t> record(cursor->RecordSize());
        if (forward) {
          cursor->SetToBegin();
          ASSERT_EQ(cursor->GetNextRecord(record.data()), 0);
        } else {
          cursor->SetToEnd();
          ASSERT_EQ(cursor->GetPriorRecord(record.data()), 0);
        }
        {
          TDataDirectory& other = Open(engine_->AddSession());
          auto second = NewCursor(&other);
          std::vector<uint8_t> row(second->RecordSize());
          if (forward) {
            second->SetToBegin();
            ASSERT_EQ(second->GetNextRecord(row.data()), 0);
          } else {
            second->SetToEnd();
            ASSERT_EQ(second->GetPriorRecord(row.data()), 0);
          }
          // The other session has made the same first move, so this is the very record the first
          // cursor stands on: key 1 going forward, key 4 going backward.
          second->DeleteRecord(row.data());
        }
        const std::string which =
            "order " + std::to_string(order) + " strict " + std::to_string(strict) + " forward " + std::to_string(forward);
        ASSERT_EQ(forward ? cursor->GetNextRecord(record.data()) : cursor->GetPriorRecord(record.data()), 0) << which;
        // From the deleted 1 the next record is 2, and from the deleted 4 the one before is 3. Any
        // other key would mean that the cursor had lost its place, by skipping a neighbour or
        // starting over.
        EXPECT_EQ(IntField(*cursor, record, 1), forward ? 2 : 3) << which;
      }
    }
  }
}

TEST_F(CursorSharing, ARecordAnotherProcessDeletedIsSkipped) {
  directory_->Session().SetStrictChangeDetection(true);
  auto cursor = NewCursor();
  for (int32_t key = 1; key <= 3; ++key) {
    auto item = Item(*cursor, key, "n", key);
    cursor->AppendRecord(item.data());
  }
  std::vector<uint8_t> record(cursor->RecordSize());
  cursor->SetToBegin();
  // Leaves the cursor on key 1 with key 2 as its next record, which the child then deletes.
  ASSERT_EQ(cursor->GetNextRecord(record.data()), 0);
  const std::string dir = dir_.path();
  Child deleter([&](Child&) {
    ChildEngine engine;
    auto opened = OpenItemsIn(engine, dir);
    TDataCursor& other = *opened;
    std::vector<uint8_t> row(other.RecordSize());
    other.SetToBegin();
    other.GetNextRecord(row.data());
    other.GetNextRecord(row.data());  // key 2
    try {
      other.DeleteRecord(row.data());
    } catch (...) {
      return 3;
    }
    return 0;
  });
  // This child does not wait for a signal; its end is awaited here, so the delete is complete
  // before the cursor moves on.
  ASSERT_EQ(deleter.Wait(), 0);
  ASSERT_EQ(cursor->GetNextRecord(record.data()), 0);
  EXPECT_EQ(IntField(*cursor, record, 1), 3);
  // An image read before another process's change fails a locked read.
  Child changer([&](Child&) {
    ChildEngine engine;
    auto opened = OpenItemsIn(engine, dir);
    TDataCursor& other = *opened;
    std::vector<uint8_t> row(other.RecordSize());
    other.SetToEnd();
    other.GetPriorRecord(row.data());  // key 3
    int32_t count = 33;
    other.SetFieldData(3, row.data(), &count, false);
    try {
      other.ModifyRecord(row.data());
    } catch (...) {
      return 3;
    }
    return 0;
  });
  ASSERT_EQ(changer.Wait(), 0);
  // The buffer still holds key 3 with Count 3, while the stored record now has 33. A locked read
  // compares the two and refuses, with the same code as for a deleted record, so a caller has to
  // read again in either case.
  EXPECT_EQ(RaisedCode([&] { cursor->GetCurrentRecord(record.data(), true); }), DUVEZE_KEYORRECDELETED);
}

}  // namespace
}  // namespace engine::testing
