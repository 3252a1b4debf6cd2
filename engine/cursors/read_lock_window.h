// Read windows over a walk of several cursors (a statement's loop over its
// sources): from Add to the end of the scope each cursor keeps its table's
// read byte from one move to the next, taken at the first cache miss as
// always, so that reading costs no lock calls; every so often a move gives
// the bytes back for a pause in which a writer of another process gets in,
// then takes them again and checks the change counters
// (TDataCursor::OpenReadWindow). While a byte is held no other process
// commits to its table, so a commit is met whole, at a re-take (or at the
// miss that takes the byte); records served from the cache before the
// byte was taken, and the records read before a re-take, may be of an
// earlier commit than those read after: a window gives no whole scan.
//
// The bytes are given back at the end of the scope, also when the walk
// raises, and before this process waits for any lock or takes a write
// lock (TDataDirectoryLocks::GiveBackReadWindows): waiting while holding
// one could deadlock with another process's writer, and a write lock
// taken around the byte would not be the lock another process expects.
// A caller's callback that may take its time is preceded by the same.
//
// Not thread-safe: the cursors' session's thread only.
#pragma once

#include <array>
#include <cstddef>

#include "engine/cursors/data_cursor.h"

namespace engine {

class TReadLockWindow {
 public:
  TReadLockWindow() = default;
  ~TReadLockWindow() { Close(); }
  TReadLockWindow(const TReadLockWindow&) = delete;
  TReadLockWindow& operator=(const TReadLockWindow&) = delete;

  // Opens a window on `cursor` for this scope. Cursors beyond the capacity
  // read as without a window. With `whole_rows` (a statement's sources,
  // which read a row's memo columns after the move) every move takes the
  // byte before it reads (TDataCursor::ReadsRowsWhole). Never throws.
  void Add(TDataCursor& cursor, bool whole_rows = false) {
    if (count_ == cursors_.size()) return;
    cursor.OpenReadWindow(whole_rows);
    whole_rows_[count_] = whole_rows;
    cursors_[count_++] = &cursor;
  }
  // Closes the windows before the end of the scope (a window another one
  // has taken over); the end of the scope then closes none. Never throws.
  void Close() noexcept {
    for (size_t i = count_; i > 0; --i) {
      try {
        cursors_[i - 1]->CloseReadWindow(whole_rows_[i - 1]);
      } catch (...) {
        // A lock that cannot be given back is the lock layer's to report;
        // the walk's own result or error stands.
      }
    }
    count_ = 0;
  }

 private:
  // No allocation: a window is opened per execution of a sub-query too.
  std::array<TDataCursor*, 16> cursors_{};
  std::array<bool, 16> whole_rows_{};
  size_t count_ = 0;
};

}  // namespace engine
