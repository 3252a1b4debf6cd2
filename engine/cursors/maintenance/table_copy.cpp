// Optimise and copy: a work cursor creates a table with the source's
// attributes and the records are appended to it one by one, in the
// source's order, with their BLOBs, RecordID and RecordHash; the counters
// follow. Both then swap the work table in under the table's name
// (table_replacement.h).
//
// A failure before the swap drops the work table and leaves the source as
// it was.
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
#include "engine/foundation/errors/diagnostic_hook.h"
#include "engine/expressions/data_types.h"
#include "engine/storage/record.h"
#include "engine/storage/table_file_support.h"
#include "engine/storage/blob_buffer.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/data_session.h"
#include "engine/storage/data_table.h"
#include "engine/storage/work_files.h"

namespace engine {

// --- Shared pieces (table_copy_support.h) ---------------------------------------------------------

void CopyBlobValue(TDataCursor& source, uint16_t source_field, uint8_t* source_record, TDataCursor& target,
                   uint16_t target_field, uint8_t* target_record, std::vector<uint8_t>& scratch) {
  source.OpenBlob(source_field, source_record, false, 0, false);
  try {
    scratch.resize(source.GetBlobSize(source_field, source_record));
    if (!scratch.empty()) {
      source.GetBlob(source_field, source_record, 0, static_cast<uint32_t>(scratch.size()), scratch.data());
    }
  } catch (...) {
    source.FreeBlob(source_field, source_record, false);
    throw;
  }
  source.FreeBlob(source_field, source_record, false);
  if (scratch.empty()) return;
  target.OpenBlob(target_field, target_record, false, kBlobOpenWrite, false);
  target.PutBlob(target_field, target_record, 0, static_cast<uint32_t>(scratch.size()), scratch.data());
}

void TakeTableAttributes(TDataCursor& source, TTableDefinition& definition) {
  TDataTable& table = *source.Table();
  definition.LocaleID = table.GetLocaleID();
  definition.UserMajorVersion = table.GetUserMajorVersion();
  definition.UserMinorVersion = table.GetUserMinorVersion();
  definition.Encrypted = table.IsEncrypted();
  definition.Password = source.GetTablePassword();
  definition.Description = table.GetDescription();
  definition.IndexPageSize = table.GetIndexPageSize();
  definition.BlobBlockSize = table.GetBlobBlockSize();
  definition.LastAutoInc = table.GetLastAutoInc();
}

std::vector<std::string> StopWordList(TDataCursor& source) {
  const TLocaleStringList& stop_words = source.GetTextIndexStopWords();
  std::vector<std::string> words;
  for (int n = 0; n < stop_words.Count(); ++n) words.push_back(stop_words[n]);
  return words;
}

std::string NameWorkTable(TDataCursor& work, std::string_view name, std::string_view display_name) {
  work.SetTableName(name);
  work.MakesWorkTable = true;
  std::string kept = work.TableName();
  work.SetDisplayTableName(display_name);
  work.Temporary = false;
  work.Exclusive = true;
  return kept;
}

void OpenWorkTable(TDataCursor& work, TTableDefinition& definition) {
  work.CreateTable(definition, true);
  work.KeepRecordIDs = true;
  work.SuspendCalculations = true;
  work.OpenCursor(false);
  work.SelectIndex(kNaturalOrder);
}

void CloseAfterFailure(TDataCursor& cursor) {
  try {
    cursor.FreeAllBlobs();
    cursor.CloseCursor(false);
  } catch (const std::exception& error) {
    ReportSwallowedException(error.what());
  }
}

void DropWorkTable(TDataCursor& work) noexcept {
  try {
    work.FreeAllBlobs();
    work.CloseCursor(true);
  } catch (const std::exception& error) {
    ReportSwallowedException(error.what());
  }
  try {
    // The work table is this operation's own: its files go without the
    // header check a user's table gets (a failed creation may have left
    // an incomplete header).
    TDataDirectory& directory = work.Database();
    if (directory.TableExists(work.TableName(), false, false)) directory.DeleteTable(work.TableName());
  } catch (const std::exception& error) {
    ReportSwallowedException(error.what());
  }
}

TTableDefinition TDataCursor::CurrentTableDefinition() {
  if (!opened_ || !table_) Raise(DUVEZE_TABLEOPEN);
  TTableDefinition definition;
  TakeTableAttributes(*this, definition);
  definition.StopWords = StopWordList(*this);
  definition.SpaceChars = space_chars_;
  definition.IncludeChars = include_chars_;
  for (uint16_t position = 1; position <= table_->GetFieldCount(); ++position) {
    const TFieldDefinition* field = table_->GetFieldDef(position);
    definition.Fields.push_back(field ? *field : TFieldDefinition{});
  }
  const uint8_t count = std::min(table_->GetIndexCount(), kMaxSecondaryIndexes);
  definition.Indexes.SecondaryCount = count;
  for (uint8_t n = 0; n <= kTextIndex; ++n) {
    if (n > count && n != kTextIndex) continue;
    if (const TIndexDefinition* index = table_->GetIndexDef(n)) definition.Indexes.Places[n] = *index;
  }
  return definition;
}

// --- Optimise and copy ----------------------------------------------------------------------------

namespace {

// A copied record keeps its autoinc values and its RecordHash.
TDataCursor::TAppendOptions CopiedRecordOptions() {
  TDataCursor::TAppendOptions options;
  options.KeepAutoInc = true;
  options.ComputeHash = false;
  return options;
}

// `target` (the work table's new record) appended with the source record's
// RecordID and RecordHash (bytes 9..24) and its BLOBs then freed.
void AppendCopiedRecord(TDataCursor& work, const uint8_t* source, uint8_t* target,
                        const TDataCursor::TAppendOptions& options) {
  TDataCursor::SetRecordID(target, TDataCursor::GetRecordID(source));
  std::memcpy(target + 9, source + 9, 16);
  work.AppendRecord(target, options);
  work.FreeAllBlobs();
}

// The work table given the source's counters and closed.
void CloseCopiedTable(TDataCursor& work, TDataTable& source) {
  work.Table()->SetLastAutoInc(source.GetLastAutoInc());
  work.Table()->SetLastRecordID(source.GetLastRecordID());
  work.CloseCursor(false);
}

}  // namespace

// --- Optimise -------------------------------------------------------------------------------------

void TDataCursor::OptimizeTable(std::string_view index_name, bool no_backup) {
  CommitBeforeMaintenance();
  CheckNotOpen();
  CheckExclusive();
  CheckNotReadOnly();
  if (IsRemote()) return RemoteOptimizeTable(*this, index_name, no_backup);
  OpenCursor(false);
  std::string work_name;
  try {
    SetIndexName(index_name);
    TTableDefinition definition = CurrentTableDefinition();
    // The work table lies beside the table, so the swap is a rename.
    work_name = TableWorkName(database_, table_name_);
    TDataCursor work(database_, true);
    work_name = NameWorkTable(work, work_name, GetDisplayTableName());
    try {
      OpenWorkTable(work, definition);
      std::vector<uint8_t> source(record_size_);
      std::vector<uint8_t> target(work.RecordSize());
      std::vector<uint8_t> blob;
      TTransferProgress progress(*this);
      const uint32_t total = GetRecordCount();
      uint32_t done = 0;
      const TAppendOptions options = CopiedRecordOptions();
      SetToBegin();
      while (GetNextRecord(source.data()) == 0) {
        work.InitNewRecord(target.data());
        for (uint16_t field = 1; field <= field_count_; ++field) {
          const TFieldDefinition& definition_of = GetTableFieldDef(field);
          bool null = true;
          GetFieldData(field, source.data(), null, nullptr);
          if (null) {
            work.SetFieldData(field, target.data(), nullptr, true);
          } else if (definition_of.DataType() == kTypeBlob) {
            CopyBlobValue(*this, field, source.data(), work, field, target.data(), blob);
          } else {
            // Stored bytes as they are: no trimming or casing on the way.
            const uint32_t offset = definition_of.Offset();
            const uint32_t size = definition_of.PhysicalSize() + 1u;
            std::memcpy(target.data() + offset, source.data() + offset, size);
          }
        }
        AppendCopiedRecord(work, source.data(), target.data(), options);
        progress.Report(++done, total);
      }
      progress.Finish();
      CloseCopiedTable(work, *table_);
    } catch (...) {
      DropWorkTable(work);
      throw;
    }
    try {
      // Nobody opens the old files once they are closed, until the swap.
      TReplacementHold hold(database_, table_name_);
      CloseCursor(false);
      ReplaceTableFiles(database_, table_name_, work_name, !no_backup && !database_.IsInMemory());
    } catch (...) {
      DropWorkTable(work);
      throw;
    }
  } catch (...) {
    CloseAfterFailure(*this);
    throw;
  }
}

// --- Copy -----------------------------------------------------------------------------------------

void TDataCursor::CopyTable(std::string_view destination_database, std::string_view destination_table,
                            bool copy_indexes) {
  if (!opened_ || !table_) Raise(DUVEZE_TABLEOPEN);
  CommitBeforeMaintenance();
  if (IsRemote()) return RemoteCopyTable(*this, destination_database, destination_table, copy_indexes);
  std::string destination(destination_database);
  while (!destination.empty() && destination.back() == '\\') destination.pop_back();
  TDataSession& session = GetSession();
  TDataDirectory* target_directory = &database_;
  bool opened_directory = false;
  if (!destination.empty()) {
    if (SameName(destination, "Memory")) {
      target_directory = &session.OpenDirectory("Memory", "", false, false, false);
    } else {
      target_directory = &session.OpenDirectory("", destination, false, false, false);
    }
    opened_directory = true;
  }
  auto release = [&]() noexcept {
    if (!opened_directory) return;
    try {
      session.CloseDirectory(target_directory, false);
    } catch (const std::exception& error) {
      ReportSwallowedException(error.what());
    }
  };

  // The definition: the fields the cursor shows, calculated ones stored.
  TTableDefinition definition;
  TakeTableAttributes(*this, definition);
  std::vector<uint16_t> copied;  // cursor field numbers, by new position
  std::vector<uint16_t> new_position_of(size_t{field_count_} + 1, 0);
  for (uint16_t field = 1; field <= field_count_; ++field) {
    const TFieldDescriptor& descriptor = GetFieldDesc(field);
    if (descriptor.CopyExcluded) continue;
    TFieldDefinition copy = descriptor.Definition;
    copy.Bytes[kCalculatedMark] = 0;
    copy.Bytes[kCalculatedCompanion] = 0;
    copy.SetExcluded(false);
    copy.SetNumber(static_cast<uint16_t>(copied.size() + 1));
    definition.Fields.push_back(copy);
    copied.push_back(field);
    new_position_of[field] = static_cast<uint16_t>(copied.size());
  }
  // The table's key fields are stored positions; with calculated fields
  // placed after the stored ones, a stored field's position is its
  // cursor number.
  // Descriptors a SQL result put in place show other fields: a stored
  // field is then the descriptor at its offset.
  auto cursor_number = [&](uint16_t number) -> uint16_t {
    if (!result_descriptors_) return number;
    const TFieldDefinition* stored = table_->GetFieldDef(number);
    for (uint16_t field = 1; stored && field <= field_count_; ++field) {
      const TFieldDefinition& shown = GetFieldDesc(field).Definition;
      if (shown.Bytes[kCalculatedMark] == 0 && shown.Offset() == stored->Offset()) return field;
    }
    return 0;
  };
  auto remap = [&](TIndexDefinition& index) {
    for (size_t k = 0; k < kMaxIndexKeyFields; ++k) {
      const uint16_t number = index.FieldNumber(k);
      if (number == 0) break;
      if ((number == kRecordIDFieldNumber || number == kRecordHashFieldNumber)) continue;
      const uint16_t field = cursor_number(number);
      if (field == 0 || field > field_count_ || new_position_of[field] == 0) return false;
      index.SetFieldNumber(k, new_position_of[field]);
    }
    return true;
  };
  if (copy_indexes) {
    uint8_t taken = 0;
    const uint8_t count = std::min(table_->GetIndexCount(), kMaxSecondaryIndexes);
    for (uint8_t n = 0; n <= count; ++n) {
      const TIndexDefinition* index = table_->GetIndexDef(n);
      if (!index) continue;
      TIndexDefinition copy = *index;
      if (!remap(copy)) continue;
      if (n == kPrimaryIndex) {
        definition.Indexes.Places[kPrimaryIndex] = copy;
      } else {
        definition.Indexes.Places[++taken] = copy;
      }
    }
    definition.Indexes.SecondaryCount = taken;
    if (const TIndexDefinition* text = table_->GetIndexDef(kTextIndex)) {
      TIndexDefinition copy = *text;
      definition.Indexes.Places[kTextIndex] = remap(copy) ? copy : TIndexDefinition::TextIndex();
    }
    definition.StopWords = StopWordList(*this);
    definition.SpaceChars = space_chars_;
    definition.IncludeChars = include_chars_;
  } else {
    definition.Indexes.Places[kTextIndex] = TIndexDefinition::TextIndex();
  }

  const std::string target_name = [&] {
    TDataCursor probe(*target_directory, true);
    probe.SetTableName(destination_table);
    return probe.TableName();
  }();
  if (target_directory->Location() == database_.Location() &&
      SameName(target_name, table_name_)) {
    release();
    Raise(DUVEZE_OSEACCES);
  }
  // The copy is built under a work name and takes the destination's name
  // only when complete: a destination that exists is replaced only by a
  // complete copy, and a new one never appears half written.
  std::string work_name = target_directory->GetTempTableName();
  try {
    // One read lock from the first record to the last: no other process
    // writes the table while it is copied.
    std::optional<TReadLockHold> hold(std::in_place, *this);
    TDataCursor work(*target_directory, true);
    work_name = NameWorkTable(work, work_name, target_name);
    try {
      OpenWorkTable(work, definition);
      std::vector<uint8_t> source(record_size_);
      std::vector<uint8_t> target(work.RecordSize());
      std::vector<uint8_t> value(kMaxFieldValueBytes);
      std::vector<uint8_t> blob;
      TTransferProgress progress(*this);
      const uint32_t total = GetRecordCount();
      uint32_t done = 0;
      const TAppendOptions options = CopiedRecordOptions();
      SetToBegin();
      while (GetNextRecord(source.data()) == 0) {
        if (GetRecordStatus(source.data()) == kRecordDeleted) continue;
        CalculateFields(source.data());
        work.InitNewRecord(target.data());
        for (uint16_t position = 1; position <= copied.size(); ++position) {
          const uint16_t field = copied[position - 1];
          bool null = true;
          GetFieldData(field, source.data(), null, nullptr);
          if (null) {
            work.SetFieldData(position, target.data(), nullptr, true);
          } else if (GetFieldDesc(field).Definition.DataType() == kTypeBlob) {
            CopyBlobValue(*this, field, source.data(), work, position, target.data(), blob);
          } else {
            const size_t size = std::min<size_t>(GetFieldDesc(field).Definition.PhysicalSize() + 8u, value.size());
            std::fill_n(value.begin(), size, 0);
            GetFieldData(field, source.data(), null, value.data());
            work.SetFieldData(position, target.data(), value.data(), false, true);
          }
        }
        AppendCopiedRecord(work, source.data(), target.data(), options);
        progress.Report(++done, total);
      }
      progress.Finish();
      CloseCopiedTable(work, *table_);
    } catch (...) {
      DropWorkTable(work);
      throw;
    }
    try {
      hold.reset();
      // Nobody opens the destination until the swap is done.
      TReplacementHold replacing(*target_directory, target_name);
      ReplaceTableFiles(*target_directory, target_name, work_name, false);
    } catch (...) {
      DropWorkTable(work);
      throw;
    }
  } catch (...) {
    try {
      FreeAllBlobs(false);
      EndRead();
    } catch (const std::exception& error) {
      ReportSwallowedException(error.what());
    }
    release();
    throw;
  }
  release();
}

}  // namespace engine
