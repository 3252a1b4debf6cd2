// The cursor's use of its table's locks: the lock-file read and write
// locks that bracket reading and changing, the record, table and semaphore
// locks of the data file, flushing, and the refresh that follows a lock
// when another process changed the table.
//
// The lock-file entry of a table is shared by every cursor of the table in
// this process and holds at most one read lock: a cursor releases only the
// lock it took itself (read_locked_, write_locked_), judged by the entry's
// flags before and after the call.
//
// Read windows (OpenReadWindow) keep the read byte over a walk. The byte
// is the table's: a window's re-take gives it back and takes it again at
// table level, whichever cursor of the table took it, so that the taker's
// read_locked_ stays true; a byte a window gave back for good (a write
// lock coming, a pause of the walk) leaves the taker's flag behind, and
// its next BeginRead takes the lock again. A re-take comes only at the
// start of a move or between the batches of a long read inside one
// (PauseRead), never where a read ends: the memo columns a statement reads
// after a move are read under the byte the move read the record under.
//
// A window opened for whole rows (a statement's) on a table with BLOB
// fields, and a cursor with calculated fields on such a table, take the
// byte at the start of every move when they do not hold it yet, as strict
// change detection does: the records a move reads come from the state the
// byte keeps, and so do the memos read with them before the next move.
#include <algorithm>

#include "engine/cursors/data_cursor.h"
#include "engine/cursors/remote_cursor_calls.h"
#include "engine/foundation/core/data_engine.h"
#include "engine/storage/data_session.h"
#include "engine/storage/data_table.h"
#include "engine/storage/directory_locks.h"

namespace engine {

namespace {

uint8_t EntryFlags(const TDataTable& table) { return table.Locks() ? table.Locks()->Flags() : 0; }

// A window is checked on every this many moves of a cursor: the clock is
// read once per check.
constexpr uint32_t kReadWindowCheck = 8;
// A window's period is this many writer polls: a walk gives writers
// TDataTable::kReadWindowPolls of them (4 %), and a writer waits about one
// period at most (0.2 s at the default write lock wait of 3 ms). A time,
// not a count of records, bounds the wait whatever a record costs.
constexpr uint32_t kReadWindowPauses = 50;

}  // namespace

bool TDataCursor::TakesNoLocks() const {
  return !table_ || Exclusive || table_read_only_ || table_->Exclusive() || IsRemote();
}

bool TDataCursor::BeginRead() {
  if (TakesNoLocks()) return false;
  if (read_locked_) {
    if (EntryFlags(*table_) & kTableReadLocked) return false;
    read_locked_ = false;  // a window gave the byte back
  }
  const bool free = EntryFlags(*table_) == 0 && !table_->TableLocked();
  const bool changed = table_->ReadLock();
  if (free && (EntryFlags(*table_) & kTableReadLocked)) read_locked_ = true;
  return changed;
}

void TDataCursor::EndRead() {
  if (!read_locked_ || HoldReadLock > 0) return;
  read_locked_ = false;
  if (table_ && (EntryFlags(*table_) & kTableReadLocked)) table_->ReadUnlock();
}

void TDataCursor::PauseRead() {
  // A long read within one move keeps to the windows too.
  if (read_windows_ > 0 && HoldReadLock > 0 && table_ && table_->HoldsReadWindow()) KeepReadWindow();
  EndRead();
}

bool TDataCursor::HoldsReadByte() const {
  return read_locked_ && table_ && (EntryFlags(*table_) & kTableReadLocked) != 0;
}

bool TDataCursor::ReadsRowsWhole() const {
  return (whole_row_windows_ > 0 || has_calculated_fields_) && !TakesNoLocks() && table_->GetBlobFieldCount() > 0;
}

void TDataCursor::BeginWrite() {
  if (TakesNoLocks() || write_locked_) return;
  // The write lock takes the read byte along and gives it back with itself.
  // A byte held for read windows goes as a byte held for one read would:
  // waiting for the region while holding it could deadlock with another
  // process doing the same.
  table_->GiveBackReadWindow();
  EndRead();
  if (!table_->Locks() || (EntryFlags(*table_) & kTableWriteLocked)) return;
  const bool changed = table_->WriteLock();
  write_locked_ = (EntryFlags(*table_) & kTableWriteLocked) != 0;
  try {
    if (changed || CountersChanged()) RefreshAfterLock();
  } catch (...) {
    // The caller sees only the failure: the lock goes back with it.
    try {
      EndWrite();
    } catch (...) {
    }
    throw;
  }
}

void TDataCursor::OpenReadWindow(bool whole_rows) {
  ++HoldReadLock;
  ++read_windows_;
  if (whole_rows) ++whole_row_windows_;
  if (table_) ++table_->ReadWindows;
}

void TDataCursor::CloseReadWindow(bool whole_rows) {
  // Closing the cursor dropped its windows with the lock.
  if (read_windows_ == 0) return;
  --read_windows_;
  if (whole_rows && whole_row_windows_ > 0) --whole_row_windows_;
  if (table_ && table_->ReadWindows > 0) --table_->ReadWindows;
  if (HoldReadLock > 0) --HoldReadLock;
  EndRead();
}

bool TDataCursor::KeepReadWindow() {
  if (read_windows_ == 0 || TakesNoLocks() || ++window_moves_ < kReadWindowCheck) return false;
  window_moves_ = 0;
  const uint32_t pause = GetSession().Engine().TableWriteLockWaitTime + 1u;
  return table_->RetakeReadWindow(pause * kReadWindowPauses, pause);
}

void TDataCursor::EndWrite() {
  if (!write_locked_) return;
  write_locked_ = false;
  if (table_) table_->WriteUnlock();
}

void TDataCursor::FlushBuffers(bool force, bool data, bool index, bool blob) {
  if (!table_) Raise(DUVEZE_TABLEOPEN);
  if (IsRemote()) return RemoteCalls(*this).FlushBuffers(*this, force, data, index, blob);
  if (!(Exclusive || table_->Exclusive()) || force) {
    table_->WriteChanges(false, data, false, blob, index);
  } else {
    table_->MarkHeadersChanged(data, index, blob);
  }
  SaveChangeCounters();
}

void TDataCursor::FlushOSBuffers() {
  if (!table_) Raise(DUVEZE_TABLEOPEN);
  if (IsRemote()) return RemoteCalls(*this).FlushOSBuffers(*this);
  table_->FlushFiles();
}

void TDataCursor::LockTable() {
  // The server's cursor decides whether it takes locks.
  if (table_ && IsRemote()) return RemoteCalls(*this).LockTable(*this);
  if (TakesNoLocks()) return;
  table_->LockTable();
  if (CountersChanged()) RefreshAfterLock();
}

void TDataCursor::UnlockTable() {
  if (table_ && IsRemote()) return RemoteCalls(*this).UnlockTable(*this);
  if (TakesNoLocks()) return;
  table_->UnlockTable();
}

void TDataCursor::LockRecord(uint32_t number, bool for_change) {
  // No request locks a record by its number (the SQL engine's, as above).
  if (table_ && IsRemote()) Raise(DUVEZE_REMOTEUNKNOWN);
  if (TakesNoLocks()) return;
  if (number == 0) number = GetPhysicalRecordNumber();
  // The table may take the read lock for the record lock and keep it: then
  // it is this cursor's to give back at EndRead.
  const bool free = EntryFlags(*table_) == 0 && !table_->TableLocked();
  const bool changed = table_->LockRecord(number, for_change);
  if (free && (EntryFlags(*table_) & kTableReadLocked)) read_locked_ = true;
  try {
    if (changed || CountersChanged()) RefreshAfterLock();
  } catch (...) {
    // Not reported as locked: the record goes back with the failure.
    try {
      table_->UnlockRecord(number);
    } catch (...) {
    }
    throw;
  }
}

void TDataCursor::UnlockRecord(uint32_t number) {
  if (table_ && IsRemote()) return RemoteCalls(*this).UnlockRecord(*this, number);
  if (TakesNoLocks()) return;
  table_->UnlockRecord(number);
}

bool TDataCursor::LockSemaphore(uint32_t number) {
  if (table_ && IsRemote()) return RemoteCalls(*this).Semaphore(*this, number, true);
  return table_ && table_->LockSemaphore(number);
}

bool TDataCursor::UnlockSemaphore(uint32_t number) {
  if (table_ && IsRemote()) return RemoteCalls(*this).Semaphore(*this, number, false);
  return table_ && table_->UnlockSemaphore(number);
}

uint64_t TDataCursor::GetTableSize() {
  if (!opened_ || !table_) return 0;
  if (IsRemote()) return RemoteCalls(*this).GetTableSize(*this);
  return table_->GetDataFileSize() + table_->GetIndexFileSize() + table_->GetBlobFileSize();
}

void TDataCursor::RefreshUnderReadLock() {
  if (TakesNoLocks()) return;
  const bool changed = BeginRead();
  if (changed || CountersChanged()) RefreshAfterLock();
}

bool TDataCursor::CountersChanged() const {
  if (!table_) return false;
  return change_counters_[0] != table_->GetDataChangeCount() || change_counters_[1] != table_->GetIndexChangeCount() ||
         change_counters_[2] != table_->GetBlobChangeCount();
}

void TDataCursor::SaveChangeCounters() {
  if (!table_) return;
  change_counters_ = {table_->GetDataChangeCount(), table_->GetIndexChangeCount(), table_->GetBlobChangeCount()};
}

void TDataCursor::RefreshAfterLock() {
  SaveChangeCounters();
  RestorePosition();
}

}  // namespace engine
