// Alter table: the new definition compared with the table's, then one of
//  - a rebuild (record shape changed): every active record copied into a
//    work table of the new definition, fields matched by number and
//    converted by the engine's value conversion, then swapped in
//    (table_replacement.h);
//  - an index-only change: the index file rebuilt from a synced backup,
//    all or nothing, the records untouched;
//  - changes stored in place (names, descriptions, versions, last autoinc).
//
// Data-lost answers: with a hook, each loss is asked (until StopAsking was
// answered true, after which the last Continue applies); Continue false
// ends the alter quietly with the table untouched. Without a hook a
// dropped field goes (the caller dropped it) and any other loss raises its
// error with the table untouched.
#include <algorithm>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "engine/cursors/data_cursor.h"
#include "engine/cursors/remote/remote_table_maintenance.h"
#include "engine/cursors/maintenance/table_copy_support.h"
#include "engine/cursors/maintenance/table_replacement.h"
#include "engine/cursors/transfer_progress.h"
#include "engine/expressions/data_types.h"
#include "engine/expressions/value_conversion.h"
#include "engine/foundation/errors/diagnostic_hook.h"
#include "engine/foundation/core/data_engine.h"
#include "engine/foundation/errors/engine_error.h"
#include "engine/foundation/text/path_names.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/data_session.h"
#include "engine/storage/data_table.h"
#include "engine/storage/record.h"
#include "engine/storage/work_files.h"

namespace engine {

namespace {

// A LastAutoInc of this value asks for the table's own counter. AlterTable swaps it for the
// current one before anything is compared or stored; left in place, it would win the std::max in
// StoreInPlaceChanges as the largest uint32_t.
constexpr uint32_t kKeepAutoInc = 0xFFFFFFFFu;

// The answers of the data-lost hook over one alter.
class TLossQuestions {
 public:
  explicit TLossQuestions(TDataCursor& cursor) : cursor_(cursor) {}
  // Whether the alter goes on after a loss of `cause`.
  bool GoOn(TDataLossCause cause, const std::string& text) {
    if (!cursor_.Hooks.DataLost.Routine) return cause == dlFieldDeletion;
    // Only DoDataLost sets stop_asking_, and go_on_ is stored right after it, so a repeated answer
    // comes from a real question and not from the initial true.
    if (stop_asking_) return go_on_;
    // Starts as false: unless the hook path sets it, the answer is to stop.
    bool go_on = false;
    cursor_.DoDataLost(cause, text, go_on, stop_asking_);
    go_on_ = go_on;
    return go_on;
  }
  // Lets callers tell a refusal by the hook, which ends the alter quietly, from the lack of a
  // hook, which must end in an error.
  bool HasHook() const { return cursor_.Hooks.DataLost.Routine != nullptr; }

 private:
  TDataCursor& cursor_;
  bool stop_asking_ = false;
  bool go_on_ = true;
};

// Thrown inside the record loop when the hook said stop.
struct TAlterStopped {};

// Order counts: the same words in another sequence are a difference, and AlterInPlace then
// rebuilds the text index.
bool SameStopWords(const TLocaleStringList& old_words, const std::vector<std::string>& new_words) {
  if (static_cast<size_t>(old_words.Count()) != new_words.size()) return false;
  for (size_t n = 0; n < new_words.size(); ++n) {
    if (old_words[static_cast<int>(n)] != new_words[n]) return false;
  }
  return true;
}

}  // namespace

// Takes the definition by value because it fills the gaps in it from the table. After that it
// either hands over to AlterInPlace or copies the records into a work table and swaps the files. A
// stop by the hook returns normally, so a caller can't take a plain return as proof that the table
// was altered.
void TDataCursor::AlterTable(TTableDefinition definition, bool no_backup) {
  CommitBeforeMaintenance();
  CheckNotOpen();
  CheckExclusive();
  CheckNotReadOnly();
  if (IsRemote()) return RemoteAlterTable(*this, definition, no_backup);
  // Rounded before the check and before the comparison with the table's sizes, so both see the
  // sizes the work table would get.
  definition.IndexPageSize = RoundUpTo8(definition.IndexPageSize);
  definition.BlobBlockSize = RoundUpTo8(definition.BlobBlockSize);
  CheckTableDefinition(definition, false);
  OpenCursor(false);
  TDataSession& session = GetSession();
  // True only if this call added the password to the session. Each way out below then removes it,
  // and a password the session already had stays.
  bool password_added = false;
  try {
    SelectIndex(kNaturalOrder);
    if (definition.LastAutoInc == kKeepAutoInc) definition.LastAutoInc = table_->GetLastAutoInc();
    // Must come before the next three steps, which fill missing values from the loaded ones. An
    // empty character set in the definition means keep the table's set, and AlterInPlace
    // dereferences StopWords, so it has to be filled here.
    LoadTextIndexParameters();
    if (!definition.StopWords) definition.StopWords = StopWordList(*this);
    if (definition.SpaceChars == TCharSet{}) definition.SpaceChars = space_chars_;
    if (definition.IncludeChars == TCharSet{}) definition.IncludeChars = include_chars_;

    const uint16_t old_count = table_->GetFieldCount();
    // Table-wide differences that can't be stored in place. The field count belongs here as well:
    // once it differs, the loop below doesn't run, so its index into definition.Fields stays in
    // range.
    bool rebuild = definition.Encrypted != table_->IsEncrypted() ||
                   (definition.Encrypted && definition.Password != GetTablePassword()) ||
                   definition.IndexPageSize != table_->GetIndexPageSize() ||
                   definition.BlobBlockSize != table_->GetBlobBlockSize() ||
                   definition.LocaleID != table_->GetLocaleID() || definition.Fields.size() != old_count;
    for (uint16_t position = 1; !rebuild && position <= old_count; ++position) {
      const TFieldDefinition* old = table_->GetFieldDef(position);
      rebuild = !old || FieldDefChanged(*old, definition.Fields[position - 1]);
    }

    if (!rebuild) {
      AlterInPlace(definition);
      CloseCursor(false);
      return;
    }

    // --- Rebuild ---------------------------------------------------------------------------------
    if (definition.Encrypted && !session.HasPassword(definition.Password)) {
      session.AddPassword(definition.Password);
      password_added = true;
    }
    // New position of each old field (by the new definition's numbers).
    std::vector<uint16_t> target_of(size_t{old_count} + 1, 0);
    for (size_t p = 0; p < definition.Fields.size(); ++p) {
      const uint16_t number = definition.Fields[p].Number();
      // target_of is indexed by old field number and holds the new position, 0 meaning dropped.
      // With old fields 1 to 3 and new definitions numbered 3, 1, target_of[3] is 1, target_of[1]
      // is 2 and target_of[2] stays 0. Numbers outside the old range mark new fields, and of two
      // definitions with the same number the first gets the data.
      if (number >= 1 && number <= old_count && target_of[number] == 0) {
        target_of[number] = static_cast<uint16_t>(p + 1);
      }
    }
    std::string work_name = TableWorkName(database_, table_name_);
    TDataCursor work(database_, true);
    work_name = NameWorkTable(work, work_name, GetDisplayTableName());
    work.AlterOpen = true;
    TTableDefinition created = definition;
    // Set once the work table is filled and closed; it tells the catch block below whether the
    // work files may already have been swapped in.
    bool completed = false;
    try {
      OpenWorkTable(work, created);
      TLossQuestions questions(*this);
      std::vector<uint8_t> source(record_size_);
      std::vector<uint8_t> target(work.RecordSize());
      std::vector<uint8_t> value(kMaxFieldValueBytes);
      std::vector<uint8_t> blob;
      TTransferProgress progress(*this);
      const uint32_t count = GetPhysicalRecordCount();
      // Returns if the alter goes on without the value, throws TAlterStopped if the hook refused,
      // and raises the field error if there is no hook.
      auto stop = [&](TDataLossCause cause, const std::string& text, TEngineErrorCode code, std::string_view field) {
        if (questions.GoOn(cause, text)) return;
        if (questions.HasHook()) throw TAlterStopped{};
        RaiseField(code, field);
      };
      try {
        for (uint32_t number = 1; number <= count; ++number) {
          progress.Report(number, count);
          if (!ReadPhysicalRecord(number, source.data())) continue;
          // The target buffer is reused, so it is reset for each record. New fields, and fields
          // whose value is given up, keep what this call puts there.
          work.InitNewRecord(target.data());
          for (uint16_t old_position = 1; old_position <= old_count; ++old_position) {
            const TFieldDefinition& old = *table_->GetFieldDef(old_position);
            const uint16_t position = target_of[old_position];
            // This runs per record, not once per alter: one dropped field and three records make
            // three questions unless the hook stops the asking. A table without records raises
            // none.
            if (position == 0) {
              stop(dlFieldDeletion, old.Name(), DUVEZE_INVALIDFIELDNAME, old.Name());
              continue;
            }
            const TFieldDefinition& fresh = *work.Table()->GetFieldDef(position);
            bool null = true;
            // The null pointer for the value asks for the null state alone; the value is read
            // further down, and BLOB fields go through CopyBlobValue instead.
            GetTableFieldData(old_position, source.data(), null, nullptr);
            if (null) {
              work.SetFieldData(position, target.data(), nullptr, true);
            } else if (old.DataType() == kTypeBlob) {
              if (fresh.DataType() == kTypeBlob) {
                CopyBlobValue(*this, old_position, source.data(), work, position, target.data(), blob);
              } else {
                stop(dlFieldConversion, old.Name(), DUVEZE_INVALIDFLDTYPE, old.Name());
              }
            } else {
              // Room for either form with its terminator; only that much
              // is cleared per value.
              const size_t room = std::min<size_t>(std::max(old.PhysicalSize(), fresh.PhysicalSize()) + 64u,
                                                   value.size());
              // For sizes 20 and 40 the room is 40 + 64 = 104 bytes, capped at the buffer size.
              // Clearing it keeps the tail of a longer earlier value from following a shorter one.
              std::fill_n(value.begin(), room, 0);
              GetTableFieldData(old_position, source.data(), null, value.data());
              // Converts within the value buffer, which SetFieldData then reads in the new field's
              // form.
              if (ConvertDataValue(old.DataType(), old.PhysicalSize(), old.PhysicalDecimals(), fresh.DataType(),
                                   fresh.PhysicalSize(), fresh.PhysicalDecimals(), value.data(),
                                   static_cast<uint32_t>(room))) {
                work.SetFieldData(position, target.data(), value.data(), false, true);
              } else {
                stop(dlFieldConversion, old.Name(), DUVEZE_INVALIDFLDTYPE, old.Name());
              }
            }
          }
          // Must precede AppendRecord, so that the record is stored under its old RecordID.
          SetRecordID(target.data(), GetRecordID(source.data()));
          try {
            work.AppendRecord(target.data());
          } catch (const EDUVEZEEngineError& error) {
            // Done before the hook is asked, since the refused record's BLOBs are needed no more.
            // If the answer is to go on, the loop moves to the next record and this one is missing
            // from the new table.
            work.FreeAllBlobs();
            TDataLossCause cause = dlUnknown;
            std::string text;
            if (error.ErrorCode == DUVEZE_KEYVIOL) {
              cause = dlKeyViolation;
              text = error.IndexName;
            } else if (error.ErrorCode == DUVEZE_MINVALERR || error.ErrorCode == DUVEZE_MAXVALERR ||
                       error.ErrorCode == DUVEZE_REQDERR) {
              cause = dlValidityCheckFail;
              text = error.FieldName;
            }
            // Without a hook the engine's own error is passed on unchanged, and the outer handlers
            // drop the work table and close the cursor.
            if (!questions.HasHook()) throw;
            if (!questions.GoOn(cause, text)) throw TAlterStopped{};
          }
          work.FreeAllBlobs();
        }
      } catch (const TAlterStopped&) {
        // This return passes by both the outer catch and the end of the method, so it does the
        // whole cleanup itself, password included.
        DropWorkTable(work);
        CloseCursor(false);
        if (password_added) session.RemovePassword(definition.Password);
        return;
      }
      progress.Finish();
      work.RenumberFields();
      // The counter is only raised. If appending has already brought the work table to 25 and the
      // definition says 10, it stays 25.
      if (work.Table()->GetLastAutoInc() < definition.LastAutoInc) work.Table()->SetLastAutoInc(definition.LastAutoInc);
      // Carries the old counter over, which may be above the highest RecordID copied when the last
      // records were deleted.
      work.Table()->SetLastRecordID(table_->GetLastRecordID());
      work.Table()->MarkHeadersChanged(true, false, false);
      work.CloseCursor(false);
      completed = true;
      // Nobody opens the old files once they are closed, until the swap.
      TReplacementHold hold(database_, table_name_);
      CloseCursor(false);
      ReplaceTableFiles(database_, table_name_, work_name, !no_backup && !database_.IsInMemory());
    } catch (...) {
      // Before completion the work table is always dropped. Afterwards it is dropped only if it
      // still exists under its work name, as the swap may have moved it.
      if (!completed || database_.TableExists(work_name, false, false)) DropWorkTable(work);
      throw;
    }
  } catch (...) {
    CloseAfterFailure(*this);
    if (password_added) session.RemovePassword(definition.Password);
    throw;
  }
  if (password_added) session.RemovePassword(definition.Password);
}

// --- Changes that keep the records ---------------------------------------------------------------

bool TDataCursor::StoreInPlaceChanges(const TTableDefinition& definition, bool apply) {
  // With apply false this only reports whether anything differs; AlterInPlace asks that first and
  // calls again with true once the edit images are running. One body for both keeps the answer and
  // the stores in step.
  bool changed = false;
  const uint16_t count = table_->GetFieldCount();
  for (uint16_t position = 1; position <= count && position <= definition.Fields.size(); ++position) {
    const TFieldDefinition& old = *table_->GetFieldDef(position);
    TFieldDefinition field = definition.Fields[position - 1];
    // Number and offset are taken from the table before the byte comparison, so differing values
    // for them in the caller's definition don't count as a change.
    field.SetNumber(position);
    field.SetOffset(old.Offset());
    if (std::memcmp(field.Bytes.data(), old.Bytes.data(), field.Bytes.size()) != 0) {
      changed = true;
      if (apply) table_->SetFieldDef(position, field);
    }
  }
  // Never lowers the counter: a definition with 5 on a table at 12 gives 12, which is no change.
  const uint32_t last_autoinc = std::max(definition.LastAutoInc, table_->GetLastAutoInc());
  // Cut before the comparison, so that text beyond the limit doesn't count as a change.
  const std::string description = definition.Description.substr(0, kMaxTableDescriptionLength);
  if (definition.UserMajorVersion != table_->GetUserMajorVersion() ||
      definition.UserMinorVersion != table_->GetUserMinorVersion() || description != table_->GetDescription() ||
      last_autoinc != table_->GetLastAutoInc()) {
    changed = true;
    if (apply) {
      // The call takes the full set of properties, so those that only a rebuild may change are
      // passed back with their current values.
      table_->SetHeaderProperties(table_->GetLocaleID(), definition.UserMajorVersion, last_autoinc,
                                  table_->GetBlobBlockSize(), table_->GetIndexPageSize(), description,
                                  GetTablePassword(), table_->IsEncrypted(), definition.UserMinorVersion);
    }
  }
  return changed;
}

// The header and definition stores and the index work run under the
// table's edit images (and the index file's synced backup): a failure puts
// every file back as it was, so the alter is all or nothing.
void TDataCursor::AlterInPlace(const TTableDefinition& definition) {
  const std::span<const TFieldDefinition> fields(definition.Fields);
  // Both counts are capped so that the loops below stay within the secondary slots of Places.
  const uint8_t old_count = std::min(table_->GetIndexCount(), kMaxSecondaryIndexes);
  const uint8_t new_count = std::min(definition.Indexes.SecondaryCount, kMaxSecondaryIndexes);
  const TIndexDefinition& new_primary = definition.Indexes.Places[kPrimaryIndex];
  const bool primary_changed = IndexDefChanged(GetIndexDef(kPrimaryIndex), new_primary, fields);
  // Secondary slots from the first that differs are rebuilt, so the
  // indexes keep the definition's order. A new name is a difference too:
  // the key comparison leaves names out, and a rename alone must still be
  // stored (names arrive trimmed; a change of case is a change).
  uint8_t first_changed = static_cast<uint8_t>(std::min(old_count, new_count) + 1);
  // With old indexes A, B, C and new ones A, C, slot 2 differs and first_changed is 2: slots 3 and
  // 2 are removed and C is built as 2. If the common slots all match, the start value stands;
  // going from two to three indexes builds only the third.
  for (uint8_t n = 1; n <= std::min(old_count, new_count); ++n) {
    const TIndexDefinition& wanted = definition.Indexes.Places[n];
    if (GetIndexDef(n).Name() != wanted.Name() || IndexDefChanged(GetIndexDef(n), wanted, fields)) {
      first_changed = n;
      break;
    }
  }
  const bool secondary_changed = old_count != new_count || first_changed <= std::min(old_count, new_count);
  // The text keys depend on these parameters, so a change in them rebuilds the text index even if
  // its definition is the same.
  const bool parameters_changed = !SameStopWords(stop_words_, *definition.StopWords) ||
                                  definition.SpaceChars != space_chars_ ||
                                  definition.IncludeChars != include_chars_;
  const bool text_changed =
      parameters_changed || IndexDefChanged(GetIndexDef(kTextIndex), definition.Indexes.Places[kTextIndex], fields);
  const bool indexes_changed = primary_changed || secondary_changed || text_changed;
  // A dry run, so an alter that changes nothing returns before a backup or an edit image is made.
  const bool stores = StoreInPlaceChanges(definition, false);
  if (!indexes_changed && !stores) return;

  const std::string directory = database_.Path();
  if (indexes_changed) BackupIndexFileOrNone(*this, directory);
  // The error is kept and rethrown after the restore, so the caller gets the first failure even if
  // the restore fails too. The two flags below record how far the work got and so what has to be
  // undone.
  std::exception_ptr failure;
  bool images = false;
  bool backup_dropped = false;
  std::optional<TReplacementHold> hold;
  try {
    if (indexes_changed) SyncIndexBackup(directory, hold);
    table_->BeginEditImages();
    images = true;
    if (stores) StoreInPlaceChanges(definition, true);
    // Goes from the highest slot down, so a removal can't shift the slots still to be removed.
    for (int n = old_count; n >= first_changed; --n) RemoveIndex(static_cast<uint8_t>(n), false);
    if (primary_changed) {
      // The old primary's pages go, the default one's as well.
      FreeIndexPages(kPrimaryIndex);
      table_->DeleteIndexDef(kPrimaryIndex, false);
      table_->SetIndexDef(kPrimaryIndex, TIndexDefinition::DefaultPrimary());
      // Default means no key field at all or the RecordID alone; RecordID followed by a second
      // field is built like any other key.
      const bool is_default = new_primary.FieldNumber(0) == 0 ||
                              (new_primary.FieldNumber(0) == kRecordIDFieldNumber && new_primary.FieldNumber(1) == 0);
      if (is_default) {
        RebuildPrimaryKeys();
      } else {
        table_->SetPrimaryIndexDef(new_primary);
        BuildIndexKeys(kPrimaryIndex, std::string(), false);
      }
    }
    // Slots below first_changed are still there, so each definition is appended and GetIndexCount
    // then gives the number of the slot just added.
    for (uint8_t n = first_changed; n <= new_count; ++n) {
      table_->AddIndexDef(definition.Indexes.Places[n]);
      BuildIndexKeys(table_->GetIndexCount(), definition.Indexes.Places[n].Name(), false);
    }
    if (text_changed) {
      // The pages are freed while the old root is still known. Then the root is set to 0, the new
      // parameters are stored and the cached tree is dropped, all before the first key is added,
      // so that the keys go into an empty tree under the new rules.
      FreeIndexPages(kTextIndex);
      table_->SetIndexDef(kTextIndex, definition.Indexes.Places[kTextIndex]);
      table_->SetIndexRootPage(kTextIndex, 0);
      SetTextIndexParameters(*definition.StopWords, definition.SpaceChars, definition.IncludeChars);
      SaveTextIndexParameters();
      text_tree_.reset();
      std::vector<uint8_t> image(record_size_);
      const uint32_t count = GetPhysicalRecordCount();
      for (uint32_t number = 1; number <= count; ++number) {
        if (ReadPhysicalRecord(number, image.data())) AddRecordTextKeys(image.data(), number);
      }
    }
    if (indexes_changed) table_->IndexFile().MarkDefinitionsChanged();
    table_->MarkHeadersChanged(true, indexes_changed, false);
    table_->WriteChanges(false, true, true, true, true);
    table_->FlushFiles();
    if (indexes_changed) {
      // The backup goes only after the changes are written and flushed, and while the edit images
      // still run. A failure after this point is undone from the images alone.
      DropIndexBackupBeforeTheEdit(directory);
      backup_dropped = true;
    }
    table_->EndEditImages();
    images = false;
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    try {
      if (images) table_->RestoreEditImages();
      if (indexes_changed) {
        if (!backup_dropped) table_->RestoreIndexBackup(directory, false, true);
        DropIndexBackupRecord(*this);
      }
    } catch (const std::exception& error) {
      // Reported and not thrown, because the error that started the restore is the one to reach
      // the caller.
      ReportSwallowedException(error.what());
    }
    // The text parameters in memory may already be the new ones, so they are marked as neither
    // loaded nor changed.
    text_parameters_loaded_ = false;
    text_parameters_changed_ = false;
    std::rethrow_exception(failure);
  }
  if (indexes_changed) DropIndexBackupRecord(*this);
  // Released only after the backup record is gone.
  hold.reset();
  SaveChangeCounters();
  index_number_ = kNoIndexChosen;
  SelectIndex(kNaturalOrder);
}

}  // namespace engine
