// DELETE and the implicit transaction of the row-changing statements.
//
// Without a transaction of the caller's, a DELETE runs in a transaction of
// its own over the target table, committed (without ending it) every
// `interval` deleted rows so that the table's buffers stay bounded, and at
// the end; an abort or an error rolls back to the last commit. The
// interval is COMMIT INTERVAL n when given (0: at the end only), else
// min((MaxTableDataBufferSize x 2) div record size, MaxTableDataBufferCount),
// at least 1. Inside the caller's transaction nothing is committed or
// rolled back: the rows stay in their transaction, whatever COMMIT
// INTERVAL says, so their ROLLBACK still undoes everything.
//
// Progress: percent = rows visited x 100 div the driver's record count,
// clamped to 0..100, reported at the session's percent step and 100 at the
// end of a loop that was not aborted.
#include <algorithm>

#include "engine/cursors/data_cursor.h"
#include "engine/foundation/core/data_engine.h"
#include "engine/foundation/text/collation.h"
#include "engine/sql/data_query.h"
#include "engine/sql/query_owner.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/data_session.h"

namespace engine {

uint16_t TDataQuery::ProgressPercent(uint64_t counter, uint64_t total) {
  if (total == 0) return 0;
  const uint64_t percent = counter * 100 / total;
  return static_cast<uint16_t>(std::min<uint64_t>(percent, 100));
}

void TDataQuery::ReportQueryProgress(uint16_t percent, uint8_t& abort) {
  if (Owner != nullptr) Owner->ReportQueryProgress(percent, abort);
}

int32_t TDataQuery::ComputeCommitInterval(uint32_t record_size) const {
  int64_t buffer_size = 32768;
  int64_t buffer_count = 8192;
  if (const TDataSession* session = GetSession(); session != nullptr) {
    buffer_size = session->Engine().MaxTableDataBufferSize;
    buffer_count = session->Engine().MaxTableDataBufferCount;
  }
  const int64_t by_size = record_size > 0 ? (buffer_size * 2) / record_size : buffer_count;
  return static_cast<int32_t>(std::clamp<int64_t>(std::min(by_size, buffer_count), 1, INT32_MAX));
}

void TDataQuery::MarkTargetCursors(bool suspend) {
  TSourceTable* target = FirstSourceTable();
  if (target == nullptr || !target->IsOpen()) return;
  for (const auto& source : SourceTables) {
    if (!source->IsOpen() || source->Directory != target->Directory) continue;
    if (CompareShortText(source->Cursor->TableName(), target->Cursor->TableName()) != 0) continue;
    source->Cursor->AutoRefresh = !suspend;
  }
}

namespace {

// Progress of one row loop.
class TLoopProgress {
 public:
  TLoopProgress(TDataQuery& block, uint64_t total) : block_(block), total_(total), step_(block.ReportProgressStep()) {}

  // Called on every row the loop stands on.
  void Step(uint32_t record_number, uint8_t& abort) {
    if (record_number == previous_) return;
    const bool first = previous_ == 0;
    previous_ = record_number;
    if (!first) {
      const uint16_t percent = TDataQuery::ProgressPercent(counter_, total_);
      if (step_ > 0 && last_ + step_ <= percent) {
        block_.ReportQueryProgress(percent, abort);
        last_ = percent;
      }
    }
    ++counter_;
  }
  void Finish(uint8_t& abort) {
    if (last_ != 100) block_.ReportQueryProgress(100, abort);
  }

 private:
  TDataQuery& block_;
  uint64_t total_;
  uint16_t step_;
  uint64_t counter_ = 1;
  uint16_t last_ = 0;
  uint32_t previous_ = 0;
};

}  // namespace

void TDataQuery::ExecuteDelete() {
  TSourceTable* target = FirstSourceTable();
  if (target == nullptr || !target->IsOpen()) Owner->RaiseTableError("DELETE without an open target table");
  if (target->RecordBuffer.empty()) target->AllocateRecordBuffer();
  TDataCursor& cursor = *target->Cursor;
  TDataDirectory& directory = *target->Directory;
  OptimizeWhereAndJoins();
  const bool outer = directory.InTransaction;
  int32_t interval = 0;
  if (!outer) {
    interval = CommitIntervalGiven != 0 ? std::max(CommitInterval, 0) : ComputeCommitInterval(cursor.RecordSize());
    if (TransactionTables == nullptr) TransactionTables = std::make_unique<std::vector<std::string>>();
    TransactionTables->clear();
    TransactionTables->push_back(cursor.TableName());
    directory.StartTransaction(false, *TransactionTables);
  }
  MarkTargetCursors(true);
  uint8_t abort = 0;
  try {
    RowsAffected = 0;
    int32_t n = 0;
    TSourceTable* driver = DriverTable();
    TLoopProgress progress(*this, driver != nullptr && driver->IsOpen() ? driver->Cursor->GetRecordCount() : 0);
    bool row = FirstRow();
    while (row && abort == 0) {
      progress.Step(driver->Cursor->GetPhysicalRecordNumber(), abort);
      if (abort != 0) break;
      if (!EvaluateScanExpression() || !EvaluateRowCondition()) {
        FreeRowBlobs();
        row = NextRow();
        continue;
      }
      cursor.DeleteRecord(target->RecordBuffer.data());
      ++n;
      if (outer) {
        RowsAffected = n;
      } else if (interval > 0 && n % interval == 0) {
        directory.Commit(false, false, false);
        cursor.SaveChangeCounters();
        RowsAffected = n;
      }
      FreeRowBlobs();
      row = NextRowAfterDelete();
    }
    if (abort == 0) {
      if (!outer) directory.Commit(Flush != 0, true, false);
      RowsAffected = n;
      progress.Finish(abort);
    } else if (!outer) {
      directory.Rollback(false);
    }
  } catch (...) {
    if (!outer && directory.InTransaction) {
      try {
        directory.Rollback(false);
      } catch (...) {
        // The statement's own error is the one that passes on.
      }
    }
    MarkTargetCursors(false);
    throw;
  }
  MarkTargetCursors(false);
}

}  // namespace engine
