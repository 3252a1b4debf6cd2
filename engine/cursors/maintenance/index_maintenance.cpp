// Indexes added to and removed from a table without rewriting its records.
//
// An addition is all or nothing: the index file is first copied to its
// backup name, flushed and its folder synced; the new keys are then built
// from every active record (duplicates of a unique index, when they may
// go, are purged after the walk, never during it). Any failure or stop
// puts the three files back as they were (the edit images of the table,
// and the backup over the index file) and raises the error that caused
// it; a restore that fails keeps the backup. Only when everything was
// written does the backup go.
#include <algorithm>
#include <cstring>
#include <exception>
#include <optional>
#include <unordered_set>
#include <vector>

#include "engine/cursors/data_cursor.h"
#include "engine/cursors/remote/remote_table_maintenance.h"
#include "engine/cursors/maintenance/table_copy_support.h"
#include "engine/cursors/maintenance/table_replacement.h"
#include "engine/expressions/data_types.h"
#include "engine/foundation/errors/diagnostic_hook.h"
#include "engine/foundation/errors/engine_error.h"
#include "engine/foundation/io/engine_file.h"
#include "engine/foundation/text/path_names.h"
#include "engine/foundation/text/string_utils.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/data_session.h"
#include "engine/storage/data_table.h"
#include "engine/storage/directory_locks.h"
#include "engine/storage/page.h"
#include "engine/storage/record.h"
#include "engine/storage/replacement_intent.h"
#include "engine/storage/table_file_support.h"
#include "engine/storage/work_files.h"
#include "platform/byte_order.h"
#include "platform/file.h"

namespace engine {

namespace {


// Reports percentages at the session's step, 100 at the end once.
class TProgressSteps {
 public:
  TProgressSteps(TDataCursor& cursor, uint16_t step) : cursor_(cursor), step_(std::max<uint16_t>(step, 1)) {}
  void Report(uint64_t done, uint64_t total) {
    const uint32_t percent = total == 0 ? 100 : static_cast<uint32_t>(std::min<uint64_t>(done * 100 / total, 100));
    if (percent >= last_ + step_ || (percent == 100 && last_ != 100)) {
      last_ = percent;
      cursor_.DoProgress(static_cast<uint8_t>(percent));
    }
  }
  void Finish() {
    if (last_ != 100) cursor_.DoProgress(100);
    last_ = 100;
  }

 private:
  TDataCursor& cursor_;
  uint32_t step_;
  uint32_t last_ = 0;
};

}  // namespace

// --- Table accessors ---------------------------------------------------------------------------

uint8_t TDataCursor::GetIndexCount() const { return table_ ? table_->GetIndexCount() : 0; }

void TDataCursor::SetIndexCount(uint8_t count) {
  if (!table_) Raise(DUVEZE_TABLEOPEN);
  table_->SetIndexCount(count);
}

bool TDataCursor::IsDefaultPrimaryIndex() const {
  if (!table_) return true;
  const TIndexDefinition* primary = table_->GetIndexDef(kPrimaryIndex);
  return !primary || primary->FieldNumber(0) == 0 ||
         (primary->FieldNumber(0) == kRecordIDFieldNumber && primary->FieldNumber(1) == 0);
}

// --- Building blocks -------------------------------------------------------------------------------

void TDataCursor::FreeIndexPages(uint8_t index) {
  const uint32_t root = table_->GetIndexRootPage(index);
  if (root == 0) return;
  TIndexFile& file = table_->IndexFile();
  TKeyLayout layout;
  layout.IndexNumber = index;
  TIndexTree tree(file, this);
  tree.SetLayout(layout);
  const uint32_t last = static_cast<uint32_t>(std::max(file.GetLastBufferNumber(), 0));
  // Children before their page, each page once, at most the tree depth
  // deep: a damaged tree raises 8965 without freeing a page twice.
  struct TStep {
    uint32_t page;
    int32_t depth;
  };
  std::vector<TStep> pending{{root, 1}};
  std::vector<uint32_t> order;
  std::unordered_set<uint32_t> seen;
  while (!pending.empty()) {
    const TStep step = pending.back();
    pending.pop_back();
    if (step.page == 0 || step.page > last || step.depth > kMaxTreeDepth || !seen.insert(step.page).second) {
      RaiseIndex(DUVEZE_INDEXCORRUPT, GetIndexDef(index).Name());
    }
    TPage* page = nullptr;
    if (!file.GetPage(this, index, static_cast<int32_t>(step.page), page) || !page) {
      RaiseIndex(DUVEZE_INDEXCORRUPT, GetIndexDef(index).Name());
    }
    TPageRef ref(&file, page);
    if (ref->GetKind() == kParameterPage) RaiseIndex(DUVEZE_INDEXCORRUPT, GetIndexDef(index).Name());
    if (ref->IsInner()) {
      for (int32_t n = 1; n <= ref->GetEntryCount(); ++n) pending.push_back({ref->GetEntryRecord(n), step.depth + 1});
    }
    order.push_back(step.page);
  }
  // Pre-order collected: freeing in reverse frees every child before its
  // parent.
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    TPage* page = nullptr;
    if (!file.GetPage(this, index, static_cast<int32_t>(*it), page) || !page) {
      RaiseIndex(DUVEZE_INDEXCORRUPT, GetIndexDef(index).Name());
    }
    TPageRef ref(&file, page);
    tree.FreeIndexPage(*ref);
  }
  table_->SetIndexRootPage(index, 0);
}

void TDataCursor::RebuildPrimaryKeys() {
  const uint8_t saved = index_number_;
  index_number_ = kNoIndexChosen;
  SelectIndex(kPrimaryIndex);
  table_->SetRecordCount(0);
  const uint32_t count = GetPhysicalRecordCount();
  std::vector<uint8_t> image(record_size_);
  std::vector<uint8_t> key(kKeyBufferSize);
  for (uint32_t number = 1; number <= count; ++number) {
    if (!ReadPhysicalRecord(number, image.data())) continue;
    table_->IncRecordCount();
    engine::BuildKey(layout_, image.data(), number, key.data());
    tree_->InsertKey(key.data(), number);
  }
  index_number_ = kNoIndexChosen;
  SelectIndex(saved == kNoIndexChosen ? kPrimaryIndex : saved);
}

bool TDataCursor::ReadPhysicalRecord(uint32_t number, uint8_t* image) {
  TRecord* record = nullptr;
  if (!GetRecordBuffer(static_cast<int32_t>(number), true, 1, false, record)) table_->DataFile().BuffersCorrupt();
  const bool active = record->GetStatus() != kRecordDeleted;
  CopyStoredRecord(record->Data(), image);
  ReleaseRecordBuffer(record);
  return active;
}

void TDataCursor::PurgeRecord(const uint8_t* record, uint32_t number, uint8_t index_being_built) {
  edit_key_.resize(kKeyBufferSize);
  const uint8_t count = std::min(table_->GetIndexCount(), kMaxSecondaryIndexes);
  for (uint8_t n = 0; n <= count; ++n) {
    if (n == index_being_built || !SelectEditIndex(n)) continue;
    engine::BuildKey(edit_layout_, record, number, edit_key_.data());
    edit_tree_->DeleteKey(edit_key_.data(), number);
  }
  table_->DecRecordCount();
  RemoveRecordTextKeys(record, number);
  FreeRecordBlobChains(record);
  TRecord* stored = nullptr;
  if (!GetRecordBuffer(static_cast<int32_t>(number), false, 0, false, stored)) table_->DataFile().BuffersCorrupt();
  try {
    FreeRecord(*stored);
  } catch (...) {
    ReleaseRecordBuffer(stored);
    throw;
  }
  ReleaseRecordBuffer(stored);
}

void TDataCursor::RemoveIndex(uint8_t index, bool rebuild_primary) {
  const bool primary = index == kPrimaryIndex;
  const bool pages = !IsRemote() && !(primary && IsDefaultPrimaryIndex());
  if (pages) FreeIndexPages(index);
  table_->DeleteIndexDef(index, index >= 1 && index <= kMaxSecondaryIndexes);
  if (primary && pages && rebuild_primary) RebuildPrimaryKeys();
  index_number_ = kNoIndexChosen;
}

void TDataCursor::RemoveAllIndexes() {
  for (int n = std::min(table_->GetIndexCount(), kMaxSecondaryIndexes); n >= 0; --n) {
    RemoveIndex(static_cast<uint8_t>(n), true);
  }
}

void TDataCursor::ResetIndexesToDefault() {
  // A shared table changes only under its write lock, taken before the
  // first change. Without it the first record read of the rebuild takes
  // the read lock, which re-reads the data header from disk over the count
  // reset in memory, and the walk counted every record a second time.
  TDataTableLocks* locks = TakesNoLocks() ? nullptr : table_->Locks();
  const bool lock = locks && !(locks->Flags() & kTableWriteLocked);
  if (lock) table_->WriteLock();
  try {
    table_->SetIndexDef(kPrimaryIndex, TIndexDefinition::DefaultPrimary());
    table_->SetIndexRootPage(kPrimaryIndex, 0);
    table_->SetIndexDef(kTextIndex, TIndexDefinition::TextIndex());
    table_->SetIndexRootPage(kTextIndex, 0);
    RebuildPrimaryKeys();
    table_->IndexFile().MarkDefinitionsChanged();
    table_->MarkHeadersChanged(true, true, false);
    FlushBuffers(true, true, true, false);
  } catch (...) {
    if (lock) {
      try {
        table_->WriteUnlock();
      } catch (...) {
        ReportSwallowedException("duveze TDataCursor.ResetIndexesToDefault");
      }
    }
    throw;
  }
  if (lock) table_->WriteUnlock();
}

// --- Additions -----------------------------------------------------------------------------------

void TDataCursor::AddPrimaryIndex(TIndexDefinition definition, bool remove_duplicates) {
  AddIndex(definition, true, remove_duplicates);
}

void TDataCursor::AddSecondaryIndex(TIndexDefinition definition, bool remove_duplicates) {
  AddIndex(definition, false, remove_duplicates);
}

std::string TDataCursor::CompleteIndexDefinition(TIndexDefinition& definition, bool primary) {
  const std::string name = primary ? std::string() : std::string(TrimBlanks(definition.Name()).substr(0, kMaxIndexNameLength));
  definition.SetName(name);
  if (primary) definition.SetUnique(true);
  // The key's size, before anything changes.
  uint32_t length = 0;
  uint8_t count = 0;
  for (size_t k = 0; k < kMaxIndexKeyFields; ++k) {
    const uint16_t number = definition.FieldNumber(k);
    if (number == 0) break;
    if (number == kRecordIDFieldNumber) {
      length += 5;
    } else if (number == kRecordHashFieldNumber) {
      length += 17;
    } else {
      const TFieldDefinition* field = table_->GetFieldDefByNumber(number);
      if (!field) {
        GetSession().Engine().RaiseError(DUVEZE_INVALIDIDXDESC, {.DatabaseName = GetDatabasePath(),
                                                                 .TableName = GetDisplayTableName(),
                                                                 .FieldName = std::to_string(number),
                                                                 .IndexName = name});
      }
      if (field->DataType() == kTypeBlob) {
        GetSession().Engine().RaiseError(DUVEZE_SEARCHCOLREQD, {.DatabaseName = GetDatabasePath(),
                                                                .TableName = GetDisplayTableName(),
                                                                .FieldName = field->Name(),
                                                                .IndexName = name});
      }
      length += FieldKeySize(*field) + 1u;
    }
    ++count;
  }
  const uint32_t page_size = table_->GetIndexPageSize();
  const uint32_t page_limit = page_size > kPageHeaderSize ? (page_size - kPageHeaderSize) / 3 : 0;
  if (length == 0 || length > kMaxIndexKeySize || length > page_limit) RaiseIndex(DUVEZE_INVALIDKEY, name);
  definition.SetFieldCount(count);
  definition.SetKeyLength(static_cast<uint16_t>(length + (definition.Unique() ? 0 : 4)));
  return name;
}

void TDataCursor::AddIndex(TIndexDefinition& definition, bool primary, bool remove_duplicates) {
  if (!opened_ || !table_) Raise(DUVEZE_TABLEOPEN);
  CommitBeforeMaintenance();
  CheckExclusive();
  CheckNotReadOnly();
  if (IsRemote()) return RemoteAddIndex(*this, definition, primary, remove_duplicates);
  const std::string name = CompleteIndexDefinition(definition, primary);
  if (primary && !IsDefaultPrimaryIndex()) RaiseIndex(DUVEZE_PRIMARYKEYREDEFINE, name);
  if (!primary) {
    if (table_->GetIndexCount() >= kMaxSecondaryIndexes) RaiseIndex(DUVEZE_INDEXLIMIT, name);
    if (!HasValidNameStart(name)) RaiseIndex(DUVEZE_INVALIDINDEXNAME, name);
    if (table_->IndexExists(name)) RaiseIndex(DUVEZE_INDEXEXISTS, name);
  }

  // The backup, complete and on disk, before the first change.
  const std::string directory = database_.Path();
  BackupIndexFileOrNone(*this, directory);
  const uint8_t saved_index = index_number_;
  std::exception_ptr failure;
  bool images = false;
  bool backup_dropped = false;
  std::optional<TReplacementHold> hold;
  try {
    SyncIndexBackup(directory, hold);
    table_->BeginEditImages();
    images = true;
    if (primary) {
      // The default primary index's pages go: the new one starts empty.
      FreeIndexPages(kPrimaryIndex);
      table_->SetPrimaryIndexDef(definition);
    } else {
      table_->AddIndexDef(definition);
    }
    BuildIndexKeys(primary ? kPrimaryIndex : table_->GetIndexCount(), name, remove_duplicates);
    table_->WriteChanges(false, true, true, true, true);
    table_->FlushFiles();
    DropIndexBackupBeforeTheEdit(directory);
    backup_dropped = true;
    table_->EndEditImages();
    images = false;
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // Everything back as it was (the index file by the edit's images once
    // the backup is gone); the record goes only when that worked.
    try {
      if (images) table_->RestoreEditImages();
      if (!backup_dropped) table_->RestoreIndexBackup(directory, false, true);
      DropIndexBackupRecord(*this);
    } catch (const std::exception& error) {
      ReportSwallowedException(error.what());
    }
  } else {
    DropIndexBackupRecord(*this);
  }
  hold.reset();
  SaveChangeCounters();
  index_number_ = kNoIndexChosen;
  const uint8_t order = OrderAfterIndexChange(saved_index);
  try {
    SelectIndex(order);
    SetToBegin();
  } catch (...) {
    if (!failure) throw;
  }
  if (failure) std::rethrow_exception(failure);
}

uint8_t TDataCursor::OrderAfterIndexChange(uint8_t saved) const {
  if (saved == kNaturalOrder) return kNaturalOrder;
  return saved <= kTextIndex && GetIndexDef(saved).KeyLength() != 0 ? saved : kPrimaryIndex;
}

void TDataCursor::TakeRemoteIndexAddition(TIndexDefinition definition, bool primary) {
  const uint8_t saved = index_number_;
  CompleteIndexDefinition(definition, primary);
  if (primary) {
    table_->SetPrimaryIndexDef(definition);
  } else {
    table_->AddIndexDef(definition);
  }
  // The old layout of the saved order may be stale (a new primary index).
  index_number_ = kNoIndexChosen;
  SelectIndex(OrderAfterIndexChange(saved));
}

void BackupIndexFileOrNone(TDataCursor& cursor, const std::string& directory) {
  TDataEngine& engine = cursor.GetSession().Engine();
  const bool in_memory = cursor.Database().IsInMemory();
  const std::string backup =
      directory + ForceFileExt(cursor.TableName(), engine.TableDataExtension, engine.TableIndexBackupExtension);
  const bool existed = engine.FileExists(backup, in_memory);
  try {
    cursor.Table()->BackupIndexFile(directory);
  } catch (...) {
    if (!existed && engine.FileExists(backup, in_memory)) engine.DeleteFile(backup, in_memory);
    throw;
  }
}

void TDataCursor::SyncIndexBackup(const std::string& directory, std::optional<TReplacementHold>& hold) {
  if (database_.IsInMemory()) return;
  // No other program's opener settles the record while the change is at
  // work (it would set the index file in use aside): the table's write lock
  // keeps openers waiting until the record is gone.
  hold.emplace(database_, table_name_);
  TDataEngine& engine = GetSession().Engine();
  const std::string backup =
      directory + ForceFileExt(table_name_, engine.TableDataExtension, engine.TableIndexBackupExtension);
  TEngineFile file(engine);
  file.FileName = backup;
  file.Open();
  file.Flush();
  file.Close();
  GuardChangeWithBackups(database_, table_name_, {{table_->IndexFile().FileName, backup}});
}

void TDataCursor::DropIndexBackupBeforeTheEdit(const std::string& directory) {
  table_->RestoreIndexBackup(directory, true, true);
  if (database_.IsInMemory()) return;
  if (!platform::FileSystem::Default()->SyncFolder(platform::FolderOf(table_->IndexFile().FileName))) {
    GetSession().Engine().SetOSError();
    RaiseError(DUVEZE_WRITEERR);
  }
}

void DropIndexBackupRecord(TDataCursor& cursor) noexcept {
  RemoveReplacementIntent(cursor.Database(), cursor.TableName());
}

void TDataCursor::BuildIndexKeys(uint8_t index, const std::string& name, bool remove_duplicates) {
  index_number_ = kNoIndexChosen;
  SelectIndex(index);
  const bool unique = layout_.Unique || index == kPrimaryIndex;
  const uint32_t key_length = layout_.KeyLength;
  const uint32_t count = GetPhysicalRecordCount();
  TProgressSteps progress(*this, database_.ProgressPercentStep());

  // Every active record's key, then the keys in index order: inserting in
  // order keeps the work on the rightmost path of the tree, where random
  // order would cycle the whole index through the page cache.
  std::vector<uint8_t> image(record_size_);
  std::vector<uint8_t> keys;
  std::vector<uint32_t> records;
  for (uint32_t number = 1; number <= count; ++number) {
    if (ReadPhysicalRecord(number, image.data())) {
      keys.resize(keys.size() + key_length);
      engine::BuildKey(layout_, image.data(), number, keys.data() + keys.size() - key_length);
      records.push_back(number);
    }
    progress.Report(number, count);
  }
  std::vector<uint32_t> order(records.size());
  for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  const TKeyLayout& layout = layout_;
  auto key_of = [&](uint32_t i) { return keys.data() + size_t{i} * key_length; };
  std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    return engine::CompareKeys(layout, key_of(a), key_of(b), key_length) < 0;
  });

  // Duplicates of a unique key: every record after the first (in record
  // order) of equal keys, decided in record order. Continue starts false:
  // without a data-lost hook a duplicate stops the addition; once told to
  // stop asking, duplicates go.
  std::vector<bool> duplicate(records.size(), false);
  std::vector<uint32_t> duplicates;
  if (unique) {
    for (size_t i = 1; i < order.size(); ++i) {
      if (engine::CompareKeys(layout, key_of(order[i - 1]), key_of(order[i]), key_length) == 0) {
        duplicate[order[i]] = true;
      }
    }
    bool stop_asking = false;
    for (uint32_t i = 0; i < records.size(); ++i) {
      if (!duplicate[i]) continue;
      bool go_on = remove_duplicates || stop_asking;
      if (!go_on) {
        DoDataLost(dlKeyViolation, name, go_on, stop_asking);
        if (!go_on) RaiseIndex(DUVEZE_KEYVIOL, name);
      }
      duplicates.push_back(records[i]);
    }
  }
  for (const uint32_t i : order) {
    if (!duplicate[i]) tree_->InsertKey(key_of(i), records[i]);
  }
  for (const uint32_t number : duplicates) {
    ReadPhysicalRecord(number, image.data());
    PurgeRecord(image.data(), number, index);
  }
  progress.Finish();
}

// --- Deletions -------------------------------------------------------------------------------------

namespace {

// The index file copied under a spare name and forced to the device, and
// the intent record that puts the copy back in place: a program that dies
// before an index deletion is written leaves the old indexes. `hold` takes
// the table's write lock first, to be given back once the record is gone.
// The copy's full name; empty for the in-memory database.
std::string GuardIndexDeletion(TDataCursor& cursor, std::optional<TReplacementHold>& hold) {
  TDataDirectory& directory = cursor.Database();
  if (directory.IsInMemory()) return {};
  hold.emplace(directory, cursor.TableName());  // as in SyncIndexBackup
  TDataTable& table = *cursor.Table();
  TDataEngine& engine = cursor.GetSession().Engine();
  table.WriteChanges(false, false, false, false, false);
  // A backup extension: the spare name the record sets the index file
  // aside to is the same temporary name with the index extension.
  const std::string copy =
      directory.Path() + TableWorkName(directory, cursor.TableName(), engine.TableIndexBackupExtension);
  try {
    table.IndexFile().CopyToFile(copy, 0, {}, 0);
    ForceFileToDevice(engine, copy);
    GuardChangeWithBackups(directory, cursor.TableName(), {{table.IndexFile().FileName, copy}});
  } catch (...) {
    if (engine.FileExists(copy, false)) engine.DeleteFile(copy, false);
    throw;
  }
  return copy;
}

// The deletion written, or failed: the copy goes, then the record (an
// opener that finds the record without the copy leaves the index file).
void EndIndexDeletionGuard(TDataCursor& cursor, const std::string& copy) noexcept {
  if (copy.empty()) return;
  try {
    TDataEngine& engine = cursor.GetSession().Engine();
    if (engine.FileExists(copy, false) && engine.DeleteFile(copy, false) < 0) {
      ReportSwallowedException("duveze TDataCursor.DeleteIndex: " + copy + " could not be deleted");
    }
  } catch (const std::exception& error) {
    ReportSwallowedException(error.what());
  }
  DropIndexBackupRecord(cursor);
}

}  // namespace

void TDataCursor::DeleteIndex(std::string_view name) {
  if (!opened_ || !table_) Raise(DUVEZE_TABLEOPEN);
  CheckExclusive();
  CheckNotReadOnly();
  if (IsRemote()) return RemoteDeleteIndex(*this, name);
  const uint8_t found = IndexToDelete(name);
  std::optional<TReplacementHold> hold;
  const std::string copy = GuardIndexDeletion(*this, hold);
  try {
    RemoveIndex(found, true);
    FinishIndexDeletion();
  } catch (...) {
    EndIndexDeletionGuard(*this, copy);
    throw;
  }
  EndIndexDeletionGuard(*this, copy);
}

void TDataCursor::DeleteAllIndexes() {
  if (!opened_ || !table_) Raise(DUVEZE_TABLEOPEN);
  CheckExclusive();
  CheckNotReadOnly();
  if (IsRemote()) return RemoteDeleteAllIndexes(*this);
  std::optional<TReplacementHold> hold;
  const std::string copy = GuardIndexDeletion(*this, hold);
  try {
    RemoveAllIndexes();
    FinishIndexDeletion();
  } catch (...) {
    EndIndexDeletionGuard(*this, copy);
    throw;
  }
  EndIndexDeletionGuard(*this, copy);
}

uint8_t TDataCursor::IndexToDelete(std::string_view name) {
  const uint8_t count = std::min(table_->GetIndexCount(), kMaxSecondaryIndexes);
  for (uint8_t n = 0; n <= count; ++n) {
    const TIndexDefinition* index = table_->GetIndexDef(n);
    if (index && SameName(index->Name(), name)) return n;
  }
  RaiseIndex(DUVEZE_INVALIDINDEXNAME, TrimBlanks(name));
}

// The server cleared the range (the client keeps none) and freed the pages.
void TDataCursor::TakeRemoteIndexDeletion(std::optional<std::string_view> name) {
  if (name) {
    RemoveIndex(IndexToDelete(*name), true);
  } else {
    RemoveAllIndexes();
  }
  SelectIndex(kPrimaryIndex);
}

void TDataCursor::FinishIndexDeletion() {
  FlushBuffers(true, true, true, true);
  SaveChangeCounters();
  index_number_ = kNoIndexChosen;
  SelectIndex(kPrimaryIndex);
  SetToBegin();
}

}  // namespace engine
