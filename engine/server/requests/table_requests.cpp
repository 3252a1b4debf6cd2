// The table maintenance requests of a client's cursor: create, alter,
// repair, upgrade, empty, delete, rename, optimise and copy a table, import and
// export delimited text, add and delete indexes (request_context.h has the
// pattern; remote_cursor_state.h the position and state blocks,
// remote_table_definition.h the table definition).
//
// Callback flags: one byte each, by which the client asks for progress
// (kind 2), stepped progress (kind 4), log messages (kind 5) or data-lost
// questions (kind 6). For each flag set the operation runs with the
// matching sender as the cursor's hook; a flag of 0 leaves the hook unset
// and the operation silent. The hooks are cleared again on every path.
#include <algorithm>
#include <string>
#include <vector>

#include "engine/cursors/data_cursor.h"
#include "engine/cursors/remote/remote_cursor_state.h"
#include "engine/cursors/remote/remote_table_definition.h"
#include "engine/foundation/core/data_engine.h"
#include "engine/foundation/wire/frame.h"
#include "engine/foundation/wire/name_list.h"
#include "engine/server/base_thread.h"
#include "engine/storage/data_file_header.h"
#include "engine/server/requests/cursor_reports.h"
#include "engine/server/requests/request_context.h"
#include "engine/server/server_session.h"
#include "engine/server/server_thread.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/data_session.h"
#include "engine/storage/index_definition.h"

namespace engine {

namespace {

// From this client version on the index additions carry a data-lost flag.
constexpr int64_t kVersionIndexDataLost = 42500;

// The cursor of the request's handle, closed: operations on a table by
// name run on a cursor that has none open (10031 otherwise, raised by the
// operation itself), with the name set from the request. Those that need
// the table to themselves (`exclusive`: repair, upgrade, optimise) run
// with the open options 1 and 0, as the client's cursor had them for its
// own checks; the next open sets the client's options again.
TDataCursor& NamedTableCursor(TRequestContext& context, bool exclusive = false) {
  TDataCursor& cursor = context.ReadCursor();
  const std::string name = context.ReadTableName();
  cursor.SetTableName(name);
  if (exclusive) {
    cursor.Exclusive = true;
    cursor.ReadOnly = false;
  }
  return cursor;
}

void ReplyCursorState(TRequestContext& context, TDataCursor& cursor) {
  WriteCursorState(context.BeginReply(), cursor);
  context.FinishReply();
}

// 600 and 610: position, the 768-byte index definition, the progress flag
// and, from clients of 4.25, the data-lost flag.
void AddIndex(TRequestContext& context, bool primary) {
  TDataCursor& cursor = context.ReadCursor();
  context.RestorePosition(cursor);
  TFrame& params = context.Params();
  TIndexDefinition definition;
  params.ReadFixed(definition.Bytes.data(), definition.Bytes.size());
  TCursorReports::TFlags flags;
  flags.Progress = params.ReadBool();
  if (context.ClientVersion() >= kVersionIndexDataLost) flags.DataLost = params.ReadBool();
  {
    TCursorReports reports(context, cursor, flags);
    if (primary) {
      cursor.AddPrimaryIndex(definition, false);
    } else {
      cursor.AddSecondaryIndex(definition, false);
    }
  }
  ReplyCursorState(context, cursor);
}

// 560 and 570: position, the file name, the delimiter, a u32 count of
// column names and the names, the date and time formats, the headers flag,
// the decimal separator and the progress flag. The file stays inside the
// database directory and is none of its own files
// (TRequestContext::DatabaseFileName); an export's needs the rights to
// create or replace it, and is never a backup (ExportFileName).
template <typename Transfer>
void TransferText(TRequestContext& context, bool import, Transfer transfer) {
  TDataCursor& cursor = context.ReadCursor();
  context.RestorePosition(cursor);
  TFrame& params = context.Params();
  const std::string name = params.ReadString();
  const std::string file =
      import ? context.DatabaseFileName(cursor.Database(), name) : context.ExportFileName(cursor.Database(), name);
  const char delimiter = static_cast<char>(params.ReadU8());
  // A column costs at least 4 bytes on the wire and a whole definition here:
  // the list is held to a table's fields before anything is reserved.
  const uint32_t count = params.ReadU32();
  if (count > kMaxTableFields) context.RaiseInvalidRequest();
  const std::vector<std::string> names = ReadNames(params, count);
  std::vector<TFieldDefinition> columns(names.size());
  for (size_t n = 0; n < names.size(); ++n) columns[n].SetName(names[n]);
  const std::string date_format = params.ReadString();
  const std::string time_format = params.ReadString();
  const bool with_headers = params.ReadBool();
  const char decimal_separator = static_cast<char>(params.ReadU8());
  TCursorReports::TFlags flags;
  flags.Progress = params.ReadBool();
  {
    TCursorReports reports(context, cursor, flags);
    transfer(cursor, file, delimiter, columns, with_headers, date_format, time_format, decimal_separator);
  }
  ReplyCursorState(context, cursor);
}

}  // namespace

void HandleImportTable(TRequestContext& context) {
  TransferText(context, true, [](TDataCursor& cursor, auto&&... arguments) { cursor.ImportTable(arguments...); });
}

void HandleExportTable(TRequestContext& context) {
  TransferText(context, false, [](TDataCursor& cursor, auto&&... arguments) { cursor.ExportTable(arguments...); });
}

void HandleCreateTable(TRequestContext& context) {
  TDataCursor& cursor = NamedTableCursor(context, true);
  TFrame& params = context.Params();
  const bool temporary = params.ReadBool();
  TTableDefinition definition;
  ReadTableAttributes(params, definition);
  const bool overwrite = params.ReadBool();
  ReadTableLayout(params, definition);
  cursor.Temporary = temporary;
  cursor.CreateTable(definition, overwrite);
  context.ReplyDone();
}

void HandleAlterTable(TRequestContext& context) {
  TDataCursor& cursor = NamedTableCursor(context, true);
  TFrame& params = context.Params();
  TTableDefinition definition;
  ReadTableAttributes(params, definition);
  const bool no_backup = params.ReadBool();
  TCursorReports::TFlags flags;
  flags.Progress = params.ReadBool();
  flags.DataLost = params.ReadBool();
  ReadTableLayout(params, definition);
  {
    TCursorReports reports(context, cursor, flags);
    cursor.AlterTable(std::move(definition), no_backup);
  }
  context.ReplyDone();
}

void HandleRepairTable(TRequestContext& context) {
  TDataCursor& cursor = NamedTableCursor(context, true);
  TFrame& params = context.Params();
  const bool verify_only = params.ReadBool();
  const bool upgrading = params.ReadBool();
  TCursorReports::TFlags flags;
  flags.SteppedProgress = params.ReadBool();
  flags.Log = params.ReadBool();
  const bool force_index_rebuild = params.ReadBool();
  bool sound = false;
  {
    TCursorReports reports(context, cursor, flags);
    sound = cursor.RepairTable(verify_only, upgrading, flags.SteppedProgress, flags.Log, force_index_rebuild);
  }
  context.BeginReply().WriteBool(sound);
  context.FinishReply();
}

void HandleUpgradeTable(TRequestContext& context) {
  TDataCursor& cursor = NamedTableCursor(context, true);
  TCursorReports::TFlags flags;
  flags.SteppedProgress = context.Params().ReadBool();
  flags.Log = context.Params().ReadBool();
  {
    TCursorReports reports(context, cursor, flags);
    cursor.UpgradeTable(flags.SteppedProgress, flags.Log);
  }
  context.ReplyDone();
}

void HandleEmptyTable(TRequestContext& context) {
  TDataCursor& cursor = context.ReadCursor();
  cursor.EmptyTable();
  ReplyCursorState(context, cursor);
}

void HandleDeleteTable(TRequestContext& context) {
  TDataCursor& cursor = NamedTableCursor(context);
  cursor.DeleteTable();
  context.ReplyDone();
}

void HandleRenameTable(TRequestContext& context) {
  TDataCursor& cursor = NamedTableCursor(context);
  const std::string new_name = context.ReadTableName();
  cursor.RenameTable(new_name);
  context.ReplyDone();
}

void HandleOptimizeTable(TRequestContext& context) {
  TDataCursor& cursor = NamedTableCursor(context, true);
  TFrame& params = context.Params();
  const std::string index_name = params.ReadString();
  const bool no_backup = params.ReadBool();
  TCursorReports::TFlags flags;
  flags.Progress = params.ReadBool();
  {
    TCursorReports reports(context, cursor, flags);
    cursor.OptimizeTable(index_name, no_backup);
  }
  context.ReplyDone();
}

void HandleCopyTable(TRequestContext& context) {
  TDataCursor& cursor = context.ReadCursor();
  TFrame& params = context.Params();
  const std::string database = params.ReadString();
  const std::string table = context.ReadTableName();
  const bool copy_indexes = params.ReadBool();
  TCursorReports::TFlags flags;
  flags.Progress = params.ReadBool();
  const std::string destination = context.CreateDestination(database, cursor.Database());
  {
    TCursorReports reports(context, cursor, flags);
    cursor.CopyTable(destination, table, copy_indexes);
  }
  ReplyCursorState(context, cursor);
}

void HandleAddPrimaryIndex(TRequestContext& context) { AddIndex(context, true); }
void HandleAddSecondaryIndex(TRequestContext& context) { AddIndex(context, false); }

void HandleDeleteIndex(TRequestContext& context) {
  TDataCursor& cursor = context.ReadCursor();
  context.RestorePosition(cursor);
  const std::string name = context.Params().ReadString();
  cursor.DeleteIndex(name);
  ReplyCursorState(context, cursor);
}

void HandleDeleteAllIndexes(TRequestContext& context) {
  TDataCursor& cursor = context.ReadCursor();
  context.RestorePosition(cursor);
  cursor.DeleteAllIndexes();
  ReplyCursorState(context, cursor);
}

}  // namespace engine
