// The statement requests of a client's remote TQueryStatement: create,
// prepare, execute, free and save the result of an SQL statement held by
// this session (request_context.h has the pattern; remote_param_record.h
// the parameters; remote_cursor_state.h the blocks of the result cursor).
//
// A statement belongs to the directory handle it was created on. A
// SELECT's result cursor gets a cursor handle of that directory, marked
// statement-owned (its client may read it, never close or free it); the
// handle goes when the statement is prepared again or freed, before the
// statement frees the cursor.
//
// Result cursor description (prepare reply of a SELECT, after the result
// database's name and the u32 directory handle):
//   u32  the result cursor's handle
//   str  its table name
//   ..   its open options (two bytes), then its temporary flag and
//        whether it walks in natural order (one byte each): the client's
//        cursor opens in that order, so the two agree on bookmarks
//   ..   the table information when the client's directory has no other
//        remote cursor open on the table (as for an open), then the
//        cursor state and the open flag: the field definitions travel in
//        the table information
//
// Callbacks by statement kind, each only when the client set its flag:
// SELECT, INSERT, UPDATE and DELETE statement progress (kind 3); ALTER
// TABLE and CREATE INDEX progress (2) and data lost (6); OPTIMIZE, EXPORT
// and IMPORT progress; VERIFY, REPAIR and UPGRADE stepped progress (4) and
// log (5).
//
// What a statement keeps between requests is charged to its session's
// account (user_accounts.h): the trees its preparation built to the
// memory account, metered as they are built, so that a parse that would
// pass what the account has left stops there with 11016; its result
// table's files to the temporary disk account, measured after each
// prepare and execution. An execution is refused before it builds
// anything while the account is full, and its result table is metered as
// it is built (TDataCursor::FillLimit): one that would pass what the
// account has left stops there. A result the account cannot hold is
// dropped with the statement's preparation (the client prepares it again)
// and the request fails with 11016. The charges go with the statement
// (freed, or its directory handle closed) and with the session.
//
// Files a statement names (EXPORT, IMPORT) are held inside the database
// directory by the statement's preparation, which knows its session serves
// a remote client (statement_preparation.cpp); a result is saved only into
// a database the configuration gives this user, with the Create right
// there (TRequestContext::CreateDestination). Its flag byte is the
// statement's SaveResult flag (copy the indexes) and asks for progress.
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "engine/cursors/data_cursor.h"
#include "engine/cursors/remote/remote_cursor_state.h"
#include "engine/cursors/remote/remote_param_record.h"
#include "engine/expressions/exp_token.h"
#include "engine/foundation/errors/engine_error.h"
#include "engine/foundation/wire/frame.h"
#include "engine/server/base_thread.h"
#include "engine/server/requests/callback_senders.h"
#include "engine/server/requests/request_context.h"
#include "engine/server/server_session.h"
#include "engine/server/server_thread.h"
#include "engine/sql/data_query.h"
#include "engine/sql/query_statement.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/data_table.h"

namespace engine {

namespace {

constexpr int64_t kVersionParameterCount = 40300;    // prepare replies with the parameter count
constexpr int64_t kVersionPrepareStart = 40900;      // prepare carries line and column
constexpr int64_t kVersionPlan = 41100;              // execute carries the plan flag
constexpr int64_t kVersionResultDirectory = 42400;   // prepare names the result's directory handle

struct TStatementHandle {
  TQueryStatement* Statement;
  uint32_t Handle;
  uint32_t Directory;
};

TStatementHandle StatementOf(TRequestContext& context, uint32_t handle) {
  TSessionHandles::TEntry& entry = context.Entry(handle, THandleKind::Statement);
  return {static_cast<TQueryStatement*>(entry.Object), handle, entry.Owner};
}

TStatementHandle ReadStatement(TRequestContext& context) { return StatementOf(context, context.ReadHandle()); }

// The handle of the statement's result cursor, 0 for none.
uint32_t ResultHandle(TRequestContext& context, const TStatementHandle& statement) {
  const TDataCursor* result = statement.Statement->GetResultCursor();
  uint32_t found = 0;
  if (result == nullptr) return 0;
  context.Handles().ForEach(THandleKind::Cursor, statement.Directory,
                            [&](uint32_t handle, const TSessionHandles::TEntry& entry) {
                              if (entry.StatementOwned && entry.Object == result) found = handle;
                            });
  return found;
}

// Removes the handle of the statement's result cursor (and of its BLOBs
// and filters); the statement frees the cursor itself.
void ForgetResult(TRequestContext& context, const TStatementHandle& statement) {
  if (const uint32_t handle = ResultHandle(context, statement); handle != 0) context.Handles().Remove(handle);
}

// The bytes the files of the statement's result table hold (0 for a live
// result, which is the table itself).
int64_t ResultTableBytes(const TQueryStatement& query) {
  const TDataCursor* result = query.GetResultCursor();
  if (result == nullptr || !result->Temporary || result->Table() == nullptr) return 0;
  TDataTable& table = *result->Table();
  return static_cast<int64_t>(table.GetDataFileSize() + table.GetIndexFileSize() + table.GetBlobFileSize());
}

// The statement loses its preparation, and with it its result: a fresh,
// unprepared statement takes its place under the same handle.
void DropPreparation(TRequestContext& context, const TStatementHandle& statement) noexcept {
  ForgetResult(context, statement);
  TSessionHandles::TEntry* entry = context.Handles().Find(statement.Handle, THandleKind::Statement);
  TDataDirectory* directory = statement.Statement->StatementDirectory();
  if (entry == nullptr || directory == nullptr) return;
  try {
    auto fresh = std::make_unique<TQueryStatement>(*directory);
    context.Session().Account().Drop(statement.Statement);
    delete statement.Statement;
    entry->Object = fresh.release();
  } catch (...) {
    // No memory for a fresh one: the old one stays, charged as it was.
  }
}

// Charges the files of the statement's result to the temporary disk; a
// result the account cannot hold is dropped and the error passes on.
void KeepResult(TRequestContext& context, const TStatementHandle& statement) {
  try {
    context.Session().Account().Keep(statement.Statement, TAccountKind::TempDisk, ResultTableBytes(*statement.Statement));
  } catch (...) {
    DropPreparation(context, statement);
    throw;
  }
}

// Prepares `sql` in the statement with its trees metered against what the
// memory account has left (besides what the statement holds already, which
// the new preparation frees), and charges what it keeps.
void PrepareMetered(TRequestContext& context, const TStatementHandle& statement, std::string_view sql, uint32_t line,
                    uint32_t column) {
  TSessionAccount& account = context.Session().Account();
  const int64_t held = account.Kept(statement.Statement, TAccountKind::Memory);
  const int64_t room = account.Room(TAccountKind::Memory);
  TNodeMemoryMeter meter(room > std::numeric_limits<int64_t>::max() - held ? std::numeric_limits<int64_t>::max()
                                                                             : room + held);
  try {
    statement.Statement->Prepare(sql, line, column);
  } catch (...) {
    // The failed preparation freed what it built, and its old trees.
    account.Drop(statement.Statement);
    if (meter.Refused()) account.RaiseFull(TAccountKind::Memory);
    throw;
  }
  try {
    // Refused only when other sessions of the user took the room meanwhile.
    account.Keep(statement.Statement, TAccountKind::Memory, held + meter.Net());
  } catch (...) {
    DropPreparation(context, statement);
    throw;
  }
}

// The rights of a result's directory: a private result table's (in the
// session's own folder) Read alone, so that its client reads it and
// changes neither its records nor its BLOBs (the rows of every request
// that does need more), as its growth in the temp folder is charged only
// by the statement's next preparation or execution; a live result's, or a
// SELECT INTO's table, the user's for its database ("Memory": all). The
// directory is the one every handle of that database shares.
uint32_t ResultRights(TRequestContext& context, const TQueryStatement& statement, TDataDirectory& directory) {
  const TDataQuery* block = statement.Block();
  const bool private_table = statement.ResultIsLive == 0 && block != nullptr && block->TargetTableName.empty();
  if (private_table) return RightBit(drRead);
  if (directory.IsInMemory()) return kAllDatabaseRights;
  return context.Session().DatabaseRights(directory.Name());
}

void WriteResultDescription(TRequestContext& context, const TStatementHandle& statement, TFrame& reply) {
  TDataCursor& cursor = *statement.Statement->GetResultCursor();
  TDataDirectory& directory = cursor.Database();
  directory.Rights = ResultRights(context, *statement.Statement, directory);
  reply.WriteString(statement.Statement->ResultIsLive != 0 ? directory.Name() : std::string());
  if (context.ClientVersion() >= kVersionResultDirectory) reply.WriteU32(statement.Directory);
  const uint32_t handle = context.AddHandle(THandleKind::Cursor, &cursor, statement.Directory);
  TSessionHandles::TEntry& entry = context.Entry(handle, THandleKind::Cursor);
  entry.StatementOwned = true;
  reply.WriteU32(handle);
  reply.WriteString(cursor.TableName());
  WriteOpenOptions(reply, cursor);
  reply.WriteBool(cursor.Temporary);
  reply.WriteBool(cursor.IsNaturalOrder());
  if (OtherRemoteOpens(context, statement.Directory, handle, cursor.Table()) == 0) {
    WriteTableInformation(reply, cursor, (directory.Rights & kRowChangeRights) == 0, context.ClientVersion());
  }
  WriteCursorState(reply, cursor);
  reply.WriteBool(cursor.Opened());
  entry.RemoteOpened = true;
}

// The statement's callbacks set to the senders the client asked for by
// the statement's kind, cleared again when the execution ends. The data
// of every callback is the connection thread.
class TStatementReports {
 public:
  struct TFlags {
    bool Progress = false;
    bool DataLost = false;
    bool Log = false;
  };

  TStatementReports(TRequestContext& context, TQueryStatement& statement, const TFlags& flags)
      : statement_(statement) {
    void* thread = static_cast<TBaseThread*>(&context.Thread());
    switch (statement.Kind()) {
      case kStatementSelect:
      case kStatementInsert:
      case kStatementUpdate:
      case kStatementDelete:
        if (flags.Progress) statement.SetQueryProgressCallback(thread, &QueryProgress);
        break;
      case kStatementAlterTable:
      case kStatementCreateIndex:
        if (flags.Progress) statement.SetProgressCallback(thread, &Progress);
        if (flags.DataLost) statement.SetDataLostCallback(thread, &DataLost);
        break;
      case kStatementOptimizeTable:
      case kStatementExportTable:
      case kStatementImportTable:
        if (flags.Progress) statement.SetProgressCallback(thread, &Progress);
        break;
      case kStatementVerifyTable:
      case kStatementRepairTable:
      case kStatementUpgradeTable:
        if (flags.Progress) statement.SetSteppedProgressCallback(thread, &SteppedProgress);
        if (flags.Log) statement.SetLogCallback(thread, &Log);
        break;
      default:
        break;
    }
  }
  // Only progress, for saving a result.
  TStatementReports(TRequestContext& context, TQueryStatement& statement, bool progress) : statement_(statement) {
    if (progress) statement.SetProgressCallback(static_cast<TBaseThread*>(&context.Thread()), &Progress);
  }
  ~TStatementReports() {
    statement_.SetQueryProgressCallback(nullptr, nullptr);
    statement_.SetProgressCallback(nullptr, nullptr);
    statement_.SetSteppedProgressCallback(nullptr, nullptr);
    statement_.SetDataLostCallback(nullptr, nullptr);
    statement_.SetLogCallback(nullptr, nullptr);
  }
  TStatementReports(const TStatementReports&) = delete;
  TStatementReports& operator=(const TStatementReports&) = delete;

 private:
  static TBaseThread& Thread(void* data) { return *static_cast<TBaseThread*>(data); }
  static void QueryProgress(void* data, uint16_t percent, uint8_t& abort) {
    bool stop = abort != 0;
    AskStatementProgress(Thread(data), percent, stop);
    abort = stop ? 1 : 0;
  }
  static void Progress(void* data, uint16_t percent) { SendProgress(Thread(data), percent); }
  static void SteppedProgress(void* data, const std::string& step, uint16_t percent) {
    SendSteppedProgress(Thread(data), step, percent);
  }
  static void Log(void* data, const std::string& text) { SendLogMessage(Thread(data), text); }
  static void DataLost(void* data, uint8_t cause, const std::string& text, uint8_t& go_on, uint8_t& stop_asking) {
    bool go = go_on != 0, stop = stop_asking != 0;
    AskDataLost(Thread(data), cause, text, go, stop);
    go_on = go ? 1 : 0;
    stop_asking = stop ? 1 : 0;
  }

  TQueryStatement& statement_;
};

}  // namespace

void HandleCreateStatement(TRequestContext& context) {
  uint32_t directory_handle = 0;
  TDataDirectory& directory = context.ReadDirectory(&directory_handle);
  auto statement = std::make_unique<TQueryStatement>(directory);
  const uint32_t handle = context.AddHandle(THandleKind::Statement, statement.get(), directory_handle);
  try {
    context.BeginReply().WriteU32(handle);
    context.FinishReply();
  } catch (...) {
    context.Handles().Remove(handle);
    throw;
  }
  statement.release();
}

// What a statement's parse may build from its text, in multiples of it.
constexpr size_t kStatementParseFactor = 4;

void HandlePrepareStatement(TRequestContext& context) {
  const TStatementHandle statement = ReadStatement(context);
  TFrame& params = context.Params();
  const uint32_t length = params.ReadU32();
  std::vector<uint8_t> text;
  params.ReadBytes(text, length);
  if (text.size() != length) context.RaiseInvalidRequest();
  // The parse builds from the text (its tokens, the values of its literals,
  // the statement's tree): counted as kStatementParseFactor times the text
  // while the request runs, so that large statements from many clients at
  // once stay within the budget.
  params.HoldCopy(size_t{length} * kStatementParseFactor);
  const uint8_t live = params.ReadU8();
  const int32_t max_rows = params.ReadI32();
  uint32_t line = 1, column = 1;
  if (context.ClientVersion() >= kVersionPrepareStart) {
    line = params.ReadU32();
    column = params.ReadU32();
  }
  TQueryStatement& query = *statement.Statement;
  // The old result's handle goes before the statement frees the cursor.
  ForgetResult(context, statement);
  query.RequestLive = live;
  query.SetMaxRowCount(max_rows);
  const std::string_view sql(reinterpret_cast<const char*>(text.data()), text.size());
  PrepareMetered(context, statement, sql, line, column);
  // A client's cursor opens in natural order or on the primary index and
  // shows its table's fields as they are: a live result that walks another
  // index, or shows other fields (a column list, calculated fields), is
  // given as a result table.
  if (query.ResultIsLive != 0 && query.GetResultCursor() != nullptr) {
    TDataCursor& result = *query.GetResultCursor();
    bool own_fields = result.FieldCount() == result.TableFieldCount();
    for (uint16_t n = 1; own_fields && n <= result.FieldCount(); ++n) {
      own_fields = result.GetFieldDesc(n).Calculation == nullptr &&
                   result.GetFieldDesc(n).Definition.Bytes == result.GetTableFieldDef(n).Bytes;
    }
    if (!own_fields || (!result.IsNaturalOrder() && result.IndexNumber() != 0)) {
      query.RequestLive = 0;
      PrepareMetered(context, statement, sql, line, column);
    }
  }
  KeepResult(context, statement);
  try {
    TFrame& reply = context.BeginReply();
    reply.WriteU8(query.Kind());
    reply.WriteU8(query.ResultIsLive);
    reply.WriteU8(query.ResultCursorNotOwned);
    reply.WriteU8(query.SingleStar);
    if (context.ClientVersion() > kVersionParameterCount) reply.WriteU32(static_cast<uint32_t>(query.ParameterCount()));
    if (query.Kind() == kStatementSelect) {
      if (query.GetResultCursor() == nullptr) query.RaiseTableError("No result cursor");
      WriteResultDescription(context, statement, reply);
    } else {
      reply.WriteString(query.TargetTableName());
    }
    context.FinishReply();
  } catch (...) {
    ForgetResult(context, statement);
    throw;
  }
}

void HandleExecuteStatement(TRequestContext& context) {
  const TStatementHandle statement = ReadStatement(context);
  TFrame& params = context.Params();
  TCustomFunctionParams values;
  ReadParamRecord(params, values);
  const bool plan = context.ClientVersion() >= kVersionPlan && params.ReadBool();
  TStatementReports::TFlags flags;
  flags.Progress = params.ReadBool();
  flags.DataLost = params.ReadBool();
  flags.Log = params.ReadBool();
  TQueryStatement& query = *statement.Statement;
  TDataCursor* result = nullptr;
  std::string plan_text;
  TSessionAccount& account = context.Session().Account();
  // A full account builds no more results; a result table is built no
  // larger than the room the account has, besides what its last execution
  // holds already (which the new one replaces): past it the table is
  // refused as it grows, and dropped with the statement's preparation.
  // Only the statement's private result table is metered: the target of
  // SELECT ... INTO is a table of the user's database, not temporary disk.
  TDataCursor* building =
      query.Kind() == kStatementSelect && query.ResultIsLive == 0 ? query.GetResultCursor() : nullptr;
  if (building != nullptr && !building->Temporary) building = nullptr;
  if (building != nullptr) {
    if (account.Room(TAccountKind::TempDisk) == 0) account.RaiseFull(TAccountKind::TempDisk);
    const uint64_t room = static_cast<uint64_t>(account.Room(TAccountKind::TempDisk));
    const uint64_t kept = static_cast<uint64_t>(account.Kept(statement.Statement, TAccountKind::TempDisk));
    building->FillLimit = room > UINT64_MAX - kept ? UINT64_MAX : room + kept;
    building->FillLimitPassed = false;
  }
  try {
    TStatementReports reports(context, query, flags);
    query.Execute(result, values.Params, values.Record, values.Blobs, plan, plan_text, flags.Progress,
                  flags.DataLost, flags.Log);
  } catch (...) {
    if (building != nullptr && building->FillLimitPassed) {
      DropPreparation(context, statement);
      account.RaiseFull(TAccountKind::TempDisk);
    }
    throw;
  }
  KeepResult(context, statement);
  TFrame& reply = context.BeginReply();
  reply.WriteDouble(query.ExecutionTime());
  reply.WriteI32(query.RowsAffected());
  if (plan) {
    reply.WriteU32(static_cast<uint32_t>(plan_text.size()));
    reply.WriteParam(plan_text.data(), plan_text.size());
  }
  if (query.Kind() == kStatementSelect && result != nullptr) {
    reply.WriteU32(result->Database().Rights);
    WriteCursorState(reply, *result);
  }
  if (query.Kind() == kStatementStartTransaction && context.ClientVersion() >= kVersionTransactionTables) {
    const TDataQuery* block = query.Block();
    const std::vector<std::string> none;
    const std::vector<std::string>& tables =
        block != nullptr && block->TransactionTables != nullptr ? *block->TransactionTables : none;
    reply.WriteU32(static_cast<uint32_t>(tables.size()));
    for (const std::string& table : tables) reply.WriteString(table);
  }
  context.FinishReply();
}

void HandleFreeStatement(TRequestContext& context) {
  const uint32_t handle = context.ReadHandle();
  // Sent again after its reply was lost: it was done.
  if (context.Handles().WasFreed(handle, THandleKind::Statement)) return context.ReplyDone();
  const TStatementHandle statement = StatementOf(context, handle);
  ForgetResult(context, statement);
  context.Handles().Free(statement.Handle);
  context.Session().Account().Drop(statement.Statement);
  delete statement.Statement;
  context.ReplyDone();
}

void HandleSaveResult(TRequestContext& context) {
  const TStatementHandle statement = ReadStatement(context);
  TFrame& params = context.Params();
  const std::string database = params.ReadString();
  const std::string table = context.ReadTableName();
  const bool progress = params.ReadBool();
  TQueryStatement& query = *statement.Statement;
  const TDataDirectory* own = query.StatementDirectory();
  if (own == nullptr) context.RaiseInvalidRequest();
  const std::string destination = context.CreateDestination(database, *own);
  {
    TStatementReports reports(context, query, progress);
    query.SaveResult(destination, table, progress);
  }
  context.ReplyDone();
}

}  // namespace engine
