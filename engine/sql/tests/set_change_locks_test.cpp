// The locks of set-oriented DELETE and UPDATE as another process sees them,
// and the implicit transaction's commit interval.
//
// Another process, forked before this one holds any lock and running an
// engine of its own on the same directory, asks for record locks, record
// edits, the table lock and a read while a statement's changes are
// uncommitted in this process's transaction. Every changed record must
// answer it as a record this process locked with LockRecord answers (the
// reference, taken in the same run), whether the statement's locks
// escalated to the table's range or not; its reads go on; and a record the
// other process holds makes the statement either pass it by (not chosen)
// or fail as a record lock fails, with nothing left changed.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/cursors/data_cursor.h"
#include "engine/foundation/errors/engine_error.h"
#include "engine/foundation/errors/error_codes.h"
#include "engine/sql/execute/implicit_transaction.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/tests/prepare_test_support.h"
#include "engine/storage/data_session.h"
#include "platform/testing/child_process.h"
#include "platform/testing/lock_refusals.h"
#include "platform/testing/test_time.h"

namespace engine::testing {
namespace {

constexpr int32_t kLockedRows = 300;

// What the other process does, one command at a time through a shared page.
enum Op : int32_t { kQuit, kLock, kHold, kRelease, kModify, kLockTable, kCount };

// Another process with an engine of its own on `path`, its cursors on
// tables t0, t1, ... (fields id INTEGER, pad VARCHAR) opened at their first
// command. Every answer is an engine error code (0: done), or for kCount
// the rows read (-1 when the read raised).
class OtherProcess {
 public:
  explicit OtherProcess(const std::string& path) {
    void* page = mmap(nullptr, sizeof(Command), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED) std::abort();
    command_ = new (page) Command;
    child_ = std::make_unique<platform::testing::Child>([this, path](platform::testing::Child& self) {
      ChildEngine engine;
      TDataSession& session = engine->AddSession();
      session.SetLockRetryCount(1);
      session.SetLockWaitTime(1);
      TDataDirectory& directory = session.OpenDirectory("Other", path, false, false, false);
      std::vector<std::unique_ptr<TDataCursor>> cursors;
      std::vector<uint8_t> record;
      self.Ready();
      for (;;) {
        self.AwaitGo();
        const uint32_t n = command_->record;
        int32_t answer = 0;
        try {
          const size_t k = static_cast<size_t>(command_->table);
          if (cursors.size() <= k) cursors.resize(k + 1);
          if (!cursors[k]) {
            auto opened = std::make_unique<TDataCursor>(directory, false);
            opened->SetTableName("t" + std::to_string(k));
            opened->OpenCursor(false);
            cursors[k] = std::move(opened);
          }
          TDataCursor& cursor = *cursors[k];
          record.resize(cursor.RecordSize());
          switch (command_->op) {
            case kLock:
              cursor.LockRecord(n);
              cursor.UnlockRecord(n);
              break;
            case kHold: cursor.LockRecord(n); break;
            case kRelease: cursor.UnlockRecord(n); break;
            case kModify: {
              answer = DUVEZE_NOCURRREC;
              cursor.SetToBegin();
              while (cursor.GetNextRecord(record.data()) == 0) {
                if (cursor.GetPhysicalRecordNumber() != n) continue;
                cursor.SetFieldData(2, record.data(), "other", false);
                cursor.ModifyRecord(record.data());
                answer = 0;
                break;
              }
              break;
            }
            case kLockTable:
              cursor.LockTable();
              cursor.UnlockTable();
              break;
            case kCount: {
              cursor.SetToBegin();
              while (cursor.GetNextRecord(record.data()) == 0) ++answer;
              break;
            }
            default: return 0;
          }
          // A record lock keeps the read lock it took for the refresh.
          cursor.EndRead();
        } catch (const EDUVEZEEngineError& e) {
          answer = command_->op == kCount ? -1 : e.ErrorCode;
        } catch (...) {
          answer = -2;
        }
        command_->answer = answer;
        self.Ready();
      }
    });
    started_ = child_->AwaitReady();
  }
  ~OtherProcess() {
    command_->op = kQuit;
    child_->Go();
    child_->Wait();
    munmap(command_, sizeof(Command));
  }
  bool Started() const { return started_; }
  int32_t Ask(int32_t table, Op op, uint32_t record = 0) {
    command_->table = table;
    command_->op = op;
    command_->record = record;
    command_->answer = -3;
    child_->Go();
    return child_->AwaitReady() ? command_->answer : -4;
  }

 private:
  struct Command {
    int32_t table = 0;
    int32_t op = 0;
    uint32_t record = 0;
    int32_t answer = 0;
  };
  Command* command_ = nullptr;
  std::unique_ptr<platform::testing::Child> child_;
  bool started_ = false;
};

class SetChangeLocks : public PrepareTest {
 protected:
  std::string Run(const std::string& sql) {
    TQueryStatement statement(*directory_);
    if (abort_at_ > 0) {
      statement.SetQueryProgressCallback(this, [](void* data, uint16_t percent, uint8_t& abort) {
        auto* self = static_cast<SetChangeLocks*>(data);
        if (percent >= self->abort_at_) abort = 1;
      });
    }
    return ExecuteStatement(statement, sql, rows_);
  }
  // Table tk (id INTEGER, pad VARCHAR(20)) with `count` rows.
  void MakeRows(int32_t k, int32_t count) {
    const std::string name = "t" + std::to_string(k);
    ASSERT_EQ(Run("CREATE TABLE " + name + " (id INTEGER, pad VARCHAR(20))"), "");
    Fill(name, count);
  }
  // `count` rows, id 1..count at records 1..count, appended in one
  // transaction (one commit, not one per row).
  void Fill(const std::string& table, int32_t count) {
    ASSERT_FALSE(directory_->InTransaction);
    directory_->StartTransaction(false);
    TDataCursor cursor(*directory_, false);
    cursor.SetTableName(table);
    cursor.OpenCursor(false);
    std::vector<uint8_t> record(cursor.RecordSize());
    for (int32_t id = 1; id <= count; ++id) {
      cursor.InitNewRecord(record.data());
      cursor.SetFieldData(1, record.data(), &id, false);
      cursor.SetFieldData(2, record.data(), "row", false);
      cursor.AppendRecord(record.data());
    }
    cursor.CloseCursor(false);
    directory_->Commit(false, true, false);
  }
  // The rows of tk that `sql_where` chooses.
  size_t Count(int32_t k, const std::string& sql_where) {
    TQueryStatement statement(*directory_);
    statement.Prepare("SELECT id FROM t" + std::to_string(k) + sql_where);
    TDataCursor* result = nullptr;
    std::string plan;
    statement.Execute(result, {}, {}, {}, false, plan);
    return result != nullptr ? result->GetRecordCount() : 0;
  }
  const TDataTable* Table(const std::string& name) const {
    for (const TDataTable* table : directory_->Tables) {
      if (table->Name() == name) return table;
    }
    return nullptr;
  }

  // Table lock waits as long as a session's record lock waits (the
  // engine's are longer still): 15 x 20 ms.
  void UseQuickEditLocks() {
    UseQuickLocks(*engine_, 300);
    session_->SetLockRetryCount(15);
    session_->SetLockWaitTime(20);
  }

 public:
  std::string RunStatement(const std::string& sql) { return Run(sql); }

 protected:
  int32_t rows_ = -1;
  uint16_t abort_at_ = 0;
};

// While a DELETE or UPDATE is uncommitted inside the caller's transaction,
// the other process meets every changed record as a record locked by
// LockRecord (10258 for its lock, the same answer for an edit), its table
// lock is refused, and it reads the table as last committed; after the
// COMMIT it locks a changed record. Statements past the escalation's
// threshold hold the table's range; a small one only its records, so a
// record it did not change stays free.
TEST_F(SetChangeLocks, UncommittedChangesAreLockedForAnotherProcess) {
  OtherProcess other(dir_.path());  // before this process holds any lock
  ASSERT_TRUE(other.Started());
  struct Case {
    const char* sql;       // on table tk, k = the case's place + 1
    uint32_t first, last;  // the records (ids) the statement changes
    bool escalated;
  } cases[] = {
      {"UPDATE t1 SET pad = 'x' WHERE id <= 100", 1, 100, true},
      {"DELETE FROM t2 WHERE id > 200", 201, 300, true},
      {"UPDATE t3 SET pad = 'y' WHERE id >= 21 AND id <= 30", 21, 30, false},
      {"DELETE FROM t4 WHERE id > 290", 291, 300, false},
  };
  for (int32_t k = 0; k <= 4; ++k) MakeRows(k, kLockedRows);

  // The reference: a record locked by a cursor in a transaction.
  ASSERT_EQ(Run("START TRANSACTION"), "");
  int32_t locked_answer = 0;
  int32_t edit_answer = 0;
  {
    TDataCursor cursor(*directory_, false);
    cursor.SetTableName("t0");
    cursor.OpenCursor(false);
    cursor.LockRecord(5);
    locked_answer = other.Ask(0, kLock, 5);
    edit_answer = other.Ask(0, kModify, 5);
    cursor.UnlockRecord(5);
    cursor.CloseCursor(false);
  }
  ASSERT_EQ(Run("ROLLBACK"), "");
  ASSERT_EQ(locked_answer, DUVEZE_RECLOCKFAILED);
  ASSERT_NE(edit_answer, 0);
  ASSERT_EQ(other.Ask(0, kLock, 5), 0);

  for (int32_t k = 1; k <= 4; ++k) {
    const Case& c = cases[k - 1];
    SCOPED_TRACE(c.sql);
    ASSERT_EQ(Run("START TRANSACTION"), "");
    ASSERT_EQ(Run(c.sql), "");
    EXPECT_EQ(rows_, static_cast<int32_t>(c.last - c.first + 1));
    const TDataTable* table = Table("t" + std::to_string(k));
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->SetChangeEscalated(), c.escalated);
    // Records 1..kLockedRows hold ids 1..kLockedRows.
    for (uint32_t n = c.first; n <= c.last; ++n) {
      ASSERT_EQ(other.Ask(k, kLock, n), locked_answer) << "record " << n;
    }
    EXPECT_EQ(other.Ask(k, kModify, c.first), edit_answer);
    EXPECT_EQ(other.Ask(k, kModify, c.last), edit_answer);
    EXPECT_EQ(other.Ask(k, kLockTable), DUVEZE_LOCKED);
    // A record not changed: free unless the range is held.
    const uint32_t unchanged = 150;
    EXPECT_EQ(other.Ask(k, kLock, unchanged), c.escalated ? locked_answer : 0);
    // Readers are not blocked, and see the table as committed.
    EXPECT_EQ(other.Ask(k, kCount), kLockedRows);
    ASSERT_EQ(Run("COMMIT"), "");
    for (uint32_t n : {c.first, c.last, unchanged}) EXPECT_EQ(other.Ask(k, kLock, n), 0) << n;
    EXPECT_EQ(other.Ask(k, kLockTable), 0);
    EXPECT_EQ(other.Ask(k, kCount), static_cast<int32_t>(Count(k, "")));
  }
}

// The other process holds record 151 (id 151) while this one changes many
// rows in its transaction: the escalation is refused, the statement goes
// on with record locks. Not changing record 151, it succeeds, and every
// record it changed is locked for the other process; changing it, it fails
// as a record lock fails (10258) and leaves nothing changed. Once the
// record is given back, the same statement escalates again.
TEST_F(SetChangeLocks, ARecordHeldElsewhereTurnsEscalationIntoRecordLocks) {
  OtherProcess other(dir_.path());
  ASSERT_TRUE(other.Started());
  MakeRows(0, kLockedRows);
  ASSERT_EQ(other.Ask(0, kHold, 151), 0);
  session_->SetLockRetryCount(1);
  session_->SetLockWaitTime(1);

  ASSERT_EQ(Run("START TRANSACTION"), "");
  ASSERT_EQ(Run("UPDATE t0 SET pad = 'x' WHERE id <= 100"), "");
  EXPECT_EQ(rows_, 100);
  ASSERT_NE(Table("t0"), nullptr);
  EXPECT_FALSE(Table("t0")->SetChangeEscalated());
  for (uint32_t n = 1; n <= 100; ++n) {
    ASSERT_EQ(other.Ask(0, kLock, n), DUVEZE_RECLOCKFAILED) << "record " << n;
  }
  EXPECT_EQ(other.Ask(0, kLock, 152), 0);  // neither changed nor under a range
  ASSERT_EQ(Run("COMMIT"), "");
  EXPECT_EQ(Count(0, " WHERE pad = 'x'"), 100u);

  for (const char* sql : {"UPDATE t0 SET pad = 'z' WHERE id > 100", "DELETE FROM t0 WHERE id > 100"}) {
    SCOPED_TRACE(sql);
    for (const bool outer : {false, true}) {
      if (outer) { ASSERT_EQ(Run("START TRANSACTION"), ""); }
      const std::string outcome = Run(sql);
      EXPECT_EQ(outcome.substr(0, 7), "!10258 ") << outcome;
      if (outer) { ASSERT_EQ(Run("ROLLBACK"), ""); }
      EXPECT_EQ(Count(0, " WHERE pad = 'z'"), 0u);
      EXPECT_EQ(Count(0, ""), static_cast<size_t>(kLockedRows));
    }
  }

  ASSERT_EQ(other.Ask(0, kRelease, 151), 0);
  ASSERT_EQ(Run("START TRANSACTION"), "");
  ASSERT_EQ(Run("UPDATE t0 SET pad = 'z' WHERE id > 100"), "");
  EXPECT_TRUE(Table("t0")->SetChangeEscalated());
  EXPECT_EQ(other.Ask(0, kLock, 151), DUVEZE_RECLOCKFAILED);
  ASSERT_EQ(Run("COMMIT"), "");
  EXPECT_EQ(other.Ask(0, kLock, 151), 0);
}

// With the escalation refused, a statement's own transaction does not let
// its record locks pile up to the byte-sized interval: it commits each
// time kImplicitCommitRecordLocks records hold a lock of their own. Seen
// through an abort at 70 % of 3,000 rows: a whole number of such commits
// stays changed (none would at the byte-sized interval of this table).
TEST_F(SetChangeLocks, RecordLocksOneByOneAreCommittedBeforeTheyPileUp) {
  constexpr int32_t kRows = 3000;
  OtherProcess other(dir_.path());
  ASSERT_TRUE(other.Started());
  MakeRows(1, kRows);
  ASSERT_EQ(other.Ask(1, kHold, kRows), 0);
  session_->SetLockRetryCount(1);
  session_->SetLockWaitTime(1);
  session_->SetProgressSteps(100);
  abort_at_ = 70;
  ASSERT_EQ(Run("UPDATE t1 SET pad = 'y' WHERE id < 3000"), "");
  abort_at_ = 0;
  const size_t changed = Count(1, " WHERE pad = 'y'");
  EXPECT_EQ(changed, size_t{kImplicitCommitRecordLocks} * 2);
  ASSERT_EQ(other.Ask(1, kRelease, kRows), 0);
}

// Records a cursor deletes or edits one by one inside a transaction
// escalate like a statement's once CursorChangeRecordLocks of them hold a
// byte of their own: later ones take none, and the other process meets
// every record, changed or not, as locked, while it still reads. A record
// the other process holds refuses the range, and the changes go on with
// record locks (the untouched records stay free). A record merely locked
// (not to be changed) never escalates.
TEST_F(SetChangeLocks, CursorChangesInATransactionEscalateAfterTheirCount) {
  constexpr uint32_t kEscalateAt = 40;
  OtherProcess other(dir_.path());
  ASSERT_TRUE(other.Started());
  MakeRows(0, kLockedRows);
  session_->SetLockRetryCount(1);
  session_->SetLockWaitTime(1);
  TDataCursor cursor(*directory_, false);
  cursor.SetTableName("t0");
  cursor.OpenCursor(false);
  cursor.Table()->CursorChangeRecordLocks = kEscalateAt;
  std::vector<uint8_t> record(cursor.RecordSize());
  // Walks the table and deletes (or edits) every record numbered in
  // [first, last]; the count.
  const auto change = [&](uint32_t first, uint32_t last, bool edit) {
    uint32_t changed = 0;
    cursor.SetToBegin();
    while (cursor.GetNextRecord(record.data()) == 0) {
      const uint32_t n = cursor.GetPhysicalRecordNumber();
      if (n < first || n > last) continue;
      if (edit) {
        cursor.SetFieldData(2, record.data(), "edited", false);
        cursor.ModifyRecord(record.data());
      } else {
        cursor.DeleteRecord(record.data());
      }
      ++changed;
    }
    return changed;
  };

  for (const bool edit : {false, true}) {
    SCOPED_TRACE(edit ? "edits" : "deletes");
    const uint32_t first = edit ? 101 : 1;
    ASSERT_EQ(Run("START TRANSACTION"), "");
    EXPECT_EQ(change(first, first + 99, edit), 100u);
    EXPECT_TRUE(cursor.Table()->SetChangeEscalated());
    EXPECT_EQ(cursor.Table()->RecordBytesHeld(), kEscalateAt);
    for (uint32_t n : {first, first + 50, first + 99, 250u}) {
      EXPECT_EQ(other.Ask(0, kLock, n), DUVEZE_RECLOCKFAILED) << n;
    }
    EXPECT_EQ(other.Ask(0, kCount), static_cast<int32_t>(Count(0, "")) + (edit ? 0 : 100));
    ASSERT_EQ(Run("COMMIT"), "");
    EXPECT_FALSE(cursor.Table()->SetChangeEscalated());
    EXPECT_EQ(other.Ask(0, kLock, 250), 0);
  }

  // Held elsewhere: no range, every changed record keeps its own byte.
  ASSERT_EQ(other.Ask(0, kHold, 290), 0);
  ASSERT_EQ(Run("START TRANSACTION"), "");
  EXPECT_EQ(change(201, 280, false), 80u);
  EXPECT_FALSE(cursor.Table()->SetChangeEscalated());
  EXPECT_EQ(cursor.Table()->RecordBytesHeld(), 80u);
  EXPECT_EQ(other.Ask(0, kLock, 250), DUVEZE_RECLOCKFAILED);
  EXPECT_EQ(other.Ask(0, kLock, 285), 0);
  ASSERT_EQ(Run("COMMIT"), "");
  ASSERT_EQ(other.Ask(0, kRelease, 290), 0);
  EXPECT_EQ(Count(0, ""), static_cast<size_t>(kLockedRows - 180));

  // Plain record locks in a transaction keep their own bytes.
  cursor.Table()->CursorChangeRecordLocks = 5;
  ASSERT_EQ(Run("START TRANSACTION"), "");
  for (uint32_t n = 281; n <= 300; ++n) cursor.LockRecord(n);
  EXPECT_FALSE(cursor.Table()->SetChangeEscalated());
  EXPECT_EQ(other.Ask(0, kLock, 110), 0);
  ASSERT_EQ(Run("ROLLBACK"), "");
  for (uint32_t n = 281; n <= 300; ++n) {
    if (cursor.Table()->IsRecordLocked(n)) cursor.UnlockRecord(n);
  }
  cursor.CloseCursor(false);
}

// A record a cursor of this process locks while the escalated range is
// held stays locked for the other process past the COMMIT, as a record
// lock does (the range goes only with it); unlocked, every record is free.
TEST_F(SetChangeLocks, ARecordLockedUnderTheRangeOutlivesTheCommit) {
  OtherProcess other(dir_.path());
  ASSERT_TRUE(other.Started());
  MakeRows(0, kLockedRows);
  TDataCursor cursor(*directory_, false);
  cursor.SetTableName("t0");
  cursor.OpenCursor(false);
  ASSERT_EQ(Run("START TRANSACTION"), "");
  ASSERT_EQ(Run("DELETE FROM t0 WHERE id <= 100"), "");
  ASSERT_TRUE(Table("t0")->SetChangeEscalated());
  cursor.LockRecord(150);
  EXPECT_THROW(cursor.LockRecord(150), EDUVEZEEngineError);  // 10258 within this table as well
  ASSERT_EQ(Run("COMMIT"), "");
  EXPECT_EQ(other.Ask(0, kLock, 150), DUVEZE_RECLOCKFAILED);
  cursor.UnlockRecord(150);
  EXPECT_FALSE(Table("t0")->SetChangeEscalated());
  for (uint32_t n : {1u, 100u, 150u, 151u, 300u}) EXPECT_EQ(other.Ask(0, kLock, n), 0) << n;
  EXPECT_EQ(other.Ask(0, kLockTable), 0);
  cursor.CloseCursor(false);
}

// The implicit transaction commits every kImplicitCommitBytes of changed
// records (rows x record size), whatever the buffer settings; COMMIT
// INTERVAL n commits every n rows. Seen through an abort at 70 %: what
// stays changed is a whole number of intervals, the last one before the
// abort.
TEST_F(SetChangeLocks, ImplicitCommitIntervalIsSizedInBytes) {
  constexpr int32_t kWideRows = 3000;
  ASSERT_EQ(Run("CREATE TABLE t0 (id INTEGER, pad VARCHAR(20), p1 VARCHAR(500), p2 VARCHAR(500), p3 VARCHAR(500), "
                "p4 VARCHAR(500), p5 VARCHAR(500), p6 VARCHAR(500), p7 VARCHAR(500), p8 VARCHAR(500))"),
            "");
  uint32_t record_size = 0;
  {
    TDataCursor cursor(*directory_, false);
    cursor.SetTableName("t0");
    cursor.ReadOnly = true;
    cursor.OpenCursor(false);
    record_size = cursor.RecordSize();
    cursor.CloseCursor(false);
  }
  const int32_t by_bytes = static_cast<int32_t>(kImplicitCommitBytes / record_size);
  ASSERT_GT(by_bytes, 1);
  ASSERT_LT(by_bytes * 2, kWideRows);
  session_->SetProgressSteps(100);
  // A buffer budget far below the records changed: the interval holds.
  session_->Engine().MaxTableDataBufferSize = 16384;
  session_->Engine().MaxTableDataBufferCount = 16;
  struct Case {
    const char* sql;
    const char* changed_where;
    int32_t interval;
  } cases[] = {
      {"UPDATE t0 SET pad = 'x'", " WHERE pad = 'x'", by_bytes},
      {"DELETE FROM t0", "", by_bytes},
      {"UPDATE t0 SET pad = 'x' COMMIT INTERVAL 250", " WHERE pad = 'x'", 250},
      {"DELETE FROM t0 COMMIT INTERVAL 250", "", 250},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    Run("EMPTY TABLE t0");
    Fill("t0", kWideRows);
    abort_at_ = 70;
    rows_ = -1;
    ASSERT_EQ(Run(c.sql), "");
    abort_at_ = 0;
    const bool deleted = std::string(c.sql).rfind("DELETE", 0) == 0;
    const int32_t changed = deleted ? kWideRows - static_cast<int32_t>(Count(0, ""))
                                    : static_cast<int32_t>(Count(0, c.changed_where));
    // Aborted at row 2,100 or the row after it.
    const int32_t abort_row = kWideRows * 70 / 100;
    EXPECT_EQ(changed % c.interval, 0) << changed;
    EXPECT_GT(changed, abort_row - c.interval) << changed;
    EXPECT_LE(changed, abort_row + 1) << changed;
    EXPECT_EQ(rows_, changed);
  }
}

// A cursor of another session (`other`) reads the first row of t0 for an
// edit (its record lock taken), then, once `statement` has started and met
// that lock, runs `meanwhile` (when given), applies `edit` to the row and
// posts. The statement's outcome; `edit_failure` gets the edit's error, if
// any.
std::string RunBesideAnEdit(SetChangeLocks& test, TDataDirectory& other, const std::string& statement,
                            const std::function<void(TDataCursor&, std::vector<uint8_t>&)>& edit,
                            std::string& edit_failure, const std::function<void()>& meanwhile = {});

// A statement of these tests and the rows of t0 it leaves.
struct StatementOutcome {
  const char* statement;
  const char* after;  // the rows counted, as a WHERE
  size_t rows;
};

// The edit of these tests: field n of the record set to 10 and posted.
void SetNToTen(TDataCursor& cursor, std::vector<uint8_t>& record) {
  const int32_t n = 10;
  cursor.SetFieldData(2, record.data(), &n, false);
  cursor.ModifyRecord(record.data());
}

// A cursor of another session has read a row for an edit (its record
// lock taken) when a DELETE or UPDATE of the same row starts; then the edit
// posts. The post waits for the statement's transaction byte, the statement
// for the record: neither may hold what the other needs through its wait,
// or both wait until one's lock gives up. Here the statement waits for the
// post and then changes the row as the post left it.
TEST_F(SetChangeLocks, AStatementWaitsForAnEditOfItsRowWithoutHoldingItsPost) {
  const StatementOutcome cases[] = {
      {"UPDATE t0 SET n = n + 1 WHERE id = 1", " WHERE n = 11", 1},
      {"UPDATE t0 SET n = n + 1 WHERE n = 0", " WHERE n = 10", 1},  // no longer chosen
      {"DELETE FROM t0 WHERE id = 1", "", 0},
  };
  UseQuickEditLocks();
  ASSERT_EQ(Run("CREATE TABLE t0 (id INTEGER, n INTEGER)"), "");
  TDataSession& other = engine_->AddSession();
  TDataDirectory& other_directory = other.OpenDirectory("Other", dir_.path(), false, false, false);
  for (const StatementOutcome& c : cases) {
    SCOPED_TRACE(c.statement);
    ASSERT_EQ(Run("EMPTY TABLE t0"), "");
    ASSERT_EQ(Run("INSERT INTO t0 (id, n) VALUES (1, 0)"), "");
    std::string edit_failure;
    const std::string result = RunBesideAnEdit(*this, other_directory, c.statement, SetNToTen, edit_failure);
    EXPECT_EQ(result, "");
    EXPECT_EQ(edit_failure, "");
    EXPECT_EQ(Count(0, c.after), c.rows);
  }
  other.CloseDirectory(&other_directory, false);
  engine_->RemoveSession(&other);
}

// As above, with rows after the edited one that the statement chooses too:
// when the edited row is gone from where the statement stood (deleted, or
// moved out of the index range it reads), the statement goes on with the
// row after it, and changes every later row it chooses.
TEST_F(SetChangeLocks, AStatementThatWaitedForAnEditGoesOnWithTheRowsAfterIt) {
  struct Case {
    const char* statement;
    bool deletes;       // the edit deletes its row, else sets n = 10
    const char* after;  // the rows left, as a WHERE
    size_t rows;
  } cases[] = {
      {"DELETE FROM t0 WHERE n = 0", true, "", 0},
      {"DELETE FROM t0 WHERE n = 0", false, "", 1},
      {"UPDATE t0 SET n = n + 1 WHERE n = 0", true, " WHERE n = 1", 2},
      {"UPDATE t0 SET n = n + 1 WHERE n = 0", false, " WHERE n = 1", 2},
  };
  UseQuickEditLocks();
  TDataSession& other = engine_->AddSession();
  for (const bool indexed : {false, true}) {
    ASSERT_EQ(Run("CREATE TABLE t0 (id INTEGER, n INTEGER)"), "");
    if (indexed) { ASSERT_EQ(Run("CREATE INDEX n_index ON t0 (n)"), ""); }
    TDataDirectory& other_directory = other.OpenDirectory("Other", dir_.path(), false, false, false);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.statement) + (c.deletes ? ", the edit deletes" : ", the edit sets n = 10") +
                   (indexed ? ", n indexed" : ""));
      ASSERT_EQ(Run("EMPTY TABLE t0"), "");
      ASSERT_EQ(Run("INSERT INTO t0 (id, n) VALUES (1, 0)"), "");
      ASSERT_EQ(Run("INSERT INTO t0 (id, n) VALUES (2, 0)"), "");
      ASSERT_EQ(Run("INSERT INTO t0 (id, n) VALUES (3, 0)"), "");
      const auto edit = [&](TDataCursor& cursor, std::vector<uint8_t>& record) {
        if (c.deletes) {
          cursor.DeleteRecord(record.data());
        } else {
          SetNToTen(cursor, record);
        }
      };
      std::string edit_failure;
      const std::string result = RunBesideAnEdit(*this, other_directory, c.statement, edit, edit_failure);
      EXPECT_EQ(result, "");
      EXPECT_EQ(edit_failure, "");
      EXPECT_EQ(Count(0, c.after), c.rows);
      EXPECT_EQ(Count(0, " WHERE n = 0"), 0u);
    }
    other.CloseDirectory(&other_directory, false);
    ASSERT_EQ(Run("DROP TABLE t0"), "");
  }
  engine_->RemoveSession(&other);
}

// While a statement waits for the edit of one row, a third session changes
// a later row so that the WHERE no longer chooses it. The statement reads
// that row after the wait and must test it as it is then, whatever the
// cursor's filter computed before (here an OR over two indexes).
TEST_F(SetChangeLocks, ARowChangedWhileAStatementWaitedIsTestedAsItIsNow) {
  const StatementOutcome cases[] = {
      {"DELETE FROM t0 WHERE n = 0 OR id = 99", "", 2},
      {"UPDATE t0 SET n = n + 1 WHERE n = 0 OR id = 99", " WHERE n = 10", 2},
  };
  UseQuickEditLocks();
  ASSERT_EQ(Run("CREATE TABLE t0 (id INTEGER, n INTEGER)"), "");
  ASSERT_EQ(Run("CREATE INDEX n_index ON t0 (n)"), "");
  ASSERT_EQ(Run("CREATE INDEX id_index ON t0 (id)"), "");
  TDataSession& other = engine_->AddSession();
  TDataDirectory& other_directory = other.OpenDirectory("Other", dir_.path(), false, false, false);
  TDataSession& third = engine_->AddSession();
  TDataDirectory& third_directory = third.OpenDirectory("Third", dir_.path(), false, false, false);
  for (const StatementOutcome& c : cases) {
    SCOPED_TRACE(c.statement);
    ASSERT_EQ(Run("EMPTY TABLE t0"), "");
    for (int id = 1; id <= 3; ++id) {
      ASSERT_EQ(Run("INSERT INTO t0 (id, n) VALUES (" + std::to_string(id) + ", 0)"), "");
    }
    std::string meanwhile_failure;
    // Record 3 set to n = 10 while the statement waits for record 1.
    const auto meanwhile = [&] {
      TDataCursor cursor(third_directory, false);
      cursor.SetTableName("t0");
      cursor.OpenCursor(false);
      try {
        if (!cursor.GotoActiveRecord(3)) throw std::runtime_error("no record 3");
        std::vector<uint8_t> record(cursor.CurrentRecordImage(), cursor.CurrentRecordImage() + cursor.RecordSize());
        SetNToTen(cursor, record);
      } catch (const std::exception& error) {
        meanwhile_failure = error.what();
      }
      cursor.CloseCursor(false);
    };
    std::string edit_failure;
    const std::string result =
        RunBesideAnEdit(*this, other_directory, c.statement, SetNToTen, edit_failure, meanwhile);
    EXPECT_EQ(result, "");
    EXPECT_EQ(edit_failure, "");
    EXPECT_EQ(meanwhile_failure, "");
    EXPECT_EQ(Count(0, c.after), c.rows);
  }
  third.CloseDirectory(&third_directory, false);
  engine_->RemoveSession(&third);
  other.CloseDirectory(&other_directory, false);
  engine_->RemoveSession(&other);
}

std::string RunBesideAnEdit(SetChangeLocks& test, TDataDirectory& other, const std::string& statement,
                            const std::function<void(TDataCursor&, std::vector<uint8_t>&)>& edit,
                            std::string& edit_failure, const std::function<void()>& meanwhile) {
  // Installed before the editor opens the table, so that the statement's
  // tries of the record lock are counted: a refusal says it waits.
  platform::testing::LockRefusals refusals;
  std::promise<void> locked;
  bool signalled = false;
  std::thread editor([&] {
    TDataCursor cursor(other, false);
    cursor.SetTableName("t0");
    cursor.OpenCursor(false);
    std::vector<uint8_t> record(cursor.RecordSize());
    try {
      cursor.SetIndexNumber(kNaturalOrder);
      cursor.SetToBegin();
      if (cursor.GetNextRecord(record.data()) != 0) throw std::runtime_error("no row");
      if (const TEngineErrorCode code = cursor.GetCurrentRecord(record.data(), true); code != 0) {
        cursor.RaiseError(code);
      }
      cursor.EndRead();
      locked.set_value();
      signalled = true;
      // The statement starts meanwhile and meets the record lock.
      if (!platform::testing::WaitUntil([&] { return refusals.Refused() > 0; })) {
        throw std::runtime_error("the statement never met the record lock");
      }
      if (meanwhile) meanwhile();
      edit(cursor, record);
    } catch (const std::exception& error) {
      edit_failure = error.what();
      if (!signalled) locked.set_value();
    }
    cursor.CloseCursor(false);
  });
  locked.get_future().wait();
  const std::string result = test.RunStatement(statement);
  editor.join();
  return result;
}

}  // namespace
}  // namespace engine::testing
