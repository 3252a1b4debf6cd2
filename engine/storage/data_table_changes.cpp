// Writing and dropping a table's changes, and its part of a transaction.
#include <algorithm>
#include <array>
#include <cstring>
#include <exception>

#include "engine/foundation/core/data_engine.h"
#include "engine/foundation/errors/diagnostic_hook.h"
#include "engine/foundation/text/path_names.h"
#include "engine/foundation/text/string_utils.h"
#include "engine/storage/commit_journal.h"
#include "engine/storage/data_file_header.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/data_session.h"
#include "engine/storage/data_table.h"
#include "engine/storage/directory_locks.h"
#include "engine/storage/lock_wait.h"
#include "engine/storage/replacement_intent.h"
#include "platform/byte_order.h"

namespace engine {

namespace {

// RecoverJournal, waiting while a table of another program that closes
// deletes the cleared journal (for that moment its open is refused as
// held): with the pause and tries of the session's lock retry settings,
// ended by a stop request. A reader never fails for a journal that goes.
TJournalOutcome RecoverJournalPastClose(const TDataSession& session, TDataEngine& engine, const std::string& journal,
                                        const std::array<std::string, 3>& files, bool* changed = nullptr) {
  for (uint32_t failures = 0;; ++failures) {
    try {
      return RecoverJournal(engine, journal, files, changed);
    } catch (const EDUVEZEEngineError& error) {
      // The error keeps the name cut to its context length.
      if (error.ErrorCode != DUVEZE_OSEACCES ||
          error.TableName != std::string_view(journal).substr(0, kMaxContextNameLength)) {
        throw;
      }
      if (failures >= session.LockRetryCount() || !PauseBeforeLockRetry(session, session.LockWaitTime())) throw;
    }
  }
}

}  // namespace

// --- Writing -------------------------------------------------------------------------------

void TDataTable::WriteFile(TBufferedFile& file, bool force_header, bool force_flush, bool& header_written) {
  const bool wrote_buffers = file.FlushBuffers(false);
  header_written = file.WriteHeader(force_header || wrote_buffers);
  bool wrote_definitions = false;
  if (&file == data_.get()) {
    wrote_definitions = data_->DefinitionsChanged();
    data_->WriteFieldDefs();
  } else if (&file == index_.get()) {
    wrote_definitions = index_->WriteIndexDefs(false);
  }
  if ((wrote_buffers || header_written || wrote_definitions) && force_flush) file.Flush();
}

void TDataTable::WriteFiles(bool force_data_header, bool flush, bool force_blob_header, bool force_index_header,
                            std::optional<uint32_t> end_mark) {
  bool data_header = false;
  bool index_header = false;
  bool blob_header = false;
  const bool mark_last = end_mark && journal_ && journal_->Begun() && data_->Opened();
  bool data_units = false;
  if (mark_last) {
    // The units and definitions now, the header (and the flush) last.
    data_units = data_->FlushBuffers(false);
    data_units |= data_->DefinitionsChanged();
    data_->WriteFieldDefs();
  } else if (data_->Opened()) {
    WriteFile(*data_, force_data_header, flush, data_header);
  }
  if (index_->Opened()) WriteFile(*index_, force_index_header, flush, index_header);
  if (HasBlobFile()) WriteFile(*blob_, force_blob_header, flush, blob_header);
  if (mark_last) {
    // Forced writes: the data file's units reach the device before the
    // header that says the write is done. A device may keep writes of one
    // flush in any order, and a done mark found without the units it
    // covers would have the next opener clear a journal still needed.
    if (data_units && flush) data_->Flush();
    data_->SetWriteMark(*end_mark);
    data_header = data_->WriteHeader(force_data_header || data_units || index_header || blob_header);
    if ((data_header || data_units) && flush) data_->Flush();
    // Written by the journal's own write: the mark is the header's now.
    if (data_header && journal_->Started()) journal_->MarkStored(*end_mark);
    return;
  }
  // Every change of the table moves the data header's counter, the one
  // value other processes compare.
  if (!data_header && (index_header || blob_header) && data_->Opened()) {
    data_->WriteHeader(true);
    if (flush) data_->Flush();
  }
}

void TDataTable::TrimPools() {
  if (data_->Opened()) data_->TrimBuffers();
  if (index_->Opened()) index_->TrimBuffers();
  if (HasBlobFile()) blob_->TrimBuffers();
}

bool TDataTable::EditImagesArmed() const {
  return std::any_of(edit_images_.begin(), edit_images_.end(), [](const TFileImages& images) { return images.Armed; });
}

bool TDataTable::Journaled() const {
  return !IsRemote() && !read_only_ && !temporary_ && !directory_.IsInMemory() && data_->Opened() && !data_->InMemory;
}

std::string TDataTable::JournalFileName() const { return TCommitJournal::NameFor(data_->FileName); }

void TDataTable::WatchFiles(TWriteUndo& undo, bool sync, std::string_view commit_record) {
  TCommitJournal* journal = nullptr;
  if (Journaled()) {
    if (!journal_) journal_ = std::make_unique<TCommitJournal>(Engine());
    journal_->Begin(JournalFileName(), sync, commit_record);
    if (journal_->HoldsDeadWrite()) {
      // A writer died in its write (or this table's own write could not be
      // put back): the files go back as they were before that write (this
      // table holds the write lock). The dead writer raised the data
      // header's counter before any other byte of the table: found as this
      // table read it, with nothing for the rollback to change, the files
      // are what this table holds, and its write goes on. Otherwise this
      // write, made over what the dead one left, is refused; the caller's
      // rollback drops it and every cached unit.
      journal_->Abandon();
      const bool counter_stands = StoredChangeCountStands();
      bool changed = true;
      RecoverJournalPastClose(Session(), Engine(), JournalFileName(), TableFileNames(), &changed);
      if (changed || !counter_stands) {
        refresh_owed_ = true;
        RaiseNeedsRepair();
      }
      journal_->Begin(JournalFileName(), sync, commit_record);
      if (journal_->HoldsDeadWrite()) RaiseNeedsRepair();  // cleared just now: not expected
    }
    // No journal, yet the data file says a write is in progress: a writer
    // died and its journal is lost, and nothing may be written over it
    // (unless a repair took its files over). The journal's first write
    // reads the data header for its image before any byte of the table is
    // written, and refuses then (write_undo.h).
    journal_->AcceptLostWrite(unsettled_taken_over_);
    if (data_->Opened()) data_->SetWriteMark(journal_->InProgressMark());
    journal = journal_.get();
  }
  // Headers are written with every change; definitions seldom.
  if (data_->Opened()) undo.Watch(*data_, journal, 0, kDataHeaderSize);
  if (index_->Opened()) undo.Watch(*index_, journal, 1, kIndexHeaderSize);
  if (HasBlobFile()) undo.Watch(*blob_, journal, 2, kBlobHeaderSize);
}

std::optional<uint32_t> TDataTable::EndMark(std::string_view commit_record, bool last) const {
  if (!journal_ || !journal_->Begun()) return std::nullopt;
  if (commit_record.empty()) return journal_->DoneMark();
  return last ? journal_->WrittenMark() : journal_->InProgressMark();
}

void TDataTable::MarkWriteDone(bool commit_pending) {
  if (!journal_ || !journal_->Begun() || !data_->Opened()) return;
  const uint32_t value = commit_pending ? journal_->WrittenMark() : journal_->DoneMark();
  if (!journal_->MarkOwed(value)) return;
  StoreWriteMark(value);
}

void TDataTable::StoreWriteMark(uint32_t value) {
  uint8_t mark[4];
  platform::StoreLE32(mark, value);
  data_->WriteAt(data_header::kWriteMark, mark, static_cast<int32_t>(sizeof mark));
  if (journal_->Syncing()) data_->Flush();
  data_->SetWriteMark(value);
  journal_->MarkStored(value);
}

void TDataTable::ReopenWriteMark() noexcept {
  if (!journal_ || !journal_->Begun() || !data_->Opened()) return;
  const uint32_t value = journal_->InProgressMark();
  if (!journal_->MarkOwed(value)) return;
  try {
    // The data header's last write may have carried the done mark and
    // failed after (its flush): what the file holds tells, not what was
    // recorded as stored. Only a mark of this write is reopened: without
    // one, the write never reached the files past its journal's first
    // write, which may not be whole.
    uint8_t stored[4] = {};
    if (data_->ReadAt(data_header::kWriteMark, stored, static_cast<int32_t>(sizeof stored), true) !=
        static_cast<int32_t>(sizeof stored)) {
      return;
    }
    const uint32_t found = platform::LoadLE32(stored);
    if (found == value || (found & kWriteMarkSalt) != (value & kWriteMarkSalt)) return;
    StoreWriteMark(value);
  } catch (...) {
    ReportSwallowedException("Write mark of " + data_->FileName + " not put back to in progress");
  }
}

void TDataTable::EndJournal(TJournalEnd how) {
  // Whatever the end, no later header write carries this write's mark.
  struct TMarkReset {
    TDataFile& file;
    ~TMarkReset() { file.SetWriteMark(0); }
  } reset{*data_};
  if (!journal_ || !journal_->Begun()) return;
  switch (how) {
    case TJournalEnd::Done:
      try {
        MarkWriteDone();
        journal_->Remove();
      } catch (...) {
        // The caller puts the files back from the journal: its done mark
        // would tell an opener that found the journal after a crash in the
        // middle of that that the write finished (commit_journal.h).
        ReopenWriteMark();
        throw;
      }
      break;
    case TJournalEnd::PutBack:
      journal_->Discard(true);
      break;
    case TJournalEnd::Finished:
      // The commit is done: a data file not told so keeps its journal,
      // which the next opener clears (marking it done) as the record is gone.
      try {
        MarkWriteDone();
      } catch (...) {
        journal_->Abandon();
        break;
      }
      journal_->Discard(false);
      break;
    case TJournalEnd::Kept:
      journal_->Abandon();
      break;
  }
}

void TDataTable::EndEditJournal() {
  if (!edit_journal_) return;
  StopEditJournal();
  EndJournal(TJournalEnd::Done);
}

bool TDataTable::StoredChangeCountStands() {
  uint8_t stored[4] = {};
  return data_->ReadAt(data_header::kChangeCount, stored, static_cast<int32_t>(sizeof stored), true) ==
             static_cast<int32_t>(sizeof stored) &&
         platform::LoadLE32(stored) == data_->GetChangeCount();
}

std::array<std::string, 3> TDataTable::TableFileNames() const {
  std::array<std::string, 3> files{data_->FileName, index_->FileName, blob_->FileName};
  for (std::string& file : files) {
    if (!Engine().FileExists(file, false)) file.clear();
  }
  return files;
}

bool TDataTable::RollBackJournal(TDataTableLocks* entry, bool read_locked) {
  if (IsRemote() || temporary_ || directory_.IsInMemory()) return false;
  TDataEngine& engine = Engine();
  const std::string journal = JournalFileName();
  if (!JournalPending(engine, journal)) return false;
  if (directory_read_only_) {
    // No lock file it may write: neither the write lock a rollback needs
    // nor a way to tell a live writer's journal from a dead one's. The
    // files may hold part of a write; they are not read until the journal
    // goes, waited for as writers wait for a lock (a live writer's goes
    // when its commit is done). One that outlasts the session's retries
    // belongs to a dead writer. True once it went: the header read while
    // it was pending may hold part of the write.
    const TDataSession& session = Session();
    for (uint32_t failures = 0;; ++failures) {
      if (failures >= session.LockRetryCount() || !PauseBeforeLockRetry(session, session.LockWaitTime())) break;
      if (!JournalPending(engine, journal)) return true;
    }
    const std::string why = "the journal of an unfinished write waits for a program with write access to the folder";
    engine.RaiseError(DUVEZE_OSEACCES, {.TableName = journal + ": " + why, .Message = why});
  }
  // A live writer holds the table's write lock, or the table's files
  // exclusively (the files opened below are then refused), for as long as
  // its journal exists.
  if (!entry && directory_.Locks()) entry = &directory_.Locks()->GetTableLocks(TableLockName(engine, name_));
  if (!entry) {
    RecoverJournalPastClose(Session(), engine, journal, TableFileNames());
    return true;
  }
  // Other openers may have found it at once: the first to have the lock
  // rolls it back, and the others stop waiting once it is gone.
  WithWriteLock(
      *entry, read_locked, [&] { RecoverJournalPastClose(Session(), engine, journal, TableFileNames()); },
      [&] { return JournalPending(engine, journal); });
  return true;
}

void TDataTable::SettleJournal(bool replacing) {
  if (IsRemote()) return;
  PrepareFiles(temporary_ ? TTableFileKind::Temporary : TTableFileKind::Normal, false);
  if (!replacing) {
    RollBackJournal(nullptr, false);
    return;
  }
  try {
    RollBackJournal(nullptr, false);
  } catch (const EDUVEZEEngineError& error) {
    if (error.ErrorCode != DUVEZE_HEADERCORRUPT) throw;
    DropJournal(Engine(), JournalFileName());
  }
}

bool TDataTable::TakeOverUnsettled(const std::string& kept) {
  if (IsRemote() || !open_) return false;
  unsettled_taken_over_ = true;
  if (!Journaled()) return false;
  TDataEngine& engine = Engine();
  const std::string journal = JournalFileName();
  // The journal this table keeps between its writes is cleared (no write is
  // under way while a repair holds the table): it goes with its handle.
  if (journal_) journal_->Close();
  if (!JournalPending(engine, journal)) return false;
  if (const int32_t result = engine.RenameFile(journal, false, kept); result < 0) {
    engine.RaiseError(static_cast<TEngineErrorCode>(-result), {.TableName = journal});
  }
  return true;
}

void TDataTable::KeepWriteMemory() {
  write_memory_.Kept = true;
  write_memory_.DataDefinitions = data_->DefinitionsChanged();
  write_memory_.IndexDefinitions = index_->DefinitionsChanged();
  write_memory_.DataHeader = data_->HeaderImage();
  write_memory_.IndexHeader = index_->HeaderImage();
  write_memory_.BlobHeader = blob_->HeaderImage();
}

void TDataTable::RestoreWriteMemory(const TWriteUndo& undo) {
  if (!write_memory_.Kept) return;
  write_memory_.Kept = false;
  // The units that went out are changed again. None left the cache since:
  // the pools are trimmed only once every write succeeded.
  for (TBufferedFile* file : {static_cast<TBufferedFile*>(data_.get()), static_cast<TBufferedFile*>(index_.get()),
                              static_cast<TBufferedFile*>(blob_.get())}) {
    if (!file->Opened()) continue;
    const int64_t area = static_cast<int64_t>(file->GetBufferAreaOffset());
    const int64_t unit = file->GetDiskBufferSize();
    if (unit <= 0) continue;
    undo.ForEachWrite(*file, [&](int64_t position, int64_t count) {
      if (position < area) return;  // the header or the definitions
      const int64_t first = (position - area) / unit + 1;
      const int64_t last = (position + count - 1 - area) / unit + 1;
      for (int64_t n = first; n <= last && n <= INT32_MAX; ++n) {
        if (TBuffer* buffer = file->CachedBuffer(static_cast<int32_t>(n))) buffer->SetDirty(true);
      }
    });
  }
  data_->RestoreHeaderImage(write_memory_.DataHeader);
  index_->RestoreHeaderImage(write_memory_.IndexHeader);
  blob_->RestoreHeaderImage(write_memory_.BlobHeader);
  if (write_memory_.DataDefinitions) data_->MarkDefinitionsChanged();
  if (write_memory_.IndexDefinitions) index_->MarkDefinitionsChanged();
}

bool TDataTable::OwnsFile(const TEngineFile* file) const {
  return file == data_.get() || file == index_.get() || file == blob_.get();
}

void TDataTable::RaiseNeedsRepair() const { Raise(DUVEZE_HEADERCORRUPT); }

void TDataTable::WriteChanges(bool trim, bool force_data_header, bool force_flush, bool force_blob_header,
                              bool force_index_header) {
  if (read_only_ || IsRemote() || (unsettled_ && !unsettled_taken_over_)) return;
  if (in_transaction_) {
    MarkHeadersChanged(force_data_header, force_index_header, force_blob_header);
    return;
  }
  const bool flush = force_flush || Session().ForceBufferFlush();
  if (EditImagesArmed()) {
    // An edit's images cover these writes already; the edit puts the files
    // back when they fail, and its journal keeps them for a crash.
    if (journal_ && journal_->Begun()) journal_->SetSync(flush);
    WriteFiles(force_data_header, flush, force_blob_header, force_index_header);
    if (trim) TrimPools();
    return;
  }
  TWriteUndo undo;
  KeepWriteMemory();
  WatchFiles(undo, flush);
  try {
    WriteFiles(force_data_header, flush, force_blob_header, force_index_header, EndMark({}));
    // Done once the journal is cleared.
    EndJournal(TJournalEnd::Done);
  } catch (...) {
    ReopenWriteMark();
    const TEngineFile* failed = undo.Restore();
    RestoreWriteMemory(undo);
    EndJournal(failed ? TJournalEnd::Kept : TJournalEnd::PutBack);
    if (failed) RaiseNeedsRepair();
    throw;
  }
  undo.Drop();
  write_memory_.Kept = false;
  if (trim) TrimPools();
}

void TDataTable::MarkHeadersChanged(bool data, bool index, bool blob) {
  if (data && data_->Opened()) data_->MarkHeaderChanged();
  if (index && index_->Opened()) index_->MarkHeaderChanged();
  if (blob && HasBlobFile()) blob_->MarkHeaderChanged();
}

void TDataTable::DiscardBuffers(bool trim, bool reread_headers, bool reread_index_definitions) {
  if (IsRemote()) return;
  // Dropped changes (a rollback, an emptied table) take the change counter
  // back to a value it can reach again with other changes: the active
  // records are counted afresh.
  ActiveRecordsValid = false;
  for (TBufferedFile* file : {static_cast<TBufferedFile*>(data_.get()), static_cast<TBufferedFile*>(index_.get()),
                              static_cast<TBufferedFile*>(blob_.get())}) {
    if (!file->Opened()) continue;
    file->DiscardBuffers();
    if (trim) file->TrimBuffers();
  }
  if (reread_headers) {
    if (data_->Opened()) {
      data_->ReadHeader();
      // Definitions changed in memory only (a rolled-back change) are read
      // back as well.
      if (data_->DefinitionsChanged()) data_->ReadFieldDefs();
    }
    if (index_->Opened()) index_->ReadHeader();
    if (HasBlobFile()) blob_->ReadHeader();
  }
  if (reread_index_definitions && index_->Opened()) index_->ReadIndexDefs();
}

void TDataTable::FlushFiles() {
  if (read_only_ || IsRemote() || Session().ForceBufferFlush()) return;
  if (data_->Opened()) data_->Flush();
  if (index_->Opened()) index_->Flush();
  if (HasBlobFile()) blob_->Flush();
  // Then the journal, cleared by the last write: found on the device as
  // that write left it, it would undo what was just forced.
  if (journal_) journal_->Flush();
}

// --- Transactions ----------------------------------------------------------------------------

void TDataTable::StartTransaction() {
  if (read_only_ || in_transaction_) return;
  if (!IsRemote()) {
    if (exclusive_) WriteChanges(false, false, false, false, false);
    if (directory_.TableListTransaction) {
      const bool took = locks_ && locks_->TransactionLock();
      try {
        if (took) RefreshIfChanged();
      } catch (...) {
        try {
          locks_->TransactionUnlock();
        } catch (...) {
        }
        throw;
      }
    } else {
      // The database transaction lock holds every slot's byte already; a
      // table that got its entry after it was taken only learns of it here.
      if (locks_) locks_->MarkTransactionLocked(true);
      RefreshIfChanged();
    }
  }
  change_escalate_at_ = CursorChangeRecordLocks;
  in_transaction_ = true;
}

void TDataTable::RollbackTransaction(bool drop_changes) {
  if (!in_transaction_ || read_only_) return;
  // The changes go first, while the table is still in its transaction: when
  // they cannot (a buffer still pinned, a header that cannot be read back)
  // the table stays in it, where nothing is written, for the rollback to be
  // repeated. Out of it, the changes would reach the disk with the next
  // write.
  if (!IsRemote() && drop_changes) DiscardBuffers(true, true, true);
  in_transaction_ = false;
  // Then every lock the transaction kept, each on its own.
  std::exception_ptr failure;
  try {
    UnlockAllRecords(true);
  } catch (...) {
    failure = std::current_exception();
  }
  try {
    if (!IsRemote() && directory_.TableListTransaction && locks_) locks_->TransactionUnlock();
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  if (failure) std::rethrow_exception(failure);
}

bool TDataTable::WriteCommit(bool force_flush, TWriteUndo& undo, std::string_view commit_record, bool last) {
  if (!in_transaction_ || read_only_ || IsRemote()) return false;
  // Kept to the end of the directory's commit, so that no reader sees this
  // table's new state while another table's write may still undo it.
  if (directory_.TableListTransaction && locks_ && !commit_write_locked_) {
    commit_write_locked_ = locks_->WriteLock(false);
  }
  KeepWriteMemory();
  const bool flush = force_flush || Session().ForceBufferFlush();
  WatchFiles(undo, flush, commit_record);
  // The table stays in its transaction: its writes go out here directly,
  // its data header last with the mark the commit owes once they are.
  WriteFiles(false, flush, false, false, EndMark(commit_record, last));
  return true;
}

void TDataTable::UndoCommitWrite(const TWriteUndo& undo) {
  RestoreWriteMemory(undo);
  if (commit_write_locked_) {
    commit_write_locked_ = false;
    try {
      locks_->WriteUnlock(false);
    } catch (...) {
      // The write's own failure is the one to report.
    }
  }
}

void TDataTable::EndCommit(bool final) {
  write_memory_.Kept = false;
  // The units set aside are in the table files now. The work files stay
  // for the rest of the transaction: deleted at each intermediate commit, a
  // statement's commits waited each time for the device to take the pages
  // the system was still writing out.
  for (TBufferedFile* file : {static_cast<TBufferedFile*>(data_.get()), static_cast<TBufferedFile*>(index_.get()),
                              static_cast<TBufferedFile*>(blob_.get())}) {
    file->DropSpilledChanges(!final);
  }
  if (commit_write_locked_) {
    commit_write_locked_ = false;
    locks_->WriteUnlock(false);
  }
  if (final) TrimPools();
  // Written: the held records go (outside the transaction, so their bytes
  // with them), then the transaction ends or goes on, also when a record's
  // unlock was refused: an intermediate commit never leaves the table out of
  // its transaction, and a final one always gives back its transaction byte.
  in_transaction_ = false;
  std::exception_ptr failure;
  try {
    UnlockAllRecords(true);
  } catch (...) {
    failure = std::current_exception();
  }
  if (final) {
    try {
      if (directory_.TableListTransaction && locks_) locks_->TransactionUnlock();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  } else {
    in_transaction_ = true;
  }
  if (failure) std::rethrow_exception(failure);
}

void TDataTable::CommitTransaction(bool force_flush, bool final) {
  if (!in_transaction_ || read_only_) return;
  if (IsRemote()) {
    if (final) in_transaction_ = false;
    UnlockAllRecords(true);
    return;
  }
  TWriteUndo undo;
  try {
    WriteCommit(force_flush, undo);
    EndJournal(TJournalEnd::Done);
  } catch (...) {
    ReopenWriteMark();
    const TEngineFile* failed = undo.Restore();
    UndoCommitWrite(undo);
    EndJournal(failed ? TJournalEnd::Kept : TJournalEnd::PutBack);
    if (failed) RaiseNeedsRepair();
    throw;
  }
  undo.Drop();
  EndCommit(final);
}

}  // namespace engine

namespace engine {

namespace {

// Keeps a header image. Every change of a table used alone takes three, so
// the copy goes through the C library's (vector) copy: the compiler's
// inline copy of a fixed 512 bytes is a `rep movs`, several times slower.
template <size_t N>
[[gnu::noinline]] void KeepHeaderImage(std::array<uint8_t, N>& kept, const std::array<uint8_t, N>& image) {
  const volatile size_t size = N;
  std::memcpy(kept.data(), image.data(), size);
}

template <typename TVisit>
void ForEachFile(TDataFile& data, TIndexFile& index, TBlobFile& blob, TVisit visit) {
  visit(static_cast<TBufferedFile&>(data), 0);
  visit(static_cast<TBufferedFile&>(index), 1);
  visit(static_cast<TBufferedFile&>(blob), 2);
}

}  // namespace

void TDataTable::BeginEditImages() {
  EndEditImages();
  if (!open_ || IsRemote() || read_only_ || in_transaction_) return;
  try {
    ForEachFile(*data_, *index_, *blob_, [&](TBufferedFile& file, size_t n) {
      if (!file.Opened()) return;
      TFileImages& images = edit_images_[n];
      images.Size = file.GetSize();
      const uint64_t area = std::min<uint64_t>(file.GetBufferAreaOffset(), static_cast<uint64_t>(images.Size));
      images.Header.resize(area);
      if (area > 0) file.ReadAt(0, images.Header.data(), static_cast<int32_t>(area), true);
      images.Armed = true;
      file.ArmBeforeImages(&images.Units);
    });
    if (Journaled()) {
      edit_journal_ = std::make_unique<TWriteUndo>();
      edit_journal_->JournalOnly();
      WatchFiles(*edit_journal_, Session().ForceBufferFlush());
    }
  } catch (...) {
    EndEditImages();
    throw;
  }
}

void TDataTable::StopEditJournal() {
  if (!edit_journal_) return;
  edit_journal_->Drop();
  edit_journal_.reset();
}

void TDataTable::EndEditImages() {
  // The edit's writes stand: its journal goes first (when that fails, the
  // images are still armed for the caller's RestoreEditImages).
  EndEditJournal();
  ForEachFile(*data_, *index_, *blob_, [&](TBufferedFile& file, size_t n) {
    file.ArmBeforeImages(nullptr);
    file.DisarmMemoryImages();
    edit_images_[n] = TFileImages{};
  });
  memory_images_ = false;
}

void TDataTable::BeginMemoryEditImages() {
  EndEditImages();
  if (!open_ || IsRemote() || read_only_) return;
  KeepHeaderImage(data_header_image_, data_->HeaderImage());
  KeepHeaderImage(index_header_image_, index_->HeaderImage());
  KeepHeaderImage(blob_header_image_, blob_->HeaderImage());
  memory_images_ = true;
  ForEachFile(*data_, *index_, *blob_, [&](TBufferedFile& file, size_t) {
    if (file.Opened()) file.ArmMemoryImages();
  });
}

void TDataTable::RestoreMemoryEditImages() {
  if (!memory_images_) return;
  memory_images_ = false;
  // Headers first: the units beyond the old last one are the change's.
  data_->RestoreHeaderImage(data_header_image_);
  index_->RestoreHeaderImage(index_header_image_);
  blob_->RestoreHeaderImage(blob_header_image_);
  ForEachFile(*data_, *index_, *blob_, [&](TBufferedFile& file, size_t) { file.RestoreMemoryImages(); });
}

void TDataTable::RestoreEditImages() {
  // Disarmed first: the writes below keep no images of their own. The
  // journal (still begun also when clearing it failed) stays until the
  // files are back.
  StopEditJournal();
  try {
    PutBackEditImages();
  } catch (...) {
    EndJournal(TJournalEnd::Kept);
    throw;
  }
  EndJournal(TJournalEnd::PutBack);
  DiscardBuffers(false, true, true);
}

void TDataTable::PutBackEditImages() {
  std::array<TFileImages, 3> images;
  ForEachFile(*data_, *index_, *blob_, [&](TBufferedFile& file, size_t n) {
    file.ArmBeforeImages(nullptr);
    images[n] = std::move(edit_images_[n]);
    edit_images_[n] = TFileImages{};
  });
  // The data file's counter and write mark go back last, once every file
  // is back, cut and forced (TDataHeadImage): a put-back cut short before
  // leaves the mark the edit's, for the next opener to roll back.
  TDataHeadImage head;
  ForEachFile(*data_, *index_, *blob_, [&](TBufferedFile& file, size_t n) {
    const TFileImages& kept = images[n];
    if (!kept.Armed || !file.Opened()) return;
    // The bytes go back underneath the cache: no buffer's image of them
    // may serve as a later write's before-image, even should a buffer
    // stay cached (the discard below refuses one still in use).
    file.ForgetDiskImages();
    const auto put_back = [&](int64_t position, const std::vector<uint8_t>& bytes) {
      const size_t skip = n == 0 ? head.Take(position, bytes.data(), bytes.size()) : 0;
      if (skip == bytes.size()) return;
      file.WriteAt(position + static_cast<int64_t>(skip), bytes.data() + skip,
                   static_cast<int32_t>(bytes.size() - skip));
    };
    // Later images of one unit were taken after earlier writes: the first
    // one is the unit as it was, so they go back in reverse.
    for (auto image = kept.Units.rbegin(); image != kept.Units.rend(); ++image) put_back(image->Position, image->Bytes);
    if (!kept.Header.empty()) put_back(0, kept.Header);
    if (file.GetSize() != kept.Size) file.SetSize(kept.Size);
    file.Flush();
  });
  if (!head.Empty() && data_->Opened()) head.PutBack(*data_);
}

}  // namespace engine
