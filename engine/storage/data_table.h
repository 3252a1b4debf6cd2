// The shared object of one table of an open database directory: one per
// table name and directory, however many cursors use it (the directory
// keeps it in its Tables list and frees it).
//
// It owns the table's three files (data, index and BLOB file), names them
// from the engine's extensions, opens, closes, creates, renames, empties
// and deletes them together; holds the table's record, table and semaphore
// locks (byte ranges of the data file) with the session's retry rule; takes
// the lock file's read and write locks for the table and refreshes its
// caches when another process changed the table; keeps its own copy of the
// password that opened an encrypted table; and does its part of a
// transaction. Cursors reach the files through it (the forwarders below, or
// DataFile() / IndexFile() / BlobFile() directly).
//
// File names: directory path + table name with its extension forced
// (ForceFileExt): the engine's data, index and BLOB extensions, the three
// temporary ones for a temporary table, the three backup ones for a rename
// to backups.
//
// Change detection: the data header's change counter is the table's one
// change indicator. Every write of any of the three headers also writes the
// data header (WriteChanges), so a process that compares that counter
// (RefreshIfChanged) sees every change of the table.
//
// Lock order: a table's lock-file lock (read, write, transaction byte) is
// taken before the data file's record or table lock bytes; the directory's
// database-wide locks before any table's (directory_locks.h).
//
// Transactions: while the table is in one, changed buffers and headers
// stay in memory (WriteChanges only marks headers); a commit writes them,
// a rollback drops them and re-reads the headers, so the files keep exactly
// what they held before the transaction. A commit leaves the transaction
// only once its writes succeeded: after a failure the table is still in it,
// so that the rollback the caller owes drops the changes.
//
// Writes of changes are all or nothing: a write of a commit or of
// WriteChanges that fails part-way (an I/O error, a full disk, a failed
// flush) is undone from an undo record (write_undo.h), so the three files
// are byte for byte as at the last successful write, and memory holds the
// changes as before the attempt (buffers changed, headers marked), so a
// rollback drops them or a new attempt writes them whole. The write's own
// error passes on; when putting the files back fails too, 8961 (the table
// needs repair) is raised in its place.
//
// Failures: 10258, 10241, 10242 for record and table locks, 10498 for a
// missing password; errors of the files and the lock file pass through.
// Each names the table (GetTableName()) and the database.
//
// Thread-safety: none; the object is used by its session's thread.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/foundation/crypto/md5.h"
#include "engine/foundation/values/records_bitmap.h"
#include "engine/storage/blob_file.h"
#include "engine/storage/commit_journal.h"
#include "engine/storage/block.h"
#include "engine/storage/data_file.h"
#include "engine/storage/data_password.h"
#include "engine/storage/index_file.h"
#include "engine/storage/page.h"
#include "engine/storage/record.h"
#include "engine/storage/write_undo.h"

namespace engine {

class TDataDirectory;
class TDataSession;
class TDataTableLocks;

// What a new table's data header takes (TDataTable::CreateFiles).
struct TTableProperties {
  uint32_t LocaleID = 0;
  uint16_t UserMajorVersion = 0;
  uint16_t UserMinorVersion = 0;
  int64_t LastAutoInc = 0;  // -1 is stored as 0
  uint32_t BlobBlockSize = 512;
  uint32_t IndexPageSize = 4096;
  std::string Description;
  std::string Password;  // with Encrypted: added to the session, its digest stored
  bool Encrypted = false;
};

// The index definitions of a new table: 32 places, 0 the primary index (an
// empty place gives the default primary on RecordID), 1..SecondaryCount the
// secondary indexes in order, 31 the full-text index.
struct TTableIndexes {
  std::array<TIndexDefinition, kIndexSlotCount> Places{};
  uint8_t SecondaryCount = 0;
};

// Which extensions a table's file names take.
enum class TTableFileKind : uint8_t { Normal, Temporary, Backup };

// What a server sends of a table a remote cursor opens: its flags, its
// three headers and its field and index definitions (the index definitions
// in use: the primary, each secondary, the full-text one).
struct TRemoteTableHeaders {
  bool ReadOnly = false;
  bool ReadOnlyAttribute = false;  // implies ReadOnly
  std::array<uint8_t, kDataHeaderSize> DataHeader{};
  std::string Password;
  std::vector<TFieldDefinition> Fields;
  std::array<uint8_t, kIndexHeaderSize> IndexHeader{};
  std::vector<TIndexDefinition> Indexes;
  std::array<uint8_t, kBlobHeaderSize> BlobHeader{};
};

class TDataTable final : public TDataFileOwner {
 public:
  // Not open. `opener_name`, when not empty, names the table in messages.
  TDataTable(TDataDirectory& directory, std::string_view name, std::string_view opener_name, bool exclusive,
             bool temporary, bool read_only);
  // Closes the table for good whatever its counts (a temporary table's
  // changes are dropped, any other's written); errors are reported through
  // the diagnostic hook, never raised.
  ~TDataTable();
  TDataTable(const TDataTable&) = delete;
  TDataTable& operator=(const TDataTable&) = delete;

  TDataDirectory& Directory() const { return directory_; }
  TDataSession& Session() const;
  TDataEngine& Engine() const;
  const std::string& Name() const { return name_; }
  const std::string& OpenerName() const { return opener_name_; }
  void SetName(std::string_view name);  // cut to 255
  void SetOpenerName(std::string_view name);

  // --- Counts and flags ------------------------------------------------------
  uint16_t OpenCount() const { return open_count_; }
  // Raised and lowered by the directory's OpenTable / CloseTable and the SQL
  // engine; the table never reads it.
  uint16_t SecondUseCount() const { return second_use_count_; }
  void IncSecondUseCount();
  void DecSecondUseCount();  // not below 0
  bool IsOpen() const { return open_; }
  // Made by CreateFiles under a fresh name and not opened since: its last
  // Close (without discarding) keeps its files open for the next Open,
  // which then reads nothing again.
  bool HeldFromCreation() const { return held_from_creation_; }
  bool Exclusive() const { return exclusive_; }
  void SetExclusive(bool exclusive) { exclusive_ = exclusive; }
  bool Temporary() const { return temporary_; }
  void SetTemporary(bool temporary) { temporary_ = temporary; }
  bool ReadOnly() const { return read_only_; }
  // One of the files carries the OS read-only attribute (implies ReadOnly).
  bool ReadOnlyAttribute() const { return read_only_attribute_; }
  bool TableLocked() const { return table_locked_; }
  bool TableLockHeldForTransaction() const { return table_lock_held_for_transaction_; }
  // The index file was missing or unreadable at open and was made anew (a
  // damaged one is kept under the index backup name): header verification
  // leaves it out until the table is closed, and its indexes are to be
  // rebuilt.
  bool IndexFileRecreated() const { return index_check_skip_; }
  // The table's entry in the lock file; null for an exclusive table, one
  // whose files carry the read-only attribute, and a closed or remote one.
  TDataTableLocks* Locks() const { return locks_; }

  // --- The files ---------------------------------------------------------------
  TDataFile& DataFile() const { return *data_; }
  TIndexFile& IndexFile() const { return *index_; }
  TBlobFile& BlobFile() const { return *blob_; }
  // The table has BLOB fields and its BLOB file is open.
  bool HasBlobFile() const { return data_->GetBlobFieldCount() > 0 && blob_->Opened(); }
  // The file names of `kind` in `directory_path` (with its delimiter) for
  // the table `name`.
  std::string DataFileName(TTableFileKind kind) const;
  std::string IndexFileName(TTableFileKind kind) const;
  std::string BlobFileName(TTableFileKind kind) const;

  // --- Opening, closing, creating ----------------------------------------------
  // Counts an open unless `skip_count`; a table already open returns. Else
  // opens the data file (format, signature, password), the index file and,
  // with BLOB fields, the BLOB file; reads the headers under the table's
  // read lock and, with `verify`, verifies them. An index file that is
  // missing (11010) is made anew; one that cannot be read (9217) is first
  // renamed to the index backup name (never over an existing backup), then
  // made anew; either sets IndexFileRecreated(). On any failure nothing
  // stays open, the count is as before, an index file made anew is undone
  // (the damaged one back in its place) and the error passes on. With
  // `repair` (a verification or repair opens) the index and BLOB files open
  // over a damaged format stamp (RepairOpen), left to the header checks.
  void Open(bool skip_count, bool verify, bool repair = false);
  // Counts a close unless `skip_count`; the files stay open while the table
  // is in a transaction, while the directory keeps tables open (unless
  // `skip_count` or exclusive) and while opens remain. Then: an exclusive
  // table's changes are written (a temporary one's dropped with
  // `discard_temporary`); a shared table's unwritten buffers are dropped;
  // every record lock, semaphore and lock-file lock is given back and the
  // files are closed.
  void Close(bool discard_temporary, bool skip_count);
  // Makes the three files (the BLOB file only with BLOB fields) and leaves
  // the table open with one open counted. On any failure each file made is
  // closed and deleted, nothing is counted, and the error passes on.
  // `fresh_name`: the name is one only the directory spells and it was
  // just found free in every case (GetTempTableName), so the files are
  // made under their names as spelled (TBaseFile::CreateAsSpelled); an
  // exclusive temporary table made so is then held from its creation
  // (HeldFromCreation): nobody else looks for such a name, so its files
  // stay open between the creator's close and its open.
  void CreateFiles(std::span<const TFieldDefinition> fields, const TTableIndexes& indexes,
                   const TTableProperties& properties, bool fresh_name = false);
  // Deletes the data file, then the index and BLOB files that exist. The
  // table must be closed.
  void DeleteFiles();
  // Renames the existing files to `new_directory` + `new_name` with the
  // normal extensions, or the backup ones with `to_backup` (an existing
  // backup file is deleted first). The table must be closed.
  void RenameFiles(TDataDirectory& new_directory, std::string_view new_name, bool to_backup);
  // Before the closed table's files are renamed, deleted, made anew or
  // replaced: a write that a program which died left half done in them is
  // rolled back under the table's write lock, as an opener would, so that
  // the files never move with it and its journal never stays behind to act
  // on other files under the name. Nothing for a table without a journal
  // (temporary, in memory, remote, or in a directory this program can only
  // read). With `replacing`, the files are about to be deleted or made
  // anew: a journal the rollback refuses (damaged, or of other files) is
  // deleted instead, since it guards nothing that will stay.
  void SettleJournal(bool replacing = false);
  // What the open of a verification or repair (Open's `repair`) found of
  // the table's journal when the rollback refused it (damaged, of other
  // files than the table's, its commit record missing): the reason, the
  // files left as they are; empty when nothing was refused.
  const std::string& RefusedJournal() const { return refused_journal_; }
  // A repair takes the table over as it is, until the table closes: a
  // journal beside it (one the rollback refused) is moved to `kept`, a
  // name of the repair's backup, so that nothing rolls it back onto the
  // repaired files; and the table's writes go over a data header whose
  // write mark says a write is in progress (its journal lost or refused),
  // which the header repair clears. Whether a journal was moved; a move
  // that fails raises its error, the journal in place.
  bool TakeOverUnsettled(const std::string& kept);
  // The data, index and BLOB file names, each empty when the file does
  // not exist (RecoverJournal's order).
  std::array<std::string, 3> TableFileNames() const;
  // Empties the three files (EmptyFiles), then drops every buffer.
  void Empty();
  void EmptyFiles();
  // Empties the index file (pages gone, definitions kept) and frees its
  // buffers.
  void EmptyIndexFile();
  // Writes pending changes, then copies the index file to the index backup
  // name in `directory` (a directory path with its delimiter). 11013 when
  // that backup exists: it is never overwritten.
  void BackupIndexFile(std::string_view directory);
  // The backup is the index backup name in `directory`. Unless
  // `clean_up_only` it is copied over the index file; then with `remove` it
  // is deleted when it exists; otherwise, when `directory` is not the
  // table's own, it is copied (when it exists) to the index backup name in
  // the table's own directory and deleted; 11013, both files kept, when the
  // table's own directory holds such a backup already.
  void RestoreIndexBackup(std::string_view directory, bool clean_up_only, bool remove);

  // --- Change detection and lock-file locks ----------------------------------------
  // Re-reads the data header; when its change counter moved, drops every
  // cached buffer of the three files and re-reads the index and BLOB
  // headers: true. A moved counter may be a writer's that died in its
  // write (the counter moves before anything else, write_undo.h): its
  // journal is rolled back first, under the write lock, and the header read
  // again; a lock that cannot be had raises its error, nothing read. A refresh that fails on the way (a buffer still pinned)
  // stays owed: the next call does it whatever the counter says. Nothing (false) inside a transaction: no other process
  // writes a table while this one holds its transaction byte, and the
  // table's own changes live in its headers then.
  bool RefreshIfChanged();
  // RefreshIfChanged holding the entry's read byte for its length (without
  // it when the entry holds a lock already or the table has no entry): a
  // writer of another process is then not between its counter and its
  // header. Raises the read-lock error when the byte cannot be had.
  bool RefreshUnderReadByte();
  // The entry's read lock, unless the table has no entry or holds the table
  // lock; then RefreshIfChanged. False when no lock was taken. When the
  // refresh fails, the lock taken for it goes again (also for WriteLock).
  // A refused first attempt gives back the read bytes held for read
  // windows in the directory before the lock is waited for.
  bool ReadLock();
  void ReadUnlock();
  // Read windows: a walk of many records (a statement's loop) keeps the
  // entry's read byte from one record to the next instead of taking it at
  // every cache miss, and lets writers in at intervals. ReadWindows counts
  // the walks doing so on this table (kept by TDataCursor). Only a read
  // byte the entry holds alone (no write, transaction or table lock) is
  // theirs to give back.
  uint32_t ReadWindows = 0;
  // Once a read byte held for read windows in this table's directory was
  // taken before the current period of `held_ms` on the machine's
  // monotonic clock (shared by every process, so that the windows of all
  // readers pause together): every such byte given back, a pause for a
  // writer polling for the region every `pause_ms` to get in (to
  // kReadWindowPolls polls into the period, at least one poll), then this
  // table's byte taken again (ReadLock) when it was held; the others at
  // their next cache miss. True when that refreshed this table.
  bool RetakeReadWindow(uint32_t held_ms, uint32_t pause_ms);
  static constexpr uint32_t kReadWindowPolls = 2;
  // The entry holds its read byte alone while read windows are open.
  bool HoldsReadWindow() const;
  // How many times RetakeReadWindow gave the bytes back (a statistic).
  uint32_t ReadWindowRetakes() const { return read_window_retakes_; }
  // The read byte held for read windows goes (a write lock of this process
  // is coming, or the walk waits for a lock or its caller); the next cache
  // miss takes it again. Kept while a unit of the table is pinned or
  // changed: a read under way counts on it.
  void GiveBackReadWindow();
  // The entry's write lock, with the table's transaction byte outside a
  // transaction (so that it waits for another process's transaction); then
  // RefreshIfChanged. Read bytes held for read windows in the directory go
  // first. False when no lock was taken. WriteUnlock gives back
  // the byte only when this write lock took it.
  bool WriteLock();
  void WriteUnlock();
  // Whether the entry holds any lock-file lock (read, write, transaction).
  bool HoldsLockFileLock() const;

  // --- Record, table and semaphore locks ------------------------------------------
  // Record n in the data file: 10258 for n = 0 or a record this table has
  // locked; tried LockRetryCount + 1 times with LockWaitTime sleeps (under
  // the table read lock unless StrictChangeDetection), then 10258. Nothing
  // (false) while the table lock is held. True when a read lock taken
  // meanwhile refreshed the table; the read lock stays held. `for_change`:
  // the record is locked to be changed through a cursor (see
  // CursorChangeRecordLocks).
  bool LockRecord(uint32_t record, bool for_change = false);
  // 10242 for n = 0 or a record in neither set. Outside a transaction the
  // byte goes; inside it is kept until the transaction ends.
  void UnlockRecord(uint32_t record);
  // Every record of the held-for-transaction set, or of the normal set;
  // then the table lock held for the transaction, or held.
  void UnlockAllRecords(bool transaction_set);
  // 10241 when held already or any record is locked; tried like records.
  bool LockTable();
  void UnlockTable();  // 10242 when not locked
  // Semaphores 1..1,024; false, never an error, when refused (held by any
  // session, this table included), out of range or (unlock) not held by
  // this table.
  bool LockSemaphore(uint32_t semaphore);
  bool UnlockSemaphore(uint32_t semaphore);
  void UnlockAllSemaphores();
  bool IsRecordLocked(uint32_t record) const;
  bool IsRecordHeldForTransaction(uint32_t record) const;
  bool IsSemaphoreLocked(uint32_t semaphore) const;
  // Whether another party (a session, a table, a process) holds the
  // record's byte now: a lock attempt that never waits, given back at once.
  // False for a record this table holds (or covers), a locked table and a
  // remote one.
  bool RecordHeldElsewhere(uint32_t record);

  // --- Set-oriented changes --------------------------------------------------------
  // Between BeginSetChange and EndSetChange (they nest) a statement changes
  // many records of the table the same way inside a transaction (an SQL
  // DELETE or UPDATE). Its record locks escalate: once kSetChangeRecordLocks
  // records of the transaction hold a byte of their own, the rest of the
  // whole-table range is locked around those bytes in one attempt, never
  // waiting (the escalation). Another process then sees exactly what a
  // LockTable of this table shows it: every record byte locked, so its
  // record and table locks are refused as they would be by the records
  // themselves; its readers are not blocked. Later records of the
  // transaction take no byte of their own; within this table a record is
  // locked, held and unlocked as before (IsRecordLocked, LockTable's
  // refusal, 10258 for a second lock), so only the other processes' view
  // of the records not changed differs. When the range cannot be had at
  // once (another party holds a record or the table), records go on taking
  // their bytes as before, and the escalation is tried again when twice as
  // many are held. The range is kept, outside the transaction too, while a
  // record locked under it stays locked, and goes with the last of them
  // once the transaction ended (a commit, an intermediate one included, or
  // a rollback).
  void BeginSetChange();
  void EndSetChange();
  // Whether the escalated range is held.
  bool SetChangeEscalated() const { return !cover_.empty(); }
  // How many records of the table hold a data-file byte of their own (not
  // under the escalated range).
  uint32_t RecordBytesHeld() const { return record_byte_count_; }
  static constexpr uint32_t kSetChangeRecordLocks = 64;
  // Records changed one by one through a cursor inside a transaction
  // (LockRecord with for_change) escalate the same way once this many
  // records of the transaction hold a byte of their own (0: never), read
  // when the transaction starts. Without it every changed record would
  // keep its own byte to the commit, and each lock taken would cost more
  // than the one before (the kernel walks a process's locks per file).
  uint32_t CursorChangeRecordLocks = kCursorChangeRecordLocks;
  static constexpr uint32_t kCursorChangeRecordLocks = 256;

  // --- Transactions (the directory drives them) --------------------------------------
  void StartTransaction();
  // Writes the changes (all or nothing, see above), then ends the
  // transaction (final) or goes on in it.
  void CommitTransaction(bool force_flush, bool final);
  // A commit in steps, for a directory that commits several tables as one
  // (all or none of them on disk): WriteCommit writes the changes under the
  // shared `undo` (a named-table transaction takes the table's write lock
  // and keeps it) and leaves the table in its transaction; false, nothing
  // done, for a table not in one. When a later write fails, the caller
  // restores `undo` and calls UndoCommitWrite on every table it asked to
  // write: memory as before WriteCommit, the write lock given back. When
  // all were written, EndCommit gives back the write lock and the held
  // records, and a final commit ends the transaction and trims the pools.
  // `commit_record`: the leaf name of the commit record of a write over
  // several tables, which the table's journal names (empty: none); `last`:
  // every other table of that write is written already, so that this
  // table's data header may say written at once (otherwise it keeps the
  // in-progress mark until the caller's MarkWriteDone(true)).
  bool WriteCommit(bool force_flush, TWriteUndo& undo, std::string_view commit_record = {}, bool last = true);
  // How a write of changes ends for the table's journal: Done, the write
  // stands (the journal is cleared; raises when it cannot be, and the
  // caller puts the files back); PutBack, the files are as before the
  // write; Finished, the commit record the journal names is gone; Kept,
  // the files could not be put back (the journal stays for the next
  // opener).
  enum class TJournalEnd : uint8_t { Done, PutBack, Finished, Kept };
  void EndJournal(TJournalEnd how);
  // Every file of the write is written: the data file's write mark says
  // so (forced with the journal's sync), before the journal is cleared
  // (commit_journal.h): done, or with `commit_pending` written (a write
  // over several tables, before its commit record goes). Done and
  // Finished give the done mark when it is owed (not when the data
  // header's last write carried it: WriteFiles).
  void MarkWriteDone(bool commit_pending = false);
  // A write whose done mark went out, or may have (the data header's last
  // write, whose flush failed), is put back after all: the mark says in
  // progress again first (where the file holds another), so that a crash
  // in the middle of putting it back leaves it to the journal. Every
  // put-back of a journaled write calls it first.
  void ReopenWriteMark() noexcept;
  // Writes `value` as the data file's write mark on its own (flushed when
  // the journal syncs) and records it as stored.
  void StoreWriteMark(uint32_t value);
  // A change under edit images: its writes stand, so its journal is
  // cleared; raises when it cannot be (the caller puts the files back
  // with RestoreEditImages).
  void EndEditJournal();
  // Whether this table's writes are journaled (commit_journal.h): a local
  // table on disk, not temporary, open for writing.
  bool Journaled() const;
  void UndoCommitWrite(const TWriteUndo& undo);
  void EndCommit(bool final);
  // Whether `file` is one of this table's files.
  bool OwnsFile(const TEngineFile* file) const;
  // Raises 8961 for the table: its files could not be put back after a
  // failed write and may disagree.
  [[noreturn]] void RaiseNeedsRepair() const;
  // Drops the transaction's changes, then leaves it and gives back the
  // records and the transaction byte it kept. When the changes cannot be
  // dropped the table stays in the transaction (where nothing is written)
  // and the error passes on. `drop_changes` false is for a start that
  // failed: nothing was changed yet, the cache stays as it is.
  void RollbackTransaction(bool drop_changes = true);

  // --- Writing, discarding, headers --------------------------------------------------
  // Outside a transaction: each open file writes its dirty buffers, its
  // header (when forced or when a buffer was written or it is marked) and
  // its definitions, flushes to disk when anything was written and
  // `force_flush` or the session's ForceBufferFlush asks, and trims its pool
  // with `trim`; the data header is written as well whenever another header
  // was. Inside a transaction only the asked headers are marked. Nothing for
  // a read-only table.
  void WriteChanges(bool trim, bool force_data_header, bool force_flush, bool force_blob_header,
                    bool force_index_header);
  void MarkHeadersChanged(bool data, bool index, bool blob);
  // Drops the buffers of each open file, changes included (trimming the
  // pools with `trim`), then re-reads the headers and the index definitions
  // as asked.
  void DiscardBuffers(bool trim, bool reread_headers, bool reread_index_definitions);
  // Forces the open files to disk, unless read-only or every write was
  // forced already (ForceBufferFlush); then the journal, so that its
  // clearing is on the device once the writes it guarded are.
  void FlushFiles();
  void ReadHeaders();
  // Verification raises 8961 (or 15878) at the first fault; the index file
  // is left out while IndexFileRecreated().
  void VerifyHeaders();
  // Repair of the three headers; a table without BLOB fields reports its
  // BLOB header sound.
  void RepairHeaders(TDataCursor* cursor, bool report_only, bool& data_ok, bool& index_ok, bool& blob_ok);
  // Copies of the header images (the BLOB one only with BLOB fields; the
  // buffer is left as it is otherwise).
  void GetDataHeader(std::span<uint8_t, kDataHeaderSize> header) const;
  void GetIndexHeader(std::span<uint8_t, kIndexHeaderSize> header) const;
  void GetBlobHeader(std::span<uint8_t, kBlobHeaderSize> header) const;
  // Stores them in the data header; the digest is MakePasswordDigest of the
  // password when encrypted, else zero.
  void SetHeaderProperties(uint32_t locale_id, uint16_t major_version, uint32_t last_autoinc,
                           uint32_t blob_block_size, uint32_t index_page_size, std::string_view description,
                           std::string_view password, bool encrypted, uint16_t minor_version);

  // --- Edit scopes: a change that fails leaves nothing ------------------------------
  // Outside a transaction, with every buffer clean (the last change was
  // written): keeps each open file's size and header area and arms the
  // files to keep the disk image of every unit they overwrite.
  void BeginEditImages();
  // The change is written: the images go.
  void EndEditImages();
  // The change failed: the kept images are written back, each file cut to
  // its old size and flushed, every buffer dropped and the headers re-read;
  // the table is on disk and in memory as before the change.
  void RestoreEditImages();
  // In a transaction, or for a table used alone, a change's writes stay in
  // memory: the three headers are kept and the files keep memory images of
  // the units the change fetches (TBufferedFile::ArmMemoryImages).
  // EndEditImages disarms them as well.
  void BeginMemoryEditImages();
  // The change failed: headers and cached units as they were before it.
  void RestoreMemoryEditImages();

  // --- The active records, for natural order ------------------------------------------
  // The records that are not deleted, as cursors of this table last
  // counted them: the cursor layer fills and keeps it. It holds while
  // ActiveRecordsValid and ActiveRecordsChangeCount equals the data
  // change counter; a cursor that changes the table through its edits
  // keeps both up to date, any other change leaves the counter apart.
  TRecordsBitmap ActiveRecords;
  bool ActiveRecordsValid = false;
  uint32_t ActiveRecordsChangeCount = 0;

  // --- Passwords --------------------------------------------------------------------
  // The session password that verifies `stored_digest`, asking the session's
  // password hook while none does; copied into the table. 10498 when the
  // hook is missing, declines, or goes on without adding a password.
  void CheckPassword(const TMD5Digest& stored_digest) override;
  // The same by text; the result is what the data header stores.
  TMD5Digest MakePasswordDigest(std::string_view password);
  const TDataPassword& Password() const { return password_; }
  // The table password's cipher, in place; a tail under 8 bytes stays plain.
  void EncryptBuffer(std::span<uint8_t> buffer);
  void DecryptBuffer(std::span<uint8_t> buffer);

  // --- Forwarders: data file ---------------------------------------------------------
  uint32_t GetRecordCount() const { return data_->GetRecordCount(); }
  void SetRecordCount(uint32_t count) { data_->SetRecordCount(count); }
  void IncRecordCount() { data_->IncRecordCount(); }
  void DecRecordCount() { data_->DecRecordCount(); }
  uint16_t GetFieldCount() const { return data_->GetFieldCount(); }
  uint16_t GetBlobFieldCount() const { return data_->GetBlobFieldCount(); }
  uint32_t GetBlobBlockSize() const { return data_->GetBlobBlockSize(); }
  uint32_t GetIndexPageSize() const { return data_->GetIndexPageSize(); }
  uint32_t GetLocaleID() const { return data_->GetLocaleID(); }
  uint16_t GetUserMajorVersion() const { return data_->GetMajorVersion(); }
  uint16_t GetUserMinorVersion() const { return data_->GetMinorVersion(); }
  std::string GetDescription() const { return data_->GetDescription(); }
  double GetLastUpdated() const { return data_->GetLastUpdated(); }
  bool IsEncrypted() const { return data_->GetEncrypted(); }
  uint32_t GetLastRecordID() const { return data_->GetLastRecordID(); }
  void SetLastRecordID(uint32_t value) { data_->SetLastRecordID(value); }
  uint32_t NextRecordID() { return data_->NextRecordID(); }
  uint32_t GetLastAutoInc() const { return data_->GetLastAutoInc(); }
  void SetLastAutoInc(uint32_t value) { data_->SetLastAutoInc(value); }
  uint32_t NextTextIndexCounter() { return data_->NextTextIndexCounter(); }
  // The BLOB stamp counter (+55) + 1, 2,147,483,647 followed by 1.
  uint32_t NextBlobStamp() { return data_->NextBlobStamp(); }
  uint32_t GetFreeRecord() const { return data_->GetFreeRecord(); }
  void SetFreeRecordHead(uint32_t record) { data_->SetFreeRecordHead(record); }
  TFieldDefinition* GetFieldDef(uint16_t position) { return data_->GetFieldDef(position); }
  void SetFieldDef(uint16_t position, const TFieldDefinition& definition) { data_->SetFieldDef(position, definition); }
  TFieldDefinition* GetFieldDefByNumber(uint16_t number) { return data_->FindFieldByNumber(number); }
  TFieldDefinition* FindFieldDef(std::string_view name) { return data_->FindFieldByName(name); }
  uint16_t GetFieldNumber(std::string_view name) { return data_->FieldPositionByName(name); }
  uint32_t GetRecordSize() { return data_->GetDiskBufferSize(); }
  int32_t GetPhysicalRecordCount() { return data_->GetLastBufferNumber(); }
  uint32_t GetDataChangeCount() { return data_->GetChangeCount(); }
  bool GetRecordBuffer(TDataCursor* cursor, int32_t number, bool allow_read_ahead, uint8_t direction,
                       TRecord*& record) {
    return data_->GetRecord(cursor, number, allow_read_ahead, direction, record);
  }
  void ReleaseRecordBuffer(TRecord* record) { data_->ReleaseBuffer(record); }
  std::unique_ptr<TRecord> NewScratchRecord() { return std::make_unique<TRecord>(*data_); }
  void FreeScratchRecord(std::unique_ptr<TRecord> record) { record.reset(); }

  // --- Forwarders: index file ----------------------------------------------------------
  uint8_t GetIndexCount() const { return index_->GetIndexCount(); }
  void SetIndexCount(uint8_t count) { index_->SetIndexCount(count); }
  uint32_t GetIndexRootPage(uint8_t n) const { return index_->GetRootPage(n); }
  void SetIndexRootPage(uint8_t n, uint32_t page) { index_->SetRootPage(n, page); }
  uint32_t GetTextIndexParamsPage() const { return index_->GetParameterPage(kTextIndex); }
  void SetTextIndexParamsPage(uint32_t page) { index_->SetParameterPage(kTextIndex, page); }
  uint32_t GetFreeIndexPage() const { return index_->GetFreeIndexPage(); }
  void SetFreeIndexPageHead(uint32_t page) { index_->SetFreeIndexPageHead(page); }
  bool IsPrimaryIndexEmpty() const { return index_->IsPrimaryIndexEmpty(); }
  const TIndexDefinition* GetIndexDef(uint8_t n) const { return index_->GetIndexDef(n); }
  void SetIndexDef(uint8_t n, const TIndexDefinition& definition) { index_->SetIndexDef(n, definition); }
  void SetIndexDefFields(uint8_t n, const TIndexDefinition& definition) { index_->SetIndexDefFields(n, definition); }
  bool IndexExists(std::string_view name) const { return index_->IndexExists(name); }
  void SetPrimaryIndexDef(const TIndexDefinition& definition) { index_->SetPrimaryIndexDef(definition); }
  void AddIndexDef(const TIndexDefinition& definition) { index_->AddIndexDef(definition); }
  void DeleteIndexDef(uint8_t n, bool close_gap) { index_->DeleteIndexDef(n, close_gap); }
  int32_t GetIndexPageCount() { return index_->GetLastBufferNumber(); }
  uint32_t GetIndexChangeCount() { return index_->GetChangeCount(); }
  bool GetIndexPage(TDataCursor* cursor, uint8_t index, int32_t number, TPage*& page) {
    return index_->GetPage(cursor, index, number, page);
  }
  void ReleaseIndexPage(TPage* page) { index_->ReleaseBuffer(page); }
  // A page outside the cache, set up for index `index`.
  std::unique_ptr<TPage> NewScratchPage(uint8_t index);
  void FreeScratchPage(std::unique_ptr<TPage> page) { page.reset(); }

  // --- Forwarders: BLOB file (without BLOB fields: no blocks, change count 0) ----------
  uint32_t GetFreeBlobBlock() const { return blob_->GetFreeBlobBlock(); }
  void SetFreeBlobBlockHead(uint32_t block) { blob_->SetFreeBlobBlockHead(block); }
  bool GetBlobBlock(TDataCursor* cursor, int32_t number, bool allow_read_ahead, uint8_t direction, TBlock*& block) {
    return blob_->GetBlock(cursor, number, allow_read_ahead, direction, block);
  }
  void ReleaseBlobBlock(TBlock* block) { blob_->ReleaseBuffer(block); }
  int32_t GetBlobBlockCount() { return blob_->Opened() ? blob_->GetLastBufferNumber() : 0; }
  uint32_t GetBlobChangeCount() { return HasBlobFile() ? blob_->GetChangeCount() : 0; }

  // --- Sizes: area start + unit size x last unit --------------------------------------
  uint64_t GetDataFileSize() { return data_->GetUsedSize(); }
  uint64_t GetIndexFileSize() { return index_->GetUsedSize(); }
  uint64_t GetBlobFileSize() { return HasBlobFile() ? blob_->GetUsedSize() : 0; }

  // --- A remote session's table (no files: what its server sent) ----------------------
  // Takes the headers and definitions (the checks of TDataFile and
  // TIndexFile::LoadRemoteHeader; on failure the table keeps what it had)
  // and the flags; the password text is kept for the cursor's asking.
  void LoadRemoteHeaders(TRemoteTableHeaders headers);
  const std::string& RemotePassword() const { return remote_password_; }
  // The remote cursors open on the table that its server counts alike: the
  // server sends the headers with the open that finds none.
  uint32_t RemoteCursorOpens = 0;
  // The header counters every remote cursor reply carries
  // (TDataFile::SetRemoteCounters).
  void SetRemoteCounters(uint32_t physical_records, uint32_t last_autoinc, double last_updated,
                         uint32_t record_count) {
    data_->SetRemoteCounters(physical_records, last_autoinc, last_updated, record_count);
  }

  // --- What the files ask of their table (TDataFileOwner) --------------------------------
  bool IsRemote() const override;
  bool InTransaction() const override { return in_transaction_; }
  bool Changed() const override { return changed_; }
  void MarkChanged() override { changed_ = true; }
  bool StrictChangeDetection(TDataCursor* cursor) override;
  bool BeginRead(TDataCursor* cursor) override;
  bool ForceBufferFlush() const override;
  std::string GetTableName() const override;
  std::string GetDirectoryPath() const override;
  std::string GetWorkDirectory() const override;  // the session's private folder
  std::span<uint8_t> PasswordKey() override { return password_.Key(); }
  int32_t GetReadAheadCount(TDataCursor* cursor, int32_t requested, uint8_t direction) override;
  int32_t GetBlobReadAheadCount(TDataCursor* cursor, int32_t requested, uint8_t direction) override;
  void DoLogMessage(TDataCursor* cursor, const std::string& text) override;

 private:
  [[noreturn]] void Raise(uint16_t code) const;
  std::string FileName(std::string_view extension) const;
  // Names the three files and sets their flags.
  void PrepareFiles(TTableFileKind kind, bool mark_temporary);
  // What opening the index file had to do: nothing, make a missing one
  // anew, or move an unreadable one to the backup name and make it anew.
  enum class TIndexRecovery : uint8_t { None, Missing, Moved };
  void OpenIndexFile(TIndexRecovery& recovery);
  // After a failed open: the index file as the open found it.
  void UndoIndexRecovery(TIndexRecovery recovery) noexcept;
  void RecreateIndexFile();
  // Writes or drops the buffers as closing asks, gives back every lock and
  // closes the files; with `raise` the first error passes on once all of it
  // was done.
  void CloseFiles(bool discard_temporary);
  void ReleaseLocks();
  void CloseFileQuietly(TBufferedFile& file);
  // A cached unit of one of the three files is pinned or changed.
  bool BuffersInUse() const;
  // Every read byte held for read windows in the directory goes (before
  // any wait for a lock: see TDataDirectoryLocks::LockRange).
  void GiveBackDirectoryReadWindows();
  // The read lock for a record lock: true in `took` when this call took it.
  bool TakeReadLock(bool& took);
  // The escalation of a set-oriented change; false, nothing held, when a
  // part of the range was refused.
  bool EscalateRecordLocks();
  // Gives back the escalated range once no record needs it and the
  // transaction ended.
  void ReleaseCoverIfUnused();
  // Tries `attempt` LockRetryCount + 1 times, LockWaitTime apart.
  template <typename TAttempt>
  bool Retry(TAttempt attempt);
  void WriteFile(TBufferedFile& file, bool force_header, bool force_flush, bool& header_written);
  // Writes every open file's changes; the data header last when another
  // header was written. With `end_mark` (the journal's mark for the end of
  // this table's write: done, or written where a commit record decides;
  // none without a journal), the data header waits until every other byte
  // of the table is written (the index and BLOB files forced first with
  // `flush`) and then carries that mark, forced with the data file's
  // units: the write that ends the table's write gives the mark, which
  // costs no write and no flush of its own (commit_journal.h: the journal
  // is cleared only after it, so a crash before finds the journal whole,
  // whatever the mark says). Only for a write that nothing of the table
  // follows before the mark is due: not an edit's.
  void WriteFiles(bool force_data_header, bool flush, bool force_blob_header, bool force_index_header,
                  std::optional<uint32_t> end_mark = std::nullopt);
  // The mark a journaled write of this table owes at its end (see
  // WriteFiles): done without `commit_record`; with one, written when the
  // table is the `last` of its commit to be written, else still in
  // progress (a written mark says every table of the commit is written);
  // none without a journal.
  std::optional<uint32_t> EndMark(std::string_view commit_record, bool last = true) const;
  void TrimPools();
  bool EditImagesArmed() const;
  // The memory side of a write of changes: the header images and the
  // definitions' changed flags before it (KeepWriteMemory), put back with
  // every unit the write sent out marked changed again
  // (RestoreWriteMemory).
  void KeepWriteMemory();
  void RestoreWriteMemory(const TWriteUndo& undo);
  // Watches the open files; a journaled table's writes are journaled,
  // synced with `sync`, naming `commit_record` (see WriteCommit).
  void WatchFiles(TWriteUndo& undo, bool sync, std::string_view commit_record = {});
  std::string JournalFileName() const;
  // Whether the data header's change counter on disk is the one this table
  // read last (a dead writer moved it before anything else of the table).
  bool StoredChangeCountStands();
  // The edit's journal stops watching (its file stays until EndJournal).
  void StopEditJournal();
  // RestoreEditImages' writes: each file's images back, last first.
  void PutBackEditImages();
  // Before anything of the files is read (an open, a refresh): a journal
  // left by a writer that died is rolled back (or discarded) under the
  // table's write lock, taken through `entry` (the lock file's entry of the
  // table when null) unless held already; `read_locked`: the caller holds
  // the entry's read lock (WithWriteLock). True when a journal was pending.
  // Nothing in a directory this program can only read: it can neither
  // write the files nor keep a writer out, and reads the files as they are
  // (a dead writer's half write included, until a program that can write
  // opens the table).
  bool RollBackJournal(TDataTableLocks* entry, bool read_locked);

  TDataDirectory& directory_;
  std::string name_;
  std::string opener_name_;
  uint16_t open_count_ = 0;
  uint16_t second_use_count_ = 0;
  bool open_ = false;
  bool held_from_creation_ = false;
  bool exclusive_ = false;
  bool read_only_ = false;
  bool read_only_attribute_ = false;
  bool directory_read_only_ = false;
  bool temporary_ = false;
  bool table_locked_ = false;
  bool table_lock_held_for_transaction_ = false;
  bool in_transaction_ = false;
  bool changed_ = false;
  bool index_check_skip_ = false;
  // The entry's write lock took the slot's transaction byte with it.
  bool write_lock_took_transaction_byte_ = false;
  // Another process's change was seen, but the cache could not be dropped
  // yet: the next refresh drops it whatever the counter says.
  bool refresh_owed_ = false;
  // TakeOverUnsettled: the repair's writes go over an unsettled write mark.
  bool unsettled_taken_over_ = false;
  // Opened for a verification or repair beside a journal the rollback
  // refused, or over a write mark in progress: written only once taken over.
  bool unsettled_ = false;
  std::string refused_journal_;
  // The tick when this table's read byte was last taken (RetakeReadWindow).
  uint32_t read_locked_at_ = 0;
  uint32_t read_window_retakes_ = 0;
  TDataTableLocks* locks_ = nullptr;
  TRecordsBitmap locked_records_;
  TRecordsBitmap transaction_records_;
  // Set-oriented changes: the records of either set above that hold their
  // data-file byte on their own (the others lie under the escalated
  // range), how many, and how many do not; the escalated range as the
  // byte ranges (offset, length) locked around the records' own bytes:
  // together they cover the whole-table range exactly while it is held.
  TRecordsBitmap record_bytes_;
  uint32_t record_byte_count_ = 0;
  uint32_t covered_count_ = 0;
  std::vector<std::pair<uint64_t, uint64_t>> cover_;
  uint32_t set_change_depth_ = 0;
  uint32_t escalate_at_ = kSetChangeRecordLocks;
  uint32_t change_escalate_at_ = kCursorChangeRecordLocks;  // for cursor changes
  TRecordsBitmap semaphores_;
  TDataPassword password_;
  std::unique_ptr<TDataFile> data_;
  std::unique_ptr<TIndexFile> index_;
  std::unique_ptr<TBlobFile> blob_;
  struct TFileImages {
    bool Armed = false;
    int64_t Size = 0;
    std::vector<uint8_t> Header;
    std::vector<TBufferedFile::TUnitImage> Units;
  };
  std::array<TFileImages, 3> edit_images_;
  // The table's rollback journal, and its watcher while edit images are
  // armed (they put the files back from memory; the journal makes the
  // same images durable for a crash).
  std::unique_ptr<TCommitJournal> journal_;
  std::unique_ptr<TWriteUndo> edit_journal_;
  bool memory_images_ = false;
  struct TWriteMemory {
    bool Kept = false;
    bool DataDefinitions = false;
    bool IndexDefinitions = false;
    std::array<uint8_t, kDataHeaderSize> DataHeader{};
    std::array<uint8_t, kIndexHeaderSize> IndexHeader{};
    std::array<uint8_t, kBlobHeaderSize> BlobHeader{};
  };
  TWriteMemory write_memory_;
  // WriteCommit took the write lock; EndCommit or UndoCommitWrite gives it
  // back.
  bool commit_write_locked_ = false;
  // The header images each change keeps (BeginMemoryEditImages): aligned,
  // so that their copies, one per changed record, run at full width.
  std::string remote_password_;  // a remote table's password as its server sent it
  alignas(64) std::array<uint8_t, kDataHeaderSize> data_header_image_{};
  alignas(64) std::array<uint8_t, kIndexHeaderSize> index_header_image_{};
  alignas(64) std::array<uint8_t, kBlobHeaderSize> blob_header_image_{};
};

}  // namespace engine
