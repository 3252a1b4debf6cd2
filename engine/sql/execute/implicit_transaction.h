// The implicit transaction and the progress of the row-changing loops
// (DELETE, UPDATE, INSERT ... SELECT).
//
// Without a transaction of the caller's, the loop runs in a transaction of
// its own over the target table, committed (without ending it) every
// `interval` changed rows so that the changes a transaction holds in
// memory stay bounded, and at the end; an abort or an error rolls back to
// the last commit. The interval is COMMIT INTERVAL n when given (0: at the
// end only), else kImplicitCommitBytes div record size, at least 1 (the
// buffer cache settings do not enter it: a commit every few records of a
// tiny cache costs a header write and a lock round per commit), or
// sooner while records are locked one by one (kImplicitCommitRecordLocks). Rows
// affected lags behind the changed rows between commits.
// Inside the caller's transaction nothing is committed or rolled back: the
// rows stay in their transaction, whatever COMMIT INTERVAL says, so their
// ROLLBACK still undoes everything; rows affected counts every row at once.
//
// Either way the target table is in a set-oriented change for the loop
// (TDataTable::BeginSetChange): its record locks escalate to the
// whole-table range after a few records, held to the transaction's end.
//
// Progress: percent = rows visited x 100 div the driver's record count,
// clamped to 0..100, reported at the session's percent step (never for the
// first row) and 100 at the end of a loop that was not aborted.
//
// Not thread-safe: used by the statement's thread inside one executor.
#pragma once

#include <cstdint>

namespace engine {

// The changed record bytes (rows x record size) after which a statement's
// own transaction commits when no COMMIT INTERVAL is given: 4 MiB, a few
// thousand buffer writes per commit, small beside the memory of a process
// and large enough that the commit's header writes and lock round do not
// show per row.
inline constexpr int64_t kImplicitCommitBytes = int64_t{4} << 20;
// When the escalation of its record locks is refused (another party holds
// a record of the table), a statement's own transaction without a COMMIT
// INTERVAL also commits once this many records hold a lock byte of their
// own: each lock byte costs every later lock call a longer walk of the
// kernel's list, and another party's wait ends with the commit.
inline constexpr uint32_t kImplicitCommitRecordLocks = 1024;

class TDataCursor;
class TDataDirectory;
class TDataQuery;
class TDataTable;
class TSourceTable;

class TImplicitTransaction {
 public:
  // Starts the transaction over `target`'s table unless its directory is
  // in one already. Sets the block's rows affected to 0.
  TImplicitTransaction(TDataQuery& block, TSourceTable& target);
  // Rolls back a transaction of its own that neither Finish nor an abort
  // ended (an exception leaves the loop). Never throws.
  ~TImplicitTransaction();
  TImplicitTransaction(const TImplicitTransaction&) = delete;
  TImplicitTransaction& operator=(const TImplicitTransaction&) = delete;

  // Before the record `number` of the target is locked for a change: when
  // another party holds it and no change of this statement is uncommitted,
  // a transaction of its own gives back its transaction byte while it
  // waits for the record (at most the session's lock retries), then starts
  // again. The holder may be an edit whose post waits for that byte: held
  // through the wait, each would wait for the other until one's lock gave
  // up. True when it waited: the row may have changed meanwhile and is
  // read and tested again by the caller.
  bool AwaitRecord(uint32_t number);
  // Whether AwaitRecord has waited in this statement: others may have
  // changed any row of the table since the statement chose its rows.
  bool Waited() const { return waited_; }
  // After each changed row: the intermediate commit when it is due.
  void RowChanged();
  // The end of the loop: commit (or, when `aborted`, roll back) a
  // transaction of its own; rows affected = the changed rows unless aborted.
  void Finish(bool aborted);
  int32_t Changed() const { return changed_; }

 private:
  // Records locked one by one, the escalation refused, reached the limit.
  bool LocksPileUp() const;

  TDataQuery& block_;
  TDataCursor& cursor_;
  TDataDirectory& directory_;
  TDataTable* table_;  // in a set-oriented change while this lives
  bool outer_;
  bool open_ = false;
  int32_t interval_ = 0;
  int32_t changed_ = 0;
  int32_t uncommitted_ = 0;  // changed rows since the start or the last commit
  bool waited_ = false;
};

// Progress of one row loop.
class TLoopProgress {
 public:
  TLoopProgress(TDataQuery& block, uint64_t total);
  // Called on every row the loop stands on; `record_number` is the
  // driver's physical record number (a repeat is not counted).
  void Step(uint32_t record_number, uint8_t& abort);
  // Called on every fetched row when there is no record number to tell.
  void StepRow(uint8_t& abort);
  // 100 unless it was the last report.
  void Finish(uint8_t& abort);

 private:
  TDataQuery& block_;
  uint64_t total_;
  uint16_t step_;
  uint64_t counter_ = 1;
  uint16_t last_ = 0;
  uint32_t previous_ = 0;
  bool first_ = true;
};

// Suspends the automatic refresh of the sources over the target table
// while a DELETE or UPDATE changes it; resumes it when the scope ends.
class TSuspendTargetRefresh {
 public:
  explicit TSuspendTargetRefresh(TDataQuery& block);
  ~TSuspendTargetRefresh();
  TSuspendTargetRefresh(const TSuspendTargetRefresh&) = delete;
  TSuspendTargetRefresh& operator=(const TSuspendTargetRefresh&) = delete;

 private:
  TDataQuery& block_;
};

}  // namespace engine
