/*
 * Builds a constant table that ties request codes to their handlers and to the object, rights and
 * holds each one involves, and looks rows up in it. Short aliases and the Row helper keep the
 * table to about a line per request. RowsFollowTheRules walks the finished table during
 * compilation, and a static_assert stops the build when it fails. FindDataRequest relies on that
 * check, since its binary search is right only over strictly ascending codes. Nothing here changes
 * at run time, and the handlers are only pointed to, not called.
 */
#include "engine/server/requests/request_rights.h"

#include <algorithm>
#include <iterator>

namespace engine {

namespace {

// For requests whose first parameter is no handle. With no object there is no database to ask
// rights on, so such a row must have zero Needs and no holds; its handler does any checking
// itself, as HandleGetDatabaseUser does by comparing the user name.
constexpr TRequestObject kNone = TRequestObject::kNone;
// Also the object of CREATECURSOR and CREATESTMT: the new cursor or statement has no handle until
// the reply carries one, so the directory it will belong to is what the client can name.
constexpr TRequestObject kDirectory = TRequestObject::kDirectory;
constexpr TRequestObject kCursor = TRequestObject::kCursor;
// The rows with this object need no right of their own: preparation asks for table rights,
// execution goes by the statement's kind, and HandleSaveResult goes through CreateDestination.
constexpr TRequestObject kStatement = TRequestObject::kStatement;

// Zero means the row itself asks nothing; the handler still resolves its handle. Rows that release
// something use it, so COMMITTRANS and UNLOCKTABLE pass without a right although STARTTRANS and
// LOCKTABLE need one.
constexpr uint32_t kNoRight = 0;
// Asked when a cursor is opened, not again for each fetch such as GETNEXTRECORD. It is also the
// one right a private result table's directory gets (ResultRights), so rows needing another right
// refuse a change there.
constexpr uint32_t kRead = RightBit(drRead);
constexpr uint32_t kInsert = RightBit(drInsert);
// Covers changing existing records, singly or in a block. Requests that fit several kinds of
// change, such as PUTBLOB, use kRowChangeRights instead, where any one of the rights is enough.
constexpr uint32_t kUpdate = RightBit(drUpdate);
// Also what EMPTYTABLE needs: emptying a table counts as removing its rows, while removing the
// table itself takes kDrop.
constexpr uint32_t kDelete = RightBit(drDelete);
// Covers adding indexes as well as creating tables; ALTERTABLE has its own right.
constexpr uint32_t kCreate = RightBit(drCreate);
constexpr uint32_t kAlter = RightBit(drAlter);
// Covers deleting indexes as well as tables, mirroring kCreate.
constexpr uint32_t kDrop = RightBit(drDrop);
constexpr uint32_t kRename = RightBit(drRename);
// Shared by repair, upgrade and optimize, so a user granted one of these requests has all three.
constexpr uint32_t kMaintain = RightBit(drMaintain);
constexpr uint32_t kBackup = RightBit(drBackup);
// Needed for BACKUPINFO too, so the right to make backups does not by itself let a user read what
// a backup file holds.
constexpr uint32_t kRestore = RightBit(drRestore);

// Being constexpr, it lets the whole table be a constant that the checks below can read during
// compilation. Several bits in `needs` mean any one of them suffices, not all.
constexpr TDataRequestRow Row(TRequestCode code, TRequestHandler handler, TRequestObject object, uint32_t needs,
                              uint8_t holds) {
  // The last member is ByStatementKind. EXECUTESTMT is the one row that sets it, so it is written
  // out as a braced initializer instead of going through this helper.
  return {code, handler, object, needs, holds, false};
}

// Rights a handler asks itself, besides its row's, where a parameter
// decides: an export's file (Create, and Update to replace one), a copy's
// or a saved result's destination database (Create), a stream loaded in
// place of the rows (Update and Delete), OPENDATADIR's and a procedure's
// entry in the configuration.
constexpr TDataRequestRow kDataRequests[] = {
    Row(REQUEST_DELALLMEMTABLES, &HandleDeleteMemoryTables, kNone, kNoRight, kHoldsNothing),
    Row(REQUEST_GETTABLENAMES, &HandleGetTableNames, kDirectory, kNoRight, kHoldsNothing),
    Row(REQUEST_OPENDATADIR, &HandleOpenDataDir, kNone, kNoRight, kHoldsNothing),
    Row(REQUEST_CLOSEDATADIR, &HandleCloseDataDir, kDirectory, kNoRight, kHoldsNothing),
    Row(REQUEST_ADDPASSWORD, &HandleAddPassword, kNone, kNoRight, kHoldsNothing),
    Row(REQUEST_DELPASSWORD, &HandleDeletePassword, kNone, kNoRight, kHoldsNothing),
    Row(REQUEST_DELALLPASSWORDS, &HandleDeleteAllPasswords, kNone, kNoRight, kHoldsNothing),
    Row(REQUEST_STARTTRANS, &HandleStartTransaction, kDirectory, kRowChangeRights, kHoldTransaction),
    Row(REQUEST_COMMITTRANS, &HandleCommitTransaction, kDirectory, kNoRight, kHoldsNothing),
    Row(REQUEST_ROLLBACKTRANS, &HandleRollbackTransaction, kDirectory, kNoRight, kHoldsNothing),
    Row(REQUEST_BACKUP, &HandleBackup, kDirectory, kBackup, kHoldsNothing),
    Row(REQUEST_BACKUPINFO, &HandleBackupInfo, kDirectory, kRestore, kHoldsNothing),
    Row(REQUEST_RESTORE, &HandleRestore, kDirectory, kRestore, kHoldsNothing),
    Row(REQUEST_CREATECURSOR, &HandleCreateCursor, kDirectory, kNoRight, kHoldsNothing),
    // Exclusive only with its flag, asked then (Hold).
    Row(REQUEST_OPENCURSOR, &HandleOpenCursor, kCursor, kRead, kHoldExclusiveOpen),
    Row(REQUEST_CLOSECURSOR, &HandleCloseCursor, kCursor, kNoRight, kHoldsNothing),
    Row(REQUEST_FREECURSOR, &HandleFreeCursor, kCursor, kNoRight, kHoldsNothing),
    Row(REQUEST_SETINDEXNAME, &HandleSetIndexName, kCursor, kNoRight, kHoldsNothing),
    Row(REQUEST_SETTOBEGIN, &HandleSetToBegin, kCursor, kNoRight, kHoldsNothing),
    Row(REQUEST_SETTOEND, &HandleSetToEnd, kCursor, kNoRight, kHoldsNothing),
    Row(REQUEST_SETTORECNO, &HandleSetToRecNo, kCursor, kNoRight, kHoldsNothing),
    Row(REQUEST_SETTOCURSOR, &HandleSetToCursor, kCursor, kNoRight, kHoldsNothing),
    // The record locked for a change only with its lock flag, asked then.
    Row(REQUEST_GETCURRECORD, &HandleGetCurRecord, kCursor, kNoRight, kHoldRecordLocks),
    Row(REQUEST_CLONECURRECORD, &HandleCloneCurRecord, kCursor, kNoRight, kHoldsNothing),
    Row(REQUEST_GETNEXTRECORD, &HandleGetNextRecord, kCursor, kNoRight, kHoldsNothing),
    Row(REQUEST_GETPRIORRECORD, &HandleGetPriorRecord, kCursor, kNoRight, kHoldsNothing),
    Row(REQUEST_APPENDRECORD, &HandleAppendRecord, kCursor, kInsert, kHoldsNothing),
    // Keeps the record's lock when its client asks to.
    Row(REQUEST_MODIFYRECORD, &HandleModifyRecord, kCursor, kUpdate, kHoldRecordLocks),
    Row(REQUEST_DELETERECORD, &HandleDeleteRecord, kCursor, kDelete, kHoldsNothing),
    Row(REQUEST_CANCELRECORD, &HandleCancelRecord, kCursor, kNoRight, kHoldsNothing),
    Row(REQUEST_FLUSHBUFFERS, &HandleFlushBuffers, kCursor, kNoRight, kHoldsNothing),
    Row(REQUEST_FLUSHOSBUFFERS, &HandleFlushOSBuffers, kCursor, kNoRight, kHoldsNothing),
    Row(REQUEST_REFRESH, &HandleRefresh, kCursor, kNoRight, kHoldsNothing),
    Row(REQUEST_SETTOBOOKMARK, &HandleSetToBookmark, kCursor, kNoRight, kHoldsNothing),
    Row(REQUEST_FIND, &HandleFind, kCursor, kNoRight, kHoldsNothing),
    Row(REQUEST_LOCATE, &HandleLocate, kCursor, kNoRight, kHoldsNothing),
    Row(REQUEST_SETRANGE, &HandleSetRange, kCursor, kNoRight, kHoldsNothing),
    Row(REQUEST_RESETRANGE, &HandleResetRange, kCursor, kNoRight, kHoldsNothing),
    Row(REQUEST_LOCKTABLE, &HandleLockTable, kCursor, kRowChangeRights, kHoldTableLock),
    Row(REQUEST_UNLOCKTABLE, &HandleUnlockTable, kCursor, kNoRight, kHoldsNothing),
    Row(REQUEST_UNLOCKRECORD, &HandleUnlockRecord, kCursor, kNoRight, kHoldsNothing),
    // A semaphore keeps out only the takers of the same semaphore.
    Row(REQUEST_LOCKSEMAPHORE, &HandleLockSemaphore, kCursor, kNoRight, kHoldsNothing),
    Row(REQUEST_UNLOCKSEMAPHORE, &HandleUnlockSemaphore, kCursor, kNoRight, kHoldsNothing),
    Row(REQUEST_GETDATAHEADER, &HandleGetDataHeader, kCursor, kRead, kHoldsNothing),
    Row(REQUEST_TABLEEXISTS, &HandleTableExists, kDirectory, kNoRight, kHoldsNothing),
    Row(REQUEST_TABLESIZE, &HandleTableSize, kCursor, kNoRight, kHoldsNothing),
    Row(REQUEST_CREATETABLE, &HandleCreateTable, kCursor, kCreate, kHoldsNothing),
    Row(REQUEST_ALTERTABLE, &HandleAlterTable, kCursor, kAlter, kHoldsNothing),
    Row(REQUEST_REPAIRTABLE, &HandleRepairTable, kCursor, kMaintain, kHoldsNothing),
    Row(REQUEST_UPGRADETABLE, &HandleUpgradeTable, kCursor, kMaintain, kHoldsNothing),
    Row(REQUEST_EMPTYTABLE, &HandleEmptyTable, kCursor, kDelete, kHoldsNothing),
    Row(REQUEST_DELETETABLE, &HandleDeleteTable, kCursor, kDrop, kHoldsNothing),
    Row(REQUEST_RENAMETABLE, &HandleRenameTable, kCursor, kRename, kHoldsNothing),
    Row(REQUEST_OPTIMIZETABLE, &HandleOptimizeTable, kCursor, kMaintain, kHoldsNothing),
    Row(REQUEST_COPYTABLE, &HandleCopyTable, kCursor, kRead, kHoldsNothing),
    Row(REQUEST_IMPORTTABLE, &HandleImportTable, kCursor, kInsert, kHoldsNothing),
    Row(REQUEST_EXPORTTABLE, &HandleExportTable, kCursor, kNoRight, kHoldsNothing),
    Row(REQUEST_LOADFROMSTREAM, &HandleLoadFromStream, kCursor, kInsert, kHoldsNothing),
    Row(REQUEST_SAVETOSTREAM, &HandleSaveToStream, kCursor, kNoRight, kHoldsNothing),
    Row(REQUEST_ADDPRIMARYINDEX, &HandleAddPrimaryIndex, kCursor, kCreate, kHoldsNothing),
    Row(REQUEST_ADDSECONDARYINDEX, &HandleAddSecondaryIndex, kCursor, kCreate, kHoldsNothing),
    Row(REQUEST_DELETEINDEX, &HandleDeleteIndex, kCursor, kDrop, kHoldsNothing),
    Row(REQUEST_DELETEALLINDEXES, &HandleDeleteAllIndexes, kCursor, kDrop, kHoldsNothing),
    Row(REQUEST_OPENBLOB, &HandleOpenBlob, kCursor, kNoRight, kHoldsNothing),
    Row(REQUEST_FREEBLOB, &HandleFreeBlob, kCursor, kNoRight, kHoldsNothing),
    Row(REQUEST_FREEALLBLOBS, &HandleFreeAllBlobs, kCursor, kNoRight, kHoldsNothing),
    Row(REQUEST_GETBLOB, &HandleGetBlob, kCursor, kNoRight, kHoldsNothing),
    // A BLOB is changed only to be posted by a change of its record.
    Row(REQUEST_PUTBLOB, &HandlePutBlob, kCursor, kRowChangeRights, kHoldsNothing),
    Row(REQUEST_TRUNCATEBLOB, &HandleTruncateBlob, kCursor, kRowChangeRights, kHoldsNothing),
    Row(REQUEST_GETBLOBSIZE, &HandleGetBlobSize, kCursor, kNoRight, kHoldsNothing),
    Row(REQUEST_TEXTINDEXPARAMS, &HandleTextIndexParams, kCursor, kNoRight, kHoldsNothing),
    Row(REQUEST_ADDEXPRFILTER, &HandleAddExprFilter, kCursor, kNoRight, kHoldsNothing),
    Row(REQUEST_ADDCALLBACKFILTER, &HandleAddCallbackFilter, kCursor, kNoRight, kHoldsNothing),
    Row(REQUEST_DROPFILTER, &HandleDropFilter, kCursor, kNoRight, kHoldsNothing),
    Row(REQUEST_ACTIVATEFILTER, &HandleActivateFilter, kCursor, kNoRight, kHoldsNothing),
    Row(REQUEST_DEACTIVATEFILTER, &HandleDeactivateFilter, kCursor, kNoRight, kHoldsNothing),
    Row(REQUEST_CREATESTMT, &HandleCreateStatement, kDirectory, kNoRight, kHoldsNothing),
    // The preparation asks the right of the statement's kind on each table
    // it names, and Read on each it reads.
    Row(REQUEST_PREPARESTMT, &HandlePrepareStatement, kStatement, kNoRight, kHoldsNothing),
    {REQUEST_EXECUTESTMT, &HandleExecuteStatement, kStatement, kNoRight, kHoldsNothing, true},
    Row(REQUEST_FREESTMT, &HandleFreeStatement, kStatement, kNoRight, kHoldsNothing),
    Row(REQUEST_SAVERESULT, &HandleSaveResult, kStatement, kNoRight, kHoldsNothing),
    Row(kRequestSetOwnPassword, &HandleSetOwnPassword, kNone, kNoRight, kHoldsNothing),
    Row(REQUEST_GETDBNAMES, &HandleGetDatabaseNames, kNone, kNoRight, kHoldsNothing),
    Row(REQUEST_GETPROCNAMES, &HandleGetProcedureNames, kNone, kNoRight, kHoldsNothing),
    Row(REQUEST_GETDBUSER, &HandleGetDatabaseUser, kNone, kNoRight, kHoldsNothing),
    Row(REQUEST_GETSERVERNAME, &HandleGetServerName, kNone, kNoRight, kHoldsNothing),
    Row(REQUEST_GETSERVERDESC, &HandleGetServerDescription, kNone, kNoRight, kHoldsNothing),
    Row(REQUEST_GETDATETIME, &HandleGetDateTime, kNone, kNoRight, kHoldsNothing),
    Row(REQUEST_GETUTCDATETIME, &HandleGetUTCDateTime, kNone, kNoRight, kHoldsNothing),
    Row(REQUEST_PROCEDURE, &HandleProcedure, kNone, kNoRight, kHoldsNothing),
    Row(REQUEST_READNEXTRECORDBLOCK, &HandleReadNextRecordBlock, kCursor, kNoRight, kHoldsNothing),
    Row(REQUEST_READPRIORRECORDBLOCK, &HandleReadPriorRecordBlock, kCursor, kNoRight, kHoldsNothing),
    Row(REQUEST_READFIRSTRECORDBLOCK, &HandleReadFirstRecordBlock, kCursor, kNoRight, kHoldsNothing),
    Row(REQUEST_READLASTRECORDBLOCK, &HandleReadLastRecordBlock, kCursor, kNoRight, kHoldsNothing),
    Row(REQUEST_READABSOLUTERECORDBLOCK, &HandleReadAbsoluteRecordBlock, kCursor, kNoRight, kHoldsNothing),
    Row(REQUEST_READBOOKMARKRECORDBLOCK, &HandleReadBookmarkRecordBlock, kCursor, kNoRight, kHoldsNothing),
    Row(REQUEST_REFRESHRECORDBLOCK, &HandleRefreshRecordBlock, kCursor, kNoRight, kHoldsNothing),
    Row(REQUEST_ADDRECORDBLOCK, &HandleAddRecordBlock, kCursor, kInsert, kHoldsNothing),
    Row(REQUEST_UPDATERECORDBLOCK, &HandleUpdateRecordBlock, kCursor, kUpdate, kHoldsNothing),
    Row(REQUEST_DELETERECORDBLOCK, &HandleDeleteRecordBlock, kCursor, kDelete, kHoldsNothing),
};

// Returns false at the first bad row without telling which one, so after a failed build look at
// the rows just edited. It does not require a change right of a row that may hold something:
// GETCURRECORD has record locks with zero Needs, and Hold asks for the right when the lock is
// taken.
constexpr bool RowsFollowTheRules() {
  for (size_t i = 0; i < std::size(kDataRequests); ++i) {
    const TDataRequestRow& row = kDataRequests[i];
    // Using >= refuses duplicates as well as disorder: codes 5, 7 pass, while 7, 5 and 5, 5 fail.
    // The i > 0 test comes first because the first row has no predecessor and i - 1 would wrap
    // around.
    if (i > 0 && kDataRequests[i - 1].Code >= row.Code) return false;
    // A right is always asked on some database, and without an object there is none to ask it on.
    if (row.Needs != 0 && row.Object == TRequestObject::kNone) return false;
    // What a request keeps is in a table of the object's database.
    if (row.Holds != kHoldsNothing && row.Object == TRequestObject::kNone) return false;
    // Only a statement handle leads to a statement kind, so on another object there would be
    // nothing to take the rights and holds from.
    if (row.ByStatementKind && row.Object != TRequestObject::kStatement) return false;
  }
  return true;
}
// A new row must go in at its code's place, not at the end; otherwise compilation stops here.
static_assert(RowsFollowTheRules(), "rows ascend by code and name the object of their rights and holds");

}  // namespace

// The span refers to the table itself, which lasts as long as the program, so callers may keep it
// without copying.
std::span<const TDataRequestRow> DataRequestRows() { return kDataRequests; }

// The pointer leads into the constant table: it stays valid, and the caller must not free it.
const TDataRequestRow* FindDataRequest(TRequestCode code) {
  // Finds the first row whose code is not below the wanted one, which need not be a match. With
  // codes 10, 20, 30, looking for 20 stops at 20, looking for 25 stops at 30, and looking for 40
  // gives the end.
  const auto* at = std::lower_bound(std::begin(kDataRequests), std::end(kDataRequests), code,
                                    [](const TDataRequestRow& row, TRequestCode wanted) { return row.Code < wanted; });
  // The end test must come before at->Code, since a code above the last row leaves nothing to
  // read. The equality test then turns a near miss, such as 30 found for 25, into null.
  return at != std::end(kDataRequests) && at->Code == code ? at : nullptr;
}

}  // namespace engine
