// Progress of the cursor's table operations (optimise, copy, alter, import,
// export, streams): the percentage of the work done is reported through the
// cursor's progress hook each time it grew by the session's percent step,
// and 100 once at the end.
#pragma once

#include <algorithm>
#include <cstdint>

#include "engine/cursors/data_cursor.h"
#include "engine/storage/data_session.h"

namespace engine {

class TTransferProgress {
 public:
  explicit TTransferProgress(TDataCursor& cursor)
      : cursor_(cursor), step_(std::max<uint32_t>(cursor.GetSession().ProgressPercentStep(), 1)) {}
  void Report(uint64_t done, uint64_t total) {
    const uint32_t percent = total == 0 ? 100 : static_cast<uint32_t>(std::min<uint64_t>(done * 100 / total, 100));
    if (percent >= last_ + step_ && percent < 100) {
      last_ = percent;
      cursor_.DoProgress(static_cast<uint8_t>(percent));
    }
  }
  void Finish() {
    if (finished_) return;
    finished_ = true;
    cursor_.DoProgress(100);
  }

 private:
  TDataCursor& cursor_;
  uint32_t step_;
  uint32_t last_ = 0;
  bool finished_ = false;
};

// Holds the cursor's table read lock from construction to destruction
// (TDataCursor::HoldReadLock), so that a walk over many records takes it
// once; given back at the end, also after a failure. With `refresh` the
// lock is taken at once and the table's changes taken in under it
// (RefreshUnderReadLock); without, the walk's first read takes it, and its
// first move's change check (CheckForChanges) sees the changes.
class TReadLockHold {
 public:
  explicit TReadLockHold(TDataCursor& cursor, bool refresh = true) : cursor_(cursor) {
    if (!refresh) {
      ++cursor_.HoldReadLock;
      return;
    }
    try {
      cursor_.RefreshUnderReadLock();
    } catch (...) {
      // The lock may be taken and its refresh failed: it goes back with
      // the error (no destructor runs for a hold not made).
      try {
        cursor_.EndRead();
      } catch (...) {
      }
      throw;
    }
    ++cursor_.HoldReadLock;
  }
  ~TReadLockHold() {
    // Closing the cursor meanwhile dropped every hold with the lock.
    if (cursor_.HoldReadLock > 0) --cursor_.HoldReadLock;
    try {
      cursor_.EndRead();
    } catch (...) {
      // A lock that cannot be given back is the lock layer's to report; the
      // walk's own result or error stands.
    }
  }
  TReadLockHold(const TReadLockHold&) = delete;
  TReadLockHold& operator=(const TReadLockHold&) = delete;

 private:
  TDataCursor& cursor_;
};

}  // namespace engine
