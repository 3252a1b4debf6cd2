#include "engine/storage/data_table.h"

#include <algorithm>
#include <exception>
#include <utility>
#include <vector>

#include "engine/foundation/core/data_engine.h"
#include "engine/foundation/errors/diagnostic_hook.h"
#include "engine/foundation/io/base_file.h"
#include "engine/foundation/text/path_names.h"
#include "engine/storage/commit_journal.h"
#include "engine/foundation/text/string_utils.h"
#include "engine/storage/cursor_seam.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/data_session.h"
#include "engine/storage/directory_locks.h"
#include "engine/storage/replacement_intent.h"
#include "engine/storage/waiting_openers.h"
#include "engine/storage/work_files.h"

namespace engine {

namespace {

constexpr int32_t kRecordSetSize = 8192;

void ReportSwallowed(const char* where) noexcept {
  try {
    throw;
  } catch (const std::exception& error) {
    ReportSwallowedException(std::string(where) + ": " + error.what());
  } catch (...) {
    ReportSwallowedException(where);
  }
}

}  // namespace

TDataTable::TDataTable(TDataDirectory& directory, std::string_view name, std::string_view opener_name,
                       bool exclusive, bool temporary, bool read_only)
    : directory_(directory),
      name_(name.substr(0, 255)),
      opener_name_(opener_name.substr(0, 255)),
      exclusive_(exclusive),
      directory_read_only_(read_only),
      temporary_(temporary),
      password_(directory.Session().Engine(), nullptr) {
  locked_records_.SetSize(kRecordSetSize);
  transaction_records_.SetSize(kRecordSetSize);
  semaphores_.SetSize(kMaxSemaphores);
  TDataEngine& engine = directory.Session().Engine();
  data_ = std::make_unique<TDataFile>(engine, this);
  index_ = std::make_unique<TIndexFile>(engine, this, *data_);
  blob_ = std::make_unique<TBlobFile>(engine, this, *data_);
}

TDataTable::~TDataTable() {
  if (in_transaction_) {
    try {
      RollbackTransaction();
    } catch (...) {
      ReportSwallowed("duveze TDataTable.Destroy");
    }
  }
  if (open_) {
    try {
      CloseFiles(true);
    } catch (...) {
      ReportSwallowed("duveze TDataTable.Destroy");
    }
  }
  // Whatever could not be written is lost on purpose now: the files must not
  // report it again as a caller error.
  for (TBufferedFile* file : {static_cast<TBufferedFile*>(blob_.get()), static_cast<TBufferedFile*>(index_.get()),
                              static_cast<TBufferedFile*>(data_.get())}) {
    try {
      if (file->Opened()) {
        file->DiscardBuffers();
        file->Close();
      }
    } catch (...) {
      ReportSwallowed("duveze TDataTable.Destroy");
    }
  }
}

TDataSession& TDataTable::Session() const { return directory_.Session(); }
TDataEngine& TDataTable::Engine() const { return directory_.Session().Engine(); }

void TDataTable::SetName(std::string_view name) {
  name_ = std::string(name.substr(0, 255));
  if (locks_) locks_->SetName(name_);
}

void TDataTable::SetOpenerName(std::string_view name) { opener_name_ = std::string(name.substr(0, 255)); }

void TDataTable::IncSecondUseCount() {
  if (second_use_count_ < UINT16_MAX) ++second_use_count_;
}

void TDataTable::DecSecondUseCount() {
  if (second_use_count_ > 0) --second_use_count_;
}

void TDataTable::Raise(uint16_t code) const {
  const std::string table = GetTableName();
  const std::string database = GetDirectoryPath();
  Engine().RaiseError(code, {.DatabaseName = database, .TableName = table});
}

// --- What the files ask ------------------------------------------------------------

bool TDataTable::IsRemote() const { return directory_.IsRemote(); }

bool TDataTable::StrictChangeDetection(TDataCursor*) { return Session().StrictChangeDetection(); }

bool TDataTable::BeginRead(TDataCursor* cursor) {
  TCursorSeam* seam = CursorSeam();
  return cursor && seam ? seam->BeginRead(cursor) : false;
}

bool TDataTable::ForceBufferFlush() const { return Session().ForceBufferFlush(); }

std::string TDataTable::GetTableName() const { return opener_name_.empty() ? name_ : opener_name_; }

std::string TDataTable::GetDirectoryPath() const { return directory_.GetPath(); }

std::string TDataTable::GetWorkDirectory() const { return Session().GetPrivateDir(); }

int32_t TDataTable::GetReadAheadCount(TDataCursor* cursor, int32_t requested, uint8_t direction) {
  TCursorSeam* seam = CursorSeam();
  if (cursor && seam) return std::clamp(seam->GetReadAheadCount(cursor, requested, direction), 1, std::max(requested, 1));
  return std::max(requested, 1);
}

int32_t TDataTable::GetBlobReadAheadCount(TDataCursor* cursor, int32_t requested, uint8_t direction) {
  TCursorSeam* seam = CursorSeam();
  if (cursor && seam) {
    return std::clamp(seam->GetBlobReadAheadCount(cursor, requested, direction), 1, std::max(requested, 1));
  }
  return 1;
}

void TDataTable::DoLogMessage(TDataCursor* cursor, const std::string& text) {
  TCursorSeam* seam = CursorSeam();
  if (cursor && seam) seam->DoLogMessage(cursor, text);
}

// --- File names -----------------------------------------------------------------------

std::string TDataTable::FileName(std::string_view extension) const {
  return directory_.Path() + ForceFileExt(name_, Engine().TableDataExtension, extension);
}

std::string TDataTable::DataFileName(TTableFileKind kind) const {
  const TDataEngine& engine = Engine();
  switch (kind) {
    case TTableFileKind::Temporary: return FileName(engine.TableDataTempExtension);
    case TTableFileKind::Backup: return FileName(engine.TableDataBackupExtension);
    default: return FileName(engine.TableDataExtension);
  }
}

std::string TDataTable::IndexFileName(TTableFileKind kind) const {
  const TDataEngine& engine = Engine();
  switch (kind) {
    case TTableFileKind::Temporary: return FileName(engine.TableIndexTempExtension);
    case TTableFileKind::Backup: return FileName(engine.TableIndexBackupExtension);
    default: return FileName(engine.TableIndexExtension);
  }
}

std::string TDataTable::BlobFileName(TTableFileKind kind) const {
  const TDataEngine& engine = Engine();
  switch (kind) {
    case TTableFileKind::Temporary: return FileName(engine.TableBlobTempExtension);
    case TTableFileKind::Backup: return FileName(engine.TableBlobBackupExtension);
    default: return FileName(engine.TableBlobExtension);
  }
}

void TDataTable::PrepareFiles(TTableFileKind kind, bool mark_temporary) {
  const bool in_memory = directory_.IsInMemory();
  data_->FileName = DataFileName(kind);
  index_->FileName = IndexFileName(kind);
  blob_->FileName = BlobFileName(kind);
  for (TBufferedFile* file : {static_cast<TBufferedFile*>(data_.get()), static_cast<TBufferedFile*>(index_.get()),
                              static_cast<TBufferedFile*>(blob_.get())}) {
    file->InMemory = in_memory;
    file->Exclusive = exclusive_;
    file->ReadOnly = directory_read_only_;
    file->Temporary = temporary_ && mark_temporary;
  }
}

// --- Opening ----------------------------------------------------------------------------

void TDataTable::RecreateIndexFile() {
  index_->Close();
  index_->ReadOnly = false;
  index_->CreateFile();
  index_->WriteHeader(true);
  index_->WriteIndexDefs(true);
  index_->Close();
  index_->ReadOnly = directory_read_only_;
  index_->Open();
}

void TDataTable::OpenIndexFile(TIndexRecovery& recovery) {
  recovery = TIndexRecovery::None;
  try {
    index_->Open();
    return;
  } catch (const EDUVEZEEngineError& error) {
    const bool missing = error.ErrorCode == DUVEZE_OSENOENT;
    // A repair's open also takes a header cut short as unreadable.
    const bool unreadable = error.ErrorCode == DUVEZE_READERR ||
                            (index_->RepairOpen && error.ErrorCode == DUVEZE_HEADERCORRUPT && index_->CutShort());
    // A file that cannot be written to has to stay as it is.
    if ((!missing && !unreadable) || read_only_) throw;
    if (!missing) {
      // Unreadable: kept whole under the backup name, where repair or the
      // user can still reach its definitions. An existing backup is never
      // overwritten; then the table cannot be opened until it is moved.
      const std::string backup = IndexFileName(TTableFileKind::Backup);
      TDataEngine& engine = Engine();
      if (engine.FileExists(backup, index_->InMemory)) throw;
      if (const int32_t result = engine.RenameFile(index_->FileName, index_->InMemory, backup); result < 0) throw;
      recovery = TIndexRecovery::Moved;
    } else {
      recovery = TIndexRecovery::Missing;
    }
  }
  RecreateIndexFile();
  index_check_skip_ = true;
}

void TDataTable::Open(bool skip_count, bool verify, bool repair) {
  if (!skip_count && open_count_ < UINT16_MAX) ++open_count_;
  if (open_ && held_from_creation_) {
    // Open as a temporary table from now on: its files go at their last
    // close, as those of a temporary table opened anew.
    held_from_creation_ = false;
    for (TBufferedFile* file : {static_cast<TBufferedFile*>(data_.get()), static_cast<TBufferedFile*>(index_.get()),
                                static_cast<TBufferedFile*>(blob_.get())}) {
      file->Temporary = temporary_;
      if (file->Opened() && file->File() != nullptr) file->File()->Temporary = temporary_;
    }
  }
  if (open_) return;
  if (IsRemote()) {
    open_ = true;
    return;
  }
  TIndexRecovery recovery = TIndexRecovery::None;
  try {
    index_check_skip_ = false;
    open_ = true;
    read_only_ = directory_read_only_;
    read_only_attribute_ = false;
    PrepareFiles(temporary_ ? TTableFileKind::Temporary : TTableFileKind::Normal, true);
    // A shared table's read lock comes before any of its files is opened: a
    // replacement of the table's files holds its write lock until the swap
    // is done, so this open then waits and opens the new files.
    if (!exclusive_ && directory_.Locks()) {
      // The lock file names tables as the directory lists them: without
      // the data extension.
      locks_ = &directory_.Locks()->GetTableLocks(TableLockName(Engine(), name_));
    }
    // An opener that waited for the read lock keeps the table's waiting
    // mark until it has the data file open, and an exclusive opener lets
    // such a waiter in first (waiting_openers.h): an operation run over
    // and over does not take the table again and again before it.
    if (exclusive_ && !temporary_) YieldToWaitingOpeners(directory_, name_);
    struct TWaiting {
      TDataTableLocks* Locks;
      ~TWaiting() {
        if (Locks) Locks->EndWaiting();
      }
    } waiting{locks_};
    bool took = locks_ && locks_->ReadLock(true);
    // A write that a dead program left half done is rolled back first (its
    // journal's images are of the files under the table's names as that
    // write found them), then a half-done swap of those files is settled.
    refused_journal_.clear();
    unsettled_taken_over_ = false;
    unsettled_ = false;
    try {
      RollBackJournal(took ? locks_ : nullptr, took);
    } catch (const EDUVEZEEngineError& error) {
      // A verification or repair reads the files as they are: it reports
      // the refused journal, and a repair sets it aside (TakeOverUnsettled).
      if (!repair || error.ErrorCode != DUVEZE_HEADERCORRUPT) throw;
      refused_journal_ = error.ContextMessage.empty() ? std::string("journal damaged") : error.ContextMessage;
    }
    SettleReplacementOnOpen(directory_, name_, took ? locks_ : nullptr);
    data_->RepairOpen = repair;
    index_->RepairOpen = repair;
    blob_->RepairOpen = repair;
    data_->Open();
    if (locks_) locks_->EndWaiting();
    // A write in progress, its journal dealt with above: the journal is
    // missing or damaged, and the files hold part of that write. Checked
    // where no live writer can be at work (the read lock, or files no
    // other program shares); a repair opens the table to mend it.
    const bool mark_unsettled = WriteMarkInProgress(data_->HeaderImage().data(), data_->HeaderImage().size());
    if (!repair && !directory_read_only_ && (took || !locks_) && mark_unsettled) {
      RaiseJournalLost(Engine(), JournalFileName());
    }
    // Opened to be verified or repaired as it is: nothing is written until
    // a repair takes the table over (TakeOverUnsettled).
    unsettled_ = repair && (mark_unsettled || !refused_journal_.empty());
    read_only_ = read_only_ || data_->ReadOnly;
    // Under the read lock (or, for an exclusive table, a write lock tried
    // once) with the data file open: no live program is making work files
    // of the table, so those left are a dead one's.
    if (!read_only_ && !temporary_) RemoveDeadWorkFiles(directory_, name_, locks_);
    OpenIndexFile(recovery);
    if (data_->GetBlobFieldCount() > 0) {
      blob_->Open();
    } else if (repair && Engine().FileExists(blob_->FileName, blob_->InMemory)) {
      // A verification or repair opens a BLOB file the header's count
      // leaves out, too: the count may be the damaged part, and the file
      // is backed up and checked with the rest once the header repair
      // mends it. One that does not open is left out, as before.
      try {
        blob_->Open();
      } catch (const EDUVEZEEngineError&) {
        CloseFileQuietly(*blob_);
      }
    }
    read_only_attribute_ = data_->ReadOnlyAttribute || index_->ReadOnlyAttribute ||
                           (blob_->Opened() && blob_->ReadOnlyAttribute);
    read_only_ = read_only_ || read_only_attribute_ || index_->ReadOnly || (blob_->Opened() && blob_->ReadOnly);
    if (locks_ && read_only_attribute_) {
      // Files nobody may change need no locks.
      if (took) locks_->ReadUnlock();
      took = false;
      locks_ = nullptr;
    }
    try {
      ReadHeaders();
      if (verify) VerifyHeaders();
    } catch (...) {
      if (took) locks_->ReadUnlock();
      throw;
    }
    if (took) locks_->ReadUnlock();
  } catch (...) {
    if (!skip_count && open_count_ > 0) --open_count_;
    try {
      CloseFiles(true);
    } catch (...) {
      ReportSwallowed("duveze TDataTable.Open");
    }
    if (recovery != TIndexRecovery::None) UndoIndexRecovery(recovery);
    throw;
  }
}

void TDataTable::UndoIndexRecovery(TIndexRecovery recovery) noexcept {
  // The index file made anew goes, and a damaged one kept under the backup
  // name comes back: the next open finds what this one found and flags the
  // index for the rebuild again. Should either step fail, what is on disk
  // is still whole: the next open without verification reaches the table.
  try {
    TDataEngine& engine = Engine();
    const std::string& name = index_->FileName;
    const bool in_memory = index_->InMemory;
    if (engine.FileExists(name, in_memory) && engine.DeleteFile(name, in_memory) < 0) return;
    if (recovery == TIndexRecovery::Moved) {
      engine.RenameFile(IndexFileName(TTableFileKind::Backup), in_memory, name);
    }
  } catch (...) {
    ReportSwallowed("duveze TDataTable.Open");
  }
}

// --- Closing ------------------------------------------------------------------------------

void TDataTable::ReleaseLocks() {
  // Each step on its own: one refusal must not keep the others held.
  auto step = [](auto&& body) {
    try {
      body();
    } catch (...) {
      ReportSwallowed("duveze TDataTable.Close");
    }
  };
  step([&] { UnlockAllRecords(false); });
  step([&] { UnlockAllSemaphores(); });
  if (locks_) {
    step([&] { locks_->ReadUnlock(); });
    step([&] { WriteUnlock(); });
  }
}

void TDataTable::CloseFileQuietly(TBufferedFile& file) {
  if (!file.Opened()) return;
  try {
    file.Close();
  } catch (...) {
    // Buffers still changed: their changes were written or dropped above,
    // so this is only a pinned buffer a caller forgot. Dropped with the file.
    ReportSwallowed("duveze TDataTable.Close");
    try {
      file.DiscardBuffers();
      file.Close();
    } catch (...) {
      // Still pinned: the file's own end reports the buffers it loses.
      ReportSwallowed("duveze TDataTable.Close");
    }
  }
}

void TDataTable::CloseFiles(bool discard_temporary) {
  std::exception_ptr failure;
  if (!IsRemote()) {
    if (!read_only_) {
      try {
        if (exclusive_ && !(temporary_ && discard_temporary)) {
          WriteChanges(true, false, false, false, false);
        } else {
          // A shared table's changes are written under its write lock as
          // they are made; what is left here was never written and must not
          // be written now, outside the lock.
          DiscardBuffers(false, false, false);
        }
      } catch (...) {
        failure = std::current_exception();
      }
    }
    if (failure) {
      // The changes stay in memory with the table open: closing again (or
      // destroying the table) tries once more.
      std::rethrow_exception(failure);
    }
    ReleaseLocks();
    for (TBufferedFile* file : {static_cast<TBufferedFile*>(index_.get()), static_cast<TBufferedFile*>(blob_.get()),
                                static_cast<TBufferedFile*>(data_.get())}) {
      CloseFileQuietly(*file);
    }
    if (journal_) journal_->Close();
    unsettled_taken_over_ = false;
    unsettled_ = false;
    refused_journal_.clear();
    index_check_skip_ = false;
    changed_ = false;
    refresh_owed_ = false;
  } else {
    locked_records_.ClearAll();
  }
  locks_ = nullptr;
  open_ = false;
  held_from_creation_ = false;
}

void TDataTable::Close(bool discard_temporary, bool skip_count) {
  if (!open_) return;
  if (!skip_count && open_count_ > 0) --open_count_;
  if (in_transaction_) return;
  if (directory_.KeepTablesOpen && !skip_count && !exclusive_) return;
  if (open_count_ > 0) return;
  if (held_from_creation_ && !discard_temporary && !skip_count) return;
  CloseFiles(discard_temporary);
}

// --- Creating, deleting, renaming -----------------------------------------------------------

void TDataTable::CreateFiles(std::span<const TFieldDefinition> fields, const TTableIndexes& indexes,
                             const TTableProperties& properties, bool fresh_name) {
  if (open_count_ < UINT16_MAX) ++open_count_;
  open_ = true;
  if (IsRemote()) return;
  read_only_ = false;
  read_only_attribute_ = false;
  index_check_skip_ = false;
  PrepareFiles(temporary_ ? TTableFileKind::Temporary : TTableFileKind::Normal, false);
  for (TBufferedFile* file : {static_cast<TBufferedFile*>(data_.get()), static_cast<TBufferedFile*>(index_.get()),
                              static_cast<TBufferedFile*>(blob_.get())}) {
    file->ReadOnly = false;
    file->CreateAsSpelled = fresh_name;
  }
  // The files made by this call, so that a failure removes exactly them.
  bool made[3] = {false, false, false};
  try {
    data_->CreateFile();
    made[0] = true;
    TMD5Digest digest{};
    if (properties.Encrypted) {
      Session().AddPassword(properties.Password);
      digest = MakePasswordDigest(properties.Password);
    }
    const uint32_t last_autoinc =
        properties.LastAutoInc < 0 ? 0 : static_cast<uint32_t>(std::min<int64_t>(properties.LastAutoInc, UINT32_MAX));
    data_->SetHeaderProperties(properties.LocaleID, properties.UserMajorVersion, last_autoinc,
                               properties.BlobBlockSize, properties.IndexPageSize, properties.Description, digest,
                               properties.Encrypted, properties.UserMinorVersion);
    data_->BuildFieldDefs(fields);
    data_->WriteHeader(true);
    data_->WriteFieldDefs();

    index_->CreateFile();
    made[1] = true;
    const TIndexDefinition& primary = indexes.Places[kPrimaryIndex];
    index_->SetPrimaryIndexDef(primary.FieldCount() == 0 ? TIndexDefinition::DefaultPrimary() : primary);
    if (indexes.SecondaryCount > kMaxSecondaryIndexes) Raise(DUVEZE_INDEXLIMIT);
    for (uint8_t n = 1; n <= indexes.SecondaryCount; ++n) index_->AddIndexDef(indexes.Places[n]);
    index_->SetIndexDef(kTextIndex, indexes.Places[kTextIndex]);
    index_->WriteHeader(true);
    index_->WriteIndexDefs(true);

    if (data_->GetBlobFieldCount() > 0) {
      blob_->CreateFile();
      made[2] = true;
      blob_->WriteHeader(true);
    }
    if (Session().ForceBufferFlush()) {
      // The header writes above are not forced by themselves.
      data_->Flush();
      index_->Flush();
      if (blob_->Opened()) blob_->Flush();
    }
    held_from_creation_ = fresh_name && temporary_ && exclusive_;
  } catch (...) {
    TBufferedFile* files[3] = {data_.get(), index_.get(), blob_.get()};
    for (int i = 2; i >= 0; --i) {
      try {
        if (files[i]->Opened()) {
          files[i]->DiscardBuffers();
          files[i]->Close();
        }
        if (made[i]) files[i]->Delete();
      } catch (...) {
        ReportSwallowed("duveze TDataTable.CreateFiles");
      }
    }
    if (open_count_ > 0) --open_count_;
    open_ = false;
    throw;
  }
}

void TDataTable::DeleteFiles() {
  if (IsRemote()) return;
  PrepareFiles(temporary_ ? TTableFileKind::Temporary : TTableFileKind::Normal, false);
  data_->Delete();
  // The data file is gone: the table is gone, whatever else was missing.
  if (index_->Exists()) index_->Delete();
  if (blob_->Exists()) blob_->Delete();
}

void TDataTable::RenameFiles(TDataDirectory& new_directory, std::string_view new_name, bool to_backup) {
  if (IsRemote()) return;
  PrepareFiles(temporary_ ? TTableFileKind::Temporary : TTableFileKind::Normal, false);
  TDataEngine& engine = Engine();
  const bool in_memory = directory_.IsInMemory();
  struct TMove {
    TBufferedFile& file;
    const std::string& extension;
    const std::string& backup_extension;
  };
  const TMove moves[] = {{*data_, engine.TableDataExtension, engine.TableDataBackupExtension},
                         {*index_, engine.TableIndexExtension, engine.TableIndexBackupExtension},
                         {*blob_, engine.TableBlobExtension, engine.TableBlobBackupExtension}};
  // The files move together or not at all: when one cannot move (its
  // target exists, say), those moved already go back to their names.
  std::vector<std::pair<TBufferedFile*, std::string>> moved;
  try {
    for (const TMove& move : moves) {
      const std::string target = new_directory.Path() + ForceFileExt(new_name, engine.TableDataExtension,
                                                                     to_backup ? move.backup_extension : move.extension);
      if (!move.file.Exists()) continue;
      if (to_backup && engine.FileExists(target, in_memory)) {
        if (const int32_t result = engine.DeleteFile(target, in_memory); result < 0) {
          engine.RaiseError(static_cast<TEngineErrorCode>(-result), {.TableName = target});
        }
      }
      std::string source = move.file.FileName;
      move.file.Rename(target);
      moved.emplace_back(&move.file, std::move(source));
    }
  } catch (...) {
    for (auto it = moved.rbegin(); it != moved.rend(); ++it) {
      try {
        it->first->Rename(it->second);
      } catch (...) {
        ReportSwallowed("duveze TDataTable.RenameFiles");
      }
    }
    throw;
  }
}

// --- Emptying and index backups ----------------------------------------------------------------

void TDataTable::EmptyFiles() {
  data_->EmptyFile();
  index_->EmptyFile();
  if (HasBlobFile()) blob_->EmptyFile();
}

void TDataTable::Empty() {
  EmptyFiles();
  DiscardBuffers(false, false, false);
}

void TDataTable::EmptyIndexFile() {
  index_->EmptyFile();
  index_->DiscardBuffers();
}

void TDataTable::BackupIndexFile(std::string_view directory) {
  WriteChanges(false, false, false, false, false);
  TDataEngine& engine = Engine();
  const std::string backup = std::string(directory) +
                             ForceFileExt(name_, engine.TableDataExtension, engine.TableIndexBackupExtension);
  // An existing backup is never overwritten: it is the damaged index file
  // an open set aside, or the sound one of an index change that did not end.
  if (engine.FileExists(backup, directory_.IsInMemory())) {
    engine.RaiseError(DUVEZE_OSEACCES, {.DatabaseName = GetDirectoryPath(), .TableName = backup});
  }
  index_->CopyToFile(backup, 0, {}, 0);
}

void TDataTable::RestoreIndexBackup(std::string_view directory, bool clean_up_only, bool remove) {
  TDataEngine& engine = Engine();
  const bool in_memory = directory_.IsInMemory();
  const std::string backup_name = ForceFileExt(name_, engine.TableDataExtension, engine.TableIndexBackupExtension);
  const std::string backup = std::string(directory) + backup_name;
  if (!clean_up_only) {
    index_->CopyFromFile(backup, {}, 0);
    DiscardBuffers(false, true, true);
  }
  if (remove) {
    if (engine.FileExists(backup, in_memory)) {
      if (const int32_t result = engine.DeleteFile(backup, in_memory); result < 0) {
        engine.RaiseError(static_cast<TEngineErrorCode>(-result), {.TableName = backup});
      }
    }
    return;
  }
  const std::string own = directory_.Path() + backup_name;
  if (directory == directory_.Path() || !engine.FileExists(backup, in_memory)) return;
  // A backup of the table's own is never overwritten (see BackupIndexFile);
  // the one brought home then stays where it is.
  if (engine.FileExists(own, in_memory)) {
    engine.RaiseError(DUVEZE_OSEACCES, {.DatabaseName = GetDirectoryPath(), .TableName = own});
  }
  TEngineFile source(engine);
  source.FileName = backup;
  source.InMemory = in_memory;
  source.Open();
  source.CopyToFile(own, 0, {}, 0);
  source.Close();
  if (const int32_t result = engine.DeleteFile(backup, in_memory); result < 0) {
    engine.RaiseError(static_cast<TEngineErrorCode>(-result), {.TableName = backup});
  }
}

// --- Headers ------------------------------------------------------------------------------------

void TDataTable::ReadHeaders() {
  data_->ReadHeader();
  if (index_->Opened()) index_->ReadHeader();
  if (HasBlobFile()) blob_->ReadHeader();
}

void TDataTable::VerifyHeaders() {
  data_->VerifyHeader();
  if (!index_check_skip_ && index_->Opened()) index_->VerifyHeader();
  if (HasBlobFile()) blob_->VerifyHeader();
}

void TDataTable::RepairHeaders(TDataCursor* cursor, bool report_only, bool& data_ok, bool& index_ok, bool& blob_ok) {
  data_ok = data_->RepairHeader(cursor, report_only);
  index_ok = index_->RepairHeader(cursor, report_only);
  blob_ok = HasBlobFile() ? blob_->RepairHeader(cursor, report_only) : true;
}

void TDataTable::GetDataHeader(std::span<uint8_t, kDataHeaderSize> header) const {
  std::copy(data_->HeaderImage().begin(), data_->HeaderImage().end(), header.begin());
}

void TDataTable::GetIndexHeader(std::span<uint8_t, kIndexHeaderSize> header) const {
  std::copy(index_->HeaderImage().begin(), index_->HeaderImage().end(), header.begin());
}

void TDataTable::GetBlobHeader(std::span<uint8_t, kBlobHeaderSize> header) const {
  if (data_->GetBlobFieldCount() == 0) return;
  std::copy(blob_->HeaderImage().begin(), blob_->HeaderImage().end(), header.begin());
}

void TDataTable::SetHeaderProperties(uint32_t locale_id, uint16_t major_version, uint32_t last_autoinc,
                                     uint32_t blob_block_size, uint32_t index_page_size, std::string_view description,
                                     std::string_view password, bool encrypted, uint16_t minor_version) {
  const TMD5Digest digest = encrypted ? MakePasswordDigest(password) : TMD5Digest{};
  data_->SetHeaderProperties(locale_id, major_version, last_autoinc, blob_block_size, index_page_size, description,
                             digest, encrypted, minor_version);
}

std::unique_ptr<TPage> TDataTable::NewScratchPage(uint8_t index) {
  auto page = std::make_unique<TPage>(*index_);
  page->Clear(index);
  return page;
}

// --- Passwords ------------------------------------------------------------------------------------

namespace {

// Asks the session's password hook for another password: false when there
// is no hook, it declines, or it goes on without adding one (asking again
// would never end).
bool AskForPassword(TDataSession& session) {
  const size_t before = session.PasswordCount();
  return session.RequestPassword() && session.PasswordCount() != before;
}

}  // namespace

void TDataTable::CheckPassword(const TMD5Digest& stored_digest) {
  TDataSession& session = Session();
  for (;;) {
    if (TDataPassword* found = session.FindPasswordByDigest(stored_digest)) {
      password_.Assign(*found);
      return;
    }
    if (!AskForPassword(session)) Raise(DUVEZE_NOTSUFFTABLERIGHTS);
  }
}

TMD5Digest TDataTable::MakePasswordDigest(std::string_view password) {
  TDataSession& session = Session();
  for (;;) {
    if (TDataPassword* found = session.FindPassword(password)) {
      password_.Assign(*found);
      return password_.EncipheredDigest();
    }
    if (!AskForPassword(session)) Raise(DUVEZE_NOTSUFFTABLERIGHTS);
  }
}

void TDataTable::EncryptBuffer(std::span<uint8_t> buffer) { Engine().EncryptBuffer(password_.Key(), buffer); }

void TDataTable::DecryptBuffer(std::span<uint8_t> buffer) { Engine().DecryptBuffer(password_.Key(), buffer); }

}  // namespace engine

namespace engine {

// --- A remote session's table -----------------------------------------------------------

void TDataTable::LoadRemoteHeaders(TRemoteTableHeaders headers) {
  // The index checks need the data header's page size: both files are
  // loaded, and the data file's image put back when the index file refuses.
  const std::array<uint8_t, kDataHeaderSize> old_header = data_->HeaderImage();
  const std::vector<TFieldDefinition> old_fields(data_->FieldDefinitions().begin(), data_->FieldDefinitions().end());
  data_->LoadRemoteHeader(headers.DataHeader, std::move(headers.Fields));
  try {
    index_->LoadRemoteHeader(headers.IndexHeader, headers.Indexes);
  } catch (...) {
    data_->LoadRemoteHeader(old_header, old_fields);
    throw;
  }
  blob_->RestoreHeaderImage(headers.BlobHeader);
  read_only_attribute_ = headers.ReadOnlyAttribute;
  read_only_ = headers.ReadOnly || headers.ReadOnlyAttribute;
  remote_password_ = std::move(headers.Password);
}

}  // namespace engine
