// The lock layer of a local database directory.
//
// Processes sharing a directory coordinate only through byte-range locks on
// one file in it, the lock file (engine setting LockFileName, "duveze.lck").
// Its content (lock_file_content.h) gives each table a slot; each slot has a
// table region (read and write locks) and a transaction byte, and the file's
// own region guards the content. Offsets come from the engine's lock-region
// layout (lock_regions.h), below its top:
//
//   own region                 [Top - 65,535, Top)
//   transaction byte of slot s  Top - 65,535 - s                 (s = 1..4,096)
//   all transaction bytes      [Top - 65,535 - 4,096, + 4,096)
//   table region of slot s     [Top - 65,535 - 4,096 - s x 65,535, + 65,535)
//   all table regions          [Top - 65,535 - 4,096 - 4,096 x 65,535, + 4,096 x 65,535)
//   waiting mark of slot s      Top - 65,535 - 4,096 - 4,096 x 65,535 - s
//
// The waiting mark: an opener whose first try at a table's read lock is
// refused (a writer holds the table) holds the slot's mark while it waits,
// and until it has the table's files open; an exclusive opener of the
// table (an optimise, alter or EMPTY about to start) that finds the mark
// held pauses until it is free, for a few lock waits at most
// (waiting_openers.h). So an operation run
// over and over lets a waiting opener in between two runs instead of
// taking the table again at once while the opener sleeps between tries.
// The mark lies below every other range; a program that does not know it
// neither takes nor honours it, and is otherwise unaffected.
//
// A read lock takes one random byte of a region (so readers never exclude
// each other); a write lock takes the whole region (so it excludes every
// reader and writer). Locks are those of the engine file layer: two handles
// exclude each other even inside one process, so two sessions of one
// process behave like two processes.
//
// Each lock is tried, with a sleep between tries, at most retries + 1 times:
// table read locks with the engine's read pair, write locks (and the
// database write lock) with its write pair, transaction locks with its
// transaction pair; the own region with a fixed 3 ms and 32,768 retries.
//
// The lock-nothing flag makes every lock and unlock of the layer succeed
// without touching the file; it is set when the lock file cannot be created,
// opened or read, when it is read-only, or when its content is not sound,
// and the directory is then read-only.
//
// Opening a directory never truncates the lock file: a missing file is
// created empty without truncating one another process made meanwhile, and
// an empty file is filled (one slot per table found in the directory, at
// most 4,096) only under the exclusive lock of the own region, by whichever
// process gets it first.
//
// Thread-safety: none; a directory and its tables are used by one thread at
// a time. Failures raise the engine's codes (10221 .. 10230, 9480; 8961 for
// a lock file whose content turned unsound while in use).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/foundation/io/engine_file.h"

namespace engine {

class TDataDirectory;
class TDataDirectoryLocks;
class TDataEngine;

// Held flags of a table's entry.
inline constexpr uint8_t kTableReadLocked = 1;
inline constexpr uint8_t kTableWriteLocked = 2;
inline constexpr uint8_t kTableTransactionLocked = 4;

inline constexpr uint64_t kLockRegionSize = 65535;

// One table's entry in the lock layer; the lock layer owns it. Each lock
// call returns true when it took a lock in this call.
class TDataTableLocks {
 public:
  TDataTableLocks(TDataDirectoryLocks& owner, uint32_t slot, std::string name);
  TDataTableLocks(const TDataTableLocks&) = delete;
  TDataTableLocks& operator=(const TDataTableLocks&) = delete;

  // When no flag is set, one random byte of the table region (read pair;
  // failure 10225); false when any flag is set already. When the first try
  // is refused the slot's waiting mark is taken for the wait; with
  // `keep_waiting_mark` it stays held once the lock is had, until
  // EndWaiting (the opener has the files open then).
  bool ReadLock(bool keep_waiting_mark = false);
  // Gives back the waiting mark when this entry holds it.
  void EndWaiting() noexcept;
  // Whether another entry, of this process or another, holds the slot's
  // waiting mark.
  bool OthersWaiting();
  // Failure 10226. While a write lock that spared the read byte is held, the
  // byte stays locked as part of it and goes with WriteUnlock.
  void ReadUnlock();
  // False when write-locked already. Else the read bytes the directory's
  // tables hold for read windows go first (GiveBackReadWindows); then, with
  // `with_transaction_byte` and no transaction flag, the slot's
  // transaction byte; then the table
  // region (write pair); when the entry holds its own read byte, the region
  // around that byte, so the lock never waits for itself. A failure gives
  // back the transaction byte taken with it and raises 10227. With
  // `needed`, asked after each refused attempt: once it answers false the
  // wait ends, nothing is held, and false is returned (Flags() tells it
  // from a lock held already).
  bool WriteLock(bool with_transaction_byte, const std::function<bool()>* needed = nullptr);
  // The region, then with `with_transaction_byte` the transaction byte;
  // failure 10228.
  void WriteUnlock(bool with_transaction_byte);
  // The slot's transaction byte (transaction pair; failure 10229); false when
  // held already.
  bool TransactionLock();
  void TransactionUnlock();  // failure 10230
  // Sets or clears the transaction flag without touching the file: the
  // database transaction lock holds every slot's byte, also the byte of an
  // entry made after it was taken.
  void MarkTransactionLocked(bool held);

  uint32_t Slot() const { return slot_; }
  const std::string& GetName() const { return name_; }
  void SetName(std::string_view name) { name_ = std::string(name.substr(0, 255)); }
  std::string GetDirectoryPath() const;
  uint8_t Flags() const { return flags_; }

 private:
  friend class TDataDirectoryLocks;
  [[noreturn]] void Raise(uint16_t code) const;
  uint64_t RegionStart() const;
  uint64_t TransactionByte() const;
  uint64_t WaitingMark() const;
  bool LockRegionAroundReadByte(uint32_t retries, uint32_t wait, const std::function<bool()>* needed);
  bool UnlockRegionAroundReadByte();

  TDataDirectoryLocks& owner_;
  uint32_t slot_;
  std::string name_;
  uint8_t flags_ = 0;
  uint16_t read_byte_ = 0;           // r: the byte at region start + r - 1
  bool write_around_read_ = false;   // the write lock spares the read byte
  bool waiting_mark_ = false;        // the slot's waiting mark is held
};

// Runs `body` under `entry`'s write lock, taken for it and given back after
// (also when `body` raises). An opener that holds the entry's read lock
// (`read_locked`) gives it back first and takes it again after: two openers
// upgrading at once would otherwise wait for each other's read byte. What
// an opener settles this way (a journal, a half-done file swap) is never a
// live writer's: a live writer holds the write lock until it is done.
// `needed` (when given) is asked after each refused attempt at the lock:
// once it answers false (another opener settled it meanwhile, and keeps
// its read lock after) the wait ends and `body` is not run.
void WithWriteLock(TDataTableLocks& entry, bool read_locked, const std::function<void()>& body,
                   const std::function<bool()>& needed = {});

class TDataDirectoryLocks {
 public:
  explicit TDataDirectoryLocks(TDataDirectory& directory);
  // Gives back every lock the layer still holds, then closes the lock file.
  ~TDataDirectoryLocks();
  TDataDirectoryLocks(const TDataDirectoryLocks&) = delete;
  TDataDirectoryLocks& operator=(const TDataDirectoryLocks&) = delete;

  // Opens (or creates) the lock file and reads or fills its content. Raises
  // the lock error when the file's own region stays held by another process
  // through every retry; any other failure sets the lock-nothing flag.
  void OpenLockFile();

  // The table's entry; a table not yet in the file gets the next slot and
  // the file is rewritten. Under the exclusive lock of the own region.
  // 9480 when 4,096 slots are taken.
  TDataTableLocks& GetTableLocks(std::string_view table_name);
  // The entry of `table_name` among those read so far; null when none.
  TDataTableLocks* FindTableLocks(std::string_view table_name) const;

  // Shared (one random byte) and exclusive (the whole) lock of the own
  // region; failures 10221, 10222, 10223, 10224.
  void ReadLockFile();
  void ReadUnlockFile();
  void WriteLockFile();
  void WriteUnlockFile();
  // Reads the content when its change counter differs from the cached one;
  // entries for the slots beyond the known ones are appended, known entries
  // stay as they are. Raises 8961 (naming the lock file) when the content is
  // not sound. Nothing with the lock-nothing flag.
  void ReadTables();
  // Writes the content with the counter advanced, the name list before the
  // counter and L, and forces it to disk. When a write fails the cached
  // counter stays as it was and the file keeps its old content. Nothing with
  // the lock-nothing flag.
  void WriteTables();

  // All transaction bytes, and all table regions; on success every entry
  // gets (or loses) its transaction, or write, flag, and so does every entry
  // made while they are held. Failures 10229 and 10230.
  void TransactionLockDatabase();
  void TransactionUnlockDatabase();
  void WriteLockDatabase();
  void WriteUnlockDatabase();

  // Primitives; each returns true at once with the lock-nothing flag.
  // LockRandomByte picks r = max(1, random 0 .. 65,534), locks the byte
  // region_start + r - 1, and keeps r in `byte_offset` for the unlock.
  // A first refusal gives back the read bytes held for read windows
  // (GiveBackReadWindows) before waiting: no lock is waited for while one
  // is held, which could deadlock with a writer of several tables.
  bool LockRandomByte(uint16_t& byte_offset, uint32_t retries, uint64_t region_start, uint32_t wait);
  bool UnlockByte(uint16_t byte_offset, uint64_t region_start);
  // `needed`, when given, is asked after each refusal: false ends the wait.
  bool LockRange(uint32_t retries, uint32_t wait, uint64_t offset, uint64_t length,
                 const std::function<bool()>* needed = nullptr);
  bool UnlockRange(uint64_t offset, uint64_t length);

  bool LockNothing() const { return lock_nothing_; }
  // A lock was refused because the file system keeps no byte locks.
  bool LocksUnsupported() const { return locks_unsupported_; }
  uint32_t CachedCounter() const { return cached_counter_; }
  size_t EntryCount() const { return entries_.size(); }
  TDataTableLocks& Entry(size_t index) const { return *entries_[index]; }
  TEngineFile& LockFile() { return lock_file_; }
  TDataDirectory& Directory() const { return directory_; }
  // The read bytes the directory's tables hold for read windows go
  // (TDataTable::GiveBackReadWindow); each is taken again at its table's
  // next cache miss.
  void GiveBackReadWindows();
  TDataEngine& Engine() const;
  // The database as error texts name it.
  std::string GetDirectoryPath() const;
  // The wait and retries of the own region (3 ms and 32,768 unless changed).
  void SetLockFileTiming(uint32_t wait, uint32_t retries);

 private:
  [[noreturn]] void Raise(uint16_t code) const;
  // One try for a write lock on the range; a refusal because the file
  // system keeps no byte locks sets locks_unsupported_, which ends every
  // wait at once (there is no holder to wait for).
  bool TryRegionLock(uint64_t offset, uint64_t length);
  // Opens the lock file, making it first when missing; false when it could
  // not be made. An existing file that will not open raises after its tries.
  bool OpenOrCreateFile();
  // Whether the file holds nothing yet: no bytes, or the counter 0 of a file
  // being created.
  bool ContentEmpty();
  void FillFromDirectory();
  // A new entry holds what the database-wide locks hold already: its slot's
  // transaction byte and table region lie inside their ranges.
  void MarkDatabaseLocks(TDataTableLocks& entry) const;

  TDataDirectory& directory_;
  TEngineFile lock_file_;
  std::vector<uint8_t> work_;
  uint32_t cached_counter_ = 0;
  uint16_t own_byte_ = 0;
  std::vector<std::unique_ptr<TDataTableLocks>> entries_;
  bool lock_nothing_ = false;
  bool locks_unsupported_ = false;  // a lock refused as the file system keeps none
  bool database_write_locked_ = false;
  bool database_transaction_locked_ = false;
  uint32_t own_wait_ = 3;
  uint32_t own_retries_ = 32768;
};

}  // namespace engine
