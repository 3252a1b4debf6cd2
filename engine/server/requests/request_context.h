// The shared pattern of the data requests a logged-in client makes: the
// dispatch asks the rights of the request's row (request_rights.h) before
// its handler runs; the handler gets a TRequestContext and, in this order,
// reads its parameters (a handle first where it works on an object, looked
// up by kind and owner), asks what a parameter decides (Hold, and the
// rights of a file or another database), restores the client's position,
// runs the engine operation, and writes its reply between BeginReply and
// FinishReply. Whatever the handler raises, at any step, the dispatch turns
// into the error reply (TBaseThread::ErrorReply); what a handler allocates
// is held by scoped objects and freed on every path.
//
// Handlers live in files by family (session_requests.cpp,
// cursor_requests.cpp, ...) and are declared below; request_rights.cpp
// maps each request code to its handler and its rights.
//
// Thread-safety: a context lives for one request on its connection thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/foundation/wire/frame.h"
#include "engine/server/session_handles.h"
#include "engine/sql/statement_rights.h"

namespace engine {

class TDataCursor;
class TDataDirectory;
class TDataTable;
class TServerSession;
class TServerThread;
struct TDataRequestRow;

class TRequestContext {
 public:
  // The thread must have a logged-in session attached; `row` is the
  // request's row of the table of requests (none: the request may keep
  // nothing).
  explicit TRequestContext(TServerThread& thread, const TDataRequestRow* row = nullptr);
  ~TRequestContext();
  TRequestContext(const TRequestContext&) = delete;
  TRequestContext& operator=(const TRequestContext&) = delete;

  TServerThread& Thread() const { return thread_; }
  TServerSession& Session() const { return session_; }
  TSessionHandles& Handles() const;
  const std::string& UserName() const;
  int64_t ClientVersion() const;
  // The request's parameters, positioned after those read so far.
  TFrame& Params() const;

  // --- Handles -------------------------------------------------------------------
  // Each raises 11308 for a handle that is not a live one of this session
  // of the kind (and owner) asked.
  TDataDirectory& Directory(uint32_t handle) const;
  TDataCursor& Cursor(uint32_t handle) const;
  TSessionHandles::TEntry& Entry(uint32_t handle, THandleKind kind, uint32_t owner = 0) const;
  // The next parameter as a handle, and that handle's object.
  uint32_t ReadHandle() const { return Params().ReadU32(); }
  TDataDirectory& ReadDirectory(uint32_t* handle = nullptr) const;
  TDataCursor& ReadCursor(uint32_t* handle = nullptr) const;
  // The next parameter as a table name: a name in the directory, never a
  // path (IsPlainTableName: no separator, drive or "..", no leading '.'), so that nothing outside the
  // database is opened, read, changed or asked about; anything else raises
  // 11308.
  std::string ReadTableName() const;
  // 11308 unless `name` is a plain table name (as ReadTableName demands).
  void CheckTableName(std::string_view name) const;
  // A file the client names for the server to read or write (a backup, an
  // import or export file), judged as SQL statements judge theirs
  // (JudgeDatabaseFileName): relative, without an empty, "." or ".." step
  // or a drive, inside a directory on disk, and none of the files the
  // engine keeps there, also where its symbolic links lead. Anything else
  // raises 11308 before a file is touched. The name in the directory.
  std::string DatabaseFileName(const TDataDirectory& directory, std::string_view name) const;
  // The file an export writes (JudgeExportFileName): judged as
  // DatabaseFileName, never a database backup, and only for a user with
  // the Create right in the database, and the Update right too when a file
  // of the name is there to be replaced (11288 otherwise).
  std::string ExportFileName(const TDataDirectory& directory, std::string_view name) const;
  // The database a copy or a saved result goes to: "" the directory `own`
  // (where the user needs the Create right), else a database by name,
  // never a path: the directory the configuration gives this user (11294
  // when none), where the user must hold the Create right. Returns the
  // destination as CopyTable takes it ("" for `own`).
  std::string CreateDestination(const std::string& database, const TDataDirectory& own) const;
  // A new handle (TSessionHandles::Add); one past the session's cap is
  // logged ("Session handle limit reached") and raises 11308. What the
  // object keeps is charged to the session's account as the handle's (a
  // cursor: CursorMemory; anything else: `memory`); a charge the account
  // cannot hold raises 11016 with the handle gone again.
  uint32_t AddHandle(THandleKind kind, void* object, uint32_t owner = 0, int64_t memory = 0) const;

  // --- What the session keeps -----------------------------------------------------
  // The one door of a cursor's memory (CursorMemory: its buffers, the
  // values of its open BLOBs), charged to the session's account as the
  // handle's: what the cursor of `handle` keeps, with `growing` bytes more
  // that the handler is about to add, or 11016 naming the account, the
  // charge then as it was. A handler asks it before a growth its client
  // decides (a BLOB written), or right after one it cannot size before (a
  // cursor or a BLOB opened), undoing it on refusal. Whatever the
  // handler did, when a request that names a cursor ends the charge is set
  // to what the cursor keeps then (TSessionAccount::Settle): what it freed
  // goes back.
  void KeepCursor(uint32_t handle, int64_t growing = 0) const;
  // Engine error 11308 naming this server.
  [[noreturn]] void RaiseInvalidRequest() const;

  // --- Rights ----------------------------------------------------------------------
  // Before the handler: the rights the row needs, on the database of the
  // object the first parameter names (by the statement's kind for
  // EXECUTESTMT), or 11288. Reads no parameter; a handle that names no
  // object is left to the handler (11308).
  void CheckRights() const;
  // Before the handler keeps `hold` in a table of `directory` because a
  // parameter asked it to: 11308 when the row does not let the request keep
  // it, 11288 unless the user has a right that changes rows there.
  void Hold(THold hold, const TDataDirectory& directory) const;

  // The context of the request this thread serves now (the innermost one
  // while a nested request runs), or null outside one: what an engine hook
  // called in the middle of an operation (a callback filter's test) sends
  // its callback through.
  static TRequestContext* Current();

  // --- Sized parameters -----------------------------------------------------------
  // The next parameter into `out`, which it must fill exactly: any other
  // length raises 11308 with nothing copied (records must be RecordSize
  // bytes, keys the key length).
  void ReadExact(std::span<uint8_t> out) const;

  // --- Position ------------------------------------------------------------------
  // Reads the client position and puts `cursor` there; the read lock a
  // restore took is given back.
  void RestorePosition(TDataCursor& cursor) const;

  // --- Reply ---------------------------------------------------------------------
  // Reply code 0, an empty body: the frame to write the results into.
  TFrame& BeginReply() const;
  void FinishReply() const;
  // BeginReply and FinishReply with nothing between.
  void ReplyDone() const;

 private:
  // The object of the row's kind the first parameter names, or null.
  void* Object() const;
  // The charge of the request's cursor set to what it keeps now.
  void SettleCursor() noexcept;

  TServerThread& thread_;
  TServerSession& session_;
  const TDataRequestRow* row_;
  TRequestContext* outer_;
  // The handle the first parameter names, for a row whose object is a
  // cursor; else 0.
  uint32_t cursor_handle_ = 0;
  // The user's memory account when the request began (GiveBack).
  int64_t memory_before_ = 0;
};

// What a cursor keeps in memory while it lives: its object, while open its
// record images and field descriptors, and its open BLOBs' values.
int64_t CursorMemory(const TDataCursor& cursor) noexcept;

// The remote cursors open on `table` through the directory handle `owner`
// besides `self`: the count the client keeps alike for its table, which
// decides whether an open sends the table's information.
uint32_t OtherRemoteOpens(TRequestContext& context, uint32_t owner, uint32_t self, const TDataTable* table);

// --- Handlers ------------------------------------------------------------------------------
using TRequestHandler = void (*)(TRequestContext& context);

// Session level (session_requests.cpp).
void HandleDeleteMemoryTables(TRequestContext& context);   // 41
void HandleGetTableNames(TRequestContext& context);        // 50
void HandleOpenDataDir(TRequestContext& context);          // 60
void HandleCloseDataDir(TRequestContext& context);         // 70
void HandleAddPassword(TRequestContext& context);          // 80
void HandleDeletePassword(TRequestContext& context);       // 90
void HandleDeleteAllPasswords(TRequestContext& context);   // 100
void HandleStartTransaction(TRequestContext& context);     // 110
void HandleCommitTransaction(TRequestContext& context);    // 120
void HandleRollbackTransaction(TRequestContext& context);  // 130
void HandleBackup(TRequestContext& context);               // 131
void HandleBackupInfo(TRequestContext& context);           // 132
void HandleRestore(TRequestContext& context);              // 133
void HandleCreateCursor(TRequestContext& context);         // 140
void HandleTableExists(TRequestContext& context);          // 450
void HandleSetOwnPassword(TRequestContext& context);       // 840
void HandleGetDatabaseNames(TRequestContext& context);     // 900
void HandleGetProcedureNames(TRequestContext& context);    // 901
void HandleGetDatabaseUser(TRequestContext& context);      // 990

// Cursors (cursor_requests.cpp).
void HandleOpenCursor(TRequestContext& context);     // 150
void HandleCloseCursor(TRequestContext& context);    // 160
void HandleFreeCursor(TRequestContext& context);     // 170

// Navigation and reading (navigation_requests.cpp).
void HandleSetIndexName(TRequestContext& context);    // 180
void HandleSetToBegin(TRequestContext& context);      // 190
void HandleSetToEnd(TRequestContext& context);        // 200
void HandleSetToRecNo(TRequestContext& context);      // 210
void HandleSetToCursor(TRequestContext& context);     // 220
void HandleGetCurRecord(TRequestContext& context);    // 230
void HandleCloneCurRecord(TRequestContext& context);  // 240
void HandleGetNextRecord(TRequestContext& context);   // 250
void HandleGetPriorRecord(TRequestContext& context);  // 260
void HandleRefresh(TRequestContext& context);         // 330
void HandleSetToBookmark(TRequestContext& context);   // 340
void HandleFind(TRequestContext& context);            // 350
void HandleLocate(TRequestContext& context);          // 360
void HandleSetRange(TRequestContext& context);        // 370
void HandleResetRange(TRequestContext& context);      // 380
void HandleGetDataHeader(TRequestContext& context);   // 440
void HandleTableSize(TRequestContext& context);       // 451
void HandleTextIndexParams(TRequestContext& context); // 710

// Record changes, flushes and locks (record_requests.cpp).
void HandleAppendRecord(TRequestContext& context);    // 270
void HandleModifyRecord(TRequestContext& context);    // 280
void HandleDeleteRecord(TRequestContext& context);    // 290
void HandleCancelRecord(TRequestContext& context);    // 300
void HandleFlushBuffers(TRequestContext& context);    // 310
void HandleFlushOSBuffers(TRequestContext& context);  // 320
void HandleLockTable(TRequestContext& context);       // 390
void HandleUnlockTable(TRequestContext& context);     // 400
void HandleUnlockRecord(TRequestContext& context);    // 410
void HandleLockSemaphore(TRequestContext& context);   // 420
void HandleUnlockSemaphore(TRequestContext& context); // 430

// BLOBs (blob_requests.cpp).
void HandleOpenBlob(TRequestContext& context);       // 640
void HandleFreeBlob(TRequestContext& context);       // 650
void HandleFreeAllBlobs(TRequestContext& context);   // 660
void HandleGetBlob(TRequestContext& context);        // 670
void HandlePutBlob(TRequestContext& context);        // 680
void HandleTruncateBlob(TRequestContext& context);   // 690
void HandleGetBlobSize(TRequestContext& context);    // 700
// The BLOB values block of an append or modify, read into the open BLOBs
// of `cursor` that it names (each opened by this session on `cursor` for
// the very record, else 11308), whose fields of `record` then name them.
// Without `listed`, every other BLOB field of `record` holds the reference
// its stored record has (none for a record not stored), whatever the
// client's bytes said; with it, the other fields are left to the caller
// and `listed` tells, by field number, the fields the block named (empty
// when it named none). For a `new_record` a BLOB may also be one opened on
// no record and never written (a new value: a clone's copy).
void ReadBlobValues(TRequestContext& context, TDataCursor& cursor, uint8_t* record,
                    std::vector<bool>* listed = nullptr, bool new_record = false);
// Removes the session's handles of `cursor`'s BLOBs (the cursor of handle
// `cursor_handle`) that the cursor no longer has open: after a free, or
// after a change let go of them.
void ForgetFreedBlobs(TRequestContext& context, TDataCursor& cursor, uint32_t cursor_handle);

// Filters (filter_requests.cpp).
void HandleAddExprFilter(TRequestContext& context);      // 720
void HandleAddCallbackFilter(TRequestContext& context);  // 730
void HandleDropFilter(TRequestContext& context);         // 740
void HandleActivateFilter(TRequestContext& context);     // 750
void HandleDeactivateFilter(TRequestContext& context);   // 760

// Statements (statement_requests.cpp).
void HandleCreateStatement(TRequestContext& context);   // 790
void HandlePrepareStatement(TRequestContext& context);  // 800
void HandleExecuteStatement(TRequestContext& context);  // 810
void HandleFreeStatement(TRequestContext& context);     // 820
void HandleSaveResult(TRequestContext& context);        // 830

// Table streams (stream_requests.cpp).
void HandleLoadFromStream(TRequestContext& context);  // 580
void HandleSaveToStream(TRequestContext& context);    // 590

// The server's facts (server_fact_requests.cpp).
void HandleGetServerName(TRequestContext& context);         // 1090
void HandleGetServerDescription(TRequestContext& context);  // 1100
void HandleGetDateTime(TRequestContext& context);           // 1240
void HandleGetUTCDateTime(TRequestContext& context);        // 1250

// Server procedures (procedure_requests.cpp).
void HandleProcedure(TRequestContext& context);  // 1251

// Table maintenance (table_requests.cpp).
void HandleCreateTable(TRequestContext& context);            // 470
void HandleAlterTable(TRequestContext& context);             // 480
void HandleRepairTable(TRequestContext& context);            // 490
void HandleUpgradeTable(TRequestContext& context);           // 500
void HandleEmptyTable(TRequestContext& context);             // 510
void HandleDeleteTable(TRequestContext& context);            // 520
void HandleRenameTable(TRequestContext& context);            // 530
void HandleOptimizeTable(TRequestContext& context);          // 540
void HandleCopyTable(TRequestContext& context);              // 550
void HandleImportTable(TRequestContext& context);            // 560
void HandleExportTable(TRequestContext& context);            // 570
void HandleAddPrimaryIndex(TRequestContext& context);        // 600
void HandleAddSecondaryIndex(TRequestContext& context);      // 610
void HandleDeleteIndex(TRequestContext& context);            // 620
void HandleDeleteAllIndexes(TRequestContext& context);       // 630

// Record blocks (record_block_requests.cpp).
void HandleReadNextRecordBlock(TRequestContext& context);      // 1270
void HandleReadPriorRecordBlock(TRequestContext& context);     // 1280
void HandleReadFirstRecordBlock(TRequestContext& context);     // 1290
void HandleReadLastRecordBlock(TRequestContext& context);      // 1300
void HandleReadAbsoluteRecordBlock(TRequestContext& context);  // 1310
void HandleReadBookmarkRecordBlock(TRequestContext& context);  // 1320
void HandleRefreshRecordBlock(TRequestContext& context);       // 1330
void HandleAddRecordBlock(TRequestContext& context);           // 1340
void HandleUpdateRecordBlock(TRequestContext& context);        // 1350
void HandleDeleteRecordBlock(TRequestContext& context);        // 1360

}  // namespace engine
