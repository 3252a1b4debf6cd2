// Whole-table operations of a cursor: create, delete, rename, empty, and
// the two renames that restructuring uses.
#include <algorithm>
#include <array>
#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/cursors/data_cursor.h"
#include "engine/cursors/remote/remote_table_maintenance.h"
#include "engine/cursors/maintenance/table_replacement.h"
#include "engine/foundation/core/data_engine.h"
#include "engine/foundation/errors/diagnostic_hook.h"
#include "engine/foundation/io/buffered_file.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/data_session.h"
#include "engine/storage/data_table.h"
#include "engine/storage/replacement_intent.h"
#include "engine/storage/work_files.h"

namespace engine {

namespace {

// Each file of `table` with a copy of it emptied (TBufferedFile::
// WriteEmptyCopy) under a new name, the data file first, and the record
// that puts the copies in place written (GuardChangeWithBackups). On
// failure no copy is left and the table is untouched.
std::vector<std::pair<std::string, std::string>> WriteEmptyCopies(TDataDirectory& directory,
                                                                  std::string_view table_name, TDataTable& table) {
  TDataEngine& engine = directory.Session().Engine();
  std::vector<TBufferedFile*> files{&table.DataFile()};
  if (table.IndexFile().Opened()) files.push_back(&table.IndexFile());
  if (table.HasBlobFile()) files.push_back(&table.BlobFile());
  std::vector<std::pair<std::string, std::string>> copies;
  // Named as the table's work files, so that the copies a program dying
  // here leaves are found and removed (work_files.h).
  const std::string prefix = TableWorkPrefix(directory, table_name);
  try {
    for (TBufferedFile* file : files) {
      copies.emplace_back(file->FileName,
                          file->WriteEmptyCopy(directory.Path(), engine.TableDataBackupExtension, prefix));
    }
    GuardChangeWithBackups(directory, table_name, copies);
  } catch (...) {
    for (const auto& pair : copies) {
      if (engine.DeleteFile(pair.second, false) < 0) {
        ReportSwallowedException("duveze TDataCursor.EmptyTable: " + pair.second + " not deleted");
      }
    }
    throw;
  }
  return copies;
}

// The copies deleted (the data file's first, so that an opener finding the
// record can no longer put them in place), then the record. A copy that
// cannot be deleted is reported and keeps the record: the next opener puts
// the copies in place, which leaves the table empty.
void DeleteEmptyCopies(TDataDirectory& directory, std::string_view table_name,
                       const std::vector<std::pair<std::string, std::string>>& copies) noexcept {
  try {
    TDataEngine& engine = directory.Session().Engine();
    for (const auto& pair : copies) {
      if (engine.DeleteFile(pair.second, false) < 0) {
        ReportSwallowedException("duveze TDataCursor.EmptyTable: " + pair.second + " not deleted");
        return;
      }
    }
  } catch (const std::exception& error) {
    ReportSwallowedException(error.what());
    return;
  }
  RemoveReplacementIntent(directory, table_name);
}

// After the emptied files are complete: each forced to the device, then the
// copies and the record go (DeleteEmptyCopies).
void DropEmptyCopies(TDataDirectory& directory, std::string_view table_name, TDataTable& table,
                     const std::vector<std::pair<std::string, std::string>>& copies) {
  table.DataFile().Flush();
  if (table.IndexFile().Opened()) table.IndexFile().Flush();
  if (table.HasBlobFile()) table.BlobFile().Flush();
  DeleteEmptyCopies(directory, table_name, copies);
}

}  // namespace

void TDataCursor::CreateTable(TTableDefinition& definition, bool overwrite) {
  CheckNotOpen();
  // Once the files exist, a failure (the text parameters, the writes of
  // the close) removes them: no half-made table stays under the name.
  bool created = false;
  try {
    CommitBeforeMaintenance();
    CheckExclusive();
    CheckNotReadOnly();
    // The caller's definition is completed in place (sizes, offsets, key
    // lengths) on either side; a server completes its copy alike.
    definition.IndexPageSize = RoundUpTo8(definition.IndexPageSize);
    definition.BlobBlockSize = RoundUpTo8(definition.BlobBlockSize);
    CheckTableDefinition(definition, false);
    // A name of a work file's form would be taken for a dead program's
    // work table by the next opener of the other table.
    if (!MakesWorkTable && IsWorkTableName(GetSession().Engine(), table_name_)) Raise(DUVEZE_OSEACCES);
    if (IsRemote()) return RemoteCreateTable(*this, definition, overwrite);
    if (!overwrite && database_.TableExists(table_name_, false, Temporary)) Raise(DUVEZE_TABLEEXISTS);
    TTableProperties properties;
    properties.LocaleID = definition.LocaleID;
    properties.UserMajorVersion = definition.UserMajorVersion;
    properties.UserMinorVersion = definition.UserMinorVersion;
    properties.LastAutoInc = definition.LastAutoInc;
    properties.BlobBlockSize = definition.BlobBlockSize;
    properties.IndexPageSize = definition.IndexPageSize;
    properties.Description = definition.Description.substr(0, kMaxTableDescriptionLength);
    properties.Password = definition.Password;
    properties.Encrypted = definition.Encrypted;
    // The definition names key fields by field number; stored tables hold
    // every field at the position its number gives, and key fields as
    // positions. The caller's definition keeps its numbers.
    std::vector<TFieldDefinition> fields = definition.Fields;
    TTableIndexes indexes = definition.Indexes;
    const uint8_t secondary = std::min(indexes.SecondaryCount, kMaxSecondaryIndexes);
    for (uint8_t n = 0; n <= kTextIndex; ++n) {
      if (n <= secondary || n == kTextIndex) RemapIndexKeyFields(definition.Fields, indexes.Places[n]);
    }
    for (size_t position = 0; position < fields.size(); ++position) {
      fields[position].SetNumber(static_cast<uint16_t>(position + 1));
    }
    table_ = &database_.CreateTable(table_name_, Temporary, fields, indexes, properties);
    opened_ = true;
    created = true;
    StoreNewTextIndexParameters(definition);
    CloseCursor(false);
  } catch (...) {
    text_parameters_changed_ = false;
    try {
      CloseCursor(true);
    } catch (const std::exception& error) {
      ReportSwallowedException(error.what());
    }
    if (created) {
      try {
        if (database_.TableExists(table_name_, false, Temporary)) database_.DeleteTable(table_name_);
      } catch (const std::exception& error) {
        ReportSwallowedException(error.what());
      }
    }
    throw;
  }
}

void TDataCursor::DeleteTable() {
  CommitBeforeMaintenance();
  CheckNotOpen();
  if (IsRemote()) return RemoteDeleteTable(*this);
  // Never remove files that are not a table of this engine.
  std::array<uint8_t, kDataHeaderSize> header{};
  GetDataHeader(header);
  database_.DeleteTable(table_name_);
}

void TDataCursor::RenameTable(std::string_view new_name) {
  // Kept for work tables, as in CreateTable.
  if (IsWorkTableName(GetSession().Engine(), new_name)) Raise(DUVEZE_OSEACCES);
  CommitBeforeMaintenance();
  CheckNotOpen();
  if (IsRemote()) return RemoteRenameTable(*this, new_name);
  std::array<uint8_t, kDataHeaderSize> header{};
  GetDataHeader(header);
  database_.RenameTable(table_name_, database_, new_name, false);
}

void TDataCursor::EmptyTable() {
  if (!opened_ || !table_) Raise(DUVEZE_TABLEOPEN);
  CommitBeforeMaintenance();
  CheckExclusive();
  CheckNotReadOnly();
  if (IsRemote()) return RemoteEmptyTable(*this);
  // Emptying clears the index file's pages, the parameter page among them:
  // the parameters are held in the cursor and written back afterwards.
  LoadTextIndexParameters();
  FreeAllBlobs();
  // A table whose files outlive the process is emptied under a guard: its
  // emptied files are first written beside it and the replacement record
  // names them as the files to put in place, so a program that dies while
  // the files are cut leaves a table the next opener makes empty. The
  // table's write lock keeps another program's opener from settling the
  // record while this one is at work.
  const bool guarded = !Temporary && !database_.IsInMemory() && !database_.IsRemote();
  std::optional<TReplacementHold> hold;
  std::vector<std::pair<std::string, std::string>> empty_copies;
  int64_t data_size = -1;
  if (guarded) {
    hold.emplace(database_, table_name_);
    // The copies take the files' headers, definitions and full-text
    // parameters from the disk.
    SaveTextIndexParameters();
    table_->WriteChanges(false, false, false, false, false);
    empty_copies = WriteEmptyCopies(database_, table_name_, *table_);
    data_size = table_->DataFile().GetSize();
  }
  try {
    table_->Empty();
  } catch (...) {
    // The data file is cut first: when it was not, nothing was, and the
    // table stays as it is (the copies go, or the next opener would empty
    // it); else the record stays, and the next opener finishes the work.
    bool cut = true;
    try {
      cut = !guarded || table_->DataFile().GetSize() != data_size;
    } catch (...) {
    }
    if (!cut) DeleteEmptyCopies(database_, table_name_, empty_copies);
    throw;
  }
  text_parameters_changed_ = true;
  SaveTextIndexParameters();
  FlushBuffers(true, true, true, true);
  SaveChangeCounters();
  if (guarded) DropEmptyCopies(database_, table_name_, *table_, empty_copies);
  range_ = {1, 0, 0};
  filter_bitmap_.SetSize(0);
  SetToBegin();
}

void TDataCursor::EmptyIndexFile() {
  if (!opened_ || !table_) Raise(DUVEZE_TABLEOPEN);
  table_->EmptyIndexFile();
  SaveChangeCounters();
}

void TDataCursor::RenameToBackup() {
  CheckNotOpen();
  database_.RenameTable(table_name_, database_, table_name_, true);
}

void TDataCursor::MoveTableFrom(TDataDirectory& source, std::string_view source_name) {
  CheckNotOpen();
  source.RenameTable(source_name, database_, table_name_, false);
}

}  // namespace engine
