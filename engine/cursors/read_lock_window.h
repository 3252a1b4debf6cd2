// Read windows over a walk of several cursors (a statement's loop over its
// sources): from Add to the end of the scope each cursor keeps its table's
// read byte from one move to the next, taken at the first cache miss as
// always, so that reading costs no lock calls; every so often a move gives
// the bytes back for a pause in which a writer of another process gets in,
// then takes them again and checks the change counters
// (TDataCursor::OpenReadWindow). A commit of another process is therefore
// seen whole at a re-take, never in part between two.
//
// The bytes are given back at the end of the scope, also when the walk
// raises. Only for walks that read: a walk that waits for a write lock
// while holding a read byte could deadlock with another process doing the
// same (BeginWrite gives a window's byte back for that reason).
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
  ~TReadLockWindow() {
    for (size_t i = count_; i > 0; --i) {
      try {
        cursors_[i - 1]->CloseReadWindow();
      } catch (...) {
        // A lock that cannot be given back is the lock layer's to report;
        // the walk's own result or error stands.
      }
    }
  }
  TReadLockWindow(const TReadLockWindow&) = delete;
  TReadLockWindow& operator=(const TReadLockWindow&) = delete;

  // Opens a window on `cursor` for this scope. Cursors beyond the capacity
  // read as without a window. Never throws.
  void Add(TDataCursor& cursor) {
    if (count_ == cursors_.size()) return;
    cursor.OpenReadWindow();
    cursors_[count_++] = &cursor;
  }
  // The walk is about to wait (a caller's callback): the bytes go now, and
  // the next cache miss takes each again.
  void GiveBack() {
    for (size_t i = 0; i < count_; ++i) cursors_[i]->GiveBackReadWindow();
  }

 private:
  // No allocation: a window is opened per execution of a sub-query too.
  std::array<TDataCursor*, 16> cursors_{};
  size_t count_ = 0;
};

}  // namespace engine
