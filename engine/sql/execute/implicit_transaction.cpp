#include "engine/sql/execute/implicit_transaction.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/cursors/data_cursor.h"
#include "engine/sql/data_query.h"
#include "engine/sql/source_table.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/data_session.h"
#include "engine/storage/data_table.h"
#include "engine/storage/directory_locks.h"
#include "engine/storage/lock_wait.h"

namespace engine {

TImplicitTransaction::TImplicitTransaction(TDataQuery& block, TSourceTable& target)
    : block_(block),
      cursor_(*target.Cursor),
      directory_(*target.Directory),
      table_(cursor_.Table()),
      outer_(directory_.InTransaction) {
  block_.RowsAffected = 0;
  if (outer_) {
    if (table_ != nullptr) table_->BeginSetChange();
    return;
  }
  interval_ = block_.CommitIntervalGiven != 0 ? std::max(block_.CommitInterval, 0)
                                              : block_.ComputeCommitInterval(cursor_.RecordSize());
  if (block_.TransactionTables == nullptr) block_.TransactionTables = std::make_unique<std::vector<std::string>>();
  block_.TransactionTables->clear();
  block_.TransactionTables->push_back(cursor_.TableName());
  directory_.StartTransaction(false, *block_.TransactionTables);
  open_ = true;
  if (table_ != nullptr) table_->BeginSetChange();
}

TImplicitTransaction::~TImplicitTransaction() {
  if (table_ != nullptr) table_->EndSetChange();
  if (!open_ || !directory_.InTransaction) return;
  try {
    directory_.Rollback(false);
  } catch (...) {
    // The statement's own error is the one that passes on.
  }
}

bool TImplicitTransaction::AwaitRecord(uint32_t number) {
  if (outer_ || !open_ || table_ == nullptr || uncommitted_ > 0 || !table_->RecordHeldElsewhere(number)) return false;
  // Nothing of the statement is pending: the transaction ends and starts
  // again, as between two statements.
  open_ = false;
  waited_ = true;
  directory_.Rollback(false);
  // As every lock wait: no read byte held for read windows through it.
  if (directory_.Locks() != nullptr) directory_.Locks()->GiveBackReadWindows();
  const TDataSession& session = directory_.Session();
  for (uint32_t tries = 0; tries < session.LockRetryCount() && table_->RecordHeldElsewhere(number); ++tries) {
    if (!PauseBeforeLockRetry(session, session.LockWaitTime())) break;
  }
  directory_.StartTransaction(false, *block_.TransactionTables);
  open_ = true;
  return true;
}

void TImplicitTransaction::RowChanged() {
  ++changed_;
  ++uncommitted_;
  if (outer_) {
    block_.RowsAffected = changed_;
  } else if (interval_ > 0 && (changed_ % interval_ == 0 || LocksPileUp())) {
    // The commit moves the data change counter by this transaction's own
    // write (no other writer gets in while the transaction byte is held):
    // the active records the loop kept up to date still hold after it, and
    // are not counted afresh from the file at each commit.
    const bool active_held = table_ != nullptr && table_->ActiveRecordsValid &&
                             table_->ActiveRecordsChangeCount == table_->GetDataChangeCount();
    directory_.Commit(false, false, false);
    uncommitted_ = 0;
    if (active_held) table_->ActiveRecordsChangeCount = table_->GetDataChangeCount();
    cursor_.SaveChangeCounters();
    block_.RowsAffected = changed_;
  }
}

bool TImplicitTransaction::LocksPileUp() const {
  return block_.CommitIntervalGiven == 0 && table_ != nullptr && !table_->SetChangeEscalated() &&
         table_->RecordBytesHeld() >= kImplicitCommitRecordLocks;
}

void TImplicitTransaction::Finish(bool aborted) {
  if (aborted) {
    if (open_) {
      open_ = false;
      directory_.Rollback(false);
    }
    return;
  }
  if (open_) {
    directory_.Commit(block_.Flush != 0, true, false);
    open_ = false;
  }
  block_.RowsAffected = changed_;
}

TLoopProgress::TLoopProgress(TDataQuery& block, uint64_t total)
    : block_(block), total_(total), step_(block.ReportProgressStep()) {}

void TLoopProgress::Step(uint32_t record_number, uint8_t& abort) {
  if (!first_ && record_number == previous_) return;
  previous_ = record_number;
  StepRow(abort);
}

void TLoopProgress::StepRow(uint8_t& abort) {
  if (first_) {
    first_ = false;
  } else {
    const uint16_t percent = TDataQuery::ProgressPercent(counter_, total_);
    if (step_ > 0 && last_ + step_ <= percent) {
      block_.ReportQueryProgress(percent, abort);
      last_ = percent;
    }
  }
  ++counter_;
}

void TLoopProgress::Finish(uint8_t& abort) {
  if (last_ != 100) block_.ReportQueryProgress(100, abort);
}

TSuspendTargetRefresh::TSuspendTargetRefresh(TDataQuery& block) : block_(block) { block_.MarkTargetCursors(true); }

TSuspendTargetRefresh::~TSuspendTargetRefresh() { block_.MarkTargetCursors(false); }

}  // namespace engine
