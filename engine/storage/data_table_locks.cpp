// The table's locks: the lock file's read and write locks with the refresh
// they bring, and the record, table and semaphore bytes of the data file.
#include <algorithm>
#include <chrono>
#include <exception>
#include <thread>

#include "engine/foundation/core/data_engine.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/data_session.h"
#include "engine/storage/data_table.h"
#include "engine/storage/directory_locks.h"
#include "engine/storage/lock_wait.h"
#include "platform/clock.h"

namespace engine {

namespace {

void GrowTo(TRecordsBitmap& set, uint32_t n) {
  if (static_cast<int64_t>(n) > set.Size()) set.SetSize(static_cast<int32_t>(std::min<int64_t>(n, TRecordsBitmap::kMaxSize)));
}

bool Member(const TRecordsBitmap& set, uint32_t n) {
  return n >= 1 && static_cast<int64_t>(n) <= set.Size() && set.GetBit(static_cast<int32_t>(n));
}

}  // namespace

// --- Change detection ------------------------------------------------------------------

bool TDataTable::RefreshIfChanged() {
  if (!open_ || IsRemote() || in_transaction_) return false;
  // The counter is taken over as soon as the header is read: a refresh
  // that fails after it (a buffer still pinned, a failed read) stays owed,
  // or the stale units would be used, and written back, as current.
  if (!data_->RefreshHeader() && !refresh_owed_) return false;
  refresh_owed_ = true;
  ActiveRecordsValid = false;
  // Moved by a writer that died in its write? Its files go back first (no
  // other program reads meanwhile: the write lock), and the header with
  // them. Without an entry no other program opened the files since this
  // table did.
  if (locks_) {
    const uint8_t flags = locks_->Flags();
    const bool read_locked = (flags & kTableReadLocked) && !(flags & kTableWriteLocked);
    if (RollBackJournal(locks_, read_locked)) data_->ReadHeader();
  }
  // Another process wrote the table: every cached unit may be stale. What
  // this table still held unwritten (after a failed write) was never part
  // of the table and cannot be written over the other process's changes.
  data_->DiscardBuffers();
  if (index_->Opened()) {
    index_->DiscardBuffers();
    index_->ReadHeader();
  }
  if (HasBlobFile()) {
    blob_->DiscardBuffers();
    blob_->ReadHeader();
  }
  changed_ = false;
  refresh_owed_ = false;
  return true;
}

bool TDataTable::HoldsLockFileLock() const { return locks_ && locks_->Flags() != 0; }

bool TDataTable::ReadLock() {
  if (!locks_ || table_locked_) return false;
  if (!locks_->ReadLock()) return false;
  read_locked_at_ = platform::TickCount();
  try {
    return RefreshIfChanged();
  } catch (...) {
    // The caller cannot tell that the lock was taken: it goes again.
    try {
      locks_->ReadUnlock();
    } catch (...) {
    }
    throw;
  }
}

void TDataTable::ReadUnlock() {
  if (!locks_ || table_locked_) return;
  locks_->ReadUnlock();
}

namespace {

// The entry holds the read byte and nothing else.
bool ReadByteAlone(const TDataTableLocks* locks) { return locks && locks->Flags() == kTableReadLocked; }

}  // namespace

bool TDataTable::HoldsReadWindow() const { return ReadWindows > 0 && !table_locked_ && ReadByteAlone(locks_); }

bool TDataTable::RetakeReadWindow(uint32_t held_ms, uint32_t pause_ms) {
  if (ReadWindows == 0 || held_ms == 0) return false;
  // Windows keep to periods of `held_ms` on the machine's monotonic clock,
  // which every process shares: a byte taken before the current period
  // began is due. So the readers of every process and session give their
  // bytes back at the start of the same period and stay out for the same
  // pause, and a writer, which needs the whole region free, finds it free
  // then however many read; pauses timed per reader need not overlap at all.
  const uint32_t now = platform::TickCount();
  const uint32_t into_period = now % held_ms;
  // Every window byte of the directory goes together once one is due: a
  // writer committing several tables needs all of them free.
  const auto& tables = directory_.Tables;
  if (std::none_of(tables.begin(), tables.end(), [&](const TDataTable* table) {
        return table->HoldsReadWindow() && now - table->read_locked_at_ > into_period;
      })) {
    return false;
  }
  // The refresh that may follow drops the cache: not while a read of this
  // table is under way (a walk inside another's expression); a later check
  // does it.
  const bool mine = HoldsReadWindow();
  if (mine && BuffersInUse()) return false;
  GiveBackDirectoryReadWindows();
  // A writer polls for the region every write-lock wait (`pause_ms`): the
  // shared pause, the first kReadWindowPolls polls of the period, holds a
  // poll whatever the writer's phase; a reader that comes later still
  // pauses one poll. The other tables take their byte at their next miss.
  const uint32_t shared_pause = pause_ms * kReadWindowPolls;
  const uint32_t pause = into_period < shared_pause ? std::max(shared_pause - into_period, pause_ms) : pause_ms;
  std::this_thread::sleep_for(std::chrono::milliseconds(pause));
  ++read_window_retakes_;
  return mine && ReadLock();
}

bool TDataTable::BuffersInUse() const {
  return data_->HasBuffersInUse() || (index_->Opened() && index_->HasBuffersInUse()) ||
         (HasBlobFile() && blob_->HasBuffersInUse());
}

void TDataTable::GiveBackReadWindow() {
  // Not under a read of this table still under way (a pinned unit): it
  // counts on the lock to the end, as without windows.
  if (HoldsReadWindow() && !BuffersInUse()) locks_->ReadUnlock();
}

void TDataTable::GiveBackDirectoryReadWindows() {
  if (directory_.Locks()) directory_.Locks()->GiveBackReadWindows();
}

bool TDataTable::WriteLock() {
  if (!locks_) return false;
  // The transaction byte makes the writer wait for another process's
  // transaction. Inside a transaction, or while the byte is held already
  // (this directory's transaction over all tables holds every slot's byte
  // as one range), it is not taken, and so never given back here either.
  const bool with_byte = !in_transaction_ && !(locks_->Flags() & kTableTransactionLocked);
  if (!locks_->WriteLock(with_byte)) return false;
  write_lock_took_transaction_byte_ = with_byte;
  try {
    return RefreshIfChanged();
  } catch (...) {
    try {
      WriteUnlock();
    } catch (...) {
    }
    throw;
  }
}

void TDataTable::WriteUnlock() {
  if (!locks_) return;
  locks_->WriteUnlock(write_lock_took_transaction_byte_);
  write_lock_took_transaction_byte_ = false;
}

bool TDataTable::TakeReadLock(bool& took) {
  took = false;
  if (!locks_ || table_locked_) return false;
  took = locks_->ReadLock();
  if (!took) return false;
  read_locked_at_ = platform::TickCount();
  try {
    return RefreshIfChanged();
  } catch (...) {
    took = false;
    try {
      locks_->ReadUnlock();
    } catch (...) {
    }
    throw;
  }
}

template <typename TAttempt>
bool TDataTable::Retry(TAttempt attempt) {
  const TDataSession& session = Session();
  uint32_t failures = 0;
  for (;;) {
    if (attempt()) return true;
    if (++failures > session.LockRetryCount()) return false;
    if (failures == 1) GiveBackDirectoryReadWindows();  // as for the lock file's waits
    if (!PauseBeforeLockRetry(session, session.LockWaitTime())) return false;
  }
}

// --- Records ------------------------------------------------------------------------------

bool TDataTable::IsRecordLocked(uint32_t record) const { return Member(locked_records_, record); }

bool TDataTable::IsRecordHeldForTransaction(uint32_t record) const { return Member(transaction_records_, record); }

bool TDataTable::IsSemaphoreLocked(uint32_t semaphore) const { return Member(semaphores_, semaphore); }

bool TDataTable::RecordHeldElsewhere(uint32_t record) {
  if (record == 0 || IsRemote() || table_locked_ || table_lock_held_for_transaction_ || !cover_.empty() ||
      IsRecordLocked(record) || IsRecordHeldForTransaction(record) || Member(record_bytes_, record)) {
    return false;
  }
  if (!data_->LockRecord(record)) return true;
  if (!data_->UnlockRecord(record)) Raise(DUVEZE_UNLOCKFAILED);
  return false;
}

bool TDataTable::LockRecord(uint32_t record, bool for_change) {
  if (table_locked_ || table_lock_held_for_transaction_) return false;
  if (record == 0 || IsRecordLocked(record)) Raise(DUVEZE_RECLOCKFAILED);
  bool refreshed = false;
  if (!IsRecordHeldForTransaction(record) && !IsRemote()) {
    // A set-oriented statement's threshold, else a cursor change's.
    uint32_t* escalate_at = set_change_depth_ > 0 ? &escalate_at_
                            : for_change && change_escalate_at_ > 0 ? &change_escalate_at_
                                                                    : nullptr;
    if (cover_.empty() && escalate_at != nullptr && in_transaction_ && record_byte_count_ >= *escalate_at &&
        !EscalateRecordLocks()) {
      // Refused: tried again when twice as many records hold their bytes.
      *escalate_at = std::max(*escalate_at, record_byte_count_) * 2;
    }
    // Under the escalated range every record byte is held already.
    const bool covered = !cover_.empty() && record <= Engine().LockRegions().MaxCount;
    const bool under_read_lock = !Session().StrictChangeDetection();
    bool took = false;
    if (under_read_lock) refreshed = TakeReadLock(took);
    uint32_t failures = 0;
    while (!covered && !data_->LockRecord(record)) {
      if (took) {
        locks_->ReadUnlock();
        took = false;
      }
      if (++failures > Session().LockRetryCount()) Raise(DUVEZE_RECLOCKFAILED);
      if (failures == 1) GiveBackDirectoryReadWindows();  // as for the lock file's waits
      if (!PauseBeforeLockRetry(Session(), Session().LockWaitTime())) Raise(DUVEZE_RECLOCKFAILED);
      if (under_read_lock && TakeReadLock(took)) refreshed = true;
    }
    if (covered) {
      ++covered_count_;
    } else {
      GrowTo(record_bytes_, record);
      record_bytes_.SetBit(static_cast<int32_t>(record));
      ++record_byte_count_;
    }
  }
  GrowTo(locked_records_, record);
  locked_records_.SetBit(static_cast<int32_t>(record));
  GrowTo(transaction_records_, record);
  transaction_records_.ClearBit(static_cast<int32_t>(record));
  return refreshed;
}

void TDataTable::UnlockRecord(uint32_t record) {
  if (table_locked_) return;
  if (record == 0 || (!IsRecordLocked(record) && !IsRecordHeldForTransaction(record))) Raise(DUVEZE_UNLOCKFAILED);
  if (!in_transaction_) {
    // A refused unlock still forgets the record: kept as held, it would
    // refuse every later table lock and be unlocked again at each close.
    bool released = true;
    if (!IsRemote()) {
      if (Member(record_bytes_, record)) {
        record_bytes_.ClearBit(static_cast<int32_t>(record));
        --record_byte_count_;
        if (cover_.empty()) {
          released = data_->UnlockRecord(record);
        } else {
          // Under the escalated range the byte stays locked as a part of
          // it (the same range of the same handle, no call): given back
          // now, it would leave a hole in the range.
          const uint64_t byte = Engine().LockRegions().RecordByte(record);
          cover_.emplace_back(byte, 1);
        }
      } else if (covered_count_ > 0) {
        --covered_count_;
      }
    }
    transaction_records_.ClearBit(static_cast<int32_t>(record));
    locked_records_.ClearBit(static_cast<int32_t>(record));
    ReleaseCoverIfUnused();
    if (!released) Raise(DUVEZE_UNLOCKFAILED);
  } else {
    GrowTo(transaction_records_, record);
    transaction_records_.SetBit(static_cast<int32_t>(record));
    locked_records_.ClearBit(static_cast<int32_t>(record));
  }
}

// --- Set-oriented changes ----------------------------------------------------------------

void TDataTable::BeginSetChange() {
  if (set_change_depth_++ == 0) escalate_at_ = kSetChangeRecordLocks;
}

void TDataTable::EndSetChange() {
  if (set_change_depth_ > 0) --set_change_depth_;
}

bool TDataTable::EscalateRecordLocks() {
  const TLockRegionLayout& layout = Engine().LockRegions();
  if (layout.MaxCount == 0 || !data_->Opened()) return false;
  // Records first..last (1-based) lie at the bytes Top - last .. Top - first.
  const auto take = [&](uint64_t first, uint64_t last) {
    if (first > last) return true;
    const uint64_t offset = layout.RecordByte(static_cast<uint32_t>(last));
    const uint64_t length = last - first + 1;
    if (!data_->SetRegionLock(true, offset, length)) return false;
    cover_.emplace_back(offset, length);
    return true;
  };
  cover_.reserve(record_byte_count_ + 1);
  bool held = true;
  uint64_t previous = 0;
  int32_t n = 0;
  while (held && record_bytes_.FindNext(n)) {
    held = take(previous + 1, static_cast<uint64_t>(n) - 1);
    previous = static_cast<uint64_t>(n);
  }
  if (held) held = take(previous + 1, layout.MaxCount);
  if (held) return true;
  for (const auto& [offset, length] : cover_) data_->SetRegionLock(false, offset, length);
  cover_.clear();
  return false;
}

void TDataTable::ReleaseCoverIfUnused() {
  if (cover_.empty() || in_transaction_ || covered_count_ > 0) return;
  // Every part goes, whatever one of them answers: the range is never
  // held in part.
  bool released = true;
  for (const auto& [offset, length] : cover_) released = data_->SetRegionLock(false, offset, length) && released;
  cover_.clear();
  if (!released) Raise(DUVEZE_UNLOCKFAILED);
}

void TDataTable::UnlockAllRecords(bool transaction_set) {
  TRecordsBitmap& set = transaction_set ? transaction_records_ : locked_records_;
  // Every record and the table lock are given back whatever one of them
  // does; the first refusal is reported at the end.
  std::exception_ptr failure;
  int32_t n = 0;
  while (set.FindNext(n)) {
    try {
      UnlockRecord(static_cast<uint32_t>(n));
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
    set.ClearBit(n);  // refused: not kept as held either
  }
  try {
    if (transaction_set ? table_lock_held_for_transaction_ : table_locked_) UnlockTable();
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  try {
    ReleaseCoverIfUnused();
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  if (failure) std::rethrow_exception(failure);
}

// --- The whole table ------------------------------------------------------------------------

bool TDataTable::RefreshUnderReadByte() {
  if (!locks_ || !locks_->ReadLock()) return RefreshIfChanged();
  bool refreshed = false;
  try {
    refreshed = RefreshIfChanged();
  } catch (...) {
    try {
      locks_->ReadUnlock();
    } catch (...) {
    }
    throw;
  }
  locks_->ReadUnlock();
  return refreshed;
}

bool TDataTable::LockTable() {
  if (table_locked_ || locked_records_.CountSet() > 0 || transaction_records_.CountSet() > 0) {
    Raise(DUVEZE_LOCKED);
  }
  bool refreshed = false;
  if (!table_lock_held_for_transaction_ && !IsRemote()) {
    if (!Retry([&] { return data_->LockTable(); })) Raise(DUVEZE_LOCKED);
    try {
      // The refresh reads under the read byte, as every read does: the
      // table lock does not keep out a writer of another process, which
      // raises the change counter before it writes the rest of the header.
      if (!HoldsLockFileLock()) refreshed = RefreshUnderReadByte();
    } catch (...) {
      // Not locked after all: the range goes again.
      data_->UnlockTable();
      throw;
    }
  }
  table_locked_ = true;
  return refreshed;
}

void TDataTable::UnlockTable() {
  if (!table_locked_ && !table_lock_held_for_transaction_) Raise(DUVEZE_UNLOCKFAILED);
  if (!in_transaction_) {
    if (!IsRemote() && !data_->UnlockTable()) Raise(DUVEZE_UNLOCKFAILED);
    table_lock_held_for_transaction_ = false;
  } else {
    table_lock_held_for_transaction_ = true;
  }
  table_locked_ = false;
}

// --- Semaphores ----------------------------------------------------------------------------

bool TDataTable::LockSemaphore(uint32_t semaphore) {
  if (semaphore < 1 || semaphore > kMaxSemaphores) return false;
  // One held already, by this table too, refuses the attempt like any other
  // holder: two cursors of one session exclude each other through it.
  if (!IsRemote() && !Retry([&] { return data_->LockSemaphore(semaphore); })) return false;
  semaphores_.SetBit(static_cast<int32_t>(semaphore));
  return true;
}

bool TDataTable::UnlockSemaphore(uint32_t semaphore) {
  // Only what this table holds: the byte of the shared file may be another
  // session's lock.
  if (!IsSemaphoreLocked(semaphore)) return false;
  if (!IsRemote() && !data_->UnlockSemaphore(semaphore)) return false;
  semaphores_.ClearBit(static_cast<int32_t>(semaphore));
  return true;
}

void TDataTable::UnlockAllSemaphores() {
  int32_t n = 0;
  while (semaphores_.FindNext(n)) {
    if (!UnlockSemaphore(static_cast<uint32_t>(n))) semaphores_.ClearBit(n);
  }
}

}  // namespace engine
