// A row read while another process commits a change of it: the row's
// fields and its memo come from one commit, whichever read comes first
// and however the walk holds the table's read lock.
//
// Each row of Items carries its version twice: in Count and in every
// byte of its memo (Notes). A writer in a child process sets a new
// version in every row within one transaction and commits at the point
// each case names.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/cursors/read_lock_window.h"
#include "engine/cursors/tests/record_test_support.h"
#include "engine/expressions/exp_token.h"
#include "engine/storage/blob_buffer.h"
#include "platform/testing/child_process.h"
#include "platform/testing/lock_refusals.h"

namespace engine::testing {
namespace {

using platform::testing::Child;

constexpr int32_t kRows = 12;
constexpr uint16_t kCount = 3;
constexpr uint16_t kNotes = 4;
// Three BLOB blocks of the default size: a rewritten value reuses the chain.
constexpr size_t kMemoSize = 1200;

std::string Memo(int32_t version) { return std::string(kMemoSize, static_cast<char>('a' + version)); }

// The version a memo repeats; -1 for a memo that mixes versions.
int32_t MemoVersion(const std::string& memo) {
  if (memo.size() != kMemoSize) return -1;
  for (char c : memo) {
    if (c != memo.front()) return -1;
  }
  return memo.front() - 'a';
}

void WriteRow(TDataCursor& cursor, std::vector<uint8_t>& record, int32_t version) {
  cursor.SetFieldData(kCount, record.data(), &version, false);
  cursor.OpenBlob(kNotes, record.data(), false, kBlobOpenWrite, false);
  const std::string memo = Memo(version);
  cursor.TruncateBlob(kNotes, record.data(), 0);
  cursor.PutBlob(kNotes, record.data(), 0, static_cast<uint32_t>(memo.size()), memo.data());
}

// The memo of `record` through the cursor's BLOB calls; the handle is
// freed again, the stored reference back in the record.
std::string ReadMemo(TDataCursor& cursor, std::vector<uint8_t>& record) {
  cursor.OpenBlob(kNotes, record.data(), false, 0, false);
  std::string memo(cursor.GetBlobSize(kNotes, record.data()), '\0');
  cursor.GetBlob(kNotes, record.data(), 0, static_cast<uint32_t>(memo.size()), memo.data());
  cursor.FreeBlob(kNotes, record.data(), false);
  return memo;
}

// The memo as an expression's column reads it: from a copy, the row left
// as it is.
std::string ReadMemoColumn(TDataCursor& cursor, const std::vector<uint8_t>& record) {
  TExpToken node;
  cursor.ReadBlobColumn(kNotes, record.data(), node, false);
  return std::string(reinterpret_cast<const char*>(node.Value()), node.ValueSize());
}

class RowCommit : public CursorTest {
 protected:
  void SetUp() override {
    blob_ = true;
    CursorTest::SetUp();
    auto cursor = NewCursor();
    for (int32_t key = 1; key <= kRows; ++key) {
      auto record = Item(*cursor, key, "row", 0);
      WriteRow(*cursor, record, 0);
      cursor->AppendRecord(record.data());
    }
  }

  // Every row back at version 0, and a reader whose cache holds them all.
  std::unique_ptr<TDataCursor> ReaderAtVersionZero() {
    {
      auto cursor = NewCursor();
      std::vector<uint8_t> record(cursor->RecordSize());
      cursor->SetToBegin();
      while (cursor->GetNextRecord(record.data()) == 0) {
        if (IntField(*cursor, record, kCount) == 0) continue;
        WriteRow(*cursor, record, 0);
        cursor->ModifyRecord(record.data());
      }
    }
    auto cursor = NewCursor();
    std::vector<uint8_t> record(cursor->RecordSize());
    cursor->SetToBegin();
    while (cursor->GetNextRecord(record.data()) == 0) ReadMemo(*cursor, record);
    return cursor;
  }

  // A child that sets version 1 in every row in one transaction, says
  // ready, commits at Go, then says ready again. With `tell_wait` it also
  // says ready when the commit's first lock is refused (it waits then).
  std::unique_ptr<Child> Writer(bool tell_wait = false) {
    const std::string dir = dir_.path();
    auto writer = std::make_unique<Child>([dir, tell_wait](Child& self) {
      ChildEngine engine;
      UseQuickLocks(*engine, 20000);
      std::atomic<bool> committing{false};
      platform::testing::LockRefusals refusals([&] {
        if (tell_wait && committing.exchange(false)) self.Ready();
      });
      try {
        TDataDirectory& directory = engine->AddSession().OpenDirectory("Halcrest", dir, false, false, false);
        TDataCursor cursor(directory, false);
        cursor.SetTableName("Items");
        cursor.OpenCursor(false);
        std::vector<std::string> tables = {"Items"};
        directory.StartTransaction(false, tables);
        std::vector<uint8_t> record(cursor.RecordSize());
        cursor.SetToBegin();
        while (cursor.GetNextRecord(record.data()) == 0) {
          WriteRow(cursor, record, 1);
          cursor.ModifyRecord(record.data());
        }
        self.Ready();
        self.AwaitGo();
        committing = true;
        directory.Commit(false, true, false);
        committing = false;
        self.Ready();
      } catch (...) {
        return 3;
      }
      return 0;
    });
    EXPECT_TRUE(writer->AwaitReady());
    return writer;
  }
};

// The commit lands between the move that read the row and its memo's
// read: each case reads the row's Count and memo as a caller of that kind
// does and finds one version in both.
TEST_F(RowCommit, FieldsAndMemoAreOfOneCommit) {
  engine_->TableReadLockRetryCount = 20000;  // the reader outwaits the writer
  engine_->TableWriteLockWaitTime = 1;       // read windows of 100 ms
  struct TCase {
    const char* Name;
    bool Window;  // the writer waits for the window's byte, and says so
    // After the move: lets the writer commit (or try to), then reads.
    void (*Run)(Child& writer, TDataCursor& cursor, std::vector<uint8_t>& record, int32_t& count,
                std::string& memo);
  };
  const TCase cases[] = {
      // A plain walk: the commit goes through; the memo's open brings the
      // record to the committed row, and Count is read after it.
      {"memo opened after the commit", false,
       [](Child& writer, TDataCursor& cursor, std::vector<uint8_t>& record, int32_t& count, std::string& memo) {
         writer.Go();
         ASSERT_TRUE(writer.AwaitReady());
         memo = ReadMemo(cursor, record);
         count = IntField(cursor, record, kCount);
       }},
      // A statement's walk in a read window, its first row from the cache:
      // the row is read under the window's byte, which the writer waits for.
      {"memo column in a window", true,
       [](Child& writer, TDataCursor& cursor, std::vector<uint8_t>& record, int32_t& count, std::string& memo) {
         count = IntField(cursor, record, kCount);
         writer.Go();
         ASSERT_TRUE(writer.AwaitReady());  // waiting for the byte
         memo = ReadMemoColumn(cursor, record);
       }},
      // The window's period runs out while one row's memo is read again
      // and again (a row of several memo columns): the byte is never
      // given back within the row.
      {"memo columns past a window's period", true,
       [](Child& writer, TDataCursor& cursor, std::vector<uint8_t>& record, int32_t& count, std::string& memo) {
         count = IntField(cursor, record, kCount);
         writer.Go();
         ASSERT_TRUE(writer.AwaitReady());  // waiting for the byte
         // Past the window's period (a time on the clock, under 100 ms).
         std::this_thread::sleep_for(std::chrono::milliseconds(250));
         for (int i = 0; i < 16; ++i) {
           memo = ReadMemoColumn(cursor, record);
           if (MemoVersion(memo) != count) return;
         }
       }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    auto cursor = ReaderAtVersionZero();
    std::vector<uint8_t> record(cursor->RecordSize());
    auto writer = Writer(c.Window);
    int32_t count = -1;
    std::string memo;
    {
      // A statement's window: for whole rows.
      TReadLockWindow window;
      if (c.Window) window.Add(*cursor, true);
      cursor->SetToBegin();
      ASSERT_EQ(cursor->GetNextRecord(record.data()), 0);
      c.Run(*writer, *cursor, record, count, memo);
    }
    EXPECT_EQ(writer->Wait(), 0);
    EXPECT_EQ(MemoVersion(memo), count);
    // The next walk meets the commit whole: a row served from the cache
    // before the memo's read saw the change is brought to it.
    cursor->SetToBegin();
    while (cursor->GetNextRecord(record.data()) == 0) {
      EXPECT_EQ(MemoVersion(ReadMemo(*cursor, record)), 1);
      EXPECT_EQ(IntField(*cursor, record, kCount), 1);
    }
  }
}

// The commit lands while the reader's cache still holds every row at
// version 0, before a filter or a calculated field reads a row's memo
// together with its Count: each judges or shows the row by one version.
TEST_F(RowCommit, FiltersAndCalculatedFieldsReadOneCommit) {
  engine_->TableReadLockRetryCount = 20000;
  enum Reader { kFilter, kOptimizedFilter, kCalculated };
  for (const Reader reader : {kFilter, kOptimizedFilter, kCalculated}) {
    SCOPED_TRACE(reader == kFilter ? "filter" : reader == kOptimizedFilter ? "optimized filter" : "calculated");
    auto cursor = ReaderAtVersionZero();
    std::vector<uint8_t> record(cursor->RecordSize());
    auto writer = Writer();
    writer->Go();
    ASSERT_TRUE(writer->AwaitReady());
    EXPECT_EQ(writer->Wait(), 0);
    if (reader == kCalculated) {
      // Name shows the memo's first letter: 'a' + the row's version.
      TExpToken notes;
      notes.Kind = kKindReference;
      notes.FieldNumber = kNotes;
      notes.DataType = 3;
      cursor->SetFieldCalculation(2, &notes);
      cursor->SetToBegin();
      int32_t rows = 0;
      while (cursor->GetNextRecord(record.data()) == 0) {
        ++rows;
        const std::string name = NameOf(*cursor, record);
        const int32_t count = IntField(*cursor, record, kCount);
        EXPECT_TRUE(!name.empty() && name[0] == 'a' + count) << "row " << rows << ": " << name << ", Count " << count;
      }
      EXPECT_EQ(rows, kRows);
      cursor->SetFieldCalculation(2, nullptr);
    } else {
      // Passes a row whose Count and memo agree, whichever version.
      TFilter* filter = cursor->AddFilter(
          0, "(\"Count\" = 0 AND \"Notes\" LIKE 'a%') OR (\"Count\" = 1 AND \"Notes\" LIKE 'b%')", false, false,
          reader == kOptimizedFilter, false, nullptr, true, nullptr);
      cursor->ActivateFilter(filter);
      EXPECT_EQ(cursor->GetRecordCount(), static_cast<uint32_t>(kRows));
      cursor->DropFilter(filter);
    }
  }
}

}  // namespace
}  // namespace engine::testing
