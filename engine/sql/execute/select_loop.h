// The row loop of the SELECT executors: every combination of source rows
// that passes the scan expression and the row condition, with progress
// reported at the session's percent step over the driver's record count.
// The loop reads its sources in read windows (read_lock_window.h): each
// table's read lock is taken once and given back at intervals, and before
// the caller's progress callback runs (TDataQuery::ReportQueryProgress).
// Internal to the SQL engine.
#pragma once

#include <cstdint>

#include "engine/cursors/data_cursor.h"
#include "engine/cursors/read_lock_window.h"
#include "engine/sql/data_query.h"

namespace engine {

// How result records are appended: they carry the digest DISTINCT and the
// set operations set, and their keys are unique by the record identifier
// they end with.
inline TDataCursor::TAppendOptions AppendWithoutHash() {
  TDataCursor::TAppendOptions options;
  options.ComputeHash = false;
  options.SkipUniqueChecks = true;
  return options;
}

// Read windows over every open source of `block` for the scope of `window`,
// for whole rows: a row's memo columns are read with its record.
inline void OpenSourceWindows(TDataQuery& block, TReadLockWindow& window) {
  for (const auto& source : block.SourceTables) {
    if (source->IsOpen()) window.Add(*source->Cursor, true);
  }
}

class TSelectProgress {
 public:
  explicit TSelectProgress(TDataQuery& block) : block_(block), step_(block.ReportProgressStep()) {
    TSourceTable* driver = block.DriverTable();
    if (driver != nullptr && driver->IsOpen()) total_ = driver->Cursor->GetRecordCount();
  }
  // Before every move to a row; true when the caller asked to stop.
  bool Step() {
    if (step_ == 0) return false;
    ++counter_;
    const uint16_t percent = TDataQuery::ProgressPercent(counter_, total_);
    if (last_ + step_ <= percent) {
      block_.ReportQueryProgress(percent, abort_);
      last_ = percent;
    }
    if (abort_ != 0) block_.Aborted = 1;
    return abort_ != 0;
  }
  void Finish() {
    if (step_ != 0 && abort_ == 0 && last_ != 100) block_.ReportQueryProgress(100, abort_);
  }
  bool Aborted() const { return abort_ != 0; }

 private:
  TDataQuery& block_;
  uint16_t step_;
  uint64_t total_ = 0;
  uint64_t counter_ = 0;
  uint16_t last_ = 0;
  uint8_t abort_ = 0;
};

// Calls `row()` for each accepted combination until it answers false or
// the progress callback aborts. True when not aborted.
template <typename F>
bool ForEachSelectedRow(TDataQuery& block, F&& row) {
  TReadLockWindow window;
  OpenSourceWindows(block, window);
  // The windows opened for the filters pass to this loop's: the grouping,
  // HAVING and set operations after it hold no read lock, where no move
  // of a source would pause for a writer.
  if (block.FilterWindows != nullptr) block.FilterWindows->Close();
  TSelectProgress progress(block);
  // The progress callback runs with the read locks given back, where
  // another process may commit: before each move, for the row it is about
  // to reach, never between a row's move and its evaluation, so that a
  // row's memo columns are read with its record.
  if (progress.Step()) return false;
  for (bool more = block.FirstRow(); more;) {
    if (block.EvaluateScanExpression() && block.EvaluateRowCondition()) {
      const bool go_on = row();
      block.FreeRowBlobs();
      if (!go_on) break;
    } else {
      block.FreeRowBlobs();
    }
    if (progress.Step()) return false;
    more = block.NextRow();
  }
  progress.Finish();
  return !progress.Aborted();
}

// Deletes records from the end of the result cursor's current order until
// at most `keep` remain.
void TrimResult(TDataCursor& result, uint8_t* buffer, int64_t keep);

}  // namespace engine
