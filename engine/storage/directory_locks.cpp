#include "engine/storage/directory_locks.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <set>
#include <thread>

#include "engine/foundation/core/data_engine.h"
#include "engine/foundation/text/collation.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/data_session.h"
#include "engine/storage/data_table.h"
#include "engine/storage/lock_file_content.h"
#include "engine/storage/lock_wait.h"
#include "platform/byte_order.h"
#include "platform/file.h"
#include "platform/last_error.h"

namespace engine {

namespace {

// Opening an existing lock file is tried this often, this far apart, before
// the directory gives up and works without locks.
constexpr int kOpenAttempts = 11;
constexpr auto kOpenRetryDelay = std::chrono::milliseconds(100);

// Holds the exclusive lock of the lock file's own region for a scope: the
// content is read and written only under it.
class TOwnRegionWriteLock {
 public:
  explicit TOwnRegionWriteLock(TDataDirectoryLocks& locks) : locks_(locks) { locks_.WriteLockFile(); }
  ~TOwnRegionWriteLock() {
    locks_.UnlockRange(locks_.Engine().LockRegions().LockFileRegionStart(), kLockRegionSize);
  }
  TOwnRegionWriteLock(const TOwnRegionWriteLock&) = delete;
  TOwnRegionWriteLock& operator=(const TOwnRegionWriteLock&) = delete;

 private:
  TDataDirectoryLocks& locks_;
};

}  // namespace

// --- TDataTableLocks --------------------------------------------------------------

TDataTableLocks::TDataTableLocks(TDataDirectoryLocks& owner, uint32_t slot, std::string name)
    : owner_(owner), slot_(slot), name_(std::move(name)) {}

std::string TDataTableLocks::GetDirectoryPath() const { return owner_.GetDirectoryPath(); }

void TDataTableLocks::Raise(uint16_t code) const {
  const std::string database = GetDirectoryPath();
  // The table's read and write locks name the table; its transaction byte
  // is the database's business, as the message says.
  const bool names_table = code != DUVEZE_TRANSLOCK && code != DUVEZE_TRANSUNLOCK;
  owner_.Engine().RaiseError(code, {.DatabaseName = database, .TableName = names_table ? std::string_view(name_) : std::string_view()});
}

uint64_t TDataTableLocks::RegionStart() const { return owner_.Engine().LockRegions().ReadRegionStart(slot_); }

uint64_t TDataTableLocks::TransactionByte() const {
  return owner_.Engine().LockRegions().TransactionByte(slot_);
}

uint64_t TDataTableLocks::WaitingMark() const {
  return owner_.Engine().LockRegions().DatabaseWriteLockStart() - slot_;
}

bool TDataTableLocks::ReadLock(bool keep_waiting_mark) {
  if (flags_ != 0) return false;
  const TDataEngine& engine = owner_.Engine();
  const uint32_t retries = engine.TableReadLockRetryCount;
  const uint32_t wait = engine.TableReadLockWaitTime;
  bool taken = owner_.LockRandomByte(read_byte_, 0, RegionStart(), wait);
  if (!taken && retries > 0) {
    // A writer holds the table: the wait is made known, so that an
    // exclusive opener about to take the table again lets this one in
    // first. Held by another waiter already, it tells the same.
    if (!waiting_mark_ && !owner_.LockNothing()) waiting_mark_ = owner_.LockRange(0, 0, WaitingMark(), 1);
    taken = owner_.LockRandomByte(read_byte_, retries - 1, RegionStart(), wait);
  }
  if (!taken || !keep_waiting_mark) EndWaiting();
  if (!taken) Raise(DUVEZE_READLOCK);
  flags_ |= kTableReadLocked;
  return true;
}

void TDataTableLocks::EndWaiting() noexcept {
  if (!waiting_mark_) return;
  waiting_mark_ = false;
  try {
    owner_.UnlockRange(WaitingMark(), 1);
  } catch (...) {
    // The mark goes with the lock file's handle at the latest.
  }
}

bool TDataTableLocks::OthersWaiting() {
  if (owner_.LockNothing() || waiting_mark_) return false;
  if (owner_.LockRange(0, 0, WaitingMark(), 1)) {
    owner_.UnlockRange(WaitingMark(), 1);
    return false;
  }
  return !owner_.LocksUnsupported();
}

void TDataTableLocks::ReadUnlock() {
  if (!(flags_ & kTableReadLocked)) return;
  // A write lock that spared the read byte keeps it: freed now, it would let
  // another reader in while this entry writes. WriteUnlock gives it back.
  const bool kept_by_write = write_around_read_ && (flags_ & kTableWriteLocked);
  if (!kept_by_write && !owner_.UnlockByte(read_byte_, RegionStart())) Raise(DUVEZE_READUNLOCK);
  flags_ &= ~kTableReadLocked;
}

bool TDataTableLocks::LockRegionAroundReadByte(uint32_t retries, uint32_t wait,
                                               const std::function<bool()>* needed) {
  // The read byte is region start + r - 1 with r in 1 .. 65,534: the part
  // before it may be empty, the part after it never is.
  const uint64_t start = RegionStart();
  const uint64_t before = read_byte_ > 0 ? read_byte_ - 1u : 0;
  if (before > 0 && !owner_.LockRange(retries, wait, start, before, needed)) return false;
  if (!owner_.LockRange(retries, wait, start + before + 1, kLockRegionSize - before - 1, needed)) {
    if (before > 0) owner_.UnlockRange(start, before);
    return false;
  }
  return true;
}

bool TDataTableLocks::UnlockRegionAroundReadByte() {
  const uint64_t start = RegionStart();
  const uint64_t before = read_byte_ > 0 ? read_byte_ - 1u : 0;
  bool ok = owner_.UnlockRange(start + before + 1, kLockRegionSize - before - 1);
  if (before > 0) ok = owner_.UnlockRange(start, before) && ok;
  return ok;
}

void WithWriteLock(TDataTableLocks& entry, bool read_locked, const std::function<void()>& body,
                   const std::function<bool()>& needed) {
  if (read_locked) entry.ReadUnlock();
  bool took = false;
  try {
    took = entry.WriteLock(false, needed ? &needed : nullptr);
    if (entry.Flags() & kTableWriteLocked) body();
  } catch (...) {
    try {
      if (took) entry.WriteUnlock(false);
      if (read_locked) entry.ReadLock();
    } catch (...) {
      // The body's error, or the lock's, is the one that passes on.
    }
    throw;
  }
  if (took) entry.WriteUnlock(false);
  if (read_locked) entry.ReadLock();
}

bool TDataTableLocks::WriteLock(bool with_transaction_byte, const std::function<bool()>* needed) {
  if (flags_ & kTableWriteLocked) return false;
  // No read byte held for read windows waits with a writer of this process
  // (the waits below give them back too, but a write lock taken at once
  // would keep them for as long as it is held, and lock around the
  // entry's own one).
  owner_.GiveBackReadWindows();
  const TDataEngine& engine = owner_.Engine();
  const uint32_t retries = engine.TableWriteLockRetryCount;
  const uint32_t wait = engine.TableWriteLockWaitTime;
  bool took_transaction_byte = false;
  if (with_transaction_byte && !(flags_ & kTableTransactionLocked)) {
    if (!owner_.LockRange(retries, wait, TransactionByte(), 1, needed)) {
      if (needed && !(*needed)()) return false;
      Raise(DUVEZE_WRITELOCK);
    }
    flags_ |= kTableTransactionLocked;
    took_transaction_byte = true;
  }
  const bool around = (flags_ & kTableReadLocked) != 0 && !owner_.LockNothing();
  const bool locked =
      around ? LockRegionAroundReadByte(retries, wait, needed)
             : owner_.LockRange(retries, wait, RegionStart(), kLockRegionSize, needed);
  if (!locked) {
    if (took_transaction_byte) {
      owner_.UnlockRange(TransactionByte(), 1);
      flags_ &= ~kTableTransactionLocked;
    }
    if (needed && !(*needed)()) return false;
    Raise(DUVEZE_WRITELOCK);
  }
  write_around_read_ = around;
  flags_ |= kTableWriteLocked;
  return true;
}

void TDataTableLocks::WriteUnlock(bool with_transaction_byte) {
  if (flags_ & kTableWriteLocked) {
    bool ok = true;
    if (!write_around_read_) {
      ok = owner_.UnlockRange(RegionStart(), kLockRegionSize);
    } else {
      ok = UnlockRegionAroundReadByte();
      // The read lock went while this write lock held its byte.
      if (!(flags_ & kTableReadLocked)) ok = owner_.UnlockByte(read_byte_, RegionStart()) && ok;
    }
    if (!ok) Raise(DUVEZE_WRITEUNLOCK);
    flags_ &= ~kTableWriteLocked;
    write_around_read_ = false;
  }
  if (with_transaction_byte && (flags_ & kTableTransactionLocked)) {
    if (!owner_.UnlockRange(TransactionByte(), 1)) Raise(DUVEZE_WRITEUNLOCK);
    flags_ &= ~kTableTransactionLocked;
  }
}

bool TDataTableLocks::TransactionLock() {
  if (flags_ & kTableTransactionLocked) return false;
  const TDataEngine& engine = owner_.Engine();
  if (!owner_.LockRange(engine.TableTransLockRetryCount, engine.TableTransLockWaitTime, TransactionByte(), 1)) {
    Raise(DUVEZE_TRANSLOCK);
  }
  flags_ |= kTableTransactionLocked;
  return true;
}

void TDataTableLocks::TransactionUnlock() {
  if (!(flags_ & kTableTransactionLocked)) return;
  if (!owner_.UnlockRange(TransactionByte(), 1)) Raise(DUVEZE_TRANSUNLOCK);
  flags_ &= ~kTableTransactionLocked;
}

void TDataTableLocks::MarkTransactionLocked(bool held) {
  if (held) {
    flags_ |= kTableTransactionLocked;
  } else {
    flags_ &= ~kTableTransactionLocked;
  }
}

// --- TDataDirectoryLocks ------------------------------------------------------------

TDataDirectoryLocks::TDataDirectoryLocks(TDataDirectory& directory)
    : directory_(directory), lock_file_(directory.Session().Engine()) {}

TDataDirectoryLocks::~TDataDirectoryLocks() {
  // Every handle of this process shares one system handle on the lock file,
  // so closing ours would not free what we hold: give it back first.
  const TLockRegionLayout& layout = Engine().LockRegions();
  if (database_write_locked_) UnlockRange(layout.DatabaseWriteLockStart(), layout.AllWriteRegionsSize);
  if (database_transaction_locked_) UnlockRange(layout.TransactionBase - layout.TableSlotCount, layout.TableSlotCount);
  for (auto& entry : entries_) {
    if (database_write_locked_) entry->flags_ &= ~kTableWriteLocked;
    if (database_transaction_locked_) entry->flags_ &= ~kTableTransactionLocked;
    try {
      entry->WriteUnlock(true);
      entry->TransactionUnlock();
      entry->ReadUnlock();
    } catch (const EDUVEZEEngineError&) {
      // Not held after all: nothing to give back.
    }
  }
  entries_.clear();
  lock_file_.Close();
}

TDataEngine& TDataDirectoryLocks::Engine() const { return directory_.Session().Engine(); }

std::string TDataDirectoryLocks::GetDirectoryPath() const { return directory_.GetPath(); }

void TDataDirectoryLocks::SetLockFileTiming(uint32_t wait, uint32_t retries) {
  own_wait_ = wait;
  own_retries_ = retries;
}

void TDataDirectoryLocks::Raise(uint16_t code) const {
  const std::string database = GetDirectoryPath();
  Engine().RaiseError(code, {.DatabaseName = database});
}

// --- Primitives ---

bool TDataDirectoryLocks::TryRegionLock(uint64_t offset, uint64_t length) {
  platform::SetLastError(0);  // a refusal that names no reason is a holder's
  if (lock_file_.SetRegionLock(true, offset, length)) return true;
  if (platform::IsLockUnsupportedError(platform::LastError())) locks_unsupported_ = true;
  return false;
}

bool TDataDirectoryLocks::LockRandomByte(uint16_t& byte_offset, uint32_t retries, uint64_t region_start,
                                         uint32_t wait) {
  if (lock_nothing_) return true;
  uint32_t failures = 0;
  for (;;) {
    const uint16_t r = static_cast<uint16_t>(std::max<uint32_t>(1, Engine().Random(65535)));
    if (TryRegionLock(region_start + r - 1, 1)) {
      byte_offset = r;
      return true;
    }
    if (locks_unsupported_ || ++failures > retries) return false;
    if (failures == 1) GiveBackReadWindows();
    if (!PauseBeforeLockRetry(directory_.Session(), wait)) return false;
  }
}

void TDataDirectoryLocks::GiveBackReadWindows() {
  for (TDataTable* table : directory_.Tables) table->GiveBackReadWindow();
}

bool TDataDirectoryLocks::UnlockByte(uint16_t byte_offset, uint64_t region_start) {
  if (lock_nothing_) return true;
  return lock_file_.SetRegionLock(false, region_start + byte_offset - 1, 1);
}

bool TDataDirectoryLocks::LockRange(uint32_t retries, uint32_t wait, uint64_t offset, uint64_t length,
                                    const std::function<bool()>* needed) {
  if (lock_nothing_) return true;
  uint32_t failures = 0;
  for (;;) {
    if (TryRegionLock(offset, length)) return true;
    if (locks_unsupported_ || ++failures > retries || (needed && !(*needed)())) return false;
    if (failures == 1) GiveBackReadWindows();
    if (!PauseBeforeLockRetry(directory_.Session(), wait)) return false;
  }
}

bool TDataDirectoryLocks::UnlockRange(uint64_t offset, uint64_t length) {
  if (lock_nothing_) return true;
  return lock_file_.SetRegionLock(false, offset, length);
}

// --- The own region ---

void TDataDirectoryLocks::ReadLockFile() {
  const uint64_t start = Engine().LockRegions().LockFileRegionStart();
  if (!LockRandomByte(own_byte_, own_retries_, start, own_wait_)) Raise(DUVEZE_LOCKREADLOCK);
}

void TDataDirectoryLocks::ReadUnlockFile() {
  if (!UnlockByte(own_byte_, Engine().LockRegions().LockFileRegionStart())) Raise(DUVEZE_LOCKREADUNLOCK);
}

void TDataDirectoryLocks::WriteLockFile() {
  const uint64_t start = Engine().LockRegions().LockFileRegionStart();
  if (!LockRange(own_retries_, own_wait_, start, kLockRegionSize)) Raise(DUVEZE_LOCKWRITELOCK);
}

void TDataDirectoryLocks::WriteUnlockFile() {
  if (!UnlockRange(Engine().LockRegions().LockFileRegionStart(), kLockRegionSize)) Raise(DUVEZE_LOCKWRITEUNLOCK);
}

// --- Database-wide locks ---

void TDataDirectoryLocks::TransactionLockDatabase() {
  const TDataEngine& engine = Engine();
  const TLockRegionLayout& layout = engine.LockRegions();
  if (!LockRange(engine.TableTransLockRetryCount, engine.TableTransLockWaitTime,
                 layout.TransactionBase - layout.TableSlotCount, layout.TableSlotCount)) {
    Raise(DUVEZE_TRANSLOCK);
  }
  for (auto& entry : entries_) entry->flags_ |= kTableTransactionLocked;
  database_transaction_locked_ = true;
}

void TDataDirectoryLocks::TransactionUnlockDatabase() {
  const TLockRegionLayout& layout = Engine().LockRegions();
  if (!UnlockRange(layout.TransactionBase - layout.TableSlotCount, layout.TableSlotCount)) {
    Raise(DUVEZE_TRANSUNLOCK);
  }
  for (auto& entry : entries_) entry->flags_ &= ~kTableTransactionLocked;
  database_transaction_locked_ = false;
}

void TDataDirectoryLocks::WriteLockDatabase() {
  const TDataEngine& engine = Engine();
  const TLockRegionLayout& layout = engine.LockRegions();
  if (!LockRange(engine.TableWriteLockRetryCount, engine.TableWriteLockWaitTime, layout.DatabaseWriteLockStart(),
                 layout.AllWriteRegionsSize)) {
    Raise(DUVEZE_TRANSLOCK);
  }
  for (auto& entry : entries_) entry->flags_ |= kTableWriteLocked;
  database_write_locked_ = true;
}

void TDataDirectoryLocks::WriteUnlockDatabase() {
  const TLockRegionLayout& layout = Engine().LockRegions();
  if (!UnlockRange(layout.DatabaseWriteLockStart(), layout.AllWriteRegionsSize)) Raise(DUVEZE_TRANSUNLOCK);
  for (auto& entry : entries_) entry->flags_ &= ~kTableWriteLocked;
  database_write_locked_ = false;
}

void TDataDirectoryLocks::MarkDatabaseLocks(TDataTableLocks& entry) const {
  if (database_transaction_locked_) entry.flags_ |= kTableTransactionLocked;
  if (database_write_locked_) entry.flags_ |= kTableWriteLocked;
}

// --- Content ---

void TDataDirectoryLocks::ReadTables() {
  if (lock_nothing_) return;
  uint8_t header[kLockFileHeaderSize];
  int64_t size = 0;
  int32_t got = 0;
  size = lock_file_.GetSize();
  got = lock_file_.ReadAt(0, header, sizeof header, true);
  const std::string file_name = lock_file_.FileName;
  auto corrupt = [&]() { Engine().RaiseError(DUVEZE_HEADERCORRUPT, {.TableName = file_name}); };
  if (got < 4) corrupt();
  const uint32_t counter = platform::LoadLE32(header);
  if (counter == cached_counter_) return;
  if (got < static_cast<int32_t>(kLockFileHeaderSize) || counter == 0) corrupt();
  const uint32_t length = platform::LoadLE32(header + 4);
  if (!LockFileLengthValid(length, static_cast<uint64_t>(size))) corrupt();
  work_.resize(length - 4);
  if (!work_.empty()) {
    lock_file_.ReadAt(static_cast<int64_t>(kLockFileHeaderSize), work_.data(), static_cast<int32_t>(work_.size()));
  }
  std::vector<std::string> names;
  const bool sound = ParseLockFileNames(work_, names);
  std::vector<uint8_t>().swap(work_);
  if (!sound) corrupt();
  for (size_t slot = entries_.size() + 1; slot <= names.size(); ++slot) {
    entries_.push_back(std::make_unique<TDataTableLocks>(*this, static_cast<uint32_t>(slot), names[slot - 1]));
    MarkDatabaseLocks(*entries_.back());
  }
  cached_counter_ = counter;
}

void TDataDirectoryLocks::WriteTables() {
  if (lock_nothing_) return;
  const uint32_t counter = NextLockFileCounter(cached_counter_);
  std::vector<std::string> names;
  names.reserve(entries_.size());
  for (const auto& entry : entries_) names.push_back(entry->GetName());
  BuildLockFileContent(counter, names, work_);
  struct TRelease {
    std::vector<uint8_t>& work;
    ~TRelease() { std::vector<uint8_t>().swap(work); }
  } release{work_};
  // The names first, the counter and L last: names are only ever appended,
  // so until the 8 bytes at the start change the file still holds its old
  // content whole, whatever became of the list write.
  const int32_t list_size = static_cast<int32_t>(work_.size() - kLockFileHeaderSize);
  if (list_size > 0) {
    lock_file_.WriteAt(static_cast<int64_t>(kLockFileHeaderSize), work_.data() + kLockFileHeaderSize, list_size);
  }
  lock_file_.WriteAt(0, work_.data(), static_cast<int32_t>(kLockFileHeaderSize));
  lock_file_.Flush();
  cached_counter_ = counter;
}

TDataTableLocks* TDataDirectoryLocks::FindTableLocks(std::string_view table_name) const {
  for (const auto& entry : entries_) {
    if (CompareShortText(entry->GetName(), table_name) == 0) return entry.get();
  }
  return nullptr;
}

TDataTableLocks& TDataDirectoryLocks::GetTableLocks(std::string_view table_name) {
  const std::string name(table_name.substr(0, 255));
  // Without a file to share slots through, the entries only carry the flags.
  std::optional<TOwnRegionWriteLock> own_region;
  if (!lock_nothing_) {
    own_region.emplace(*this);
    ReadTables();
  }
  if (TDataTableLocks* found = FindTableLocks(name)) return *found;
  if (entries_.size() >= kMaxTableSlots) {
    const std::string database = GetDirectoryPath();
    Engine().RaiseError(DUVEZE_DATABASEFULL, {.DatabaseName = database});
  }
  entries_.push_back(std::make_unique<TDataTableLocks>(*this, static_cast<uint32_t>(entries_.size() + 1), name));
  MarkDatabaseLocks(*entries_.back());
  try {
    WriteTables();
  } catch (...) {
    entries_.pop_back();  // not in the file: nobody else knows the slot
    throw;
  }
  return *entries_.back();
}

// --- Opening ---

bool TDataDirectoryLocks::OpenOrCreateFile() {
  TDataEngine& engine = Engine();
  if (lock_file_.InMemory) {
    // The registry's lock keeps two sessions of this process from both
    // creating the file (creating an in-memory file again empties it).
    engine.EnterFileRegistryLock(true);
    struct TLeave {
      TDataEngine& engine;
      ~TLeave() { engine.LeaveFileRegistryLock(true); }
    } leave{engine};
    if (lock_file_.Exists()) {
      lock_file_.Open();
    } else {
      lock_file_.CreateFile();
    }
    return true;
  }
  if (!lock_file_.Exists()) {
    // Created empty and never truncated: when another process made the file
    // meanwhile, its content stays.
    platform::FileOpenOptions options;
    options.access = platform::FileAccess::kReadWrite;
    options.share = platform::FileShare::kShared;
    options.creation = platform::FileCreation::kCreateNew;
    platform::FileSystem::Default()->Open(lock_file_.FileName, options).reset();
    // Not made (a read-only directory, say): there is nothing to wait for.
    if (!lock_file_.Exists()) return false;
  }
  for (int attempt = 1;; ++attempt) {
    try {
      lock_file_.Open();
      return true;
    } catch (const EDUVEZEEngineError&) {
      // A stop request ends the wait with this try's error.
      if (attempt >= kOpenAttempts ||
          !PauseBeforeLockRetry(directory_.Session(), static_cast<uint32_t>(kOpenRetryDelay.count()))) {
        throw;
      }
    }
  }
}

bool TDataDirectoryLocks::ContentEmpty() {
  uint8_t counter[4];
  if (lock_file_.GetSize() == 0) return true;
  return lock_file_.ReadAt(0, counter, sizeof counter, true) == 4 && platform::LoadLE32(counter) == 0;
}

void TDataDirectoryLocks::FillFromDirectory() {
  std::vector<std::string> found;
  directory_.GetTableNames(found);
  // Names that compare equal (data files whose names differ only in letter
  // case) are one table: one slot.
  auto before = [](const std::string& a, const std::string& b) { return CompareShortText(a, b) < 0; };
  std::set<std::string, decltype(before)> seen(before);
  entries_.clear();
  for (const std::string& name : found) {
    if (entries_.size() == kMaxTableSlots) break;
    if (!seen.insert(name).second) continue;
    entries_.push_back(
        std::make_unique<TDataTableLocks>(*this, static_cast<uint32_t>(entries_.size() + 1), name.substr(0, 255)));
  }
  cached_counter_ = 0;
  try {
    WriteTables();
  } catch (...) {
    entries_.clear();
    throw;
  }
}

void TDataDirectoryLocks::OpenLockFile() {
  lock_nothing_ = false;
  locks_unsupported_ = false;
  lock_file_.FileName = directory_.Path() + Engine().LockFileName;
  lock_file_.InMemory = directory_.IsInMemory();
  lock_file_.Hidden = true;
  try {
    if (!OpenOrCreateFile() || lock_file_.ReadOnlyAttribute || lock_file_.ReadOnly) {
      lock_nothing_ = true;
      return;
    }
    TOwnRegionWriteLock own_region(*this);
    if (ContentEmpty()) {
      FillFromDirectory();
    } else {
      ReadTables();
    }
  } catch (const EDUVEZEEngineError& error) {
    entries_.clear();
    cached_counter_ = 0;
    // The file's own region stayed held by another process for every retry:
    // the directory is in use, which its opener must hear, not a database
    // to open read-only without locks. A file system that keeps no byte
    // locks at all holds nothing to wait for: read-only, as any other
    // failure.
    if ((error.ErrorCode == DUVEZE_LOCKWRITELOCK || error.ErrorCode == DUVEZE_LOCKREADLOCK) &&
        !locks_unsupported_) {
      throw;
    }
    // An in-memory folder's file refused by its memory quota: the folder is
    // full, which its opener must hear; read-only it would refuse every
    // table it was opened for as if locked away.
    if (error.ErrorCode == DUVEZE_TABLEFULL && lock_file_.InMemory) throw;
    lock_nothing_ = true;
  }
}

}  // namespace engine
