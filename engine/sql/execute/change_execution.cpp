// DELETE, and the pieces of the implicit transaction the row-changing
// statements share (implicit_transaction.h): the commit interval, the
// progress percent and the suspension of the target cursors' refresh.
// A DELETE whose WHERE reads the target table through a sub-query read
// again for every row deletes in two passes (chosen_records.h).
#include <algorithm>

#include "engine/cursors/data_cursor.h"
#include "engine/foundation/core/data_engine.h"
#include "engine/foundation/text/collation.h"
#include "engine/sql/execute/chosen_records.h"
#include "engine/sql/data_query.h"
#include "engine/sql/execute/implicit_transaction.h"
#include "engine/sql/query_owner.h"
#include "engine/sql/execute/select_loop.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/data_session.h"
#include "engine/storage/directory_locks.h"

namespace engine {

uint16_t TDataQuery::ProgressPercent(uint64_t counter, uint64_t total) {
  if (total == 0) return 0;
  const uint64_t percent = counter * 100 / total;
  return static_cast<uint16_t>(std::min<uint64_t>(percent, 100));
}

void TDataQuery::ReportQueryProgress(uint16_t percent, uint8_t& abort) {
  if (Owner == nullptr) return;
  // The caller's callback may take its time: the read locks held for read
  // windows in the sources' directories go first (an INSERT's SELECT reads
  // through a block of its own); each next read takes them again.
  for (const auto& source : SourceTables) {
    if (source->Directory != nullptr && source->Directory->Locks() != nullptr) {
      source->Directory->Locks()->GiveBackReadWindows();
    }
  }
  Owner->ReportQueryProgress(percent, abort);
}

int32_t TDataQuery::ComputeCommitInterval(uint32_t record_size) const {
  const int64_t rows = kImplicitCommitBytes / std::max<int64_t>(record_size, 1);
  return static_cast<int32_t>(std::clamp<int64_t>(rows, 1, INT32_MAX));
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

bool TDataQuery::RowStillChosen(TImplicitTransaction& transaction, TSourceTable& target) {
  TDataCursor& cursor = *target.Cursor;
  const uint32_t number = cursor.GetPhysicalRecordNumber();
  if (transaction.AwaitRecord(number)) {
    // Read again where it lies, the cursor kept in its place: a row gone
    // from there (deleted, or moved out of the cursor's range) would make
    // the cursor stand on the row after it, which the loop's next step
    // would then pass over.
    if (!cursor.ReadActiveRecord(number, target.RecordBuffer.data()) || !EvaluateScanExpression() ||
        !EvaluateRowCondition()) {
      return false;
    }
  } else if (!transaction.Waited()) {
    return true;
  }
  // Others may have written the table while the statement waited: the
  // cursor's filters and ranges show the rows as they were, so the parts of
  // WHERE they serve are tested on the row as read.
  return WhereApplied == 0 || Where == nullptr || EvaluateCondition(Where);
}

void TDataQuery::ChooseTargetRecords(TChosenRecords& chosen, TLoopProgress& progress, uint8_t& abort,
                                     bool once_per_record) {
  TSourceTable& target = *FirstSourceTable();
  TSourceTable* driver = DriverTable();
  const bool joins = SourceTables.size() > 1;
  bool row = FirstRow();
  while (row && abort == 0) {
    progress.Step(driver->Cursor->GetPhysicalRecordNumber(), abort);
    if (abort != 0) break;
    const bool holds = EvaluateScanExpression() && EvaluateRowCondition();
    if (holds) {
      const uint32_t number = target.Cursor->GetPhysicalRecordNumber();
      if ((joins && !once_per_record) || !chosen.Contains(number)) chosen.Add(number);
    }
    FreeRowBlobs();
    // A deleted record's other joined rows are passed over, as a single
    // pass moves on from the record it deleted.
    row = holds && once_per_record ? NextRowAfterDelete() : NextRow();
  }
}

void TDataQuery::ExecuteDelete() {
  TSourceTable* target = FirstSourceTable();
  if (target == nullptr || !target->IsOpen()) Owner->RaiseTableError("DELETE without an open target table");
  if (target->RecordBuffer.empty()) target->AllocateRecordBuffer();
  TDataCursor& cursor = *target->Cursor;
  OptimizeWhereAndJoins();
  TImplicitTransaction transaction(*this, *target);
  TSuspendTargetRefresh suspended(*this);
  StartSubQueriesBeforeChanges();
  const bool two_passes = SubQueriesReadTargetPerRow();
  TReadLockWindow window;
  OpenSourceWindows(*this, window);
  uint8_t abort = 0;
  TSourceTable* driver = DriverTable();
  const uint64_t total = driver != nullptr && driver->IsOpen() ? driver->Cursor->GetRecordCount() : 0;
  // Two passes count as two walks over the driver.
  TLoopProgress progress(*this, two_passes ? total * 2 : total);
  // Deletes the target's current record; the row's BLOB values are freed
  // whether or not the delete succeeds.
  const auto delete_row = [&] {
    try {
      cursor.DeleteRecord(target->RecordBuffer.data());
    } catch (...) {
      FreeRowBlobs();
      throw;
    }
    transaction.RowChanged();
    FreeRowBlobs();
  };
  if (two_passes) {
    TChosenRecords chosen(*this, *target, false);
    ChooseTargetRecords(chosen, progress, abort, true);
    for (size_t i = 0; i < chosen.Count() && abort == 0; ++i) {
      progress.Step(chosen.Number(i), abort);
      if (abort != 0) break;
      if (!chosen.Load(i)) continue;  // gone meanwhile
      delete_row();
    }
    transaction.Finish(abort != 0);
    if (abort == 0) progress.Finish(abort);
    return;
  }
  bool row = FirstRow();
  while (row && abort == 0) {
    progress.Step(driver->Cursor->GetPhysicalRecordNumber(), abort);
    if (abort != 0) break;
    if (!EvaluateScanExpression() || !EvaluateRowCondition() ||
        (SourceTables.size() == 1 && !RowStillChosen(transaction, *target))) {
      FreeRowBlobs();
      row = NextRow();
      continue;
    }
    delete_row();
    row = NextRowAfterDelete();
  }
  transaction.Finish(abort != 0);
  if (abort == 0) progress.Finish(abort);
}

}  // namespace engine
