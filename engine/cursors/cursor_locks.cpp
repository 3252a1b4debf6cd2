// The cursor's use of its table's locks: the lock-file read and write
// locks that bracket reading and changing, the record, table and semaphore
// locks of the data file, flushing, and the refresh that follows a lock
// when another process changed the table.
//
// The lock-file entry of a table is shared by every cursor of the table in
// this process and holds at most one read lock: a cursor releases only the
// lock it took itself (read_locked_, write_locked_), judged by the entry's
// flags before and after the call.
#include "engine/cursors/data_cursor.h"
#include "engine/storage/data_session.h"
#include "engine/storage/data_table.h"
#include "engine/storage/directory_locks.h"

namespace engine {

namespace {

uint8_t EntryFlags(const TDataTable& table) { return table.Locks() ? table.Locks()->Flags() : 0; }

}  // namespace

bool TDataCursor::TakesNoLocks() const {
  return !table_ || Exclusive || table_read_only_ || table_->Exclusive() || IsRemote();
}

bool TDataCursor::BeginRead() {
  if (TakesNoLocks() || read_locked_) return false;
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

void TDataCursor::BeginWrite() {
  if (TakesNoLocks() || write_locked_) return;
  // The write lock takes the read byte along and gives it back with itself.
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

void TDataCursor::EndWrite() {
  if (!write_locked_) return;
  write_locked_ = false;
  if (table_) table_->WriteUnlock();
}

void TDataCursor::FlushBuffers(bool force, bool data, bool index, bool blob) {
  if (!table_) Raise(DUVEZE_TABLEOPEN);
  if (!(Exclusive || table_->Exclusive()) || force) {
    table_->WriteChanges(false, data, false, blob, index);
  } else {
    table_->MarkHeadersChanged(data, index, blob);
  }
  SaveChangeCounters();
}

void TDataCursor::FlushOSBuffers() {
  if (!table_) Raise(DUVEZE_TABLEOPEN);
  table_->FlushFiles();
}

void TDataCursor::LockTable() {
  if (TakesNoLocks()) return;
  table_->LockTable();
  if (CountersChanged()) RefreshAfterLock();
}

void TDataCursor::UnlockTable() {
  if (TakesNoLocks()) return;
  table_->UnlockTable();
}

void TDataCursor::LockRecord(uint32_t number) {
  if (TakesNoLocks()) return;
  if (number == 0) number = GetPhysicalRecordNumber();
  // The table may take the read lock for the record lock and keep it: then
  // it is this cursor's to give back at EndRead.
  const bool free = EntryFlags(*table_) == 0 && !table_->TableLocked();
  const bool changed = table_->LockRecord(number);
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
  if (TakesNoLocks()) return;
  table_->UnlockRecord(number);
}

bool TDataCursor::LockSemaphore(uint32_t number) { return table_ && !IsRemote() && table_->LockSemaphore(number); }

bool TDataCursor::UnlockSemaphore(uint32_t number) {
  return table_ && !IsRemote() && table_->UnlockSemaphore(number);
}

uint64_t TDataCursor::GetTableSize() {
  if (!opened_ || !table_) return 0;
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
