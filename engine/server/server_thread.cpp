#include "engine/server/server_thread.h"

#include <algorithm>
#include <iterator>

#include "engine/foundation/core/request_codes.h"
#include "engine/server/data_server.h"
#include "engine/server/requests/request_context.h"
#include "engine/server/server_session.h"

namespace engine {

namespace {

struct TDataRequestRow {
  TRequestCode Code;
  TRequestHandler Handler;
};

// The data requests of a logged-in client, ascending by code.
constexpr TDataRequestRow kDataRequests[] = {
    {REQUEST_DELALLMEMTABLES, &HandleDeleteMemoryTables},
    {REQUEST_GETTABLENAMES, &HandleGetTableNames},
    {REQUEST_OPENDATADIR, &HandleOpenDataDir},
    {REQUEST_CLOSEDATADIR, &HandleCloseDataDir},
    {REQUEST_ADDPASSWORD, &HandleAddPassword},
    {REQUEST_DELPASSWORD, &HandleDeletePassword},
    {REQUEST_DELALLPASSWORDS, &HandleDeleteAllPasswords},
    {REQUEST_STARTTRANS, &HandleStartTransaction},
    {REQUEST_COMMITTRANS, &HandleCommitTransaction},
    {REQUEST_ROLLBACKTRANS, &HandleRollbackTransaction},
    {REQUEST_BACKUP, &HandleBackup},
    {REQUEST_BACKUPINFO, &HandleBackupInfo},
    {REQUEST_RESTORE, &HandleRestore},
    {REQUEST_CREATECURSOR, &HandleCreateCursor},
    {REQUEST_OPENCURSOR, &HandleOpenCursor},
    {REQUEST_CLOSECURSOR, &HandleCloseCursor},
    {REQUEST_FREECURSOR, &HandleFreeCursor},
    {REQUEST_SETINDEXNAME, &HandleSetIndexName},
    {REQUEST_SETTOBEGIN, &HandleSetToBegin},
    {REQUEST_SETTOEND, &HandleSetToEnd},
    {REQUEST_SETTORECNO, &HandleSetToRecNo},
    {REQUEST_SETTOCURSOR, &HandleSetToCursor},
    {REQUEST_GETCURRECORD, &HandleGetCurRecord},
    {REQUEST_CLONECURRECORD, &HandleCloneCurRecord},
    {REQUEST_GETNEXTRECORD, &HandleGetNextRecord},
    {REQUEST_GETPRIORRECORD, &HandleGetPriorRecord},
    {REQUEST_APPENDRECORD, &HandleAppendRecord},
    {REQUEST_MODIFYRECORD, &HandleModifyRecord},
    {REQUEST_DELETERECORD, &HandleDeleteRecord},
    {REQUEST_CANCELRECORD, &HandleCancelRecord},
    {REQUEST_FLUSHBUFFERS, &HandleFlushBuffers},
    {REQUEST_FLUSHOSBUFFERS, &HandleFlushOSBuffers},
    {REQUEST_REFRESH, &HandleRefresh},
    {REQUEST_SETTOBOOKMARK, &HandleSetToBookmark},
    {REQUEST_FIND, &HandleFind},
    {REQUEST_LOCATE, &HandleLocate},
    {REQUEST_SETRANGE, &HandleSetRange},
    {REQUEST_RESETRANGE, &HandleResetRange},
    {REQUEST_LOCKTABLE, &HandleLockTable},
    {REQUEST_UNLOCKTABLE, &HandleUnlockTable},
    {REQUEST_UNLOCKRECORD, &HandleUnlockRecord},
    {REQUEST_LOCKSEMAPHORE, &HandleLockSemaphore},
    {REQUEST_UNLOCKSEMAPHORE, &HandleUnlockSemaphore},
    {REQUEST_GETDATAHEADER, &HandleGetDataHeader},
    {REQUEST_TABLEEXISTS, &HandleTableExists},
    {REQUEST_TABLESIZE, &HandleTableSize},
    {REQUEST_CREATETABLE, &HandleCreateTable},
    {REQUEST_ALTERTABLE, &HandleAlterTable},
    {REQUEST_REPAIRTABLE, &HandleRepairTable},
    {REQUEST_UPGRADETABLE, &HandleUpgradeTable},
    {REQUEST_EMPTYTABLE, &HandleEmptyTable},
    {REQUEST_DELETETABLE, &HandleDeleteTable},
    {REQUEST_RENAMETABLE, &HandleRenameTable},
    {REQUEST_OPTIMIZETABLE, &HandleOptimizeTable},
    {REQUEST_COPYTABLE, &HandleCopyTable},
    {REQUEST_IMPORTTABLE, &HandleImportTable},
    {REQUEST_EXPORTTABLE, &HandleExportTable},
    {REQUEST_LOADFROMSTREAM, &HandleLoadFromStream},
    {REQUEST_SAVETOSTREAM, &HandleSaveToStream},
    {REQUEST_ADDPRIMARYINDEX, &HandleAddPrimaryIndex},
    {REQUEST_ADDSECONDARYINDEX, &HandleAddSecondaryIndex},
    {REQUEST_DELETEINDEX, &HandleDeleteIndex},
    {REQUEST_DELETEALLINDEXES, &HandleDeleteAllIndexes},
    {REQUEST_OPENBLOB, &HandleOpenBlob},
    {REQUEST_FREEBLOB, &HandleFreeBlob},
    {REQUEST_FREEALLBLOBS, &HandleFreeAllBlobs},
    {REQUEST_GETBLOB, &HandleGetBlob},
    {REQUEST_PUTBLOB, &HandlePutBlob},
    {REQUEST_TRUNCATEBLOB, &HandleTruncateBlob},
    {REQUEST_GETBLOBSIZE, &HandleGetBlobSize},
    {REQUEST_TEXTINDEXPARAMS, &HandleTextIndexParams},
    {REQUEST_ADDEXPRFILTER, &HandleAddExprFilter},
    {REQUEST_ADDCALLBACKFILTER, &HandleAddCallbackFilter},
    {REQUEST_DROPFILTER, &HandleDropFilter},
    {REQUEST_ACTIVATEFILTER, &HandleActivateFilter},
    {REQUEST_DEACTIVATEFILTER, &HandleDeactivateFilter},
    {REQUEST_CREATESTMT, &HandleCreateStatement},
    {REQUEST_PREPARESTMT, &HandlePrepareStatement},
    {REQUEST_EXECUTESTMT, &HandleExecuteStatement},
    {REQUEST_FREESTMT, &HandleFreeStatement},
    {REQUEST_SAVERESULT, &HandleSaveResult},
    {kRequestSetOwnPassword, &HandleSetOwnPassword},
    {REQUEST_GETDBNAMES, &HandleGetDatabaseNames},
    {REQUEST_GETPROCNAMES, &HandleGetProcedureNames},
    {REQUEST_GETDBUSER, &HandleGetDatabaseUser},
    {REQUEST_GETSERVERNAME, &HandleGetServerName},
    {REQUEST_GETSERVERDESC, &HandleGetServerDescription},
    {REQUEST_GETDATETIME, &HandleGetDateTime},
    {REQUEST_GETUTCDATETIME, &HandleGetUTCDateTime},
    {REQUEST_PROCEDURE, &HandleProcedure},
    {REQUEST_READNEXTRECORDBLOCK, &HandleReadNextRecordBlock},
    {REQUEST_READPRIORRECORDBLOCK, &HandleReadPriorRecordBlock},
    {REQUEST_READFIRSTRECORDBLOCK, &HandleReadFirstRecordBlock},
    {REQUEST_READLASTRECORDBLOCK, &HandleReadLastRecordBlock},
    {REQUEST_READABSOLUTERECORDBLOCK, &HandleReadAbsoluteRecordBlock},
    {REQUEST_READBOOKMARKRECORDBLOCK, &HandleReadBookmarkRecordBlock},
    {REQUEST_REFRESHRECORDBLOCK, &HandleRefreshRecordBlock},
    {REQUEST_ADDRECORDBLOCK, &HandleAddRecordBlock},
    {REQUEST_UPDATERECORDBLOCK, &HandleUpdateRecordBlock},
    {REQUEST_DELETERECORDBLOCK, &HandleDeleteRecordBlock},
};
static_assert(std::is_sorted(std::begin(kDataRequests), std::end(kDataRequests),
                             [](const TDataRequestRow& a, const TDataRequestRow& b) { return a.Code < b.Code; }));

TRequestHandler DataRequestHandler(TRequestCode code) {
  const auto* at = std::lower_bound(std::begin(kDataRequests), std::end(kDataRequests), code,
                                    [](const TDataRequestRow& row, TRequestCode wanted) { return row.Code < wanted; });
  return at != std::end(kDataRequests) && at->Code == code ? at->Handler : nullptr;
}

}  // namespace

TServerSession* TServerThread::ServerSession() const { return static_cast<TServerSession*>(Session().get()); }

void TServerThread::DispatchRequest(uint16_t code) {
  if (DispatchConnectionRequest(code)) return;
  if (TTestRequestHandler handler = Server().TestRequestHandler(code)) {
    Guarded([&] { handler(*this); });
    return;
  }
  switch (code) {
    case REQUEST_LOGOUT:
      Guarded([&] { HandleLogout(); });
      return;
    case REQUEST_SESSIONPARAMS:
      Guarded([&] { HandleSessionParams(); });
      return;
    default:
      break;
  }
  if (TRequestHandler handler = DataRequestHandler(code)) {
    Guarded([&] {
      TRequestContext context(*this);
      handler(context);
    });
    return;
  }
  ReplyUnknownRequest();
}

void TServerThread::DoneConnection() {
  // A log hook that fails must not keep the session attached.
  try {
    Log(llInformation, lcConnectionClosed, "Connection closed");
  } catch (...) {
  }
  if (TServerSession* session = ServerSession()) {
    session->ReleaseUserConnection();
    Server().DisconnectSession(*session);
  }
}

bool TServerThread::FreesNothing(uint16_t code) const {
  // Reads and positioning only: a nested request must not close, free or
  // change what the waiting request works on.
  switch (code) {
    case REQUEST_SESSIONPARAMS:
    case REQUEST_GETTABLENAMES:
    case REQUEST_SETTOBEGIN:
    case REQUEST_SETTOEND:
    case REQUEST_SETTORECNO:
    case REQUEST_SETTOCURSOR:
    case REQUEST_GETCURRECORD:
    case REQUEST_CLONECURRECORD:
    case REQUEST_GETNEXTRECORD:
    case REQUEST_GETPRIORRECORD:
    case REQUEST_SETTOBOOKMARK:
    case REQUEST_FIND:
    case REQUEST_LOCATE:
    case REQUEST_GETDATAHEADER:
    case REQUEST_TABLEEXISTS:
    case REQUEST_TABLESIZE:
    case REQUEST_GETBLOB:
    case REQUEST_GETBLOBSIZE:
    case REQUEST_GETSERVERNAME:
    case REQUEST_GETSERVERDESC:
    case REQUEST_GETDATETIME:
    case REQUEST_GETUTCDATETIME:
      return true;
    default:
      return false;
  }
}

}  // namespace engine
