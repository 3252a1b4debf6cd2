// Executors of the table operations: ALTER TABLE's rebuild, OPTIMIZE,
// EXPORT, IMPORT, VERIFY, REPAIR and UPGRADE.
//
// Each works on the block's result cursor, which preparation created over
// the named table (closed, its table name set). Open flags: exclusive,
// neither statement-owned nor temporary; EXPORT and IMPORT open exclusive
// only when the statement says EXCLUSIVE. IF EXISTS on a missing table
// does nothing. While an operation runs its cursor events are relayed to
// the statement's callbacks (table_operation_events.h).
//
// Rows affected: OPTIMIZE the records of the table, EXPORT the records
// written, IMPORT the records appended; the others leave it 0 (VERIFY's
// findings are its log lines).
#include <array>
#include <span>
#include <string>
#include <vector>

#include "engine/cursors/data_cursor.h"
#include "engine/cursors/table_definition.h"
#include "engine/sql/data_query.h"
#include "engine/sql/query_owner.h"
#include "engine/sql/execute/table_operation_events.h"
#include "engine/sql/statement_rights.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/data_session.h"
#include "engine/storage/database_files.h"

namespace engine {

namespace {

constexpr uint32_t kKeepLastAutoInc = 0xFFFFFFFFu;

void SetOperationFlags(TDataCursor& cursor, bool exclusive) {
  cursor.Exclusive = exclusive;
  cursor.StatementOwned = false;
  cursor.Temporary = false;
  cursor.ReadOnly = false;
}

// The result cursor opened for one operation and closed when the scope
// ends; a failure to close after a failed operation gives way to the
// operation's own error.
class TOpenedTable {
 public:
  TOpenedTable(TDataCursor& cursor, bool exclusive) : cursor_(cursor) {
    SetOperationFlags(cursor, exclusive);
    cursor.OpenCursor(false);
  }
  ~TOpenedTable() {
    try {
      if (cursor_.Opened()) cursor_.CloseCursor(false);
    } catch (...) {
    }
  }
  void Close() { cursor_.CloseCursor(false); }
  TOpenedTable(const TOpenedTable&) = delete;
  TOpenedTable& operator=(const TOpenedTable&) = delete;

 private:
  TDataCursor& cursor_;
};

// The file of EXPORT or IMPORT. Serving a remote client, the name is taken
// relative to the database directory, not to the server's working
// directory, and judged once more as the cursor requests judge theirs,
// where its symbolic links lead (JudgeDatabaseFileName): preparation saw
// only its text. An export's file is never a database backup, and its
// user needs the Create right in the database, and the Update right too
// to replace a file there (JudgeExportFileName). A database without a
// directory on disk takes no such file. Local callers' names are used as
// given.
std::string TransferFileName(const TDataQuery& block, bool export_file) {
  TDataSession* session = block.GetSession();
  if (session == nullptr || !session->ServesRemoteClient()) return block.FileName;
  const bool check_rights = export_file && session->RightCheckHook.Assigned();
  if (check_rights) session->RightCheckHook(block.ResultCursor, drCreate);
  std::string file;
  bool replaces = false;
  TDatabaseFileVerdict verdict = TDatabaseFileVerdict::kOutside;
  if (block.Directory != nullptr) {
    verdict = export_file ? JudgeExportFileName(*block.Directory, block.FileName, file, replaces)
                          : JudgeDatabaseFileName(*block.Directory, block.FileName, file);
  }
  if (verdict == TDatabaseFileVerdict::kOwnFile) {
    block.Owner->RaiseTableError("Invalid file name " + block.FileName + " of the database's own files");
  }
  if (verdict != TDatabaseFileVerdict::kAccepted) {
    block.Owner->RaiseTableError("Invalid file name " + block.FileName + " outside the database directory");
  }
  if (check_rights && replaces) session->RightCheckHook(block.ResultCursor, drUpdate);
  return file;
}

}  // namespace

void TDataQuery::ExecuteAlterTable() {
  if (TableChange == 0) return;
  if (IfExists != 0 && !TargetExists()) return;
  TTableDefinition definition;
  BuildTableDefinition(definition);
  // No LAST AUTOINC clause keeps the table's counter; an encrypted table
  // whose encryption the statement leaves alone keeps its password.
  definition.LastAutoInc = LastAutoIncValue >= 0 ? static_cast<uint32_t>(LastAutoIncValue) : kKeepLastAutoInc;
  SetOperationFlags(*ResultCursor, true);
  if (EncryptionGiven == 0 && Encrypted != 0) {
    std::array<uint8_t, kDataHeaderSize> header{};
    definition.Password = ResultCursor->GetDataHeader(header);
  }
  TOperationEvents events(*ResultCursor, *Owner, kRelayProgress | kRelayDataLost);
  ResultCursor->AlterTable(std::move(definition), NoBackup != 0);
}

void TDataQuery::ExecuteOptimizeTable() {
  if (IfExists != 0 && !TargetExists()) return;
  {
    TOpenedTable open(*ResultCursor, true);
    RowsAffected = static_cast<int32_t>(ResultCursor->GetRecordCount());
    open.Close();
  }
  SetOperationFlags(*ResultCursor, true);
  TOperationEvents events(*ResultCursor, *Owner, kRelayProgress);
  ResultCursor->OptimizeTable(IndexName, NoBackup != 0);
}

void TDataQuery::TransferColumns(std::vector<TFieldDefinition>& columns) const {
  columns.clear();
  const TDataCursor& cursor = *ResultCursor;
  if (ColumnNames && !ColumnNames->empty()) {
    for (const std::string& name : *ColumnNames) {
      if (columns.size() == kMaxCursorFields) break;
      columns.push_back(cursor.FieldDescByName(name).Definition);
    }
    return;
  }
  for (uint16_t n = 1; n <= cursor.FieldCount() && columns.size() < kMaxCursorFields; ++n) {
    columns.push_back(cursor.GetFieldDesc(n).Definition);
  }
}

void TDataQuery::ExecuteExportTable() {
  if (IfExists != 0 && !TargetExists()) return;
  TOpenedTable open(*ResultCursor, Exclusive != 0);
  std::vector<TFieldDefinition> columns;
  TransferColumns(columns);
  TOperationEvents events(*ResultCursor, *Owner, kRelayProgress);
  const uint32_t count = ResultCursor->GetRecordCount();
  ResultCursor->ExportTable(TransferFileName(*this, true), Delimiter, columns, WithHeaders != 0, DateFormat, TimeFormat,
                            DecimalSeparator);
  RowsAffected = static_cast<int32_t>(count);
  open.Close();
}

void TDataQuery::ExecuteImportTable() {
  if (IfExists != 0 && !TargetExists()) return;
  TOpenedTable open(*ResultCursor, Exclusive != 0);
  // WITH HEADERS without COLUMNS: the header line names the columns, so
  // no list is passed; with a list the header line is only read past.
  std::vector<TFieldDefinition> columns;
  if (WithHeaders == 0 || (ColumnNames && !ColumnNames->empty())) TransferColumns(columns);
  TOperationEvents events(*ResultCursor, *Owner, kRelayProgress);
  const uint32_t before = ResultCursor->GetRecordCount();
  ResultCursor->ImportTable(TransferFileName(*this, false), Delimiter, columns, WithHeaders != 0, DateFormat,
                            TimeFormat, DecimalSeparator);
  const uint32_t after = ResultCursor->GetRecordCount();
  RowsAffected = static_cast<int32_t>(after >= before ? after - before : 0);
  open.Close();
}

}  // namespace engine

namespace engine {

// VERIFY, REPAIR and UPGRADE: the repair run opens and closes the cursor
// itself; its findings reach the statement's log callback, its steps the
// stepped-progress callback. The relay flags of the cursor operations only
// matter to a remote cursor, which a statement run here never is.
void TDataQuery::ExecuteVerifyTable() {
  if (IfExists != 0 && !TargetExists()) return;
  SetOperationFlags(*ResultCursor, true);
  TOperationEvents events(*ResultCursor, *Owner, kRelaySteppedProgress | kRelayLog);
  ResultCursor->RepairTable(true, false, false, false, false);
}

void TDataQuery::ExecuteRepairTable() {
  if (IfExists != 0 && !TargetExists()) return;
  SetOperationFlags(*ResultCursor, true);
  TOperationEvents events(*ResultCursor, *Owner, kRelaySteppedProgress | kRelayLog);
  ResultCursor->RepairTable(false, false, false, false, ForceIndexRebuild != 0);
}

void TDataQuery::ExecuteUpgradeTable() {
  if (IfExists != 0 && !TargetExists()) return;
  SetOperationFlags(*ResultCursor, true);
  TOperationEvents events(*ResultCursor, *Owner, kRelaySteppedProgress | kRelayLog);
  ResultCursor->UpgradeTable(false, false);
}

}  // namespace engine
