// Read windows (TReadLockWindow): a long walk keeps its table's read lock
// between moves, lets a writer of another process in at intervals, and
// sees that writer's commit whole at a re-take, never in part; the lock
// goes at the end of the walk, also when it raises, and a write of the
// walking process gives it back instead of waiting around it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/cursors/read_lock_window.h"
#include "engine/cursors/maintenance/table_replacement.h"
#include "engine/cursors/tests/record_test_support.h"
#include "engine/storage/directory_locks.h"
#include "platform/testing/child_process.h"
#include "platform/testing/lock_refusals.h"

namespace engine::testing {
namespace {

using platform::testing::Child;
using Clock = std::chrono::steady_clock;

constexpr int32_t kRecords = 500;

int64_t Now() { return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count(); }

uint8_t EntryFlags(TDataCursor& cursor) {
  const TDataTableLocks* locks = cursor.Table()->Locks();
  return locks ? locks->Flags() : 0;
}

class ReadWindow : public CursorTest {
 protected:
  void Fill() {
    auto cursor = NewCursor();
    for (int32_t key = 1; key <= kRecords; ++key) {
      auto item = Item(*cursor, key, "item", 0);
      cursor->AppendRecord(item.data());
    }
  }
};

// What the scan saw of one record: the window it was read in (the table's
// re-take count), its key and Count, and when. A move that re-took the
// lock (at its start or at its end) read its record on one side of the
// re-take or the other: Boundary, left out of the windows.
struct TSeen {
  uint32_t Window;
  bool Boundary;
  int32_t Key;
  int32_t Count;
  int64_t At;
};

class ReadWindowOrders : public ReadWindow, public ::testing::WithParamInterface<uint8_t> {};

// A writer in another process sets Count to 1 in every record in one
// transaction and commits while a slow scan holds its windows. The writer
// gets in while the scan runs; each window sees Count all 0 or all 1; and
// every window that began after the commit sees 1. The scan meets every
// record once.
TEST_P(ReadWindowOrders, WriterCommitsBetweenWindowsAndIsSeenWhole) {
  Fill();
  // The scan's re-take waits for the writer's commit.
  engine_->TableReadLockRetryCount = 20000;
  const std::string dir = dir_.path();
  const std::string stamp = PathOf("committed.txt");
  Child writer([&](Child& self) {
    ChildEngine engine;
    UseQuickLocks(*engine, 20000);
    try {
      TDataSession& session = engine->AddSession();
      TDataDirectory& directory = session.OpenDirectory("Halcrest", dir, false, false, false);
      TDataCursor cursor(directory, false);
      cursor.SetTableName("Items");
      cursor.OpenCursor(false);
      std::vector<std::string> tables = {"Items"};
      directory.StartTransaction(false, tables);
      std::vector<uint8_t> record(cursor.RecordSize());
      cursor.SetToBegin();
      const int32_t one = 1;
      while (cursor.GetNextRecord(record.data()) == 0) {
        cursor.SetFieldData(3, record.data(), &one, false);
        cursor.ModifyRecord(record.data());
      }
      self.Ready();
      self.AwaitGo();
      directory.Commit(false, true, false);
      std::ofstream(stamp) << Now();
    } catch (...) {
      return 3;
    }
    return 0;
  });
  ASSERT_TRUE(writer.AwaitReady());

  auto cursor = NewCursor();
  cursor->SetIndexNumber(GetParam());
  std::vector<TSeen> seen;
  {
    TReadLockWindow window;
    window.Add(*cursor);
    std::vector<uint8_t> record(cursor->RecordSize());
    cursor->SetToBegin();
    for (;;) {
      const uint32_t before = cursor->Table()->ReadWindowRetakes();
      if (cursor->GetNextRecord(record.data()) != 0) break;
      const uint32_t after = cursor->Table()->ReadWindowRetakes();
      seen.push_back({after, after != before, IntField(*cursor, record, 1), IntField(*cursor, record, 3), Now()});
      if (seen.size() == 50) writer.Go();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  EXPECT_EQ(EntryFlags(*cursor), 0);
  ASSERT_EQ(writer.Wait(), 0);
  int64_t committed = 0;
  std::ifstream(stamp) >> committed;
  ASSERT_GT(committed, 0);

  std::vector<int32_t> keys;
  for (const TSeen& s : seen) keys.push_back(s.Key);
  std::sort(keys.begin(), keys.end());
  std::vector<int32_t> expected(kRecords);
  for (int32_t key = 1; key <= kRecords; ++key) expected[key - 1] = key;
  EXPECT_EQ(keys, expected);

  // The window each record was read in: its first record's time and the
  // Counts seen in it.
  std::map<uint32_t, std::pair<int64_t, std::vector<int32_t>>> windows;
  for (const TSeen& s : seen) {
    if (s.Boundary) continue;
    auto& window = windows[s.Window];
    if (window.second.empty()) window.first = s.At;
    window.second.push_back(s.Count);
  }
  ASSERT_GE(windows.size(), 3u);
  bool began_after_commit = false;
  int32_t last = 0;
  for (const auto& [number, window] : windows) {
    const auto& counts = window.second;
    EXPECT_TRUE(std::all_of(counts.begin(), counts.end(), [&](int32_t c) { return c == counts.front(); }))
        << "window " << number << " mixes before and after the commit";
    EXPECT_GE(counts.front(), last) << "window " << number;
    last = counts.front();
    if (window.first > committed) {
      began_after_commit = true;
      EXPECT_EQ(counts.front(), 1) << "window " << number << " began after the commit";
    }
  }
  // The writer got in while the scan went on.
  EXPECT_TRUE(began_after_commit);
  EXPECT_EQ(seen.back().Count, 1);
}

INSTANTIATE_TEST_SUITE_P(Orders, ReadWindowOrders, ::testing::Values(kNaturalOrder, kPrimaryIndex),
                         [](const auto& info) { return info.param == kNaturalOrder ? "Natural" : "Primary"; });

// A walk holding a window's read byte on one table must read the other
// while another process commits a transaction over both. The writer
// locks the two regions one after the other, so in one of the two cases
// it holds the region the walk waits for and waits for the walk's window
// byte: the walk's wait gives that byte back first, so neither waits for
// the other until its lock budget runs out. Both ways round, the walk
// reads on and the commit goes through.
TEST_F(ReadWindow, WaitForAnotherTableGivesTheWindowBack) {
  MakeItems(*directory_, "Items2");
  Fill();
  auto open = [&](const std::string& name) {
    auto cursor = std::make_unique<TDataCursor>(*directory_, false);
    cursor->SetTableName(name);
    cursor->OpenCursor(false);
    return cursor;
  };
  {
    auto second = open("Items2");
    for (int32_t key = 1; key <= kRecords; ++key) {
      auto item = Item(*second, key, "item", 0);
      second->AppendRecord(item.data());
    }
  }
  engine_->TableReadLockRetryCount = 500;  // 0.5 s at 1 ms
  const std::string dir = dir_.path();
  const std::pair<std::string, std::string> cases[] = {{"Items2", "Items"}, {"Items", "Items2"}};
  int32_t value = 0;
  for (const auto& [windowed, read] : cases) {
    ++value;
    Child writer([&](Child& self) {
      ChildEngine engine;
      UseQuickLocks(*engine, 5000);
      // Ready again at the commit's first refused lock: it waits for the
      // windowed table then, holding whatever it took before.
      std::atomic<bool> committing{false};
      platform::testing::LockRefusals refusals([&] {
        if (committing.exchange(false)) self.Ready();
      });
      try {
        TDataDirectory& directory = engine->AddSession().OpenDirectory("Halcrest", dir, false, false, false);
        std::vector<std::string> tables = {"Items", "Items2"};
        directory.StartTransaction(false, tables);
        for (const std::string& name : tables) {
          TDataCursor cursor(directory, false);
          cursor.SetTableName(name);
          cursor.OpenCursor(false);
          std::vector<uint8_t> record(cursor.RecordSize());
          cursor.SetToBegin();
          if (cursor.GetNextRecord(record.data()) != 0) return 4;
          cursor.SetFieldData(3, record.data(), &value, false);
          cursor.ModifyRecord(record.data());
          cursor.CloseCursor(false);
        }
        self.Ready();
        self.AwaitGo();
        committing = true;
        directory.Commit(false, true, false);
      } catch (...) {
        return 3;
      }
      return 0;
    });
    ASSERT_TRUE(writer.AwaitReady());
    auto held = open(windowed);
    auto other = open(read);
    std::vector<uint8_t> record(held->RecordSize());
    {
      TReadLockWindow window;
      window.Add(*held);
      held->Refresh();
      held->SetToBegin();
      ASSERT_EQ(held->GetNextRecord(record.data()), 0);
      ASSERT_EQ(EntryFlags(*held), kTableReadLocked);
      writer.Go();
      ASSERT_TRUE(writer.AwaitReady()) << windowed;
      EXPECT_NO_THROW(other->Refresh()) << windowed;
      ASSERT_EQ(held->GetNextRecord(record.data()), 0);
    }
    EXPECT_EQ(writer.Wait(), 0) << windowed;
    for (TDataCursor* cursor : {held.get(), other.get()}) {
      cursor->Refresh();
      cursor->SetToBegin();
      ASSERT_EQ(cursor->GetNextRecord(record.data()), 0);
      EXPECT_EQ(IntField(*cursor, record, 3), value) << windowed;
    }
  }
}

// A write lock this process holds on one table for longer than a write (a
// replacement of its files, an opener settling what a dead program left)
// gives back first the read byte a window holds on another table: a
// writer of another process, which cannot wait long, gets into that one
// meanwhile.
TEST_F(ReadWindow, AWriteLockHeldOnAnotherTableGivesTheWindowBack) {
  MakeItems(*directory_, "Items2");
  Fill();
  auto held = std::make_unique<TDataCursor>(*directory_, false);
  held->SetTableName("Items2");
  held->OpenCursor(false);
  for (int32_t key = 1; key <= 3; ++key) {
    auto item = Item(*held, key, "item", 0);
    held->AppendRecord(item.data());
  }
  using THold = std::function<void(const std::function<void()>&)>;
  const std::pair<const char*, THold> holds[] = {
      {"a replacement of the table's files",
       [&](const std::function<void()>& body) {
         TReplacementHold hold(*directory_, "Items");
         body();
       }},
      {"an opener settling the table",
       [&](const std::function<void()>& body) {
         WithWriteLock(directory_->Locks()->GetTableLocks("Items"), false, body);
       }},
  };
  const std::string dir = dir_.path();
  std::vector<uint8_t> record(held->RecordSize());
  int32_t key = 100;
  for (const auto& [what, hold] : holds) {
    ++key;
    TReadLockWindow window;
    window.Add(*held);
    held->Refresh();
    held->SetToBegin();
    ASSERT_EQ(held->GetNextRecord(record.data()), 0);
    ASSERT_EQ(EntryFlags(*held), kTableReadLocked) << what;
    hold([&] {
      Child writer([&](Child&) {
        ChildEngine engine;  // two quick attempts at each lock
        try {
          TDataDirectory& directory = engine->AddSession().OpenDirectory("Halcrest", dir, false, false, false);
          TDataCursor other(directory, false);
          other.SetTableName("Items2");
          other.OpenCursor(false);
          auto item = Item(other, key, "written", 1);
          other.AppendRecord(item.data());
        } catch (const EDUVEZEEngineError& error) {
          return error.ErrorCode == DUVEZE_WRITELOCK ? 2 : 3;
        }
        return 0;
      });
      EXPECT_EQ(writer.Wait(), 0) << what << ": 2, the writer waited for the window's byte";
    });
    ASSERT_EQ(held->GetNextRecord(record.data()), 0) << what;
  }
}

// The read lock goes at the end of the window's scope whichever way the
// walk ends, and another process's writer then gets in at once.
TEST_F(ReadWindow, LockGoesWhenTheWalkRaises) {
  Fill();
  auto cursor = NewCursor();
  std::vector<uint8_t> record(cursor->RecordSize());
  EXPECT_THROW(
      {
        TReadLockWindow window;
        window.Add(*cursor);
        cursor->SetToBegin();
        for (int i = 0; i < 100; ++i) ASSERT_EQ(cursor->GetNextRecord(record.data()), 0);
        EXPECT_EQ(EntryFlags(*cursor) & kTableReadLocked, kTableReadLocked);
        throw std::runtime_error("the walk fails");
      },
      std::runtime_error);
  EXPECT_EQ(EntryFlags(*cursor), 0);
  const std::string dir = dir_.path();
  Child writer([&](Child&) {
    ChildEngine engine;  // two quick attempts at each lock
    try {
      auto other = OpenItemsIn(engine, dir);
      std::vector<uint8_t> row(other->RecordSize());
      other->SetToBegin();
      if (other->GetNextRecord(row.data()) != 0) return 4;
      const int32_t seven = 7;
      other->SetFieldData(3, row.data(), &seven, false);
      other->ModifyRecord(row.data());
    } catch (...) {
      return 3;
    }
    return 0;
  });
  EXPECT_EQ(writer.Wait(), 0);
  cursor->Refresh();
  cursor->SetToBegin();
  ASSERT_EQ(cursor->GetNextRecord(record.data()), 0);
  EXPECT_EQ(IntField(*cursor, record, 3), 7);
}

// Two cursors of one table in windows (a self-join) share the entry's one
// read byte; a write through a third cursor of the process gives it back
// rather than locking around it, the walks go on and see the change, and
// the byte goes with the last window. Closing a cursor inside its window
// drops the window with it.
TEST_F(ReadWindow, SharedEntryWriteAndClose) {
  Fill();
  auto outer = NewCursor();
  auto inner = NewCursor();
  auto editor = NewCursor();
  std::vector<uint8_t> a(outer->RecordSize()), b(inner->RecordSize()), c(editor->RecordSize());
  {
    TReadLockWindow window;
    window.Add(*outer);
    window.Add(*inner);
    outer->SetToBegin();
    ASSERT_EQ(outer->GetNextRecord(a.data()), 0);
    inner->SetToBegin();
    for (int i = 0; i < 10; ++i) ASSERT_EQ(inner->GetNextRecord(b.data()), 0);
    EXPECT_EQ(EntryFlags(*outer), kTableReadLocked);
    editor->SetToBegin();
    for (int i = 0; i < 20; ++i) ASSERT_EQ(editor->GetNextRecord(c.data()), 0);
    const int32_t nine = 9;
    editor->SetFieldData(3, c.data(), &nine, false);
    editor->ModifyRecord(c.data());
    // Given back for the write, not kept inside a write lock around it.
    EXPECT_EQ(EntryFlags(*outer), 0);
    for (int i = 10; i < 20; ++i) ASSERT_EQ(inner->GetNextRecord(b.data()), 0);
    EXPECT_EQ(IntField(*inner, b, 1), 20);
    EXPECT_EQ(IntField(*inner, b, 3), 9);
    ASSERT_EQ(outer->GetNextRecord(a.data()), 0);
    EXPECT_EQ(IntField(*outer, a, 1), 2);
    outer->CloseCursor(false);
  }
  EXPECT_EQ(EntryFlags(*inner), 0);
  EXPECT_EQ(inner->Table()->ReadWindows, 0u);
}

// Several processes scan the table in windows, each checking its window
// at its own moments: their pauses fall together (on the machine's clock),
// so a writer of another process, which needs every read byte free at
// once, gets in while they all still scan; a pause timed per reader left
// it waiting until the scans ended.
TEST_F(ReadWindow, AWriterGetsInBetweenTheWindowsOfSeveralReaders) {
  Fill();
  engine_->TableWriteLockRetryCount = 20000;
  const std::string dir = dir_.path();
  const std::string stop = PathOf("stop.txt");
  constexpr int kReaders = 4;
  std::vector<std::unique_ptr<Child>> readers;
  for (int r = 0; r < kReaders; ++r) {
    readers.push_back(std::make_unique<Child>([&, r](Child& self) {
      ChildEngine engine;
      engine->TableReadLockRetryCount = 30000;
      engine->TableWriteLockWaitTime = 3;
      try {
        auto cursor = OpenItemsIn(engine, dir);
        std::vector<uint8_t> record(cursor->RecordSize());
        TReadLockWindow window;
        window.Add(*cursor);
        bool ready = false;
        // Scans until told to stop, each at its own pace; after 20 s it
        // gives up and says so (5).
        const auto end = Clock::now() + std::chrono::seconds(20);
        while (!std::ifstream(stop)) {
          if (Clock::now() >= end) return 5;
          cursor->SetToBegin();
          while (cursor->GetNextRecord(record.data()) == 0) {
            if (!ready) {
              self.Ready();
              ready = true;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(300 + 70 * r));
          }
        }
      } catch (...) {
        return 3;
      }
      return 0;
    }));
  }
  for (auto& reader : readers) ASSERT_TRUE(reader->AwaitReady());
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto cursor = NewCursor();
  std::vector<uint8_t> record(cursor->RecordSize());
  cursor->SetToBegin();
  ASSERT_EQ(cursor->GetNextRecord(record.data()), 0);
  const int32_t seven = 7;
  cursor->SetFieldData(3, record.data(), &seven, false);
  EXPECT_NO_THROW(cursor->ModifyRecord(record.data()));
  // Told to stop only now: every reader still scanned when the write went
  // in (one that gave up first says 5).
  std::ofstream(stop) << 1;
  for (auto& reader : readers) EXPECT_EQ(reader->Wait(), 0);
}

}  // namespace
}  // namespace engine::testing
